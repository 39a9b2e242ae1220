#include "libvorn/server/interp/envread.h"

#include <cstring>

#include "libvorn/server/session/lifecycle.h"
#include "libvorn/utils/posixlayer.h"

namespace {

const char* const kRequestVariables[] = {
    "REQUEST_METHOD", "CONTENT_LENGTH", "CONTENT_TYPE", "QUERY_STRING", "PATH_INFO", "HTTP_COOKIE",
    "REMOTE_USER",    "SCRIPT_NAME",    "SERVER_NAME",  "SERVER_PORT",  "REMOTE_ADDR", "REMOTE_HOST",
};

}  // namespace

bool WorldMayReadEnv(const char* name) {
  if (!name) return false;
  if (GetSafetyLevel() == kSafetyTrusted) return true;
  if (strncmp(name, "HTTP_", 5) == 0) return true;
  for (const char* allowed : kRequestVariables)
    if (strcmp(name, allowed) == 0) return true;
  return false;
}

char* ReadEnvForWorld(const char* name) { return WorldMayReadEnv(name) ? GetEnvCopy(name) : nullptr; }
