// Script files checked during a build: every .qzs file of the project and every script given to
// the client at compile time is parsed once for its syntax errors and the markup of the texts it
// would print; the files that markup names and the script files themselves become resources of
// the world. Nothing else of a script reaches the compiled world.
#pragma once

#include <cstdint>

// Checks the project's .qzs files in order; the resource id of the last one (0xFFFF when it could
// not be resolved, or when there is none).
uint16_t LoadScripts();
// Checks a script given at compile time: valueKind 6 the compiled string id (errors in its line n
// are reported at line + n of the source file fileId), 12 the resource id of a script file.
void CheckScriptSetting(uint8_t valueKind, uint16_t id, uint16_t fileId, uint32_t line);
