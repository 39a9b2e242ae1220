// The console pager host: its prompts (the password with echo off), its console of pages and
// commands, and what each pager hook prints. Output that carries text from outside goes through
// PrintableText; the program's own progress lines keep their carriage returns.
#include "testpager/testpager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "libvorn/net/sockloop.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/version.h"
#include "testpager/pager/vornpagerengine.h"

volatile sig_atomic_t g_pagerFinishRequested = 0;
TestPager* g_testPager = nullptr;

namespace {

const char kClientName[] = "tessik";

// The terminal mode before a hidden prompt turned echo off.
struct termios g_savedMode;
bool g_modeSaved = false;

bool EchoOff(int descriptor) {
  if (!isatty(descriptor) || tcgetattr(descriptor, &g_savedMode) != 0) return false;
  struct termios quiet = g_savedMode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_modeSaved = tcsetattr(descriptor, TCSANOW, &quiet) == 0;
  return g_modeSaved;
}

// The finishing signals, which stay blocked except while the loop waits or a prompt reads.
sigset_t FinishSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTERM);
  return set;
}

void WriteText(FILE* out, const char* text) {
  std::string shown = PrintableText(text);
  fputs(shown.c_str(), out);
}

void OnConsoleReadable(int, int, void* data) { static_cast<TestPager*>(data)->ReadConsole(); }

}  // namespace

void RestoreTerminalMode() {
  if (!g_modeSaved) return;
  tcsetattr(0, TCSANOW, &g_savedMode);
  g_modeSaved = false;
}

// ---- Console helpers ----

PagerArguments ParsePagerArguments(int argc, const char* const* argv) {
  PagerArguments a;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (strcmp(argv[i], "-login") == 0) {
      a.loginMode = true;
    } else if (!a.hasAddress) {
      a.hasAddress = true;
      a.address = argv[i];
    }
  }
  return a;
}

std::string RebuildEnteredUrl(const char* text) {
  // Blanks and punctuation alone name nothing, whatever parts they split into.
  bool named = false;
  for (const char* c = text ? text : ""; *c && !named; ++c)
    named = AsciiIsAlnum(static_cast<unsigned char>(*c));
  if (!named) return "";
  char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr,
       *anchor = nullptr;
  std::string out;
  if (SplitUrl(text, &scheme, &host, &port, &path, &query, &anchor)) {
    if (scheme) out += std::string(scheme) + "://";
    if (host) out += host;
    if (port) out += std::string(":") + port;
    if (path) out += std::string("/") + path;
    if (query) out += std::string("?") + query;
    if (anchor) out += std::string("##") + anchor;
    if (!anchor && scheme && strcmp(scheme, "qorva") == 0 && !port) out += "##download";
  }
  free(scheme);
  free(host);
  free(port);
  free(path);
  free(query);
  free(anchor);
  for (char c : out)
    if (AsciiIsAlnum(static_cast<unsigned char>(c))) return out;
  return "";
}

std::string PrintableText(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7f) c = '?';
  }
  return out;
}

std::string DownloadProgressLine(const char* name, uint32_t total, uint32_t done) {
  std::string line = "Download of " + PrintableText(name) + " in progress...";
  if (total > 0) {
    char percent[24];
    snprintf(percent, sizeof percent, "%3d%%",
             static_cast<int>(static_cast<uint64_t>(done) * 100 / total));
    line += percent;
  }
  return line + "\r";
}

std::string QueryTargetOf(const char* line) {
  const char* rest = line && strlen(line) >= 6 ? line + 6 : "";
  while (*rest == ' ') ++rest;
  std::string target = rest;
  if (target.size() > kQueryTargetSize - 1) target.resize(kQueryTargetSize - 1);
  return target;
}

// ---- ConsoleReader ----

void ConsoleReader::Append(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') {
      lines_ += pending_;
      lines_ += '\n';
      pending_.clear();
      dropping_ = false;
    } else if (!dropping_) {
      pending_ += bytes[i];
      dropping_ = pending_.size() >= kMaxLineLength;
    }
  }
}

