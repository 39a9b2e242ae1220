/*
 * Turns option names and values, typed at the console or stored earlier, into changes of client
 * state. A name is resolved to an index, built-in options before the front end's, and SetOption
 * then makes the change and reports the full name. ConfigureClientOption stores a value only after
 * that has succeeded, while ApplyStoredClientOptions replays stored values through
 * SetClientOption, which writes nothing back. The front end's list is fetched afresh by the
 * functions that need it, so an index keeps its meaning only while that list keeps its order.
 */
#include "libvorn/client/clientoptions.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/cmsg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/ccomplete.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/console.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/config.h"

uint8_t ClientQueryFiles = 0;
uint8_t ClientQueryLinks = 0;

namespace {

// The order must match kOptionNames and kOptionHelp, which are indexed by these values.
// kBuiltinCount is also the offset of the front end's options, so its option 2 has index 6 + 2 =
// 8.
enum BuiltinOption { kOptDelay, kOptSound, kOptLastUrl, kOptQueryFiles, kOptQueryLinks, kOptEchoCommands, kBuiltinCount };

const char* const kOptionNames[kBuiltinCount] = {"delay", "sound", "last-url", "query-files", "query-links",
                                                 "echo-commands"};
const char* const kOptionHelp[kBuiltinCount] = {"number",
                                                "on/off",
                                                "(URL)",
                                                "on/off (ask before downloading files from server)",
                                                "on/off (ask before rerouting to a new server)",
                                                "on/off"};

constexpr int kMaxFrontEndOptions = 64;

struct FrontEndOptions {
  const char* names[kMaxFrontEndOptions] = {};
  const char* helps[kMaxFrontEndOptions] = {};
  uint16_t count = 0;
  FrontEndOptions() {
    int n = FrontEndConfigOption(names, helps);
    // The count is held within 0 to 64, so loops over it stay inside both arrays.
    count = (uint16_t)(n < 0 ? 0 : n > kMaxFrontEndOptions ? kMaxFrontEndOptions : n);
  }
};

// The full name of an option index, or none.
const char* OptionName(uint16_t index, FrontEndOptions& fe) {
  if (index < kBuiltinCount) return kOptionNames[index];
  if (index != kNoClientOption && index - kBuiltinCount < fe.count) return fe.names[index - kBuiltinCount];
  return nullptr;
}

// "on" 1, "off" 0, anything else -1.
int OnOff(const char* value) {
  if (value && MatchCommandPatternTail(value, "on")) return 1;
  if (value && MatchCommandPatternTail(value, "off")) return 0;
  return -1;
}

// The delay's number: decimal, clamped to what message 23 carries.
uint16_t DelayValue(const char* value) {
  // Text without leading digits counts as 0 and trailing text is ignored: "12ms" gives 12, "-5"
  // gives 0 and "70000" gives 65535.
  long n = value ? strtol(value, nullptr, 10) : 0;
  return (uint16_t)(n < 0 ? 0 : n > 65535 ? 65535 : n);
}

}  // namespace

uint16_t FindClientOption(const char* name) {
  int i = FindFirstMatchingName(name, kOptionNames, kBuiltinCount);
  if (i >= 0) return (uint16_t)i;
  FrontEndOptions fe;
  i = FindFirstMatchingName(name, fe.names, fe.count);
  return i >= 0 ? (uint16_t)(kBuiltinCount + i) : kNoClientOption;
}

void ShowClientOption(uint16_t index) {
  FrontEndOptions fe;
  const char* name = OptionName(index, fe);
  if (!name) return;
  // OptionName has already accepted the index, so the subtraction lands inside the front end's
  // list.
  const char* help = index < kBuiltinCount ? kOptionHelp[index] : fe.helps[index - kBuiltinCount];
  ClientPrintf("configure %s %s\n", name, help ? help : "");
  // This reads the configuration rather than the live setting, so a value applied by
  // SetClientOption alone does not show up here.
  ClientPrintf("current value: %s\n", GetConfigValue(name, "", kConfigMirrowen));
}

