// The process's identity: what the running software is (version text and numbers, platform name
// and codes, the program's role) and the checks of "qorva://" world addresses (a running server, a
// hub page, a world installed on this machine). The hub link, the HTTP client, the server's
// version line and crash report, and the pager tool read it. Its one instance lives for the whole
// process, and its destructor is the library's exit-time cleanup.
#pragma once

#include <cstdint>

// The world and file format version this build writes and the newest one it reads. Compiled
// worlds and other stored files carry it, and the hub is told it: changing it changes what
// existing files and peers are taken to be.
inline constexpr uint32_t kVornVersionNumber = 493;
// The release notes that the compiler's map-format recommendation to projects created before
// version 455 points at.
inline constexpr const char* kReleaseNotes455Url = "http://www.qorva.com/docs/notes/455.html";
// The build (minor) number that goes beside the version in handshakes and version texts.
inline constexpr uint32_t kVornBuildNumber = 1116;

// Program roles as the hub is told them.
enum ProgramRole : int32_t {
  kRoleGeneric = 0,  // the pager tool, the compiler, the server printing its version
  kRoleClient = 1,
  kRoleServer = 2
};

class ProgramInfo {
public:
  // Makes sure the configuration store outlives this object, whose destructor resets it.
  ProgramInfo();
  // Exit-time cleanup: removes the temporary cache files, frees the blocks registered for freeing
  // at exit and resets the configuration store.
  ~ProgramInfo();
  ProgramInfo(const ProgramInfo&) = delete;
  ProgramInfo& operator=(const ProgramInfo&) = delete;

  // Stores the role and sets up the system and user directories (once per process: the first
  // call fixes them). True when the user directory is available.
  bool SetProgramRole(int32_t newRole);
  int32_t GetProgramRole() const { return role; }

  // Constants of this build.
  static const char* GetVersionText() { return "4.0 Public"; }
  static uint32_t GetVersionNumber() { return kVornVersionNumber; }
  static uint32_t GetBuildNumber() { return kVornBuildNumber; }
  // Also an entry name in the "hub" and "release" configuration kinds.
  static const char* GetAppId() { return "Tessik.QORVA.MacOSX"; }
  // 0 is UNIX (1 would be MS_WINDOWS), as the world's system type reports it.
  static int32_t GetSystemType() { return 0; }
  // Sent to the hub after the version number.
  static uint32_t GetPlatformCode() { return 9; }
  // Shown in the version line and in crash reports; only the code above goes on the wire.
  static const char* GetPlatformName() { return "Linux"; }
  // The hub link keeps its connection open where it could close it.
  static bool HubLinkStaysOpen() { return true; }

  // The text printer's colour helpers (colors.h): "#rrggbb" in a static buffer overwritten by
  // the next call; a colour name or '#' form into 8-bit components (false when not a colour).
  const char* ColorToHex(int r, int g, int b) const;
  bool ParseColor(const char* text, int* r, int* g, int* b) const;

  // Parses the address and its path and hands out malloc'ed copies of the parts (caller frees;
  // null for absent parts). Any out pointer may be null. False, with every part null, when the
  // address is null or does not parse.
  bool SplitUrl(const char* address, char** scheme, char** host, char** port, char** pathPart,
                char** query, char** fragment) const;

  // Address checks; a null address gives false. The selectors "info", "hub", "live", "remote"
  // and "local" are the address's fragment ("qorva://Author.World##local"), in any case.
  // A web or mail address, or a world address with the selector "info", "hub" or "live" that
  // is not a running server (IsRunningServerAddress).
  bool IsHubPageAddress(const char* address) const;
  // A compiled world file, or a world address that is not a hub page ("QORVA.world." hosts and
  // addresses with a port always count).
  bool IsWorldAddress(const char* address) const;
  // Has a port, or its host begins with "QORVA.world." (any case).
  bool IsRunningServerAddress(const char* address) const;
  // Where the address lies on this machine: a file address (without a path, or with the
  // selector "local") as its own text, or a hub entry with the selector "local" whose "MyHub"
  // configuration entry is complete, not being installed, and names a file that exists. *path
  // (when non-null) receives a malloc'ed copy (caller frees), or null when the answer is false.
  bool ResolveInstalledWorld(const char* address, char** path) const;
  // A hub entry with a path that must be fetched from the hub: no selector, one other than
  // "info", "hub" and "local", or "local" while no installed copy resolves.
  bool NeedsRemoteWorld(const char* address) const;
  // Whether the address names something a program can open: never with a port; web, mail and
  // client addresses; worlds, world files, script files, telnet and IRC unless a path comes
  // without a host; files only as ".qze", ".qzb" or ".qzs"; resource files never.
  bool IsOpenableAddress(const char* address) const;

  int32_t role;
};

// The process's one instance.
ProgramInfo& TheProgramInfo();

// The same operations on that instance, under the names the rest of the library calls.
inline bool SetProgramRole(int32_t role) { return TheProgramInfo().SetProgramRole(role); }
inline int32_t GetProgramRole() { return TheProgramInfo().GetProgramRole(); }
inline const char* GetVersionText() { return ProgramInfo::GetVersionText(); }
inline uint32_t GetVersionNumber() { return ProgramInfo::GetVersionNumber(); }
inline uint32_t GetBuildNumber() { return ProgramInfo::GetBuildNumber(); }
inline const char* GetAppId() { return ProgramInfo::GetAppId(); }
inline int32_t GetSystemType() { return ProgramInfo::GetSystemType(); }
inline uint32_t GetPlatformCode() { return ProgramInfo::GetPlatformCode(); }
inline const char* GetPlatformName() { return ProgramInfo::GetPlatformName(); }
inline bool HubLinkStaysOpen() { return ProgramInfo::HubLinkStaysOpen(); }
inline bool SplitUrl(const char* address, char** scheme, char** host, char** port,
                     char** pathPart, char** query, char** fragment) {
  return TheProgramInfo().SplitUrl(address, scheme, host, port, pathPart, query, fragment);
}
