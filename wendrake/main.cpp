// Wendrake: the world server program. For now only the command line's usage text exists; the
// server host fills in the rest.
#include <cstdio>

static const char kUsage[] =
    "Usage: %s <world.qzb> [port] [options]\n"
    "Run world.qzb on specified port.\n"
    "Options are:\n"
    "\t-cd path     (working directory (path of world is default))\n"
    "\t-cgi         (run in cgi mode)\n"
    "\t-core        (produce a core dump if Wendrake crashes)\n"
    "\t-home path   (top safe directory (also used for ~ paths))\n"
    "\t-invisible   (don't broadcast the world to the QORVA hub)\n"
    "\t-log logfile (send stderr to logfile)\n"
    "\t-logself     (send stderr to world.log)\n"
    "\t-once        (shutdown after users log out)\n"
    "\t-params data (form-url-encoded parameter string)\n"
    "\t-ports range (range of ports that may be used)\n"
    "\t-quiet       (less noise in logfile)\n"
    "\t-safe        (file access in world directory)\n"
    "\t-suid path   (run as owner of file or directory*)\n"
    "\t-suidself    (run as owner of world file*)\n"
    "\t             * Wendrake must be run by root (not just suid root)\n"
    "\t-trace       (output a debug trace-log file to help the devs track bugs)\n"
    "\t-trusted     (any file and shell access)\n"
    "\t-ultrasafe   (no file access)\n"
    "\t-unsafe_diag (don't block SIGUSR2 during lengthy I/O operations)\n"
    "\n"
    "Or: %s -version\n"
    "\t             (print the QORVA version and then exit)\n"
    "\n"
    "Wendrake traps the following signals:\n"
    "\tSIGPIPE      (ignore)\n"
    "\tSIGFPE       (ignore)\n"
    "\tSIGTERM      (graceful shutdown)\n"
    "\tSIGUSR1      (reboot world)\n"
    "\tSIGUSR2      (print diagnostics including statistcs and a backtrace)\n"
    "\tSIGSEGV      (print a backtrace and abort)\n"
    "\tSIGBUS       (print a backtrace and abort)\n"
    "All other signals retain their default behavior for your OS.\n";

int main(int argc, char** argv) {
  const char* self = argc > 0 ? argv[0] : "Wendrake";
  fprintf(stderr, kUsage, self, self);
  return 1;
}
