// Typed lines at the client's command parser and its completion, from outside bytes, against a
// fixed small client world (a player, a guard, two swords, verbs with text, number, thing, world
// and parameter arguments) with no link: chosen commands are taken by the test seam, queries go
// nowhere. The input is cut into lines at newlines (at most 16, each at most 512 bytes); a line's
// first byte picks the entry point: run, complete, complete and go on, report, help, which
// argument takes a thing, or the reply of a waiting query (a value, or the rest as words).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cdrawgrid.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cmdref.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/prompts.h"
#include "tests/testlib/headless_frontend.h"

namespace {

void Appearance(uint32_t id, const char* name, std::vector<uint16_t> verbs) {
  ClientAppearance* a = ClientNewAppearance(id);
  if (!a) return;
  a->state = 0;
  free(a->name);
  a->name = strdup(name);
  a->verbCount = (uint16_t)verbs.size();
  a->verbs = verbs.empty() ? nullptr : (uint16_t*)malloc(verbs.size() * sizeof(uint16_t));
  for (size_t i = 0; i < verbs.size(); i++) a->verbs[i] = verbs[i];
}

void Verb(uint16_t id, const char* name, const char* desc, std::vector<std::pair<uint32_t, uint8_t>> args,
          uint8_t range = 0, uint8_t sourceKind = 0) {
  ClientVerb* v = ClientNewVerb(id);
  if (!v) return;
  v->name = strdup(name);
  v->description = strdup(desc);
  v->flags = 0;
  v->range = range;
  v->source = sourceKind;
  v->args.Resize((int)args.size());
  for (size_t i = 0; i < args.size() && i < (size_t)v->args.count; i++) {
    v->args.args[i].types = args[i].first;
    v->args.args[i].option2 = args[i].second;
  }
}

void Place(uint8_t type, uint32_t id, uint32_t appearance, int16_t x, int16_t y) {
  ClientAtom* a = type == kCvMob ? ClientSetMobAppearance(id, 1, appearance) : ClientObjEntry(id, 1);
  if (!a) return;
  a->appearance = appearance;
  a->x = x;
  a->y = y;
}

void BuildWorld() {
  ClientEngineReset();
  ClientMap.mapWidth = ClientMap.mapHeight = 10;
  ClientMap.level = 0;
  ClientSetMapWindowSize(10, 10);
  ClientMap.windowX = ClientMap.windowY = 0;
  ClientMap.viewCenterX = ClientMap.viewCenterY = 5;
  ClientMap.centerX = ClientMap.centerY = 5;
  ClientMap.viewLeft = ClientMap.viewBottom = 0;
  ClientMap.borderLeft = ClientMap.borderBottom = ClientMap.borderRight = ClientMap.borderTop = 0;
  ClientMap.viewWidth = ClientMap.viewHeight = 10;
  ClientMap.objGridWidth = ClientMap.objGridHeight = ClientMap.mobGridWidth = ClientMap.mobGridHeight = 10;
  ClientMap.objGridX = ClientMap.objGridY = ClientMap.mobGridX = ClientMap.mobGridY = 0;
  ClientMap.eyeX = ClientMap.eyeY = 5;
  ClientMainDrawGrid().Resize(10, 10);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++)
      if (DrawCell* c = ClientMainDrawGrid().At(x, y)) c->seen = 1;
  Appearance(50, "player", {1, 4, 5, 6, 7, 8, 9});
  Appearance(60, "sword", {2});
  Appearance(61, "old guard", {});
  Appearance(70, "client", {3});
  ClientAppearanceId = 70;
  Verb(1, "say", "", {{0x4, 0}});
  Verb(2, "get", "", {}, 1, 1);
  Verb(3, "look", "(thing) look around", {{0x81, 128}});
  Verb(4, "give", "(target,amount) hand over", {{0x1, 128}, {0x88, 0}});
  Verb(5, "find", "", {{0x2, 16}, {0x84, 0}});
  Verb(6, "cmd", "", {{0x10000, 0}});
  Verb(7, "upload", "", {{0x610, 0}, {0x800, 0}});
  Verb(8, "use", "", {{0x1080, 129}, {0x40, 0}});
  Verb(9, "pick", "", {{0x2, 64}, {0x20000, 0}});
  Place(kCvMob, 1, 50, 5, 5);
  ClientPlayerMob = 1;
  Place(kCvMob, 2, 61, 7, 5);
  Place(kCvObj, 7, 60, 6, 5);
  Place(kCvObj, 8, 60, 7, 5);
  ClientCountMobsInView();
  ClientCountObjsInView();
  ConsoleState = 3;
}

void Taken(const char*, const CommandCandidate*) {}
void Dropped(NetMsg*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorntest::HeadlessFrontEnd* fe = [] {
    auto* f = new vorntest::HeadlessFrontEnd;
    f->forwardDebugLines = false;
    BuildWorld();
    ParsedCommandCapture = Taken;
    ClientSendCapture = Dropped;
    return f;
  }();
  size_t at = 0;
  for (int n = 0; n < 16 && at < size; n++) {
    size_t end = at;
    while (end < size && data[end] != '\n' && end - at < 512) end++;
    if (end == at) {
      at = end + 1;
      continue;
    }
    uint8_t mode = data[at];
    std::string line(reinterpret_cast<const char*>(data + at + 1), end - at - 1);
    line = line.c_str();   // a NUL ends the text, as it would for the console
    at = end + 1;
    switch (mode % 9) {
      case 0: RunCommandLine(line.c_str(), false, mode & 0x10, mode & 0x20); break;
      case 1: CompleteCommandLine(line.c_str(), false, mode & 0x20); break;
      case 2: CompleteCommandLine(line.c_str(), true, false); break;
      case 3: ReportCommandLine(line.c_str()); break;
      case 4: CommandHelpText(line.c_str()); break;
      case 5: ParseVerbCommand(line.c_str(), (mode & 0x10) ? ClientValueRef(2) : ObjValueRef(7), mode & 0x20); break;
      case 6: ResumePendingParserValue((mode & 0x10) ? kCvObj : kCvNull, (mode & 0x10) ? 8 : kClientNone, mode >> 5); break;
      case 7: {
        std::vector<std::string> words;
        for (size_t p = 0; p < line.size() && words.size() < 8;) {
          size_t q = line.find(' ', p);
          if (q == std::string::npos) q = line.size();
          words.push_back(line.substr(p, q - p));
          p = q + 1;
        }
        std::vector<const char*> pointers;
        for (const std::string& w : words) pointers.push_back(w.c_str());
        ResumePendingParserWords(pointers.data(), (uint16_t)pointers.size());
        break;
      }
      default: CompletePromptInput(line.c_str(), 1); break;
    }
  }
  DropPendingCmdParser();
  ClearPromptQueue();
  fe->ClearCalls();
  return 0;
}
