// The one table of configuration kinds and levels. Every reader and writer of the configuration
// store names kinds and levels through these constants: the library, the programs and the tests.
// Each kind is a file "<name>.txt" in the "cfg" directory of each level.
#pragma once

#include <cstdint>

// Kind index and file name. The index is part of every store call and the order is fixed:
// changing it renames the files every installation already has.
#define VORN_CONFIG_KINDS(X) \
  X(Qorva, "qorva")          \
  X(Mirrowen, "mirrowen")    \
  X(Wendrake, "wendrake")    \
  X(Maker, "maker")          \
  X(Hosts, "hosts")          \
  X(Hub, "hub")              \
  X(MyHub, "MyHub")          \
  X(Admin, "admin")          \
  X(Keyban, "keyban")        \
  X(Release, "release")      \
  X(Cauth, "cauth")          \
  X(Sauth, "sauth")          \
  X(Ipban, "ipban")          \
  X(Pager, "pager")          \
  X(Hostban, "hostban")      \
  X(Friends, "friends")      \
  X(Skins, "skins")

enum ConfigKind : int32_t {
#define VORN_CONFIG_KIND_ENUM(id, text) kConfig##id,
  VORN_CONFIG_KINDS(VORN_CONFIG_KIND_ENUM)
#undef VORN_CONFIG_KIND_ENUM
  kConfigKindCount
};

// The file name of a kind without ".txt"; null for an index out of range.
inline const char* ConfigKindName(int kind) {
  static const char* const names[] = {
#define VORN_CONFIG_KIND_NAME(id, text) text,
      VORN_CONFIG_KINDS(VORN_CONFIG_KIND_NAME)
#undef VORN_CONFIG_KIND_NAME
  };
  return kind >= 0 && kind < kConfigKindCount ? names[kind] : nullptr;
}

// Levels, least specific first. A lookup at kConfigAny sees every level, most specific first.
enum ConfigLevel : uint32_t {
  kConfigSystem = 0,  // the system directory
  kConfigUser = 1,    // the user directory
  kConfigWorld = 2,   // the running world's directory; the user level while none is set
  kConfigLocal = 3,   // the current working directory
  kConfigAny = 4,     // lookups and deletions only; an entry set at this level is never written
  kConfigLevelCount = 5
};

// Level masks for lookups restricted to some levels: bit n stands for level n.
inline constexpr uint32_t ConfigLevelBit(uint32_t level) { return 1u << level; }
inline constexpr uint32_t kConfigAllLevels = 0x1F;
// The levels that only the machine's owner controls: settings that grant rights or choose where
// the user's hub login goes are read from these alone, never from a world's or the working
// directory's files. Entries the program itself set at kConfigAny count as well.
inline constexpr uint32_t kConfigOwnerLevels =
    ConfigLevelBit(kConfigSystem) | ConfigLevelBit(kConfigUser) | ConfigLevelBit(kConfigAny);
