// TestPager, the console program's pager host: prompts for the login and the address, the
// console of pages and commands, and the lines the pager's hooks print. The console helpers
// below it are free functions so that they can be checked on their own.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "testpager/pager/vornpager.h"

// ---- Console helpers ----

struct PagerArguments {
  bool loginMode = false;
  bool hasAddress = false;
  std::string address;   // the first argument that is not exactly "-login"
};
PagerArguments ParsePagerArguments(int argc, const char* const* argv);

// The typed address split and built again from its parts, with "##download" for a bare
// "qorva" world address; "" when the result has no letter or digit (the prompt comes back).
std::string RebuildEnteredUrl(const char* text);

// Text from the hub, the network or another program as the terminal may show it: control bytes
// other than newline and tab, and DEL, become '?'.
std::string PrintableText(const char* text);

// "Download of NAME in progress..." with the whole percentage done ("%3d%%") when the total is
// known, then "\r".
std::string DownloadProgressLine(const char* name, uint32_t total, uint32_t done);

// The query target a "/query" line sets: the rest after six characters and the blanks that
// follow them, cut to kQueryTargetSize - 1 bytes; "" clears the target.
inline constexpr size_t kQueryTargetSize = 64;
std::string QueryTargetOf(const char* line);

// One reader of standard input for the prompts and the console: read(2) into its own buffer, so
// that lines typed ahead reach the next prompt or the console in order. A line longer than
// kMaxLineLength keeps its first kMaxLineLength bytes; the rest up to its newline is dropped.
class ConsoleReader {
public:
  static constexpr size_t kMaxLineLength = 4096;

  explicit ConsoleReader(int descriptor) : descriptor_(descriptor) {}

  // Blocks until a whole line (its newline removed) or the end of input, where an unfinished
  // last line still counts as a line. False at the end, or when *interrupted (a signal asked the
  // program to finish) is set.
  bool ReadLine(std::string* line, bool* interrupted);
  // One read of what is ready; false once the end of input was seen.
  bool Fill();
  // The next whole line already buffered (newline removed), or false.
  bool TakeLine(std::string* line);
  bool Ended() const { return ended_; }

private:
  void Append(const char* bytes, size_t count);

  int descriptor_;
  std::string pending_;     // the unfinished line
  std::string lines_;       // finished lines, each ended by '\n'
  bool dropping_ = false;   // past kMaxLineLength of the current line
  bool ended_ = false;
};

// Set by the signal handler of SIGINT, SIGQUIT and SIGTERM; read by the prompts and the loop.
extern volatile sig_atomic_t g_pagerFinishRequested;

class TestPager : public VornPager {
public:
  TestPager();
  ~TestPager() override;

  // Start-up after the signals and directories are set up: the pager port, then the login
  // prompt (login mode) or the address.
  void Start(const PagerArguments& arguments);
  // Work the loop does between passes: buffered console lines, and the end of a run that has
  // nothing left to wait for. Answers whether the loop may go on.
  bool BetweenPasses();
  // A finish asked for by a signal: the run ends as a failure.
  void FinishFromSignal();
  int ExitStatus() const { return failed_ ? 1 : 0; }

  // ---- Hooks ----
  void LogoutComplete_PIO() override;
  void RefreshHubNews_PIO(const char*, int) override {}
  void AlertBox_PIO(const char* text, const char* title, const char* const* buttons,
                    uint16_t buttonCount, const char* defaultText,
                    ClassyCallback* callback) override;
  void InputBox_PIO(const char* text, const char* title, const char* defaultText, int hidden,
                    ClassyCallback* callback) override;
  void PromptBox_PIO(const char* text, const char* title, const char* defaultText,
                     const char* const* choices, uint16_t choiceCount,
                     ClassyCallback* callback) override;
  void PasswordBox_PIO(const char* text, const char* title, const char* defaultText,
                       ClassyCallback* callback) override;
  void PutsDebug_PIO(const char*) override {}
  void Print_PIO(const char* text) override;
  void PutsGame_PIO(const char*, int) override {}
  void PutsText_PIO(const char*) override {}
  void LookupFailed_PIO(const char* address, const char* reason) override;
  void UIAction_PIO(int, uint32_t, uint32_t, const char*) override {}
  void ShowPager_PIO(bool) override {}
  void DownloadStarted_PIO(const char* name, uint32_t size) override;
  void DownloadProgress_PIO(const char* name, uint32_t total, uint32_t done) override;
  void DownloadFinished_PIO() override;
  void ConnectionAborted_PIO(const char* reason) override;
  void KeyResult_PIO(int result, const char* message, const char* keyText) override;
  void LoginResult_PIO(int result, const char* message) override;
  void RovingKeyResult_PIO(int result, const char* message, int32_t number) override;
  bool DeferLoginHandover_PIO() override { return false; }
  void PasswordChanged_PIO(const char*, const char*, PwordCryptLevel) override {}
  void GuildsFound_PIO(const char*) override {}
  void QueueURL_PIO(const char* address) override;
  void OpenMirrowen_PIO(const char* address, const char* displayName) override;
  void OpenFile_PIO(const char* path) override;
  void OpenUnknown_PIO(const char* address) override;
  void PrepareNextUrl_PIO(uint8_t) override {}
  void PresentPlayOptions_PIO(const char* title, const char* hubPath, uint32_t options) override;
  void UpgradeQORVA_PIO(const char*, const char*) override {}
  void RefreshInstallations_PIO() override {}
  void RefreshPager_PIO() override {}
  void PageReceived_PIO(const char* sender, const char* text, const char* link,
                        uint32_t number) override;
  void PageSent_PIO(const char* text, uint16_t count, const char* const* names, int result,
                    const char* reply) override;
  void PagerOnline_PIO(PagerStateEnum, const char*) override {}
  void RefreshConnections_PIO() override {}
  // Two more of the console program's own; nothing in the system calls them.
  void PrintResult_PIO(int number, const char* text);
  using VornPager::PutsGame_PIO;
  void PutsGame_PIO(const char*) {}

  // Reads and handles what the console has ready (the stdin watch).
  void ReadConsole();
  void HandleConsoleLine(const std::string& line);

  bool done = false;
  char queryTarget[kQueryTargetSize] = {};

private:
  // Every way out goes through here: quit 1 ends the program after the logout, 0 comes back to
  // the login prompt.
  void Finish(bool quitFlag);
  // The end of input, or an interrupt, at a prompt.
  void EndAtPrompt();
  // The prompt, then one line; null (a failed run) at the end of input or on an interrupt.
  bool PromptLine(const char* prompt, std::string* line, bool hidden);
  void PromptLogin();
  void AskUrl();
  void OpenEnteredUrl(std::string text);
  void WatchConsole();

  ConsoleReader console_{0};
  bool loginMode_ = false;
  bool quit_ = false;
  bool finishing_ = false;
  bool failed_ = false;
  bool hasAddress_ = false;
  std::string address_;
  bool addressHandled_ = false;
  bool lookupFailureWritten_ = false;
  bool playOptionsUsed_ = false;
  bool watching_ = false;
  bool loggingIn_ = false;   // a login was asked for and has not been answered
  bool loggedIn_ = false;    // the last login (login mode) succeeded
};

// The one pager of the program, set before any signal handler is installed.
extern TestPager* g_testPager;
// Restores the terminal mode a hidden prompt changed; nothing when none was changed.
void RestoreTerminalMode();
