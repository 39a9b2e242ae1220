// MD5 (RFC 1321) with its 32-digit lower-case hex forms, and the traditional DES-based Unix
// password crypt. Key texts keep their stored password form through UnixCrypt; the server and
// world code print and compare MD5 hex digests of texts, buffers and files.
//
// The hex and crypt results live in static buffers owned by the functions: each call overwrites
// the buffer it returns (Md5Hex and Md5HexOfBuffer share one), so callers copy what they keep.
#pragma once

#include <cstdint>
#include <cstdio>

struct Md5Context {
  uint64_t bitCount;   // message length so far, in bits
  uint32_t state[4];   // the chaining words A, B, C, D
  uint8_t buffer[64];  // input not yet compressed (bitCount / 8 % 64 bytes of it)
};

// The standard initial state.
void Md5Init(Md5Context* context);
// Feeds length bytes; a length of 0 or less does nothing.
void Md5Update(Md5Context* context, const char* data, int length);
// Appends the padding and the length and writes the digest. The context must be initialised
// again before it is reused.
void Md5Final(Md5Context* context, uint8_t digest[16]);
// The compression function on one 64-byte block; updates the chaining words only.
void Md5Transform(Md5Context* context, const uint8_t block[64]);

// Static 32 hex digits of the text's bytes (without its NUL); null gives "".
const char* Md5Hex(const char* text);
// Static 32 hex digits of length bytes of data (same buffer as Md5Hex); null gives "".
const char* Md5HexOfBuffer(const char* data, int length);
// Static 32 hex digits (its own buffer) of the bytes from the stream's current position to its
// end, read in 1024-byte pieces; the stream is left at its end. Null, or no memory, gives "".
const char* Md5HexOfFile(FILE* stream);

// Static 13-character DES crypt(3) form: the two salt characters, then 11 characters of
// "./0-9A-Za-z". Only the low 7 bits of the first 8 password characters count (null counts as
// ""). A salt character outside the alphabet takes the value of the alphabet's own arithmetic
// (its code minus 59 above 96, minus 53 from 65 to 96, minus 46 below); the 12 salt bits are the
// low 12 bits of (second value * 64) | first value. A salt shorter than two characters (or null)
// is filled up with '.'.
const char* UnixCrypt(const char* password, const char* salt);
