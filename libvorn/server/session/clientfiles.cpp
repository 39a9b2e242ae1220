// What a client is sent of the world's files: the file actions of world code (message 27) and the
// resources the client asks for (message 60) as transfers; at its start the client script (141),
// the interface skin (175) and the control_freak setting (226); and the delivery of a transfer's
// reply (message 155) to the proc that waits for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/cgilink.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/iconresource.h"
#include "libvorn/server/world/rscbatch.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

namespace {

WorldResources* Resources() { return WorldCtx() ? WorldCtx()->resources : nullptr; }

// The bytes of a world resource, then a NUL; false when it cannot be read.
bool PutResourceText(NetMsg* msg, uint32_t index) {
  WorldResources* w = Resources();
  ResourceCache* cache = nullptr;
  CacheEntry* entry = w ? w->EntryAndCacheAt(index, &cache) : nullptr;
  if (!entry || !cache) return false;
  std::vector<char> bytes(entry->length + 1u, 0);
  if (entry->length && !cache->ReadEntryData(entry, bytes.data(), entry->length, 0)) return false;
  return msg->PutBytes(bytes.data(), entry->length + 1u);
}

uint16_t ControlFreak(Link* r) {
  WorldResources* w = Resources();
  if (r->controlFreak < 0) r->controlFreak = w ? w->control_freak : 0;
  return (uint16_t)r->controlFreak;
}

// Transfers to a client go out in this message type.
// A request for one resource smaller than this is answered with the resource itself.
constexpr uint32_t kSingleResourceLimit = 2000;

const char* LiveText(uint32_t id) { return id != kNoTableId && IsLiveString(id) ? GetStringText(id) : nullptr; }

// The sender of a world resource (from its cache entry); none when the index names none.
FileSender* ResourceUpload(uint32_t index, bool scramble) {
  WorldResources* w = Resources();
  ResourceCache* cache = nullptr;
  CacheEntry* entry = w ? w->EntryAndCacheAt(index, &cache) : nullptr;
  if (!entry || !cache) return nullptr;
  // The maker reads nothing of the link it runs on; the process-wide one serves every client.
  FileSender* s = ServerSideLink::Prototype().MakeCacheUpload(cache, kMsgClientFile, entry->id, kNoFilePart,
                                                               scramble, nullptr);
  if (s && !s->entry) {
    delete s;
    return nullptr;
  }
  return s;
}

// The sender of an open file (owned by the sender from here on) under the name.
FileSender* FileUpload(FILE* file, const char* name, uint8_t type, bool scramble) {
  FileSender* s = SenderOfFile(file, name, kMsgClientFile, type);
  if (!s) return nullptr;
  if (scramble && IsScrambledKind(s->typeByte)) {
    s->scrambler = new (std::nothrow) StreamScrambler;
    if (s->scrambler) {
      s->scrambler->Seed(s->id);
      s->typeByte |= kResourceScrambled;
    }
  }
  return s;
}

// The transfer of a file action's file, by the file Value's type; none when the kind is refused
// or the file cannot be had.
FileSender* BuildUpload(uint8_t kind, uint32_t a, uint8_t mode) {
  bool scramble = mode == 8;
  switch (kind) {
    case kValResource: return ResourceUpload(a, scramble);
    case kValDatum:
    case kValHeapObject: {
      Value icon = GetIconResource(MakeValue(a, kind));
      return icon.type == kValResource ? ResourceUpload(icon.data, scramble) : nullptr;
    }
    case kValSavefile: {
      FlushSavefile(a);
      const char* path = LiveText(GetSavefileName(a));
      FILE* f = path ? fopen(path, "rb") : nullptr;
      return f ? FileUpload(f, "savefile", 7, scramble) : nullptr;
    }
    case kValText:
    case kValFile: {
      const char* text = LiveText(a);
      if (!text) return nullptr;
      if (mode == 2 && kind == kValText) {   // the key text itself
        FILE* f = tmpfile();
        if (!f) return nullptr;
        size_t n = strlen(text);
        if (fwrite(text, 1, n, f) != n || fflush(f) != 0) {
          fclose(f);
          return nullptr;
        }
        return FileUpload(f, "key", 0, scramble);
      }
      const char* full = MakeFullPath(text);
      std::string path = full ? full : "";
      std::string canonical;
      FILE* f = nullptr;
      if (full && CheckFileAccess(path.c_str(), kFileRead, &canonical))
        f = fopen(canonical.empty() ? path.c_str() : canonical.c_str(), "rb");
      if (!f) {
        char* cwd = CurrentDirectory();
        BugPrintf("File not found: %s (current directory is %s)\n", path.c_str(), cwd ? cwd : "");
        free(cwd);
        return nullptr;
      }
      return FileUpload(f, path.c_str(), 0, scramble);
    }
    default: return nullptr;
  }
}

// Whether the client can take a resource of this type (images and sounds need their capability).
bool ClientTakesType(const Link* r, uint8_t type) {
  switch (type & kResourceKindMask) {
    case 3: case 5: case 6: case 11: case 12: case 13: return r->clientCaps & 0x2;
    case 1: case 2: return r->clientCaps & (0x4 | 0x8);
    default: return true;
  }
}

// The action text a transfer carries for the mode; b is the file action's text (none: unset).
std::string ActionText(uint8_t mode, const char* b) {
  auto withOption = [&](const char* action, const char* option) {
    std::string t = action;
    if (b) t += std::string(option) + FormEncodeStatic(b);
    return t;
  };
  switch (mode) {
    case 0: return "##action=ftp";
    case 1: return "##action=run";
    case 2: return "##action=addkey";
    case 3: return withOption("##action=browse_file", ";options=");
    case 4: return "##action=browse_rsc";
    case 5: return b ? b : "";
    case 7: return withOption("##action=browse_text", ";options=");
    case 8: return "##action=load_rsc";
    case 9: return withOption("##action=output_file", ";window=");
    default: return "";
  }
}

// Hands the sender to the client's link (its own reference is dropped either way).
bool QueueUpload(uint16_t index, FileSender* s, const char* action) {
  if (action && *action) s->text = strdup(action);
  return QueueUploadToClient(index, s);
}

}  // namespace

