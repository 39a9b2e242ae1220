// File transfers on the world link, the client's side: what it does with a file the world pushes
// (message 159) by the export action its parameters name, the answers to the console's open and
// download questions, what it does with a finished file, and what the front end and the server
// are told.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/client/clientoptions.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/url.h"

namespace {

constexpr uint8_t kAcceptFiles = 0x10;
constexpr uint8_t kCacheFileType = 10;

// The parameter of an export's parameters text: the fragment's, else the query's.
std::string ExportParam(Url* url, const char* name) {
  const char* v = nullptr;
  if (url->fragment && url->ParseFragmentParams()) v = url->fragmentParams.Get(name, nullptr);
  if (!v && url->query && url->ParseQueryParams()) v = url->queryParams.Get(name, nullptr);
  return v ? v : "";
}

int32_t RequestNumber(const FileSender* d) { return d->part == kNoFilePart ? -1 : (int32_t)d->part; }


// The hub files of the user's key are used only for a world whose id the hub gave for the hub
// path this connection came through.
bool HubFilesAllowed() {
  if (TheKeyStore().removeOnClose) return false;
  MWConnection* c = CurrentConnection;
  return c && c->HubWorldIdUsable();
}

void Continue(ClientSocket* link, FileSender* d, bool accept) {
  if (link) link->AddDownload(d, accept ? 1 : 0);
}

// 1, 3, 4, 9 with their text; run now or deferred while output is held back.
void RunOrDefer(const FileSender* d, int action, const std::string& text) {
  if (FrontEndDelayOutput()) {
    NetMsg m(kMsgRunFile);
    m.PutLong(d->id);
    m.PutByte((uint8_t)action);
    m.PutString(text.c_str());
    ClientDeferMessage(&m);
    return;
  }
  RunCacheFile(d->id, (uint8_t)action, text.c_str());
}

}  // namespace

int ClientExportAction(const char* params) {
  if (!params || !*params) return 6;
  Url url;
  std::string text = params;
  if (!url.Parse(text.c_str()) || !url.path) {
    // Parameters without an address are a path of their own.
    url.Clear();
    free(url.path);
    url.path = strdup(text.c_str());
    url.type = kUrlWorld;
  }
  if (url.type != kUrlWorld || !url.ParsePath()) return -1;
  std::string action = ExportParam(&url, "action");
  struct Row {
    const char* name;
    int code;
  } static const kActions[] = {{"ftp", 0},        {"run", 1},         {"browse_file", 3}, {"browse", 3},
                               {"browse_rsc", 4}, {"browse_text", 7}, {"load_rsc", 8},    {"output_file", 9}};
  for (const Row& r : kActions)
    if (!strcasecmp(action.c_str(), r.name)) return r.code;
  return -1;
}

void ClientNet::Event_RequestToPushFile(FileSender* d) {
  if (!d || d->type != kMsgClientFile) return;
  const char* name = d->name ? d->name : "";
  int action = ClientExportAction(d->text);
  if (action == 6 && !HubFilesAllowed()) {
    BugPrintf("Hubfiles are disabled\n");
    AddDownload(d, 0);
    return;
  }
  if (action < 0) {
    BugPrintf("Unexpected export parameters: %s\n", d->text ? d->text : "");
    AddDownload(d, 0);
    return;
  }
  // Every action but the hub file writes into something of the user's: the world must be let.
  if (action != 6 && !(effectiveFlags & kAcceptFiles)) {
    ClientPrintf("Download not accepted: %s\n", name);
    AddDownload(d, 0);
    return;
  }
  switch (action) {
    case 8:
      if ((d->typeByte & 0x7F) == kCacheFileType) {
        FILE* f = tmpfile();
        if (!f) {
          BugPrintf("Unable to create file for downloading resources (%s)\n", strerror(errno));
          AddDownload(d, 0);
          return;
        }
        d->file = f;
        d->ownsFile = 1;
      } else {
        d->cache = ClientResourceCacheObject();
      }
      AddDownload(d, 1);
      return;
    case 1:
      d->Retain();   // until the answer
      ConsoleQueryOpenFile(name, d->length, d);
      return;
    case 0:
      if (ClientQueryFiles) {
        d->Retain();
        ConsoleQueryDownload(name, d->length, d);
      } else {
        // Nowhere to put it: the socket unit ends it as failed.
        AddDownload(d, 1);
      }
      return;
    default:
      d->cache = ClientResourceCacheObject();
      AddDownload(d, 1);
      return;
  }
}

