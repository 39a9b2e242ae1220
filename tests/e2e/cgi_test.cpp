// One web request served by the real Wendrake in CGI mode: qzmake builds a world with a /CGI type,
// and each case runs `Wendrake world.qzb -cgi` with its own CGI environment and request body on
// standard input, then reads the response on standard output and the log on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/wendrakeproc.h"

using namespace vorntest;

namespace {

struct CgiResult {
  int status = -1;
  std::string out, err;
};

// Runs the server on one request: env holds the CGI variables (every other CGI variable unset),
// body goes to standard input.
CgiResult RunCgi(const std::string& dir, const std::map<std::string, std::string>& env, const std::string& body) {
  CgiResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const char* name : {"REQUEST_METHOD", "CONTENT_LENGTH", "CONTENT_TYPE", "QUERY_STRING", "HTTP_COOKIE",
                             "REMOTE_USER", "REMOTE_ADDR", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "PATH_INFO"})
      unsetenv(name);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string path = WendrakePath();
    execl(path.c_str(), path.c_str(), "world.qzb", "-cgi", "-nologdates", (char*)nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The bodies of these cases fit in the pipe.
  if (!body.empty() && write(in[1], body.data(), body.size()) != (ssize_t)body.size()) ADD_FAILURE() << "short write";
  close(in[1]);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < end) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i ? result.err : result.out).append(buf, (size_t)n);
      else (i ? errOpen : outOpen) = false;
    }
  }
  close(out[0]);
  close(err[0]);
  int st = 0;
  if (outOpen || errOpen) kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return result;
}

const char kWorld[] =
    "world\n"
    "\tmob = /mob\n"
    "mob\n"
    "CGI\n"
    "\tvar/cookies\n"
    "\tvar/params\n"
    "\tvar/authenticate\n"
    "\tproc/Login(U)\n"
    "\t\t..()\n"
    "\tproc/Logout(U)\n"
    "\t\t..()\n"
    "\tNew()\n"
    "\t\tauthenticate = world.GetConfig(\"env\", \"HTTP_X_NEED_LOGIN\")\n"
    "\tproc/HttpHeader()\n"
    "\t\tif (!world.GetConfig(\"env\", \"HTTP_X_NO_HEADER\"))\n"
    "\t\t\tusr << \"Content-type: text/html\"\n"
    "\tTopic(href)\n"
    "\t\tif (params[\"login\"])\n"
    "\t\t\tLogin(params[\"login\"])\n"
    "\t\t\treturn\n"
    "\t\tif (params[\"logout\"])\n"
    "\t\t\tLogout(params[\"logout\"])\n"
    "\t\t\treturn\n"
    "\t\tif (params[\"page\"])\n"
    "\t\t\tusr << browse('page.html')\n"
    "\t\t\treturn\n"
    "\t\tusr << \"topic [href]\"\n"
    "\t\tfor (var/k in params)\n"
    "\t\t\tusr << \"param [k]=[length(params[k]) > 40 ? length(params[k]) : params[k]]\"\n"
    "\t\tfor (var/k in cookies)\n"
    "\t\t\tusr << \"cookie [k]=[cookies[k]]\"\n"
    "\t\tusr << \"key [usr.key] addr [usr.client.address]\"\n";

const char kMalformed[] = "Status: 400 Bad Request\nContent-type: text/plain\n\nMalformed HTTP request.\n";