FileSender* SenderOfFile(FILE* file, const char* name, uint16_t transferType, uint8_t typeByte) {
  auto* s = new (std::nothrow) FileSender;
  if (!s) {
    fclose(file);
    return nullptr;
  }
  s->type = transferType;
  s->file = file;
  s->ownsFile = 1;
  s->id = ResourceCrcFile(0xFFFFFFFFu, file);
  s->length = FileSizeOf(file);
  s->offset = 0;
  s->typeByte = typeByte ? typeByte : (uint8_t)ResourceTypeOfExtension(name);
  s->SetName(name);
  return s;
}

bool SendFileToClient(uint16_t index, uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint8_t mode) {
  Link* r = GetLink(index);
  if (!r || mode > 9) return false;
  const char* bText = LiveText(b);
  if (kind == kValNull) {   // an action without a file: its text goes in an empty transfer
    if (mode != 5) return false;
    auto* s = new (std::nothrow) FileSender;
    if (!s) return false;
    s->type = kMsgClientFile;
    s->part = c;
    s->userData = (void*)(uintptr_t)c;
    return QueueUpload(index, s, ActionText(mode, bText).c_str());
  }
  if (mode == 4 && r->isCgi) return false;
  FileSender* s = BuildUpload(kind, a, mode);
  if (!s) return false;
  FileSenderPin pin(s);
  if (bText && mode != 3 && mode != 5 && mode != 7 && mode != 9) s->SetName(bText);   // b names the file
  if ((mode == 4 || mode == 8) && !ClientTakesType(r, s->typeByte)) return false;
  // c is the key of the proc that waits for the client's answer (-1: none); the transfer carries
  // it as its request number, which the client's reply (message 155) names.
  s->part = c;
  s->userData = (void*)(uintptr_t)c;
  // A CGI request has no transfer channel: the file is its reply body.
  if (r->isCgi) return WriteCgiFile(index, s);
  return QueueUpload(index, s, ActionText(mode, bText).c_str());
}

void HandleResourceRequest(NetMsg* msg, uint16_t index) {
  WorldResources* w = Resources();
  if (!msg || !GetLink(index)) return;
  // The whole request is checked before anything is sent: a bad index or a ragged body ends the
  // connection and nothing else happens.
  ValueTreeNode* request = nullptr;
  struct TreeGuard {
    ValueTreeNode** root;
    ~TreeGuard() { ValueTreeFree(root); }
  } guard{&request};
  uint32_t cur = 0, distinct = 0, single = 0;
  bool bad = msg->length % 4 != 0 || msg->length == 0;
  while (!bad && cur < msg->length) {
    uint32_t item = 0;
    if (!msg->GetLong(item, cur) || !w || !w->ItemAt(item)) {
      bad = true;
      break;
    }
    Value v = MakeValue(item, kValResource);
    if (ValueTreeFindOrAdd(&request, v)) ++distinct, single = item;
  }
  if (bad || distinct == 0) {
    KickClient(index, 2);
    return;
  }
  if (distinct == 1) {
    CacheEntry* e = w->EntryAt(single);
    if (e && e->length < kSingleResourceLimit) {
      if (!SendFileToClient(index, kValResource, single, kNoTableId, kNoFilePart, 8)) KickClient(index, 2);
      return;
    }
  }
  ResourceBatch* batch = GetResourceBatch(request);
  if (!batch || !batch->file || batch->total == 0) {
    KickClient(index, 2);
    return;
  }
  auto* s = new (std::nothrow) FileSender;
  if (!s) return;
  s->type = kMsgClientFile;
  s->file = batch->file;   // the batch keeps its file
  s->offset = 0;
  // The file is one gzip member: stored and sent compressed, inflated by the client as it arrives.
  s->length = batch->total;
  s->transportLength = (uint32_t)batch->fileSize;
  s->transportCompression = s->storageCompression = 1;
  s->id = batch->check;
  s->typeByte = 10;
  s->SetName("resources");
  batch->lastUse = WorldTick;
  if (!QueueUpload(index, s, "##action=load_rsc")) return;
}

