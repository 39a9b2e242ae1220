// The size pass and the direction estimate of operation lists: both walk the list with a small
// stack of their own and never touch pixels.
#include <cmath>
#include <vector>

#include "libvorn/icons/iconoplist.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/debugio.h"

namespace {

struct SizeRecord {
  int width = 0;
  int height = 0;
};

int16_t S16At(const char* bytes, int pos) { return static_cast<int16_t>(UnpackU16LE(bytes, &pos)); }

}  // namespace

bool IconOpList::EvaluateSize(int* width, int* height, bool (*sizeHook)(uint32_t, int*, int*)) const {
  std::vector<SizeRecord> stack;
  int at = 0;
  while (bytes && at < length) {
    uint8_t op = static_cast<uint8_t>(bytes[at]);
    if (op == kIconOpEnd) break;
    int n = IconOpOperandBytes(bytes, at, length);
    if (n < 0) return false;
    if (static_cast<int>(stack.size()) < IconOpOperandCount(op)) return false;
    const int arg = at + 1;
    switch (op) {
      case kIconOpIcon: {
        int pos = arg;
        uint32_t index = UnpackU32LE(bytes, &pos);
        SizeRecord r;
        if (!sizeHook || !sizeHook(index, &r.width, &r.height)) return false;
        stack.push_back(r);
        break;
      }
      case kIconOpColor: case kIconOpNumber: case kIconOpText: stack.push_back({}); break;
      case kIconOpDup: if (!stack.empty()) stack.push_back(stack.back()); break;
      case kIconOpState: case kIconOpBlend: case kIconOpDrawBox: case kIconOpBlendAt: stack.pop_back(); break;
      case kIconOpInsert: case kIconOpInsertF: {
        stack.pop_back();
        SizeRecord added = stack.back();
        stack.pop_back();
        stack.back() = added;
        break;
      }
      case kIconOpSwapColor: stack.resize(stack.size() - 2); break;
      case kIconOpScale: stack.back() = {S16At(bytes, arg), S16At(bytes, arg + 2)}; break;
      case kIconOpCrop:
        stack.back() = {S16At(bytes, arg + 4) - S16At(bytes, arg), S16At(bytes, arg + 6) - S16At(bytes, arg + 2)};
        break;
      case kIconOpEvaluated: case kIconOpIntensity: case kIconOpFlip: case kIconOpTurn: case kIconOpTurnSmooth:
      case kIconOpShift: case kIconOpMapColors:
        break;
      default: BugPrintf("Unrecognized icon opcode\n"); break;
    }
    at = arg + n;
  }
  if (!stack.empty()) {
    if (width) *width = stack.front().width;
    if (height) *height = stack.front().height;
  }
  return true;
}

uint8_t IconOpList::EstimateDirs() const {
  std::vector<float> stack;
  int at = 0;
  while (bytes && at < length) {
    uint8_t op = static_cast<uint8_t>(bytes[at]);
    if (op == kIconOpEnd) break;
    int n = IconOpOperandBytes(bytes, at, length);
    if (n < 0 || static_cast<int>(stack.size()) < IconOpOperandCount(op)) return 8;
    const int arg = at + 1;
    int8_t dir = static_cast<int8_t>(bytes[arg]);
    switch (op) {
      case kIconOpIcon: stack.push_back(static_cast<uint8_t>(bytes[arg + 4])); break;
      case kIconOpColor: stack.push_back(1); break;
      case kIconOpNumber: {
        int pos = arg;
        stack.push_back(UnpackFloatLE(bytes, &pos));
        break;
      }
      case kIconOpText: stack.push_back(0); break;
      case kIconOpDup: if (!stack.empty()) stack.push_back(stack.back()); break;
      case kIconOpState:
        stack.pop_back();
        if (dir >= 0) stack.back() = 1;
        break;
      case kIconOpInsert: case kIconOpInsertF: {
        stack.pop_back();
        float added = stack.back();
        stack.pop_back();
        if (dir < 0) {
          if (added > stack.back()) stack.back() = added;
        } else if (!(stack.back() >= static_cast<float>(dir + 1))) {  // as floats: NaN, huge
          // Index 0 needs one direction, 1-3 four, 4-7 eight.
          stack.back() = static_cast<float>(dir == 0 ? 1 : dir < 4 ? 4 : dir < 8 ? 8 : (dir + 3) / 4 * 4);
        }
        break;
      }
      case kIconOpBlend: case kIconOpBlendAt: {
        float other = stack.back();
        stack.pop_back();
        if (other > stack.back()) stack.back() = other;
        break;
      }
      case kIconOpSwapColor: stack.resize(stack.size() - 2); break;
      case kIconOpDrawBox: stack.pop_back(); break;
      default: break;
    }
    at = arg + n;
  }
  if (stack.empty()) return 0;
  float top = stack.back();
  if (!(top > 0)) return 0;
  return top >= 255 ? 255 : static_cast<uint8_t>(top);
}
