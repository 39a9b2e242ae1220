// The real Wendrake and qzmake programs for tests: their paths in the build, and one run of the
// server with its standard error and output read as they come and its pid for signals.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorntest {

inline std::string WendrakePath() { return std::string(VORN_BINARY_DIR) + "/wendrake/Wendrake"; }
inline std::string QzmakePath() { return std::string(VORN_BINARY_DIR) + "/qzmake/qzmake"; }
inline std::string VornhubPath() { return std::string(VORN_BINARY_DIR) + "/vornhub/vornhub"; }
inline std::string TestpagerPath() { return std::string(VORN_BINARY_DIR) + "/testpager/testpager"; }

// One run of the program (Wendrake unless another is named): its stderr and stdout read as they
// come, its pid for signals. Its stdin is /dev/null, or with input a pipe the test types into.
class Server {
public:
  Server(const std::string& dir, const std::vector<std::string>& args, const std::string& program = WendrakePath(),
         bool input = false) {
    int err[2], out[2], in[2] = {-1, -1};
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    if (input && pipe2(in, O_CLOEXEC) != 0) return;
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      int nullIn = input ? in[0] : open("/dev/null", O_RDONLY);
      if (nullIn >= 0) dup2(nullIn, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::string path = program;
      std::vector<char*> argv{path.data()};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(err[1]);
    close(out[1]);
    if (input) close(in[0]);
    inFd = in[1];
    errFd = err[0];
    outFd = out[0];
  }
  ~Server() {
    if (pid > 0 && status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    CloseInput();
    if (errFd >= 0) close(errFd);
    if (outFd >= 0) close(outFd);
  }

  // Writes the text to the program's stdin (with input); false when it did not all go.
  bool Type(const std::string& text) {
    return inFd >= 0 && write(inFd, text.data(), text.size()) == (ssize_t)text.size();
  }
  void CloseInput() {
    if (inFd >= 0) close(inFd);
    inFd = -1;
  }

  // Reads what is there within ms, until the stderr text (or the stdout text) holds want, or
  // both pipes end.
  bool WaitFor(const std::string& want, int ms = 5000) { return WaitIn(err, want, ms); }
  bool WaitForOut(const std::string& want, int ms = 5000) { return WaitIn(out, want, ms); }
  // The exit status (or 128 + the signal), reading the output to its end.
  int Exit(int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t got = waitpid(pid, &st, WNOHANG);
      if (got == pid) {
        while (ReadSome(50)) {
        }
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status;
      }
      ReadSome(20);
    }
    return -1;
  }
  // Waits within ms for the whole line that names the opened port; its number, or 0.
  int WaitForPort(int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string mark = "World opened on network port ";
    for (;;) {
      size_t at = err.find(mark);
      if (at != std::string::npos && err.find('\n', at) != std::string::npos) return Port();
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !ReadSome(left)) return 0;
    }
  }
  int Port() {
    size_t at = err.find("World opened on network port ");
    return at == std::string::npos ? 0 : atoi(err.c_str() + at + 29);
  }

  pid_t pid = -1;
  int status = -1;
  std::string err, out;

private:
  bool WaitIn(const std::string& text, const std::string& want, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text.find(want) == std::string::npos) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !ReadSome(left)) return text.find(want) != std::string::npos;
    }
    return true;
  }
  bool ReadSome(int ms) {
    pollfd fds[2] = {{errFd, POLLIN, 0}, {outFd, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0) return false;
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i ? out : err).append(buf, (size_t)n);
        any = true;
      }
    }
    return any;
  }
  int errFd = -1, outFd = -1, inFd = -1;
};

// vornhub serving the directory file in dir on 127.0.0.1 and a port of its choice (0 when it
// did not start listening).
class HubProgram : public Server {
public:
  HubProgram(const std::string& dir, const std::string& file)
      : Server(dir, {"--address", "127.0.0.1", "--port", "0", file}, VornhubPath()) {
    if (WaitForOut("vornhub: listening on 127.0.0.1:") && WaitForOut("\n"))
      port = atoi(out.c_str() + out.find("127.0.0.1:") + 10);
  }
  // The hub address programs are pointed at.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  int port = 0;
};

}  // namespace vorntest
