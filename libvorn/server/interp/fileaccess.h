// The paths world code names, checked: the absolute form of a path value, and the path the
// server's file-access check allows for an access kind (0 read, 1 read and write, 2 delete).
// The file, shell, child-server and resource instructions open only what these hand back.
#pragma once

#include <string>

#include "libvorn/utils/value.h"

// The path to open for the access; empty when the check refuses it (or for a null path).
std::string CheckedPath(const char* path, int mode);
// The absolute form of a text or file reference's path; empty for any other value.
std::string FullPathOf(const Value& v);
