// Compiled icon streams: a resource whose data is an icon's operation list rather than its pixels.
// The image loader recognises and reads them for server and client alike; the world's dynamic
// cache writes them (server/icons/iconcache.h).
#pragma once

#include <cstdint>
#include <cstdio>

class ClassyCallback;
class Icon;
class IconOpList;

// Compiled icon streams (a resource's data, little-endian): the magic "DQZI", a u32 length n,
// then n bytes of the icon's operation list.
// Whether the next four bytes are "DQZI"; the position is restored.
bool IsIconStreamFile(FILE* file);
// The direction count of a stream: 8 after the magic. The position is restored.
bool IconStreamDirs(FILE* file, int* dirs);
// Starts reading a stream into the target icon. When it answers true it has taken the loader
// callback (an IconContextCallback whose hooks fetch and read the resources the stream names),
// which it fires once the icon is complete (at once when no fetch hook defers); when it answers
// false (wrong magic, a list longer than the file holds or than the stream limit) the callback
// stays the caller's.
bool ReadIconStream(FILE* file, Icon* target, ClassyCallback* loader);

struct IconCacheEntry {
  // The whole stream: magic, length, list bytes. False on a failed write.
  static bool Write(const IconOpList& list, FILE* file);
  // The length and the list after the magic; false for a short or overlong list.
  static bool Read(IconOpList* list, FILE* file);
};

// The chain of resources being read, nested streams included: false (reported "Unable to read
// icon") when the index is already on it or the chain is at its depth limit; else the index is
// pushed until EndIconRead.
bool BeginIconRead(uint32_t index);
void EndIconRead();
