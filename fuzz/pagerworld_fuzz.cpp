// Hub answers about a world as the pager reads them: the first line is the address that was
// looked up, the rest the hub's answer. Each is read by the world lookup with every result kind,
// and the address goes through the marker parser and OpenUrl. Hooks check that the texts they
// get are there; installs and lookups meet a hub configured as "none" and fail at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/version.h"
#include "testpager/pager/vornpager.h"
#include "testpager/pager/vornpagerengine.h"
#include "testpager/pager/worldlookup.h"

namespace {

// Aborting turns a null text into a crash the fuzzer records with its input; an empty string
// passes.
void Need(const char* text) {
  if (!text) abort();
}

// Stands in for the user interface. Dialog hooks with a default answer reply inside the call that
// raised them, so whatever the callback goes on to do runs within the same input.
class FuzzPager : public VornPager {
public:
  void LogoutComplete_PIO() override {}
  void RefreshHubNews_PIO(const char*, int) override {}
  void AlertBox_PIO(const char*, const char*, const char* const*, uint16_t, const char* def,
                    ClassyCallback* cb) override {
    // The default button counts as the one pressed. The callback is not touched again after it has
    // fired.
    if (cb) cb->FireText(def);
  }
  void InputBox_PIO(const char*, const char*, const char* def, int, ClassyCallback* cb) override {
    if (cb) cb->FireText(def);
  }
  void PromptBox_PIO(const char*, const char*, const char* def, const char* const*, uint16_t,
                     ClassyCallback* cb) override {
    if (cb) cb->FireText(def);
  }
  // The callback is deleted unfired, so a password question ends without an answer.
  void PasswordBox_PIO(const char*, const char*, const char*, ClassyCallback* cb) override { delete cb; }
  void PutsDebug_PIO(const char*) override {}
  void Print_PIO(const char* text) override { Need(text); }
  void PutsGame_PIO(const char* text, int) override { Need(text); }
  void PutsText_PIO(const char*) override {}
  void LookupFailed_PIO(const char*, const char*) override {}
  void UIAction_PIO(int, uint32_t, uint32_t, const char*) override {}
  void ShowPager_PIO(bool) override {}
  void DownloadStarted_PIO(const char*, uint32_t) override {}
  void DownloadProgress_PIO(const char*, uint32_t, uint32_t) override {}
  void DownloadFinished_PIO() override {}
  void ConnectionAborted_PIO(const char*) override {}
  void KeyResult_PIO(int, const char*, const char*) override {}
  void LoginResult_PIO(int, const char*) override {}
  void RovingKeyResult_PIO(int, const char*, int32_t) override {}
  bool DeferLoginHandover_PIO() override { return false; }
  void PasswordChanged_PIO(const char*, const char*, PwordCryptLevel) override {}
  void GuildsFound_PIO(const char*) override {}
  void QueueURL_PIO(const char* address) override { Need(address); }
  void OpenMirrowen_PIO(const char* address, const char*) override { Need(address); }
  void OpenFile_PIO(const char* path) override { Need(path); }
  void OpenUnknown_PIO(const char* address) override { Need(address); }
  void PrepareNextUrl_PIO(uint8_t) override {}
  void PresentPlayOptions_PIO(const char* title, const char* hubPath, uint32_t) override {
    Need(title);
    Need(hubPath);
  }
  void UpgradeQORVA_PIO(const char*, const char*) override {}
  void RefreshInstallations_PIO() override {}
  void RefreshPager_PIO() override {}
  void PageReceived_PIO(const char*, const char*, const char*, uint32_t) override {}
  void PageSent_PIO(const char*, uint16_t, const char* const*, int, const char*) override {}
  void PagerOnline_PIO(PagerStateEnum, const char*) override {}
  void RefreshConnections_PIO() override {}
};

// Must be a writable array: mkdtemp replaces the X characters in place, and the exit handler reads
// the finished path from here.
char g_home[] = "/tmp/pagerworld_fuzz.XXXXXX";

FuzzPager* ThePager() {
  // Built on the first input and kept for the whole process, so engine state carries over between
  // inputs. HOME and the hub address are set before the pager is constructed.
  static FuzzPager* pager = [] {
    if (!mkdtemp(g_home)) abort();
    // Registered only once mkdtemp has succeeded, so the unfilled template is never removed.
    atexit([] { RemoveTree((std::string(g_home) + "/").c_str()); });
    setenv("HOME", g_home, 1);
    unsetenv("QORVA_SYSTEM");
    SetProgramRole(0);
    SetConfigValue("hub-address", "none", kConfigQorva);
    return new FuzzPager;
  }();
  return pager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t newline = text.find('\n');
  // Without a newline the whole input is the address and the answer is empty; "a\nb\nc" gives
  // address "a" and answer "b\nc".
  std::string address = text.substr(0, newline);
  std::string answer = newline == std::string::npos ? "" : text.substr(newline + 1);
  // Later calls take the address as a C string and would see it end at the NUL, while the
  // std::string helpers would see all of it.
  if (address.find('\0') != std::string::npos) return 0;

  // Removals add up in this copy, so each marker is searched for in what the earlier ones left;
  // address itself stays whole for the calls below.
  std::string cut = address;
  for (const char* marker : {"##guest", "##host", "##local", "##info"}) {
    size_t at = FindCompleteMarker(cut, marker);
    if (at != std::string::npos && cut.compare(at, std::string(marker).size(), marker) != 0) abort();
    RemoveCompleteMarker(&cut, marker);
  }
  size_t at = 0;
  std::string webId = FindWebId(address, &at);
  // The position counts only when an id was found. With at = 3, the address must hold at least 11
  // + kWebIdLength characters.
  if (!webId.empty() && (webId.size() != kWebIdLength || at + 8 + kWebIdLength > address.size()))
    abort();

  FuzzPager* pager = ThePager();
  for (int8_t result : {int8_t{1}, int8_t{2}, int8_t{0}, int8_t{-1}}) {
    // The engine outlives this call, so paths left by an earlier pass or input would otherwise
    // affect this one.
    pager->engine->installedPaths.clear();
    pager->engine->HandleWorldInfo(result, answer.c_str(), address.c_str());
  }
  pager->OpenUrl(address.c_str(), false, nullptr);
  return 0;
}