bool ConsoleReader::Fill() {
  if (ended_) return false;
  char buffer[1024];
  ssize_t n = read(descriptor_, buffer, sizeof buffer);
  if (n > 0) {
    Append(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  ended_ = true;
  // An unfinished last line still counts.
  if (!pending_.empty()) Append("\n", 1);
  return false;
}

bool ConsoleReader::TakeLine(std::string* line) {
  size_t end = lines_.find('\n');
  if (end == std::string::npos) return false;
  line->assign(lines_, 0, end);
  // The removed bytes may have held a password.
  std::fill(lines_.begin(), lines_.begin() + static_cast<long>(end) + 1, '\0');
  lines_.erase(0, end + 1);
  return true;
}

bool ConsoleReader::ReadLine(std::string* line, bool* interrupted) {
  *interrupted = false;
  while (!TakeLine(line)) {
    if (ended_) return false;
    // Only here, blocked on the terminal, may an interrupt end the wait.
    sigset_t finish = FinishSignals(), old;
    sigprocmask(SIG_UNBLOCK, &finish, &old);
    bool more = !g_pagerFinishRequested && Fill();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (g_pagerFinishRequested) {
      *interrupted = true;
      return false;
    }
    if (!more && !TakeLine(line)) return false;
    if (!more) return true;
  }
  return true;
}

// ---- TestPager ----

TestPager::TestPager() = default;

TestPager::~TestPager() {
  if (watching_) SocketLib::Unwatch(0);
}

void TestPager::Start(const PagerArguments& arguments) {
  loginMode_ = arguments.loginMode;
  hasAddress_ = arguments.hasAddress;
  address_ = arguments.address;
  OpenPagerPort();
  done = false;
  queryTarget[0] = 0;
  if (loginMode_) PromptLogin();
  else LoginResult_PIO(1, "");
}

bool TestPager::PromptLine(const char* prompt, std::string* line, bool hidden) {
  // Echo goes off before the prompt shows, so nothing typed after it is echoed.
  bool quiet = hidden && EchoOff(0);
  fputs(prompt, stdout);
  fflush(stdout);
  bool interrupted = false;
  bool ok = console_.ReadLine(line, &interrupted);
  if (quiet) {
    RestoreTerminalMode();
    // The newline the user typed was not echoed either.
    fputs("\n", stdout);
    fflush(stdout);
  }
  if (ok && line->size() > 499) line->resize(499);
  return ok;
}

void TestPager::EndAtPrompt() {
  // After a login the end of input is the user's way out, as "/quit" is.
  if (!loggedIn_) failed_ = true;
  Finish(true);
}

void TestPager::WatchConsole() {
  if (!loginMode_ || console_.Ended()) return;
  watching_ = SocketLib::Watch(0, kWatchRead, nullptr, OnConsoleReadable, this);
}

void TestPager::PromptLogin() {
  if (!loginMode_) {
    LoginResult_PIO(1, "");
    return;
  }
  std::string account, password;
  if (!PromptLine("Account: ", &account, false) || !PromptLine("Password: ", &password, true)) {
    std::fill(password.begin(), password.end(), '\0');
    EndAtPrompt();
    return;
  }
  WatchConsole();
  loggingIn_ = true;
  // Both crypt forms at once: the hub gets the level-2 one, the key file takes the one its key
  // was made with.
  char* forms = MakeTwoFormPassword(password.c_str());
  if (forms) Login(account.c_str(), kClientName, forms, kPwordMd5, 0);
  else Login(account.c_str(), kClientName, password.c_str(), kPwordPlain, 0);
  WipePassword(forms);
  std::fill(password.begin(), password.end(), '\0');
}

void TestPager::AskUrl() {
  if (!hasAddress_) {
    std::string line;
    if (!PromptLine("URL: ", &line, false)) {
      EndAtPrompt();
      return;
    }
    hasAddress_ = true;
    address_ = line;
  }
  OpenEnteredUrl(address_);
}

void TestPager::OpenEnteredUrl(std::string text) {
  for (;;) {
    std::string rebuilt = RebuildEnteredUrl(text.c_str());
    if (!rebuilt.empty()) {
      WriteText(stdout, ("Connecting to " + rebuilt + "\n").c_str());
      fflush(stdout);
      addressHandled_ = true;
      OpenUrl(rebuilt.c_str(), true, nullptr);
      return;
    }
    if (!PromptLine("URL: ", &text, false)) {
      EndAtPrompt();
      return;
    }
  }
}

void TestPager::Finish(bool quitFlag) {
  if (finishing_) return;   // the logout under way ends the program already
  quit_ = quitFlag;
  finishing_ = quitFlag;
  fflush(stdout);
  Logout(quitFlag);
}

void TestPager::FinishFromSignal() {
  if (finishing_) return;
  failed_ = true;
  Finish(true);
}

bool TestPager::BetweenPasses() {
  if (g_pagerFinishRequested) FinishFromSignal();
  if (done) return false;
  if (watching_) {
    std::string line;
    while (!finishing_ && console_.TakeLine(&line)) HandleConsoleLine(line);
  }
  // A run that has nothing left to wait for ends, rather than waiting for ever: outside login
  // mode, or once the console has ended. A login's answer is waited for; the account a keep-0
  // login keeps waiting for the whole session is not.
  bool consoleGone = !loginMode_ || console_.Ended();
  if (!finishing_ && addressHandled_ && consoleGone && !pendingAddress && !engine->pendingInstalls &&
      !loggingIn_) {
    if (!lookupFailureWritten_ && !loginMode_) {
      WriteText(stderr, ("Failed to lookup " + address_ + "\n").c_str());
      lookupFailureWritten_ = true;
    }
    if (!loginMode_) failed_ = true;
    Finish(true);
  }
  return !done;
}

void TestPager::ReadConsole() {
  bool open = console_.Fill();
  if (!open) {
    SocketLib::Unwatch(0);
    watching_ = false;
  }
  std::string line;
  while (!finishing_ && console_.TakeLine(&line)) HandleConsoleLine(line);
}

void TestPager::HandleConsoleLine(const std::string& line) {
  if (line == "/quit") {
    Finish(true);
  } else if (line.compare(0, 7, "/logout") == 0) {
    Finish(false);
  } else if (line.compare(0, 6, "/query") == 0) {
    std::string target = QueryTargetOf(line.c_str());
    memcpy(queryTarget, target.c_str(), target.size() + 1);
  } else if (queryTarget[0]) {
    const char* names[1] = {queryTarget};
    SendPage(line.c_str(), names, 1, nullptr, 0, nullptr);
  }
}

// ---- Hooks ----

void TestPager::LogoutComplete_PIO() {
  PagerOnline_PIO(kPagerOff, nullptr);
  if (quit_) {
    done = true;
    SocketLib::StopWaiting();
  } else {
    loggedIn_ = false;
    PromptLogin();
  }
}

void TestPager::AlertBox_PIO(const char* text, const char* title, const char* const*, uint16_t,
                             const char* defaultText, ClassyCallback* callback) {
  Print_PIO(title);
  Print_PIO(text);
  if (callback) callback->FireText(defaultText);
}

void TestPager::InputBox_PIO(const char* text, const char* title, const char* defaultText, int,
                             ClassyCallback* callback) {
  AlertBox_PIO(text, title, nullptr, 0, defaultText, callback);
}

void TestPager::PromptBox_PIO(const char* text, const char* title, const char* defaultText,
                              const char* const*, uint16_t, ClassyCallback* callback) {
  AlertBox_PIO(text, title, nullptr, 0, defaultText, callback);
}

void TestPager::PasswordBox_PIO(const char* text, const char*, const char*,
                                ClassyCallback* callback) {
  // A console run has no one to ask again: the refused password ends it as a failed login.
  delete callback;
  Print_PIO(text);
  WriteText(stderr, (std::string("Login failed: ") + (text ? text : "") + "\n").c_str());
  failed_ = true;
  Finish(true);
}

void TestPager::Print_PIO(const char* text) {
  if (!text) return;
  WriteText(stdout, text);
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] != '\n') fputs("\n", stdout);
  fflush(stdout);
}

