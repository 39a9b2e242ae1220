#include "libvorn/server/savefile/sfile_value.h"

#include <string.h>

#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/debugio.h"

namespace {

// The decoding depth across nested values.
uint32_t decodeDepth = 0;

struct DepthGuard {
  DepthGuard() { ++decodeDepth; }
  ~DepthGuard() { --decodeDepth; }
};

void Append(Savefile* sf, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  sf->buffer.insert(sf->buffer.end(), p, p + n);
  sf->bufferMode |= kBufferDirty;
}

void AppendByte(Savefile* sf, uint8_t b) { Append(sf, &b, 1); }

void AppendU16(Savefile* sf, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Append(sf, b, 2);
}

void AppendU32(Savefile* sf, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  Append(sf, b, 4);
}

size_t Left(Savefile* sf) { return sf->readPos < sf->buffer.size() ? sf->buffer.size() - sf->readPos : 0; }

bool Take(Savefile* sf, void* out, size_t n) {
  if (Left(sf) < n) return false;
  memcpy(out, sf->buffer.data() + sf->readPos, n);
  sf->readPos += static_cast<uint32_t>(n);
  return true;
}

uint32_t FileVersion(Savefile* sf) { return sf->data ? sf->data->version : kSavefileVersion; }

}  // namespace

void WriteBufferText(Savefile* sf, const char* text) {
  if (FileVersion(sf) <= 221) AppendByte(sf, 0);
  // The length field holds 16 bits: a longer text is cut to what it can say, so that the
  // values after it still read.
  size_t n = text ? strlen(text) : 0;
  if (n > 0xFFFF) n = 0xFFFF;
  AppendU16(sf, static_cast<uint16_t>(n));
  Append(sf, text, n);
}

uint32_t ReadBufferText(Savefile* sf) {
  if (FileVersion(sf) <= 221) {
    uint8_t skip;
    if (!Take(sf, &skip, 1)) return 0xFFFF;
  }
  uint8_t len[2];
  if (!Take(sf, len, 2)) return 0xFFFF;
  size_t n = len[0] | len[1] << 8;
  if (Left(sf) < n) return 0xFFFF;
  std::string text(reinterpret_cast<const char*>(sf->buffer.data() + sf->readPos), n);
  sf->readPos += static_cast<uint32_t>(n);
  uint32_t id = AddString(text.c_str());
  if (id != 0xFFFF) IncStringRef(id);
  return id;
}

bool WriteSavefileValue(Savefile* sf, Value value) {
  switch (value.type) {
    case kValNull:
      AppendByte(sf, kTagNull);
      return true;
    case kValText:
      if (!IsLiveString(value.data)) {
        AppendByte(sf, kTagNull);
        return true;
      }
      AppendByte(sf, kTagText);
      WriteBufferText(sf, GetStringText(value.data));
      return true;
    case kValNumber: {
      AppendByte(sf, kTagNumber);
      AppendU32(sf, value.data);
      return true;
    }
    default:
      AppendByte(sf, kTagNull);
      BugPrintf("Attempted to write ref type %hu\n", static_cast<unsigned short>(value.type));
      return false;
  }
}

Value DecodeSavefileValue(Savefile* sf) {
  size_t left = Left(sf);
  if (left == 0) return kNullValue;
  // A null tag at the very end is one byte: it is read, so that the end is reached.
  if (left < 2) {
    sf->readPos++;
    return kNullValue;
  }
  if (decodeDepth >= kMaxSavefileValueDepth) {
    BugPrintf("Savefile value nesting too deep\n");
    return kNullValue;
  }
  DepthGuard depth;
  uint8_t tag = sf->buffer[sf->readPos++];
  switch (tag) {
    case kTagText: {
      uint32_t id = ReadBufferText(sf);
      return id == 0xFFFF ? kNullValue : MakeValue(id, kValText);
    }
    case kTagNumber: {
      uint8_t b[4];
      if (!Take(sf, b, 4)) return kNullValue;
      return Value{kValNumber, {0, 0, 0}, b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24};
    }
    default:
      return kNullValue;
  }
}

bool StoreSavefileValue(uint32_t id, Value value, uint32_t name) {
  Savefile* sf = GetSavefile(id);
  if (!sf) {
    RuntimeError("bad savefile");
    return false;
  }
  if (!sf->data) {
    RuntimeError("savefile not open");
    return false;
  }
  ReadSavefileFile(id);
  if (sf->data->flags & kSavefileCorrupt) return false;
  if (name != 0xFFFF && name != 0) {
    SavefileDirGuard guard(id, false);
    SetSavefileCd(id, name);
    if (!OpenNodeBuffer(id, false, true, false)) return false;
    sf->bufferMode |= kBufferDirty;
    bool ok = WriteSavefileValue(sf, value);
    return FlushNodeBuffer(id) && ok;
  }
  if (!(sf->bufferMode & kBufferOpen) || (sf->bufferMode & kBufferRead)) {
    if (!OpenNodeBuffer(id, false, true, false)) return false;
    sf->bufferMode |= kBufferDirty;
  }
  return WriteSavefileValue(sf, value);
}

Value LoadSavefileValue(uint32_t id, uint32_t name) {
  Savefile* sf = GetSavefile(id);
  if (!sf) {
    RuntimeError("bad savefile");
    return kNullValue;
  }
  if (!sf->data) return kNullValue;
  if (name != 0xFFFF && name != 0) {
    SavefileDirGuard guard(id, false);
    SetSavefileCd(id, name);
    if (!OpenNodeBuffer(id, true, false, false)) return kNullValue;
    return DecodeSavefileValue(sf);
  }
  if (!(sf->bufferMode & kBufferOpen) || (sf->bufferMode & kBufferWrite)) {
    if (!OpenNodeBuffer(id, true, false, false)) return kNullValue;
  }
  return DecodeSavefileValue(sf);
}
