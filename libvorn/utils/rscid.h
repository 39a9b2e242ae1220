// Resource ids and the stream scrambler. A resource (icon, sound, map, font, zip) is named
// everywhere by the 32-bit CRC of its bytes; resource caches, the world model, the network's file
// transfer and several integrity checks compute it here. The scrambler hides resource data and
// ids in caches and in resources sent to clients; it is obfuscation, not a cipher.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/bag.h"

// The id of empty data; resource caches also use it for an id that is not computed yet.
inline constexpr uint32_t kEmptyResourceId = 0xFFFFFFFFu;

// Seed of the scrambler that turns resource ids into their stored form. Every cache file and every
// client shares it: changing it makes every stored scrambled cache unreadable and breaks clients.
inline constexpr uint32_t kResourceIdSeed = 0x5EB1A7C3u;

// CRC-32 with polynomial 0xAF, most significant bit first, no final XOR, continued from start.
// Resource ids start from 0xFFFFFFFF; chained checks pass the previous result as start. A length
// of 0 or less (or no bytes) gives start back.
uint32_t ResourceCrc(uint32_t start, const void* bytes, int length);
// As ResourceCrc, skipping every carriage return, so CRLF and LF texts hash alike.
uint32_t ResourceCrcText(uint32_t start, const char* text, int length);
// Rewinds the FILE and hashes it to its end in 1024-byte pieces; the FILE stays open, positioned
// at its end. A null FILE gives start; a read error ends the hash with the value so far.
uint32_t ResourceCrcFile(uint32_t start, FILE* file);
// Opens the path "rb", hashes it as ResourceCrcFile and closes it; a null path or a file that
// cannot be opened gives start.
uint32_t ResourceCrcPath(uint32_t start, const char* path);

// A byte-stream scrambler with a hashed 32-bit running state. Both directions feed the scrambled
// byte into the hash, so a stream may be processed in pieces of any size, in order, with one
// state. Encode is not its own inverse: unscramble with Decode from the same seed.
class StreamScrambler {
public:
  StreamScrambler() = default;

  void Seed(uint32_t value) { seed = state = value; }
  void Reset() { state = seed; }
  // Scrambles / unscrambles length bytes in place, advancing the state; always 1.
  int Encode(uint8_t* buffer, int length);
  int Decode(uint8_t* buffer, int length);

  // Resets the state to the seed, then copies length bytes from the input's position to the
  // output's, encoding (decode 0) or decoding (decode 1) them. Input and output may be the same
  // FILE: the bytes are then converted in place. 0 when a read or a write transfers nothing; the
  // output then holds the bytes done so far.
  int CopyFile(FILE* in, FILE* out, uint32_t length, int decode);
  bool EncodeFile(FILE* in, FILE* out, uint32_t length) { return CopyFile(in, out, length, 0) != 0; }
  bool DecodeFile(FILE* in, FILE* out, uint32_t length) { return CopyFile(in, out, length, 1) != 0; }

  // The 32-bit integer hash that advances the state.
  static uint32_t Hash(uint32_t a);

  uint32_t seed = 0;    // where a run starts
  uint32_t state = 0;   // the running state; only its low byte touches the data
};

// The stored form of a resource id: its 4 little-endian bytes encoded by a scrambler seeded with
// kResourceIdSeed, read back little-endian. The scratch buffer, when given, receives the 4 bytes.
uint32_t ScrambleResourceId(uint32_t id, uint8_t* scratch = nullptr);
uint32_t UnscrambleResourceId(uint32_t stored, uint8_t* scratch = nullptr);
inline uint32_t ScrambledResourceId(uint32_t id, uint8_t* scratch = nullptr) {
  return ScrambleResourceId(id, scratch);
}

// A Bag item mapping a resource id to a second 32-bit value (for instance the id of what was
// rendered from it), ordered by the id as an unsigned number.
class CRCMap : public BagItemT<CRCMap> {
public:
  CRCMap() = default;
  CRCMap(uint32_t id_, uint32_t value_) : id(id_), value(value_) {}
  int Compare(BagItem* other) override {
    uint32_t k = Of(other)->id;
    return id < k ? -1 : id > k ? 1 : 0;
  }
  void Copy(BagItem* other) override {
    id = Of(other)->id;
    value = Of(other)->value;
  }

  uint32_t id = 0;
  uint32_t value = 0;
};
