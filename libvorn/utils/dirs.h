// The names of the product's directories and the files in them: the user directory
// ("$HOME/.qorva/" with "cfg", "lib", "cache", "bin") and the system directory. Used by the
// configuration store, the trace log, temporary files, caches and installs.
//
// Every function here answers a pointer into one static buffer shared by all of them, valid
// until the next call of any of them; a caller that keeps the text copies it (StrDup). Null when
// the base directory is unset. The user- and system-directory functions run InitSystemDirs first.
#pragma once

// base + '/' (unless base ends with one) + sub + '/' (unless sub is null or ends with one) +
// name. A null or empty base or sub is left out. When name is not empty and the assembled path
// does not exist, the part from name on is matched against the names on disk ignoring case; when
// nothing matches, the assembled path stays.
const char* BuildPath(const char* base, const char* sub, const char* name);

// User directory + "cfg" / "lib" / "cache" / "bin" + name.
const char* UserConfigPath(const char* name);
const char* UserLibPath(const char* name);
const char* UserCachePath(const char* name);
const char* UserBinPath(const char* name);
// User directory + name.
const char* UserDirPath(const char* name);
// System directory + sub + name.
const char* SystemDirPath(const char* sub, const char* name);
