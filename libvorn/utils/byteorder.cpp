#include "libvorn/utils/byteorder.h"

#include <bit>
#include <cstring>

static inline uint8_t* At(void* buf, int* pos) { return static_cast<uint8_t*>(buf) + *pos; }
static inline const uint8_t* At(const void* buf, int* pos) {
  return static_cast<const uint8_t*>(buf) + *pos;
}

void PackU16LE(uint16_t value, void* buf, int* pos) {
  uint8_t* p = At(buf, pos);
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  *pos += 2;
}

void PackU16BE(uint16_t value, void* buf, int* pos) {
  uint8_t* p = At(buf, pos);
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
  *pos += 2;
}

void PackU32LE(uint32_t value, void* buf, int* pos) {
  uint8_t* p = At(buf, pos);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  *pos += 4;
}

void PackU32BE(uint32_t value, void* buf, int* pos) {
  uint8_t* p = At(buf, pos);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  *pos += 4;
}

void PackFloatLE(float value, void* buf, int* pos) {
  PackU32LE(std::bit_cast<uint32_t>(value), buf, pos);
}

uint16_t UnpackU16LE(const void* buf, int* pos) {
  const uint8_t* p = At(buf, pos);
  *pos += 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint16_t UnpackU16BE(const void* buf, int* pos) {
  const uint8_t* p = At(buf, pos);
  *pos += 2;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t UnpackU32LE(const void* buf, int* pos) {
  const uint8_t* p = At(buf, pos);
  *pos += 4;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t UnpackU32BE(const void* buf, int* pos) {
  const uint8_t* p = At(buf, pos);
  *pos += 4;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

float UnpackFloatLE(const void* buf, int* pos) {
  return std::bit_cast<float>(UnpackU32LE(buf, pos));
}

void PackBytes(const void* src, int n, void* buf, int* pos) {
  if (n <= 0) return;
  memcpy(At(buf, pos), src, static_cast<size_t>(n));
  *pos += n;
}

void UnpackBytes(void* dst, int n, const void* buf, int* pos) {
  if (n <= 0) return;
  memcpy(dst, At(buf, pos), static_cast<size_t>(n));
  *pos += n;
}

void PackString(const char* text, void* buf, int* pos) {
  size_t n = strlen(text) + 1;
  memcpy(At(buf, pos), text, n);
  *pos += static_cast<int>(n);
}

void UnpackString(char* dst, const void* buf, int* pos) {
  const char* src = reinterpret_cast<const char*>(At(buf, pos));
  size_t n = strlen(src) + 1;
  memcpy(dst, src, n);
  *pos += static_cast<int>(n);
}

int SkipString(const void* buf, int* pos) {
  size_t n = strlen(reinterpret_cast<const char*>(At(buf, pos)));
  *pos += static_cast<int>(n) + 1;
  return static_cast<int>(n);
}

void PackI16Array(const int16_t* values, int count, void* buf, int* pos) {
  for (int i = 0; i < count; ++i) PackU16LE(static_cast<uint16_t>(values[i]), buf, pos);
}

void UnpackI16Array(int16_t* values, int count, const void* buf, int* pos) {
  for (int i = 0; i < count; ++i) values[i] = static_cast<int16_t>(UnpackU16LE(buf, pos));
}

// The writers put bytes into the stream's buffer without taking its lock: a stream being
// written is not shared between threads, and the tables of a world are written a field at a time.
void WriteU16LE(uint16_t value, FILE* f) {
  putc_unlocked(value & 0xFF, f);
  putc_unlocked((value >> 8) & 0xFF, f);
}

void WriteU32LE(uint32_t value, FILE* f) {
  for (int i = 0; i < 4; ++i) putc_unlocked(static_cast<int>((value >> (8 * i)) & 0xFF), f);
}

// A byte from the stream; at the end of the file, EOF's low byte (0xFF).
static inline uint32_t NextByte(FILE* f) { return static_cast<uint32_t>(fgetc(f)) & 0xFF; }

uint16_t ReadU16LE(FILE* f) {
  uint32_t lo = NextByte(f);
  uint32_t hi = NextByte(f);
  return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t ReadU32LE(FILE* f) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= NextByte(f) << (8 * i);
  return v;
}

float ReadFloatLE(FILE* f) { return std::bit_cast<float>(ReadU32LE(f)); }

int WriteBytes(const void* data, int n, FILE* f) {
  if (n <= 0) return 0;
  return static_cast<int>(fwrite(data, 1, static_cast<size_t>(n), f));
}

int ReadBytes(void* buf, int n, FILE* f) {
  if (n <= 0) return 0;
  return static_cast<int>(fread(buf, 1, static_cast<size_t>(n), f));
}

void WriteU16Keyed(uint16_t value, FILE* f, uint16_t key) {
  WriteU16LE(static_cast<uint16_t>(value ^ key), f);
}

uint16_t ReadU16Keyed(FILE* f, uint16_t key) { return static_cast<uint16_t>(ReadU16LE(f) ^ key); }

// The scramble byte for position i; formed in unsigned arithmetic so that any key and length
// wrap instead of overflowing, which keeps the low 8 bits those of (key + i * step).
static inline uint8_t ScrambleByte(int key, int i) {
  return static_cast<uint8_t>(static_cast<unsigned>(key) +
                              static_cast<unsigned>(i) * static_cast<unsigned>(kScrambleStep));
}

int WriteScrambledBytes(const void* data, int n, FILE* f, int key) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Scrambled a chunk at a time into a buffer, then written in one call.
  uint8_t chunk[256];
  int written = 0;
  while (written < n) {
    const int size = n - written < static_cast<int>(sizeof chunk) ? n - written : static_cast<int>(sizeof chunk);
    for (int i = 0; i < size; ++i) chunk[i] = p[written + i] ^ ScrambleByte(key, written + i);
    const size_t put = fwrite(chunk, 1, static_cast<size_t>(size), f);
    written += static_cast<int>(put);
    if (put != static_cast<size_t>(size)) break;
  }
  return written;
}

namespace {
// Byte k is the low 8 bits of k * kScrambleStep, for k up to 255 + 8: the steps repeat every
// 256 bytes, so the steps of any 8 bytes in a row are 8 bytes of this table.
struct ScrambleSteps {
  uint8_t at[256 + 8];
  constexpr ScrambleSteps() : at{} {
    for (unsigned k = 0; k < sizeof at; k++) at[k] = static_cast<uint8_t>(k * static_cast<unsigned>(kScrambleStep));
  }
};
constexpr ScrambleSteps kScrambleSteps;

// The 8 scramble bytes from position i on, in memory order, as one word: the key added to each
// step byte on its own (no carry between bytes).
inline uint64_t ScrambleWord(uint64_t keys, int i) {
  uint64_t steps;
  memcpy(&steps, kScrambleSteps.at + (static_cast<unsigned>(i) & 255), sizeof steps);
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ((steps & kLow7) + (keys & kLow7)) ^ ((steps ^ keys) & ~kLow7);
}

inline uint64_t KeyBytes(int key) { return uint64_t{static_cast<uint8_t>(key)} * 0x0101010101010101ull; }
}  // namespace

void ScrambleBytes(void* data, int n, int key) {
  uint8_t* p = static_cast<uint8_t*>(data);
  const uint64_t keys = KeyBytes(key);
  int i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, sizeof w);
    w ^= ScrambleWord(keys, i);
    memcpy(p + i, &w, sizeof w);
  }
  for (; i < n; ++i) p[i] ^= ScrambleByte(key, i);
}

namespace {
// The 8 bytes from position i scrambled from data into out.
inline void ScrambleCopyWord(uint8_t* out, const uint8_t* data, uint64_t keys, int i) {
  uint64_t w;
  memcpy(&w, data + i, sizeof w);
  w ^= ScrambleWord(keys, i);
  memcpy(out + i, &w, sizeof w);
}
}  // namespace

void ScrambleCopy(void* out, const void* data, int n, int key) {
  uint8_t* o = static_cast<uint8_t*>(out);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint64_t keys = KeyBytes(key);
  if (n >= 8) {
    int i = 0;
    for (; n - i > 8; i += 8) ScrambleCopyWord(o, p, keys, i);
    // The last 8 bytes, which may overlap the ones before: the bytes come from data, so the
    // overlap is written again with the same values.
    ScrambleCopyWord(o, p, keys, n - 8);
    return;
  }
  for (int i = 0; i < n; ++i) o[i] = p[i] ^ ScrambleByte(key, i);
}

int ReadScrambledBytes(void* buf, int n, FILE* f, int key) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  int i = 0;
  for (; i < n; ++i) {
    int c = getc(f);
    if (c == EOF) break;
    p[i] = static_cast<uint8_t>(c ^ ScrambleByte(key, i));
  }
  if (i < n) memset(p + i, 0, static_cast<size_t>(n - i));
  return i;
}
