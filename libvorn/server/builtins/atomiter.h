// One iterator over every set that world code loops over or draws candidates from: the contents
// of a turf, obj or mob, the whole world, a client's images and screen, and any list or list
// view, filtered by a kind mask. Also the matcher that picks the atom a player means by a typed
// name (with ordinals), the completion of a partly typed name, and the locate and in tests over
// containers. The iterator takes no references and holds only ids: a world proc run between two
// steps may delete anything, and dead ids are passed over.
#pragma once

#include <cstdint>

#include "libvorn/server/builtins/verbargs.h"
#include "libvorn/utils/value.h"

// The kinds a loop variable, a verb argument or a candidate filter admits; 0 admits everything.
enum KindMask : uint32_t {
  kKindMob = 0x0001,
  kKindObj = 0x0002,
  kKindText = 0x0004,
  kKindNumber = 0x0008,
  kKindResource = 0x0010,
  kKindTurf = 0x0020,
  kKindNull = 0x0080,
  kKindArea = 0x0100,
  kKindAnything = 0x1000,
};

struct AtomIterState {
  uint32_t position = 1;      // 1-based number of the next item of a list-backed set
  uint32_t end = 0;
  uint32_t nextObj = 0xFFFF, nextMob = 0xFFFF;
  uint8_t stage = 0;          // containers: 2 objs, 3 mobs, 0 extra contents; the world: 3, 2, 1 turfs, 4 areas
  uint8_t setType = 0;
  uint32_t setData = 0;
  uint32_t counter = 0;       // the extra-contents and world stages
  uint8_t flags = 0;          // bit 0: leave out a turf's extra contents
  bool done = false;
};

inline constexpr uint8_t kIterSkipExtras = 0x1;

void AtomIterInit(AtomIterState* state, uint8_t setType, uint32_t setData);
// The next admitted value, false at the end.
bool AtomIterNext(AtomIterState* state, Value* out, uint32_t mask);

// MatchVerbArgument and ListVerbArgumentCompletions (verbargs.h) pick by ordinals ("name.N" and
// direct references), passing over candidates whose invisibility is above 100 and above usr's
// see_invisible; completions are empty for a text with an ordinal. Frees what the completions
// give.
void FreeCompletionNames(char** names, uint32_t count);

// The first thing in the container of the sought type (or derived from it), or the thing a text
// names when the container holds it; null when none. Not counted.
Value LocateInContainer(const Value& sought, const Value& container);
// Whether the container holds the value.
bool IsInContainer(const Value& v, const Value& container);

// The client messages. The typed text is matched against the whole world's contents, so a player
// can learn names anywhere (only an invisibility above 100 hides): the verb's source check
// decides what may be used.
// Message 45: the match for the client's mob, sent as a reference (held for the client).
void MatchArgumentForClient(uint16_t client, const char* typed, uint32_t mask);
// Message 124: the completions, sent as a completion list.
void CompleteArgumentForClient(uint16_t client, const char* typed, uint32_t mask);
// The command parser's typed-atom arguments: the match among the world's contents for usr.
Value MatchCommandArgument(const Value& usr, const char* typed, uint32_t mask, uint8_t* found, int32_t* remaining);
// The same against the candidates of the client's own pending input request under key; nothing
// for another client's request.
void MatchPendingInputArgument(uint16_t client, int32_t key, const char* typed, uint32_t mask);
void CompletePendingInputArgument(uint16_t client, int32_t key, const char* typed, uint32_t mask);