void ClientAcceptDownload(bool accept, FileSender* d) {
  if (!d) return;
  d->cache = ClientResourceCacheObject();
  Continue(CurrentClientLink, d, accept);
  d->Release();
}

void ClientSaveDownloadTo(const char* path, FileSender* d) {
  if (!d) return;
  bool accept = path && *path;
  if (accept) {
    d->SetName(path);
    FILE* f = fopen(path, "wb");
    if (!f) {
      ClientPrintf("Canceling download: unable to write to %s.\n", path);
      accept = false;
    } else {
      d->file = f;
      d->ownsFile = 1;
    }
  }
  Continue(CurrentClientLink, d, accept);
  d->Release();
}

void ClientExportReceived(FileSender* d) {
  if (TraceEnabled) TracePrintf("ClientExportReceived(%s)\n", d->name ? d->name : "");
  int action = ClientExportAction(d->text);
  bool ok = d->done != 0;
  if (ok && action >= 0) {
    Url url;
    std::string text = d->text ? d->text : "";
    if (action != 6 && (!url.Parse(text.c_str()) || !url.path)) {
      url.Clear();
      url.path = strdup(text.c_str());
    }
    if (url.path) url.ParsePath();
    switch (action) {
      case 0:
        if (d->file) fflush(d->file);
        RunCacheFile(d->id, 0, d->path ? d->path : "");
        break;
      case 1:
      case 4: RunOrDefer(d, action, d->name ? d->name : ""); break;
      case 3: RunOrDefer(d, action, ExportParam(&url, "options")); break;
      case 9: RunOrDefer(d, action, ExportParam(&url, "window")); break;
      case 7: {
        std::string options = ExportParam(&url, "options");
        if (FrontEndDelayOutput()) {
          NetMsg m(kMsgBrowse);
          m.PutString(d->path ? d->path : "");
          m.PutString(options.c_str());
          ClientDeferMessage(&m);
        } else {
          FrontEndBrowse(d->path && *d->path ? d->path : nullptr, options.c_str());
        }
        break;
      }
      case 6: {
        char* savefile = HubFilesAllowed() ? ClientSavefilePath() : nullptr;
        if (!savefile) {
          BugPrintf("Failed to save key data\n");
          ok = false;
        } else if (d->length == 0) {
          remove(savefile);
        } else {
          // The key's directory is made at its first savefile; the file is replaced whole.
          std::string part = std::string(savefile) + ".part";
          if (!MakeDirs(savefile) || !ClientWriteCacheEntry(d->id, part.c_str()) ||
              rename(part.c_str(), savefile) != 0) {
            remove(part.c_str());
            BugPrintf("Failed to save client-side savefile\n");
            ok = false;
          }
        }
        free(savefile);
        break;
      }
      case 8:
        if ((d->typeByte & 0x7F) == kCacheFileType && d->file) {
          fflush(d->file);
          ClientMergeCacheFile(d->file);
        } else {
          ClientResourceArrived(d);
        }
        break;
      default: break;
    }
  }
  int32_t request = RequestNumber(d);
  if (request >= 0) ClientSendFileAck(request, ok ? 1 : 0);
  if (TraceEnabled) TracePrintf("ClientExportReceived done\n");
}

void ClientNet::Event_FileReceived(FileSender* d) {
  if (!d) return;
  FrontEndDownloadFinished();
  if (d->type == kMsgResourceFile) ClientResourceArrived(d);
  else if (d->type == kMsgClientFile) ClientExportReceived(d);
}

void ClientNet::Event_FileSent(FileSender* sender) {
  FrontEndUploadFinished();
  if (sender && sender->type == kMsgPushedFile && !sender->done) ClientUploadFailed();
}

void ClientNet::Event_UploadProgress(const char* name, uint32_t total, uint32_t done) {
  (void)name;
  FrontEndUploadProgress(done, total, 0);
}

void ClientNet::Event_DownloadProgress(const char* name, uint32_t total, uint32_t done) {
  (void)name;
  FrontEndDownloadProgress(done, total, 0);
}

void ClientNet::Event_TransferIdle() { FrontEndTransferIdle(); }
