// Stored icon streams from outside: the stream reader and the evaluator run whatever list the
// stream holds against a small stand-in resource. Sizes that operations ask for are kept small
// so that every input finishes quickly.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconoplist.h"
#include "libvorn/icons/iconstream.h"
#include "libvorn/utils/byteorder.h"

namespace {

Icon* Stand() {
  static Icon* icon = [] {
    Icon* i = new Icon;
    IconState* s = new IconState(4, 2, 0, 0);
    for (IconFrame* cell : s->cells) {
      cell->Reset(8, 8);
      for (int p = 0; p < cell->count; ++p) cell->pixels[p] = 0xFF000000u | uint32_t(p * 2654435761u);
    }
    i->AddState(s, 0);
    i->width = i->height = 8;
    return i;
  }();
  return icon;
}

Icon* ById(uint32_t index) { return index < 4 ? Stand() : nullptr; }

void Done(ClassyCallback*) {}

// Whether every size an operation of the list asks for stays small.
bool SmallSizes(const char* b, int length) {
  int ops = 0;
  for (int at = 0; at < length; ++ops) {
    uint8_t op = static_cast<uint8_t>(b[at]);
    if (op == 0) break;
    int n = IconOpOperandBytes(b, at, length);
    if (n < 0) break;
    if (op == kIconOpScale || op == kIconOpCrop) {
      for (int k = 0; k < (op == kIconOpScale ? 2 : 4); ++k) {
        int pos = at + 1 + 2 * k;
        int16_t v = static_cast<int16_t>(UnpackU16LE(b, &pos));
        if (v > 64 || v < -64) return false;
      }
    }
    if (op == kIconOpShift || op == kIconOpDrawBox) {
      int pos = at + (op == kIconOpShift ? 2 : 1);
      int16_t v = static_cast<int16_t>(UnpackU16LE(b, &pos));
      if (v > 64 || v < -64) return false;
    }
    at += 1 + n;
  }
  return ops <= 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  const char* list = reinterpret_cast<const char*>(data);
  int listLength = size >= 8 ? static_cast<int>(size) - 8 : 0;
  if (!SmallSizes(size >= 8 ? list + 8 : list, listLength)) return 0;
  // As a stream: the reader bounds its length and evaluates what it holds.
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size ? size : 1, "rb");
  if (f) {
    IconResourceHooks hooks;
    hooks.iconById = ById;
    Icon target;
    IconContextCallback* done = new IconContextCallback(Done, nullptr, nullptr, &hooks);
    if (!ReadIconStream(f, &target, done)) delete done;
    fclose(f);
  }
  // As a bare list, fully and size only.
  IconOpList ops;
  if (!ops.Reserve(static_cast<int>(size))) return 0;
  if (size) memcpy(ops.bytes, data, size);
  ops.length = static_cast<int>(size);
  ops.bytes[ops.length] = 0;
  if (!SmallSizes(ops.bytes, ops.length)) return 0;
  IconResourceHooks hooks;
  hooks.iconById = ById;
  Icon a, b;
  ops.Evaluate(0, &a, &hooks, false, false);
  ops.Evaluate(0, &b, &hooks, false, true);
  return 0;
}
