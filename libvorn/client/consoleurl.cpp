// Opening an address that the user typed or that reached the console from elsewhere: web and mail
// addresses go to the front end, world sources are compiled, resource files imported, links inside
// the current world sent to it, key names joined through the hub, and everything else queued for
// the console's connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/console.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/prompts.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"
#include "libvorn/utils/debugio.h"

namespace {

constexpr uint8_t kQuestionFlags = 0x71;   // echo, bit 4, alert, must be a choice

struct OfferedUrl {
  char* address;
  uint32_t flags;
};

void FreeOfferedUrl(void* data) {
  OfferedUrl* offer = static_cast<OfferedUrl*>(data);
  free(offer->address);
  free(offer);
}

void OfferedUrlAnswer(const char* answer, void* data) {
  OfferedUrl* offer = static_cast<OfferedUrl*>(data);
  // Accepted once: what the address opens next (the world after its resources) is not asked again.
  if (answer && MatchCommandPatternTail(answer, "yes")) ConsoleOpenUrl(offer->address, offer->flags & ~1u);
  FreeOfferedUrl(offer);   // an answered prompt leaves its data to the callback
}

// An address that did not come from the user and opens a file on this machine is always asked
// about first. True when a question now stands for it.
bool AskAboutOfferedFile(const char* address, uint32_t flags, uint32_t type) {
  if (!(flags & 1)) return false;
  if (type != kUrlWorldFile && type != kUrlFile && type != kUrlScriptFile && type != kUrlResourceFile) return false;
  if (FrontEndConfirmUrl(address)) return true;
  OfferedUrl* offer = static_cast<OfferedUrl*>(calloc(1, sizeof(OfferedUrl)));
  if (!offer || !(offer->address = strdup(address))) {
    free(offer);
    ReportOutOfMemory();
    return true;
  }
  offer->flags = flags;
  StringEditor question;
  question.Format("Accept URL (%s)?", address);
  static const char* const kYesNo[2] = {"yes", "no"};
  ConsolePrompt* p = ConsoleLocalPrompt(question.Terminate(), question.Terminate(), kYesNo, 2, "yes", kQuestionFlags,
                                        OfferedUrlAnswer, offer);
  if (p)
    p->freeUserData = FreeOfferedUrl;
  else
    FreeOfferedUrl(offer);
  return true;
}

// The same file with the compiled world's extension, or none when that cannot be built.
char* CompiledWorldOf(const char* file) { return file ? ReplaceExtension(file, ".qze|.rsc|.qzb", ".qzb") : nullptr; }

}  // namespace

void ConsoleOpenUrl(const char* address, uint32_t flags) {
  if (!address) return;
  Url u;
  if (!u.Parse(address)) {
    ConsoleConnectFailedFeedback();
    ClientPrintf("Invalid URL: '%s'.\n", address);
    return;
  }
  if (AskAboutOfferedFile(address, flags, u.type)) return;
  uint32_t type = u.type;
  if (type == kUrlFile) {
    type = kUrlOther;
    if (u.host && HasExtension(u.host, ".qze")) {
      char* world = CompiledWorldOf(u.host);
      if (world && FileExists(world)) {
        char* rebuilt = BuildUrlText(u.scheme, world, u.port, u.path);
        free(world);
        if (rebuilt) ConsoleQueueUrl(rebuilt, flags);
        free(rebuilt);
        return;
      }
      free(world);
      if (FrontEndCompileProject(u.host)) return;
    }
  }
  switch (type) {
    case kUrlOther: FrontEndOpenUrl(address); return;
    case kUrlClient:
      ClientPrintf("Unrecognized mirrowen URL: %s\n", address);
      ConsoleConnectFailedFeedback();
      return;
    case kUrlResourceFile: {
      uint32_t count = ClientImportResourceFile(u.host);
      StringEditor status;
      status.Format("Imported %d resource%s from %s.\n", (int)count, count == 1 ? "" : "s", u.host ? u.host : "");
      FrontEndStatusText(status.Terminate());
      char* world = CompiledWorldOf(u.host);
      if (world) ConsoleOpenUrl(world, flags);
      free(world);
      return;
    }
    default: break;
  }
  if (type > kUrlResourceFile) return;
  if (!(u.host && *u.host) && !(u.port && *u.port) && u.path && *u.path) {
    if (ConsoleState == kConsoleTelnetInput || ConsoleState == kConsoleIrcInput) {
      const char* text = u.path;
      if (*text == '#' || *text == '?') text++;
      ClientSendTextLine(text);
    } else {
      ClientSendTopic(u.path);
    }
    return;
  }
  if (type == kUrlWorld && u.host && !strchr(u.host, '.') && !(u.port && *u.port)) {
    HubLinkJoin(u.host);
    return;
  }
  ConsoleQueueUrl(address, flags);
}
