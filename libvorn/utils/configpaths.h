// The product's directories beyond the basic user and system paths of dirs.h: the system "cfg",
// "lib", "help" and "bin" paths, the running world's "cfg", the user-then-system file lookups,
// and the places of installed worlds, libraries and skins. Used by the configuration store, the
// hub link's installs, the server and the pager tool.
//
// Unless noted, a result is a pointer into the one path buffer of dirs.h, valid until the next
// call of any path function (callers that keep it StrDup it), or null when the base is unset.
#pragma once

class StringEditor;

// System directory + "cfg" / "lib" / "help" / "bin" + name.
const char* SystemConfigPath(const char* name);
const char* SystemLibPath(const char* name);
const char* SystemHelpPath(const char* name);
const char* SystemBinPath(const char* name);
inline const char* SystemProgramPath(const char* name) { return SystemBinPath(name); }
// The world directory (Config::SetWorldDir) + "cfg" + name; null without one.
const char* WorldConfigPath(const char* name);
// The user's "cfg" (or "lib") path when that file exists, else the system one.
const char* ConfigFilePath(const char* name);
const char* LibFilePath(const char* name);

// The user and system directory texts (ending in '/'), owned by the POSIX layer; null when unset.
const char* UserDir();
const char* SystemDir();
// "MyHub", "Skins" and "KeyInfo" in the user directory. Computed once per user directory and
// kept by this module (the caller does not free them); null while the user directory is unset.
const char* MyHubDir();
const char* SkinsDir();
const char* KeyInfoDir();
// Tests only: forgets the kept directory texts.
void ResetConfigPaths();

// Appends to out where an installed hub item's file lives: an absolute file alone; otherwise the
// user "lib" directory (type "lib") or MyHubDir, '/', the hub path lower-cased with every '.' as
// '/', '/', and the file ("" names the item's directory). Hub paths arrive from the hub, so one
// that is empty, holds '/' or '\\' or an empty dotted part, or a relative file that is not a safe
// relative path, appends nothing. False when nothing was appended.
bool InstalledWorldPath(const char* type, const char* hubPath, const char* file, StringEditor& out);
// SkinsDir, '/', the hub path as above (or "QORVA" without one), '/', name. Null for an unsafe
// hub path or name, or without a user directory.
const char* InstalledSkinPath(const char* hubPath, const char* name);