namespace {

// SetClientOption's work; *fullName gets the name to store under (none: not stored).
bool SetOption(const char* name, const char* value, std::string* fullName) {
  uint16_t index = FindClientOption(name);
  if (index == kNoClientOption) {
    // The front end may take a name that neither list knows; it then counts as set, and is stored
    // under the name exactly as given.
    if (FrontEndUnknownOption(name)) {
      *fullName = name ? name : "";
      return true;
    }
    ClientPrintf("Unknown configuration option: %s\n", name ? name : "");
    return false;
  }
  FrontEndOptions fe;
  *fullName = OptionName(index, fe);
  bool ok = true;
  int flag = OnOff(value);
  MWGlobalCon* c = CurrentConnection;
  switch (index) {
    case kOptDelay:
      // The delay goes through ClientSetNetworkDelay only on a live connection; otherwise just the
      // local value changes. Neither path can refuse, since DelayValue turns any text into a
      // number.
      if (c && c->connected && CurrentClientLink)
        ClientSetNetworkDelay(DelayValue(value));
      else
        ClientNetDelay.delay = DelayValue(value);
      return true;
    case kOptSound:
      if (flag == 1) {
        // Music and sounds switch together as 0x04 | 0x08 = 0x0C. This is the user's mask only, so
        // they take effect only where allowedFlags has the bits too.
        SetUserFlags(kFlagMusic | kFlagSounds);
        ClientMarkStateDirtyFlag();
      } else if (flag == 0) {
        ClearUserFlags(kFlagMusic | kFlagSounds);
        FrontEndStopSounds();
      } else {
        ok = false;
      }
      break;
    case kOptLastUrl:
      if (c) {
        free(c->lastUrl);
        // An empty value clears the URL. Without a connection nothing is applied, yet the option
        // still succeeds, so ConfigureClientOption stores it.
        c->lastUrl = value && *value ? strdup(value) : nullptr;
      }
      return true;
    case kOptQueryFiles:
    case kOptQueryLinks:
    case kOptEchoCommands:
      if (flag < 0) {
        ok = false;
        break;
      }
      if (index == kOptQueryFiles) ClientQueryFiles = (uint8_t)flag;
      if (index == kOptQueryLinks) ClientQueryLinks = (uint8_t)flag;
      // Echoing belongs to the connection, so without one the value is accepted but changes
      // nothing here.
      if (index == kOptEchoCommands && c) c->echoCommands = (uint8_t)flag;
      break;
    // The front end gets its own zero-based index and the raw value, which may be null; a result
    // of 0 means refused.
    default: ok = FrontEndSetOption((uint16_t)(index - kBuiltinCount), value) != 0; break;
  }
  if (!ok) {
    ClientPrintf("Invalid setting: %s %s\n", name ? name : "", value ? value : "");
    ShowClientOption(index);
  }
  return ok;
}

}  // namespace

bool SetClientOption(const char* name, const char* value) {
  std::string fullName;
  return SetOption(name, value, &fullName);
}

bool ConfigureClientOption(const char* name, const char* value) {
  std::string fullName;
  // Applying comes first, so a refused value never replaces the stored one.
  if (!SetOption(name, value, &fullName)) return false;
  // Stored under the full name, so that the next start finds it.
  SetConfigValue(fullName.c_str(), value ? value : "", kConfigMirrowen);
  SaveConfig();
  return true;
}

void ApplyStoredClientOptions() {
  FrontEndOptions fe;
  uint16_t total = (uint16_t)(kBuiltinCount + fe.count);
  for (uint16_t i = 0; i < total; ++i) {
    const char* name = OptionName(i, fe);
    if (!name) continue;
    ConfigEntry* e = GetConfig(name, kConfigMirrowen, kConfigAny);
    if (!e || e->deleted) continue;
    // The value is copied out of the entry, so the text passed on does not depend on the entry
    // while the option is applied.
    std::string value = e->value ? e->value : "";
    SetClientOption(name, value.c_str());
  }
}

void ListStoredClientOptions() {
  FrontEndOptions fe;
  uint16_t total = (uint16_t)(kBuiltinCount + fe.count);
  for (uint16_t i = 0; i < total; ++i) {
    const char* name = OptionName(i, fe);
    if (!name) continue;
    ConfigEntry* e = GetConfig(name, kConfigMirrowen, kConfigAny);
    if (e && !e->deleted) ClientPrintf("%s %s\n", name, e->value ? e->value : "");
  }
}

const char* CompleteClientOptionName(const char* typed) {
  InlineArray<const char*> names;
  CollectMatchingNames(FindCommandPattern, typed ? typed : "", kOptionNames, kBuiltinCount, &names, nullptr, 0);
  // The count is a separate copy because it is passed by address.
  uint32_t count = names.size;
  return ClientParseCommandLength(typed ? typed : "", names.data, &count);
}
