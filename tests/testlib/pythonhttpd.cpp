#include "tests/testlib/pythonhttpd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace vorntest {

namespace {

// Serves the directory of argv[1] over TLS with the certificate and key of argv[2] and argv[3].
const char kTlsServerScript[] = R"(
import functools, http.server, ssl, sys
directory, cert, key = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("Serving HTTPS on 127.0.0.1 port %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

const char kEcKey[] = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

PythonServer::PythonServer(const std::string& dir)
    : PythonServer({"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir}) {}

PythonServer::PythonServer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("python3"));
  argv.push_back(const_cast<char*>("-u"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The loop's blocked signals would survive exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(out[0]);
    execvp("python3", argv.data());
    _exit(127);
  }
  close(out[1]);
  // "Serving HTTP on 127.0.0.1 port 43210 (http://127.0.0.1:43210/) ..."
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  output_ = out[0];   // kept open: a closed pipe would end the server at its next line
  size_t at = text.find(" port ");
  if (at != std::string::npos) port_ = atoi(text.c_str() + at + 6);
}

PythonServer::~PythonServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
}

TlsFiles::TlsFiles() {
  const std::string ec = kEcKey;
  ok_ = Run("req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=VornTestAuthority"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
        Signed("local", "localhost", "DNS:localhost,IP:127.0.0.1") &&
        Signed("other", "elsewhere.example", "DNS:elsewhere.example") &&
        Run("req -x509" + ec + " -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
            " -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
}

bool TlsFiles::Run(const std::string& args) {
  std::string command = "cd '" + dir_.path() + "' && openssl " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool TlsFiles::Signed(const std::string& name, const std::string& cn, const std::string& altNames) {
  dir_.Write(name + ".ext", "subjectAltName=" + altNames + "\n");
  return Run("req" + std::string(kEcKey) + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + cn) &&
         Run("x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
             ".pem -extfile " + name + ".ext");
}

PythonTlsServer::PythonTlsServer(const std::string& dir, const TlsFiles& files, const std::string& cert)
    : PythonServer({"-c", kTlsServerScript, dir, files.Path(cert + ".pem"), files.Path(cert + ".key")}) {}

}  // namespace vorntest
