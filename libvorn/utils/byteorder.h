// Byte-order packing into memory buffers and value I/O on stdio streams. Every binary format of
// the system (message payloads, caches, record files, compiled worlds, savefiles, icons) goes
// through these; payloads and files are little-endian, network frame headers big-endian.
#pragma once

#include <cstdint>
#include <cstdio>

// The step of the position-keyed byte scrambling of compiled worlds and savefiles: byte i of a
// field is XORed with the low 8 bits of (key + i * kScrambleStep). Every writer and reader of
// those files uses this one constant; changing it makes every stored world and savefile unreadable.
inline constexpr int kScrambleStep = 0x5B;

// Memory buffers. Each call moves bytes at buf + *pos and advances *pos by their number. There is
// no bounds checking: the caller has sized the buffer, and a decoder of outside data checks the
// remaining length before each call.
void PackU16LE(uint16_t value, void* buf, int* pos);
void PackU16BE(uint16_t value, void* buf, int* pos);
void PackU32LE(uint32_t value, void* buf, int* pos);
void PackU32BE(uint32_t value, void* buf, int* pos);
void PackFloatLE(float value, void* buf, int* pos);          // IEEE-754 single, little-endian
uint16_t UnpackU16LE(const void* buf, int* pos);
uint16_t UnpackU16BE(const void* buf, int* pos);
uint32_t UnpackU32LE(const void* buf, int* pos);
uint32_t UnpackU32BE(const void* buf, int* pos);
float UnpackFloatLE(const void* buf, int* pos);
void PackBytes(const void* src, int n, void* buf, int* pos);
void UnpackBytes(void* dst, int n, const void* buf, int* pos);
void PackString(const char* text, void* buf, int* pos);     // the text and its NUL
void UnpackString(char* dst, const void* buf, int* pos);    // the text at *pos, NUL included
int SkipString(const void* buf, int* pos);                  // length of the text; *pos passes its NUL
inline int SkipPackedString(const void* buf, int* pos) { return SkipString(buf, pos); }
void PackI16Array(const int16_t* values, int count, void* buf, int* pos);   // each low byte first
void UnpackI16Array(int16_t* values, int count, const void* buf, int* pos);

// Streams, one byte at a time through stdio. The integer readers do not detect the end of the
// file: a missing byte reads as 0xFF (EOF's low byte), so callers check feof/ferror or the length.
void WriteU16LE(uint16_t value, FILE* f);
void WriteU32LE(uint32_t value, FILE* f);
uint16_t ReadU16LE(FILE* f);
uint32_t ReadU32LE(FILE* f);
float ReadFloatLE(FILE* f);
int WriteBytes(const void* data, int n, FILE* f);   // bytes written (fwrite of single bytes)
int ReadBytes(void* buf, int n, FILE* f);           // bytes read

// A 16-bit value XORed with a 16-bit key.
void WriteU16Keyed(uint16_t value, FILE* f, uint16_t key);
uint16_t ReadU16Keyed(FILE* f, uint16_t key);
inline void WriteScrambledU16(uint16_t value, FILE* f, uint16_t key) { WriteU16Keyed(value, f, key); }
inline uint16_t ReadScrambledU16(FILE* f, uint16_t key) { return ReadU16Keyed(f, key); }

// n bytes, byte i XORed with the low 8 bits of (key + i * kScrambleStep); reading with the same
// key undoes writing. The writer returns the bytes written; the reader the bytes read, and bytes
// past the end of the file are left 0 in buf.
int WriteScrambledBytes(const void* data, int n, FILE* f, int key);
int ReadScrambledBytes(void* buf, int n, FILE* f, int key);
// The same scrambling in memory, in place (its own inverse).
void ScrambleBytes(void* data, int n, int key);
// The n bytes at data scrambled into out (the two do not overlap).
void ScrambleCopy(void* out, const void* data, int n, int key);