void TestPager::LookupFailed_PIO(const char* address, const char* reason) {
  std::string line = std::string("Failed to lookup ") + (address ? address : "");
  if (reason) line += std::string(": ") + reason;
  WriteText(stderr, (line + "\n").c_str());
  lookupFailureWritten_ = true;
  if (!loginMode_) failed_ = true;
}

void TestPager::DownloadStarted_PIO(const char* name, uint32_t) {
  fputs(DownloadProgressLine(name, 0, 0).c_str(), stdout);
  fflush(stdout);
}

void TestPager::DownloadProgress_PIO(const char* name, uint32_t total, uint32_t done) {
  fputs(DownloadProgressLine(name, total, done).c_str(), stdout);
  fflush(stdout);
}

void TestPager::DownloadFinished_PIO() {
  // Only the line: the run ends when the install that follows has finished.
  fputs("\nDownload finished.\n", stdout);
  fflush(stdout);
}

void TestPager::ConnectionAborted_PIO(const char* reason) {
  std::string line = "Connection aborted";
  if (reason) line += std::string(": ") + reason;
  WriteText(stderr, (line + "\n").c_str());
  failed_ = true;
  Finish(true);
}

void TestPager::KeyResult_PIO(int, const char* message, const char*) { Print_PIO(message); }

