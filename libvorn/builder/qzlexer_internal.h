// Helpers shared by the lexer's source files (not part of its interface).
#pragma once

#include <cstdint>
#include <cstring>

#include "libvorn/utils/streditor.h"

// StringEditor grows to exactly the size asked for; texts that the lexer builds byte by byte
// (token texts, macro arguments, expansions) would then cost one reallocation per byte. These
// grow the storage geometrically instead. A failed growth leaves the editor empty, as every
// StringEditor growth does.
inline bool QZReserve(StringEditor* b, int64_t n) {
  if (static_cast<int64_t>(b->capacity) - b->length >= n) return true;
  int64_t want = static_cast<int64_t>(b->length) + n;
  int64_t grown = b->capacity < 64 ? 64 : static_cast<int64_t>(b->capacity) * 2;
  if (grown < want) grown = want;
  if (grown > 0x7FFFFFF0) grown = want;
  if (want > 0x7FFFFFF0) return false;
  return b->Reserve(static_cast<int>(grown - b->length)) != 0;
}

inline void QZPutChar(StringEditor* b, int c) {
  if (b->length < b->capacity || QZReserve(b, 1)) b->buffer[b->length++] = static_cast<char>(c);
}

inline void QZAppend(StringEditor* b, const char* text, size_t n) {
  if (!text || !n || !QZReserve(b, static_cast<int64_t>(n))) return;
  memcpy(b->buffer + b->length, text, n);
  b->length += static_cast<int32_t>(n);
}

inline void QZAppend(StringEditor* b, const char* text) {
  if (text) QZAppend(b, text, strlen(text));
}
