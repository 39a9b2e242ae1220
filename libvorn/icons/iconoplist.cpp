#include "libvorn/icons/iconoplist.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/utils/byteorder.h"

namespace {

constexpr int kListStep = 50;

}  // namespace

int IconOpOperandCount(uint8_t op) {
  switch (op) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case kIconOpEvaluated: return 0;
    case kIconOpState: case kIconOpBlend: case kIconOpDrawBox: case kIconOpBlendAt: return 2;
    case kIconOpInsert: case kIconOpSwapColor: case kIconOpInsertF: return 3;
    default: return 1;
  }
}

int IconOpOperandBytes(const char* bytes, int at, int length) {
  int left = length - at - 1;
  int need;
  switch (static_cast<uint8_t>(bytes[at])) {
    case kIconOpIcon: need = 5; break;
    case kIconOpColor: case kIconOpNumber: case kIconOpTurn: case kIconOpTurnSmooth: need = 4; break;
    case kIconOpText: {
      const void* nul = left > 0 ? memchr(bytes + at + 1, 0, left) : nullptr;
      need = nul ? static_cast<int>(static_cast<const char*>(nul) - (bytes + at + 1)) + 1 : left + 1;
      break;
    }
    case kIconOpState: need = 3; break;
    case kIconOpInsert: case kIconOpInsertF: need = 7; break;
    case kIconOpBlend: case kIconOpFlip: case kIconOpSwapColor: need = 1; break;
    case kIconOpBlendAt: need = 5; break;
    case kIconOpIntensity: need = 12; break;
    case kIconOpShift: need = 4; break;
    case kIconOpDrawBox: case kIconOpCrop: need = 8; break;
    case kIconOpScale: need = 4; break;
    case kIconOpMapColors: {
      if (left < 1) return -1;
      int n = static_cast<uint8_t>(bytes[at + 1]);
      need = 1 + 4 * (n < 20 ? n : 20);
      break;
    }
    default: need = 0; break;
  }
  return need <= left ? need : -1;
}

uint8_t DirToIconIndex(int dir) {
  switch (dir) {
    case 1: return 1;
    case 2: return 0;
    case 4: return 2;
    case 5: return 6;
    case 6: return 4;
    case 8: return 3;
    case 9: return 7;
    case 10: return 5;
    default: return 255;
  }
}

int IconIndexToDir(int index) {
  static const int kDirs[8] = {2, 1, 4, 8, 6, 10, 5, 9};
  return index >= 0 && index < 8 ? kDirs[index] : 2;
}

// -- IconOpList --

IconOpList::IconOpList() : bytes(static_cast<char*>(calloc(kListStep, 1))), length(0), capacity(bytes ? kListStep : 0) {}

IconOpList::IconOpList(const IconOpList& other) : bytes(nullptr), length(0), capacity(0) { Assign(other); }

IconOpList::~IconOpList() { free(bytes); }

void IconOpList::Assign(const IconOpList& other) {
  if (this == &other) return;
  char* copy = static_cast<char*>(malloc(other.capacity > 0 ? other.capacity : 1));
  if (!copy) return;
  if (other.bytes) memcpy(copy, other.bytes, other.length + 1);
  else copy[0] = 0;
  free(bytes);
  bytes = copy;
  length = other.bytes ? other.length : 0;
  capacity = other.capacity > 0 ? other.capacity : 1;
}

bool IconOpList::Reserve(int k) {
  int needed = length + k;
  if (bytes && needed < capacity) return true;
  int grown = needed - capacity <= kListStep - 1 ? capacity + kListStep : needed + 1;
  if (grown <= needed) grown = needed + 1;
  char* more = static_cast<char*>(realloc(bytes, grown));
  if (!more) return false;
  if (!bytes) more[0] = 0;
  bytes = more;
  capacity = grown;
  return true;
}

void IconOpList::AppendByte(uint8_t b) {
  if (!Reserve(1)) return;
  bytes[length++] = static_cast<char>(b);
  bytes[length] = 0;
}

void IconOpList::AppendS16(int v) {
  if (!Reserve(2)) return;
  PackU16LE(static_cast<uint16_t>(v), bytes, &length);
  bytes[length] = 0;
}

void IconOpList::AppendU32(uint32_t v) {
  if (!Reserve(4)) return;
  PackU32LE(v, bytes, &length);
  bytes[length] = 0;
}

void IconOpList::AppendFloat(float f) {
  if (!Reserve(4)) return;
  PackFloatLE(f, bytes, &length);
  bytes[length] = 0;
}

void IconOpList::AppendIcon(uint32_t index, uint8_t dirs) {
  if (!Reserve(6)) return;
  AppendByte(kIconOpIcon);
  AppendU32(index);
  AppendByte(dirs);
}

void IconOpList::AppendColor(uint32_t rgba) {
  if (!Reserve(5)) return;
  AppendByte(kIconOpColor);
  for (int i = 0; i < 4; ++i) AppendByte(static_cast<uint8_t>(rgba >> (8 * i)));
}

void IconOpList::AppendNumber(float f) {
  if (!Reserve(5)) return;
  AppendByte(kIconOpNumber);
  AppendFloat(f);
}

void IconOpList::AppendText(const char* text) {
  int n = text ? static_cast<int>(strlen(text)) : 0;
  if (!Reserve(n + 2)) return;
  bytes[length++] = kIconOpText;
  if (n) memcpy(bytes + length, text, n);
  length += n;
  bytes[length++] = 0;
  bytes[length] = 0;
}

void IconOpList::AppendDup() { AppendByte(kIconOpDup); }

void IconOpList::AppendList(const IconOpList& other) {
  if (other.length <= 0 || !Reserve(other.length)) return;
  memcpy(bytes + length, other.bytes, other.length);
  length += other.length;
  bytes[length] = 0;
}

void IconOpList::MarkEvaluated() {
  Clear();
  AppendByte(kIconOpEvaluated);
}

void IconOpList::Clear() {
  length = 0;
  if (bytes) bytes[0] = 0;
}

int64_t IconOpList::NextIconId(int* cursor) const {
  int at = *cursor;
  while (bytes && at < length) {
    uint8_t op = static_cast<uint8_t>(bytes[at]);
    if (op == kIconOpEnd) break;
    int n = IconOpOperandBytes(bytes, at, length);
    if (n < 0) break;
    if (op == kIconOpIcon) {
      int pos = at + 1;
      uint32_t index = UnpackU32LE(bytes, &pos);
      *cursor = at + 6;
      return index;
    }
    at += 1 + n;
  }
  *cursor = length;
  return -1;
}