void TestPager::RovingKeyResult_PIO(int, const char* message, int32_t) { Print_PIO(message); }

void TestPager::LoginResult_PIO(int result, const char* message) {
  loggingIn_ = false;
  loggedIn_ = loginMode_ && result > 0;
  Print_PIO(message);
  OpenPagerPort();
  if (result > 0) {
    AskUrl();
    return;
  }
  std::string line = "Login failed";
  if (message && *message) line += std::string(": ") + message;
  WriteText(stderr, (line + "\n").c_str());
  failed_ = true;
  Finish(true);
}

void TestPager::QueueURL_PIO(const char* address) { OpenUrl(address, true, nullptr); }

void TestPager::OpenMirrowen_PIO(const char* address, const char*) {
  WriteText(stdout, (std::string(address ? address : "") + "\n").c_str());
  Finish(true);
}

void TestPager::OpenFile_PIO(const char* path) {
  WriteText(stdout, (std::string(path ? path : "") + "\n").c_str());
  Finish(true);
}

void TestPager::OpenUnknown_PIO(const char* address) {
  WriteText(stdout, (std::string(address ? address : "") + "\n").c_str());
  Finish(true);
}

void TestPager::PresentPlayOptions_PIO(const char*, const char* hubPath, uint32_t options) {
  // A console has no menu: the installed copy, else the live world, else the hub page; once.
  if (playOptionsUsed_ || !hubPath) return;
  playOptionsUsed_ = true;
  const char* anchor = (options & 1) ? "local" : (options & 4) ? "live" : "hub";
  std::string next = std::string("qorva://") + hubPath + "##" + anchor;
  OpenUrl(next.c_str(), true, nullptr);
}

void TestPager::PageReceived_PIO(const char* sender, const char* text, const char*, uint32_t) {
  Print_PIO((std::string(sender ? sender : "") + ": " + (text ? text : "") + "\n").c_str());
}

void TestPager::PageSent_PIO(const char* text, uint16_t count, const char* const* names, int,
                             const char* reply) {
  if (reply && *reply) Print_PIO(reply);
  std::string line = "To ";
  for (uint16_t i = 0; names && i < count; ++i) line += std::string(names[i] ? names[i] : "") + " ";
  line += text ? text : "";
  Print_PIO(line.c_str());
}

void TestPager::PrintResult_PIO(int, const char* text) { Print_PIO(text); }