std::string Multipart(const std::string& boundary, const std::vector<std::vector<std::string>>& parts) {
  std::string body;
  for (const auto& p : parts) {   // {field, file name or "-" for none, data}
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p[0] + "\"";
    if (p[1] != "-") body += "; filename=\"" + p[1] + "\"";
    body += "\r\n\r\n" + p[2] + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

class CgiRun : public ::testing::Test {
protected:
  void SetUp() override {
    SetConfigValue("hub-address", "none", kConfigQorva);
    SetConfigValue("cgi-max-body", "20000", kConfigWendrake);
    SaveConfig();
    dir.Write("world.qze", kWorld);
    dir.Write("page.html", "<html>the page</html>\n");
    std::string log;
    ASSERT_EQ(0, RunCommand("cd '" + dir.path() + "' && '" + QzmakePath() + "' world.qze 2>&1", &log)) << log;
  }

  CgiResult Get(const std::string& query, std::map<std::string, std::string> env = {}) {
    env["REQUEST_METHOD"] = "GET";
    env["QUERY_STRING"] = query;
    return RunCgi(dir.path(), env, "");
  }

  QorvaHome home;
  TempDir dir;
};

TEST_F(CgiRun, GetAnswersTheHeaderLinesABlankLineAndTheBody) {
  CgiResult r = Get("a=1&b=two;qorvacertexp=9", {{"HTTP_COOKIE", "x=1; y=2; qorvacert="}, {"REMOTE_ADDR", "10.1.2.3"}});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Content-type: text/html\n\n"
            "topic a=1&b=two;qorvacertexp=9\n"
            "param a=1\nparam b=two\n"
            "cookie x=1\ncookie y=2\n"
            "key guest addr 10.1.2.3\n",
            r.out)
      << r.err;

  // A header proc that prints nothing still leaves the blank line first.
  r = Get("a=1", {{"HTTP_X_NO_HEADER", "1"}});
  EXPECT_EQ("\ntopic a=1\nparam a=1\nkey guest addr \n", r.out) << r.err;
}

TEST_F(CgiRun, PostedFormsAndMalformedRequests) {
  std::string big(4096, 'z');
  struct Case {
    const char* name;
    std::string method, type, length, body;
    std::string out;   // expected response
    std::string err;   // a text the log must hold
  } cases[] = {
      {"urlencoded", "POST", "application/x-www-form-urlencoded", "=", "a=1&b=2",
       "Content-type: text/html\n\ntopic a=1&b=2\nparam a=1\nparam b=2\nkey guest addr \n", ""},
      {"short body", "POST", "application/x-www-form-urlencoded", "30", "a=1", kMalformed,
       "CGI Error: failed to read posted data."},
      {"negative length", "POST", "application/x-www-form-urlencoded", "-5", "a=1", kMalformed, "bad content length"},
      {"over the limit", "POST", "application/x-www-form-urlencoded", "20001", "a=1", kMalformed,
       "bad content length"},
      {"other method", "PUT", "application/x-www-form-urlencoded", "=", "a=1", kMalformed,
       "CGI Error: unexpected HTTP request method: PUT"},
      {"other type", "POST", "text/plain", "=", "a=1", kMalformed, "Aborting CGI"},
      {"multipart", "POST", "multipart/form-data; boundary=XyZ", "=",
       Multipart("XyZ", {{"small", "-", std::string(4095, 'q')}, {"big", "-", big}, {"none", "", ""}}),
       "Content-type: text/html\n\ntopic small=" + std::string(4095, 'q') + ";big=" + big +
           ";none=\nparam small=4095\nparam big=4096\nparam none=\nkey guest addr \n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env{{"REQUEST_METHOD", c.method}, {"CONTENT_TYPE", c.type}};
    env["CONTENT_LENGTH"] = c.length == "=" ? std::to_string(c.body.size()) : c.length;
    CgiResult r = RunCgi(dir.path(), env, c.body);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.out, r.out) << r.err;
    if (!c.err.empty()) {
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
  }
}

TEST_F(CgiRun, AnUploadBecomesAResourceOfTheWorld) {
  std::string body = Multipart("b0", {{"up", "notes.txt", "uploaded words"}, {"n", "-", "7"}});
  CgiResult r = RunCgi(dir.path(),
                       {{"REQUEST_METHOD", "POST"},
                        {"CONTENT_TYPE", "multipart/form-data; boundary=b0"},
                        {"CONTENT_LENGTH", std::to_string(body.size())}},
                       body);
  EXPECT_EQ(0, r.status) << r.err;
  size_t at = r.out.find("param up=[0x");
  ASSERT_NE(std::string::npos, at) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("]\nparam n=7\n", at)) << r.out;
}

TEST_F(CgiRun, TheUserComesFromTheWebServerOrTheLoginPage) {
  // The web server's user wins over the world's wish for a certificate.
  CgiResult r = Get("q=1", {{"REMOTE_USER", "Alice"}, {"HTTP_X_NEED_LOGIN", "1"}});
  EXPECT_NE(std::string::npos, r.out.find("key Alice addr")) << r.out << r.err;

  // Required and absent: the login page, and no world output.
  r = Get("q=1", {{"HTTP_X_NEED_LOGIN", "1"}, {"SERVER_NAME", "web.test"}, {"SERVER_PORT", "80"},
                  {"SCRIPT_NAME", "/w.cgi"}});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("login.cgi?login=1;url=http%3a%2f%2fweb.test%2fw.cgi%3fq%3d1")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("topic")) << r.out;

  // A certificate that opens nothing, not required: the guest, and the cookie stays out of the list.
  r = Get("q=1", {{"HTTP_COOKIE", "qorvacert=L000000010000000200000003; z=9"}});
  EXPECT_NE(std::string::npos, r.out.find("cookie z=9\nkey guest")) << r.out << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("cookie qorvacert")) << r.out;
}

TEST_F(CgiRun, LoginLogoutAndFilesWriteTheWholeResponse) {
  CgiResult r = Get("login=http://back.test/here");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("Expires: 0\n")) << r.out;   // no header block of the world's before it
  EXPECT_NE(std::string::npos, r.out.find("login.cgi?login=1;url=http%3a%2f%2fback.test%2fhere")) << r.out;

  r = Get("logout=http://back.test/bye", {{"SERVER_NAME", "web.test"}});
  EXPECT_EQ(0u, r.out.find("Set-cookie: qorvacert=; expires=Sat, 01-01-2000 00:00:00 GMT; path=/\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("login=0;url=http%3a%2f%2fback.test%2fbye")) << r.out;

  r = Get("page=1");
  EXPECT_EQ("Content-type: text/html\n\n<html>the page</html>\n", r.out) << r.err;
}

}  // namespace
