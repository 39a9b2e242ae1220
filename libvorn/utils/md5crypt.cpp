#include "libvorn/utils/md5crypt.h"

#include <cstdlib>
#include <cstring>

// ---- MD5 ----

namespace {

// Per-step left rotations, four per round.
const uint8_t kMd5Shift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32), the additive constants of the 64 steps.
const uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

char md5HexBuffer[33];      // Md5Hex and Md5HexOfBuffer
char md5FileHexBuffer[33];  // Md5HexOfFile

void DigestToHex(const uint8_t digest[16], char out[33]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[32] = '\0';
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->bitCount = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  memset(context->buffer, 0, sizeof context->buffer);
}

void Md5Transform(Md5Context* context, const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++)  // the block is sixteen little-endian words
    x[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 |
           (uint32_t)block[4 * i + 2] << 16 | (uint32_t)block[4 * i + 3] << 24;
  uint32_t a = context->state[0], b = context->state[1], c = context->state[2],
           d = context->state[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kMd5Sine[i] + x[g], kMd5Shift[(i / 16) * 4 + i % 4]);
    a = t;
  }
  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
}

void Md5Update(Md5Context* context, const char* data, int length) {
  if (!data || length <= 0) return;
  const uint8_t* in = (const uint8_t*)data;
  size_t have = (size_t)((context->bitCount >> 3) & 63);
  size_t left = (size_t)length;
  context->bitCount += (uint64_t)left << 3;
  if (have) {
    size_t take = 64 - have < left ? 64 - have : left;
    memcpy(context->buffer + have, in, take);
    in += take;
    left -= take;
    if (have + take < 64) return;
    Md5Transform(context, context->buffer);
  }
  for (; left >= 64; in += 64, left -= 64) Md5Transform(context, in);
  memcpy(context->buffer, in, left);
}

void Md5Final(Md5Context* context, uint8_t digest[16]) {
  uint64_t bits = context->bitCount;
  uint8_t pad[72] = {0x80};
  size_t have = (size_t)((bits >> 3) & 63);
  size_t padLength = have < 56 ? 56 - have : 120 - have;
  for (int i = 0; i < 8; i++) pad[padLength + i] = (uint8_t)(bits >> (8 * i));
  Md5Update(context, (const char*)pad, (int)(padLength + 8));
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) digest[4 * i + j] = (uint8_t)(context->state[i] >> (8 * j));
}

const char* Md5HexOfBuffer(const char* data, int length) {
  if (!data) {
    md5HexBuffer[0] = '\0';
    return md5HexBuffer;
  }
  Md5Context context;
  uint8_t digest[16];
  Md5Init(&context);
  Md5Update(&context, data, length);
  Md5Final(&context, digest);
  DigestToHex(digest, md5HexBuffer);
  return md5HexBuffer;
}

const char* Md5Hex(const char* text) {
  size_t n = text ? strlen(text) : 0;
  if (n > 0x7fffffff) {  // beyond what one Md5Update call takes: feed it in pieces
    Md5Context context;
    uint8_t digest[16];
    Md5Init(&context);
    for (size_t done = 0; done < n;) {
      size_t piece = n - done > 0x40000000 ? 0x40000000 : n - done;
      Md5Update(&context, text + done, (int)piece);
      done += piece;
    }
    Md5Final(&context, digest);
    DigestToHex(digest, md5HexBuffer);
    return md5HexBuffer;
  }
  return Md5HexOfBuffer(text, (int)n);
}

const char* Md5HexOfFile(FILE* stream) {
  md5FileHexBuffer[0] = '\0';
  if (!stream) return md5FileHexBuffer;
  char* piece = (char*)malloc(1024);
  if (!piece) return md5FileHexBuffer;
  // Reading to the end (rather than counting down a 32-bit file size) keeps files beyond 4 GiB
  // whole; the flush makes data the caller wrote through this FILE visible to the reads.
  fflush(stream);
  Md5Context context;
  Md5Init(&context);
  size_t got;
  while ((got = fread(piece, 1, 1024, stream)) > 0) Md5Update(&context, piece, (int)got);
  free(piece);
  uint8_t digest[16];
  Md5Final(&context, digest);
  DigestToHex(digest, md5FileHexBuffer);
  return md5FileHexBuffer;
}