bool ImportTopicFile(uint32_t key) {
  uint16_t index = CurrentTopicClient();
  Link* r = GetLink(index);
  if (!r) return false;
  CurrentTopicClient() = 0xFFFF;   // one import per Topic
  if (!r->topicReply) return false;   // the peer announced no file
  r->topicReplyKey = (int32_t)key;
  WorldResources* w = Resources();
  uint32_t crc = r->topicValues[0];
  uint32_t found = w ? w->FindIndex(crc) : kNoResourceIndex;
  if (found == kNoResourceIndex) {
    r->topicQuery |= kTopicFileRequested;
    RequestFileFromClient(index, crc, kMsgTopicFile);
  } else {
    r->topicReplyKey = -1;
    DeliverRequestReply(MakeValue(found, kValResource), key);
  }
  return true;
}

void DeliverReceivedFile(uint16_t index) {
  Link* r = GetLink(index);
  if (!r || r->topicReplyKey == -1) return;
  uint32_t key = (uint32_t)r->topicReplyKey;
  r->topicReplyKey = -1;   // delivered once
  Value file = r->topicReplyId == 0xFFFF ? kNullValue : MakeValue(r->topicReplyId, kValResource);
  DeliverRequestReply(file, key);
}

void SendClientScript(uint16_t index) {
  WorldResources* w = Resources();
  if (!GetLink(index) || !w) return;
  NetMsg m(kMsgScript);
  if (w->scriptText != kNoTableId && IsLiveString(w->scriptText)) {
    m.PutString(GetStringText(w->scriptText));
  } else if (w->scriptFile != kNoTableId) {
    if (!PutResourceText(&m, w->scriptFile)) {
      BugPrintf("Failed to load client script\n");
      return;
    }
  } else {
    return;
  }
  SendMsgToClient(&m, index);
}

void SendClientSkin(uint16_t index) {
  Link* r = GetLink(index);
  WorldResources* w = Resources();
  if (!r || !w) return;
  NetMsg m(kMsgSkin);
  if (w->skinFile == kNoTableId) {
    m.PutString("");
  } else if (!PutResourceText(&m, w->skinFile)) {
    BugPrintf("Failed to load client skin\n");
    return;
  }
  m.PutString("");
  m.PutShort(ControlFreak(r));
  SendMsgToClient(&m, index);
}

void SendControlFreak(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  NetMsg m(kMsgClientSetting);
  m.PutShort(ControlFreak(r));
  SendMsgToClient(&m, index);
}

namespace {

// Takes key out of the list when it is there (and says so).
bool TakeKey(std::vector<uint32_t>& keys, uint32_t key) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) {
      keys.erase(keys.begin() + (long)i);
      return true;
    }
  return false;
}

void NoteKey(std::vector<uint32_t>& keys, uint32_t key) {
  constexpr size_t kMostKept = 32;
  if (keys.size() >= kMostKept) keys.erase(keys.begin());
  keys.push_back(key);
}

}  // namespace

void ClientAnsweredTransfer(uint16_t index, int8_t code, const char* text, uint32_t key) {
  if (key == 0xFFFFFFFFu) return;
  if (Link* r = GetLink(index)) {
    if (TakeKey(r->transferAnsweredByEnd, key)) return;
    // The transfer's end may still come with its own 0.
    NoteKey(r->transferAnsweredByClient, key);
  }
  DeliverTransferReply(code, text, key, index);
}

void TransferEndedUndelivered(uint16_t index, uint32_t key) {
  if (key == 0xFFFFFFFFu) return;
  if (Link* r = GetLink(index)) {
    if (TakeKey(r->transferAnsweredByClient, key)) return;
    NoteKey(r->transferAnsweredByEnd, key);
  }
  DeliverTransferReply(0, nullptr, key, index);
}

void DeliverTransferReply(int8_t code, const char* text, uint32_t key, uint16_t client) {
  if (key == 0xFFFFFFFFu) return;
  Value reply = kNullValue;
  if (text && *text) reply = MakeValue(AddString(text), kValText);
  else if (code >= 0) reply = MakeFloatValue((float)code);
  if (client == 0xFFFF)
    DeliverRequestReply(reply, key);
  else if (Link* r = GetLink(client))
    DeliverClientRequestReply(reply, key, client, r->generation);
}
