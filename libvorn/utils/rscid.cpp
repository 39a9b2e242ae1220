/*
 * Computes 32-bit CRCs of memory, text and files, and scrambles byte streams and ids. File hashing
 * feeds pieces into the memory CRC, passing each result on as the next start, which works because
 * nothing is added at the end. The scrambler XORs each byte with the low byte of a running state,
 * then hashes the scrambled byte into that state. Decoding therefore needs the same seed and the
 * same byte order as encoding. Id conversion runs four bytes through a newly seeded scrambler, so
 * ids don't affect one another.
 */
#include "libvorn/utils/rscid.h"

#include "libvorn/utils/byteorder.h"

namespace {

inline constexpr uint32_t kCrcPolynomial = 0x000000AFu;

// Slice k of the tables: the CRC step of one byte followed by k zero bytes, so that eight bytes
// go in one step of eight independent look-ups. Slice 0 is the plain byte table.
struct CrcTables {
  uint32_t slice[8][256];
};

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t x = i << 24;
    for (int bit = 0; bit < 8; bit++) x = (x & 0x80000000u) ? (x << 1) ^ kCrcPolynomial : x << 1;
    t.slice[0][i] = x;
  }
  for (int k = 1; k < 8; k++)
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t prev = t.slice[k - 1][i];
      // Appends one more zero byte to the previous slice's entry: the top byte shifts out and is
      // folded back through slice 0. For i = 1, slice 0 holds 0xAF and slice 1 holds 0xAF00.
      t.slice[k][i] = (prev << 8) ^ t.slice[0][prev >> 24];
    }
  return t;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

inline uint32_t CrcStep(uint32_t crc, uint8_t b) {
  return (crc << 8) ^ kCrcTables.slice[0][((crc >> 24) ^ b) & 0xFF];
}

inline uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

uint32_t ResourceCrc(uint32_t start, const void* bytes, int length) {
  if (!bytes || length <= 0) return start;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + length;
  uint32_t crc = start;
  const auto& t = kCrcTables.slice;
  for (; end - p >= 8; p += 8) {
    // The old CRC touches only the first four bytes, since its 32 bits have all shifted out by
    // then. The first byte has seven more after it, hence slice 7.
    const uint32_t hi = crc ^ BigEndian32(p);
    const uint32_t lo = BigEndian32(p + 4);
    crc = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
          t[3][lo >> 24] ^ t[2][(lo >> 16) & 0xFF] ^ t[1][(lo >> 8) & 0xFF] ^ t[0][lo & 0xFF];
  }
  for (; p < end; p++) crc = CrcStep(crc, *p);
  return crc;
}

uint32_t ResourceCrcText(uint32_t start, const char* text, int length) {
  if (!text || length <= 0) return start;
  uint32_t crc = start;
  for (int i = 0; i < length; i++) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    // Dropped bytes still count towards length.
    if (b != 0x0D) crc = CrcStep(crc, b);
  }
  return crc;
}

uint32_t ResourceCrcFile(uint32_t start, FILE* file) {
  if (!file) return start;
  rewind(file);
  uint8_t piece[1024];
  uint32_t crc = start;
  for (;;) {
    size_t n = fread(piece, 1, sizeof piece, file);
    if (n == 0) break;
    crc = ResourceCrc(crc, piece, static_cast<int>(n));
    if (n < sizeof piece) break;
  }
  return crc;
}

uint32_t ResourceCrcPath(uint32_t start, const char* path) {
  if (!path) return start;
  FILE* f = fopen(path, "rb");
  if (!f) return start;
  uint32_t crc = ResourceCrcFile(start, f);
  fclose(f);
  return crc;
}

uint32_t StreamScrambler::Hash(uint32_t a) {
  a = (a + 0x7ed55d16u) + (a << 12);
  a = (a ^ 0xc761c23cu) ^ (a >> 19);
  a = (a + 0x165667b1u) + (a << 5);
  a = (a + 0xd3a2646cu) ^ (a << 9);
  a = (a + 0xfd7046c5u) + (a << 3);
  a = (a ^ 0xb55a4f09u) ^ (a >> 16);
  return a;
}

int StreamScrambler::Encode(uint8_t* buffer, int length) {
  uint32_t s = state;
  for (int i = 0; i < length; i++) {
    uint8_t c = static_cast<uint8_t>(buffer[i] ^ (s & 0xFF));
    buffer[i] = c;
    // Both directions must hash the same sum. With a state ending in 0xC3, byte 0x01 becomes 0xC2,
    // and both add 0xC2 to the state.
    s = Hash(c + s);
  }
  state = s;
  return 1;
}

int StreamScrambler::Decode(uint8_t* buffer, int length) {
  uint32_t s = state;
  for (int i = 0; i < length; i++) {
    // Keeps the scrambled byte, which the hash needs after the buffer is overwritten.
    uint8_t c = buffer[i];
    buffer[i] = static_cast<uint8_t>(c ^ (s & 0xFF));
    s = Hash(c + s);
  }
  state = s;
  return 1;
}

int StreamScrambler::CopyFile(FILE* in, FILE* out, uint32_t length, int decode) {
  // Runs before the null check, so even a refused call rewinds the state.
  state = seed;
  if (!in || !out) return 0;
  bool inPlace = in == out;
  uint8_t piece[1024];
  uint32_t done = 0;
  while (done < length) {
    uint32_t want = length - done < sizeof piece ? length - done : static_cast<uint32_t>(sizeof piece);
    long at = inPlace ? ftell(in) : 0;
    if (at < 0) return 0;
    size_t n = fread(piece, 1, want, in);
    // A short read is no failure: the loop goes on with the remainder, and only a read of nothing
    // ends it early.
    if (n == 0) return 0;
    if (decode) Decode(piece, static_cast<int>(n));
    else Encode(piece, static_cast<int>(n));
    // The same stream switches from reading to writing here and back at the next piece; stdio
    // needs a seek at each switch.
    if (inPlace && fseek(in, at, SEEK_SET) != 0) return 0;
    if (fwrite(piece, 1, n, out) != n) return 0;
    if (inPlace && fseek(out, 0, SEEK_CUR) != 0) return 0;
    done += static_cast<uint32_t>(n);
  }
  return 1;
}

static uint32_t ConvertResourceId(uint32_t id, uint8_t* scratch, bool decode) {
  uint8_t local[4];
  // A caller's scratch needs room for four bytes and ends up holding the converted form, in either
  // direction.
  uint8_t* b = scratch ? scratch : local;
  int pos = 0;
  PackU32LE(id, b, &pos);
  StreamScrambler s;
  s.Seed(kResourceIdSeed);
  if (decode) s.Decode(b, 4);
  else s.Encode(b, 4);
  pos = 0;
  return UnpackU32LE(b, &pos);
}

uint32_t ScrambleResourceId(uint32_t id, uint8_t* scratch) { return ConvertResourceId(id, scratch, false); }

uint32_t UnscrambleResourceId(uint32_t stored, uint8_t* scratch) {
  return ConvertResourceId(stored, scratch, true);
}