// ---- DES crypt ----
//
// Bits are numbered from 1 at the most significant end, as in the published DES tables; a
// permutation table lists, for each output bit in turn, the input bit it takes.

namespace {

const uint8_t kInitialPerm[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t kFinalPerm[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

const uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const uint8_t kRoundPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t kKeyPerm1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                               10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                               63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                               14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kKeyPerm2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                               23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                               41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                               44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes by row (outer bits of the 6-bit input) and column (inner four bits).
const uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

const char kCryptAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

char cryptBuffer[14];

uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
  uint64_t out = 0;
  for (int i = 0; i < outBits; i++) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

// The alphabet's value of a salt character; characters outside it follow the same arithmetic.
int SaltValue(unsigned char c) {
  if (c > 96) return c - 59;
  if (c >= 65) return c - 53;
  return c - 46;
}

}  // namespace

const char* UnixCrypt(const char* password, const char* salt) {
  if (!password) password = "";
  char salt0 = salt && salt[0] ? salt[0] : '.';
  char salt1 = salt && salt[0] && salt[1] ? salt[1] : '.';

  // Key: the low 7 bits of each of the first 8 characters, shifted over the parity bit.
  uint64_t key = 0;
  for (int i = 0; i < 8; i++) {
    unsigned char c = *password ? (unsigned char)*password++ : 0;
    key = (key << 8) | (uint64_t)((c << 1) & 0xfe);
  }
  uint64_t cd = Permute(key, 64, kKeyPerm1, 56);
  uint32_t c28 = (uint32_t)(cd >> 28) & 0x0fffffff, d28 = (uint32_t)cd & 0x0fffffff;
  uint64_t subkeys[16];
  for (int r = 0; r < 16; r++) {
    for (int s = 0; s < kKeyShifts[r]; s++) {
      c28 = ((c28 << 1) | (c28 >> 27)) & 0x0fffffff;
      d28 = ((d28 << 1) | (d28 >> 27)) & 0x0fffffff;
    }
    subkeys[r] = Permute((uint64_t)c28 << 28 | d28, 56, kKeyPerm2, 48);
  }

  // Salt bit k exchanges expansion outputs k and k + 24.
  uint32_t saltBits =
      (uint32_t)((SaltValue((unsigned char)salt1) * 64) | SaltValue((unsigned char)salt0)) & 0xfff;
  uint8_t expansion[48];
  memcpy(expansion, kExpansion, sizeof expansion);
  for (int k = 0; k < 12; k++)
    if (saltBits >> k & 1) {
      uint8_t t = expansion[k];
      expansion[k] = expansion[k + 24];
      expansion[k + 24] = t;
    }

  uint64_t block = 0;
  for (int pass = 0; pass < 25; pass++) {
    uint64_t lr = Permute(block, 64, kInitialPerm, 64);
    uint32_t l = (uint32_t)(lr >> 32), r = (uint32_t)lr;
    for (int round = 0; round < 16; round++) {
      uint64_t x = Permute(r, 32, expansion, 48) ^ subkeys[round];
      uint32_t f = 0;
      for (int j = 0; j < 8; j++) {
        int six = (int)(x >> (42 - 6 * j)) & 63;
        int row = ((six >> 4) & 2) | (six & 1), column = (six >> 1) & 15;
        f = (f << 4) | kSBox[j][row * 16 + column];
      }
      uint32_t next = l ^ (uint32_t)Permute(f, 32, kRoundPerm, 32);
      l = r;
      r = next;
    }
    block = Permute((uint64_t)r << 32 | l, 64, kFinalPerm, 64);
  }

  // 64 bits and two zero bits as eleven 6-bit characters, most significant first.
  cryptBuffer[0] = salt0;
  cryptBuffer[1] = salt1;
  for (int i = 0; i < 11; i++) {
    int six = i < 10 ? (int)(block >> (58 - 6 * i)) & 63 : (int)(block << 2) & 63;
    cryptBuffer[2 + i] = kCryptAlphabet[six];
  }
  cryptBuffer[13] = '\0';
  return cryptBuffer;
}
