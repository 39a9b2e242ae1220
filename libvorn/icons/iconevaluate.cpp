// The full and size-only evaluation of operation lists: a stack machine whose values are icons
// (read from resources when an operation needs them), colours, numbers and texts. Also the chain
// of resources being read, which nested streams share.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconoplist.h"
#include "libvorn/icons/iconstream.h"
#include "libvorn/icons/imagelimits.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/debugio.h"

namespace {

// A kByIndex value holds a resource index whose image is not read yet; MakeWritable and
// OperandIcon read it when an operation needs it. 0, the default, marks an empty record.
enum StackKind : uint8_t { kByIndex = 1, kIconKind = 2, kColourKind = 3, kNumberKind = 4, kTextKind = 5 };
// The icon may be changed in place. The evaluation's target has this flag but not kOwned, so no
// record deletes it.
constexpr uint8_t kWritable = 1;
constexpr uint8_t kOwned = 2;

// One value of the evaluator's stack.
struct IconStackValue {
  IconStackValue() = default;
  IconStackValue(IconStackValue&& o) noexcept { *this = std::move(o); }
  // Frees what this record held, then takes the other's pointers and clears them there, so an
  // owned icon or a text has one record to free it. Popping values and growing the vector rely on
  // this.
  IconStackValue& operator=(IconStackValue&& o) noexcept {
    if (this != &o) {
      Release();
      kind = o.kind, flags = o.flags, value = o.value, number = o.number, text = o.text, icon = o.icon;
      o.kind = 0, o.flags = 0, o.text = nullptr, o.icon = nullptr;
    }
    return *this;
  }
  IconStackValue(const IconStackValue&) = delete;
  IconStackValue& operator=(const IconStackValue&) = delete;
  ~IconStackValue() { Release(); }

  void Release() {
    if (flags & kOwned) delete icon;
    free(text);
    icon = nullptr;
    text = nullptr;
    kind = 0;
    flags = 0;
  }
  // A copy: an owned icon is deep-copied, a text duplicated, a borrowed icon shared.
  IconStackValue Duplicate() const {
    IconStackValue d;
    d.kind = kind, d.flags = flags, d.value = value, d.number = number;
    if (text) d.text = strdup(text);
    if (icon && (flags & kOwned)) {
      d.icon = new (std::nothrow) Icon(*icon);
      if (!d.icon) d.flags &= static_cast<uint8_t>(~kOwned);
    } else {
      d.icon = icon;
      d.flags &= static_cast<uint8_t>(~kWritable);  // only one record writes into the target
    }
    return d;
  }

  uint8_t kind = 0;
  uint8_t flags = 0;
  uint32_t value = 0;  // resource index or colour
  float number = 0;
  char* text = nullptr;
  Icon* icon = nullptr;
};

// The evaluator's stack: 16 records at first, growing as needed.
using IconValueStack = std::vector<IconStackValue>;

// The indices being read on the current chain of nested stream reads.
uint32_t g_chain[kMaxIconStreamDepth];
int g_chainDepth = 0;

void IgnoreIconLoaded(ClassyCallback*) {}

}  // namespace

// Adds the index to the chain, or refuses it when the chain is full or already holds it. If 5
// names 9 and 9 names 5, the chain is 5, 9 and the second 5 is refused, which ends the recursion.
// A true answer needs one matching EndIconRead; a refused read needs none.
bool BeginIconRead(uint32_t index) {
  bool refused = g_chainDepth >= kMaxIconStreamDepth;
  for (int i = 0; i < g_chainDepth && !refused; ++i) refused = g_chain[i] == index;
  if (refused) {
    BugPrintf("Unable to read icon %u\n", static_cast<unsigned>(index));
    return false;
  }
  g_chain[g_chainDepth++] = index;
  return true;
}

void EndIconRead() {
  if (g_chainDepth > 0) --g_chainDepth;
}

namespace {

// Reads the resource's image into icon through the hooks; a stream nested too deep or naming an
// index already being read stays empty.
void ReadResourceInto(uint32_t index, Icon* icon, const IconResourceHooks* hooks) {
  if (!hooks || !hooks->open) return;
  if (!BeginIconRead(index)) return;
  FILE* f = hooks->open(index);
  if (!f) {
    EndIconRead();
    return;
  }
  LoadRequest request;
  request.file = f;
  request.target = icon;
  request.worldVersion = hooks->worldVersion;
  request.delayPercent = hooks->delayPercent;
  // The callback carries the hooks on, so a nested stream can fetch and read through them as well.
  request.callback = new IconContextCallback(IgnoreIconLoaded, nullptr, nullptr, hooks);
  bool ok = Icon::LoadFromFile(request);
  EndIconRead();
  delete request.callback;  // still ours unless it was taken or fired
  if (!ok) BugPrintf("Unable to read icon %u\n", static_cast<unsigned>(index));
  if (hooks->close) hooks->close(f);
}

// With a target the image ends up in it, writable but not owned. Without one the record borrows
// the icon iconById offers, or makes and owns a new one; a borrowed icon has no flags, so
// MakeWritable copies it before a change.
void LoadIcon(IconStackValue& r, uint32_t index, Icon* target, const IconResourceHooks* hooks) {
  r.kind = kIconKind;
  r.value = index;
  Icon* byId = hooks && hooks->iconById ? hooks->iconById(index) : nullptr;
  if (target) {
    r.flags = kWritable;
    r.icon = target;
    if (byId && byId != target) {
      target->Assign(*byId);
      return;
    }
    // A target that already holds states and is not a stream is used as it stands.
    if (target->Count() > 0 && target->type != kImageIconStream) return;
  } else {
    if (byId) {
      r.flags = 0;
      r.icon = byId;
      return;
    }
    r.icon = new (std::nothrow) Icon;
    r.flags = r.icon ? kOwned : 0;
    if (!r.icon) return;
  }
  ReadResourceInto(index, r.icon, hooks);
  if (hooks && hooks->iconLoaded) hooks->iconLoaded(index, r.icon, const_cast<IconResourceHooks*>(hooks));
}

// Turns the record into an icon that operations may change in place: a borrowed icon is copied, an
// index is read, a colour becomes a filled frame. Numbers and texts give false, and callers then
// skip the operation.
bool MakeWritable(IconStackValue& r, const IconResourceHooks* hooks) {
  if (r.flags & kWritable) {
    // A target holding a prefix is pushed as kByIndex; this makes it an icon without reading
    // anything.
    r.kind = kIconKind;
    return true;
  }
  switch (r.kind) {
    case kIconKind:
      if (!(r.flags & kOwned)) {
        Icon* copy = r.icon ? new (std::nothrow) Icon(*r.icon) : new (std::nothrow) Icon;
        if (!copy) return false;
        r.icon = copy;
      }
      break;
    case kByIndex: {
      if (r.icon && (r.flags & kOwned)) {
        // Emptied first, as LoadIcon leaves a target that has states unread.
        r.icon->Clear();
      } else {
        r.icon = new (std::nothrow) Icon;
        if (!r.icon) return false;
      }
      Icon* icon = r.icon;
      // LoadIcon resets the flags to kWritable alone; kOwned comes back after the switch.
      r.flags = kOwned;  // owned while it is read
      LoadIcon(r, r.value, icon, hooks);
      break;
    }
    case kColourKind: {
      Icon* icon = new (std::nothrow) Icon;
      if (!icon) return false;
      IconState* state = new (std::nothrow) IconState;
      if (!state) {
        delete icon;
        return false;
      }
      state->cells.push_back(new IconFrame);
      IconFrame* cell = state->cells.back();
      for (int i = 0; i < cell->count; ++i) cell->pixels[i] = r.value;
      state->dirs = 0;
      state->frames = 0;
      icon->AddState(state, 0);
      icon->width = cell->width;
      icon->height = cell->height;
      r.icon = icon;
      break;
    }
    default: return false;
  }
  r.kind = kIconKind;
  r.flags = kWritable | kOwned;
  r.value = 0xFFFF;
  return true;
}

// The operand of a blend or insert as an icon (kind 1 read first, without a target); null for
// any other kind.
const Icon* OperandIcon(IconStackValue& r, const IconResourceHooks* hooks) {
  // The operand is only read, so it is not made writable. The pointer belongs to the record or to
  // the hooks, so the record has to outlive its use.
  if (r.kind == kByIndex) {
    Icon* owned = (r.flags & kOwned) ? r.icon : nullptr;
    r.icon = nullptr;
    r.flags = 0;
    delete owned;
    LoadIcon(r, r.value, nullptr, hooks);
  }
  return r.kind == kIconKind ? r.icon : nullptr;
}

// These readers take the offset by value, so the caller's own stays put. SByte keeps the sign: the
// byte 0xFF reads as -1.
int16_t S16(const char* b, int at) { return static_cast<int16_t>(UnpackU16LE(b, &at)); }
int32_t S32(const char* b, int at) { return static_cast<int32_t>(UnpackU32LE(b, &at)); }
float F32(const char* b, int at) { return UnpackFloatLE(b, &at); }
int SByte(const char* b, int at) { return static_cast<int8_t>(b[at]); }

// Colour blends by mode: 0 and 3 add, 1 subtract, 2 or, 4 multiply, 7 overlay, 8 underlay.
bool IsBlendMode(int mode) { return (mode >= 0 && mode <= 4) || mode == 7 || mode == 8; }

}  // namespace

// Runs the operations from start and returns the results of the icon methods ORed together, 0 when
// none reported a change. The first icon is read into target, and operations change the icon left
// on top of the stack, so the result builds up in target. With sizeOnly, operations that cannot
// alter the size skip the pixels and count as 1.
int IconOpList::Evaluate(int start, Icon* target, const IconResourceHooks* hooks, bool targetHoldsPrefix,
                         bool sizeOnly) const {
  if (!target || start < 0 || start >= length || !bytes) return 0;
  IconValueStack stack;
  stack.reserve(16);
  bool targetUsed = false;
  // The target already has the result of the operations before start, so it takes the place of the
  // value they would have left.
  if (targetHoldsPrefix) {
    IconStackValue r;
    r.kind = kByIndex;
    r.flags = kWritable;
    r.value = 0xFFFF;
    r.icon = target;
    stack.push_back(std::move(r));
    targetUsed = true;
  } else {
    target->Clear();
  }
  int result = 0;
  int at = start;
  while (at < length) {
    const uint8_t op = static_cast<uint8_t>(bytes[at]);
    if (op == kIconOpEnd) break;
    const int n = IconOpOperandBytes(bytes, at, length);
    // Stops at an operation cut short or one with too few values on the stack; the pops and
    // stack.back() below rely on this count.
    if (n < 0 || static_cast<int>(stack.size()) < IconOpOperandCount(op)) break;
    const int a = at + 1;
    // Moved on before the operands are used, so a case can break out early and the loop still goes
    // to the next operation.
    at = a + n;
    auto pop = [&stack]() {
      IconStackValue v = std::move(stack.back());
      stack.pop_back();
      return v;
    };
    switch (op) {
      case kIconOpIcon: {
        int pos = a;
        uint32_t index = UnpackU32LE(bytes, &pos);
        IconStackValue r;
        // The first icon goes into target; later ones are pushed as an index and read when needed.
        // For icon 4, icon 7, blend: 4 is read into target, then 7 is read by OperandIcon and
        // blended into it.
        if (!targetUsed) {
          LoadIcon(r, index, target, hooks);
          targetUsed = true;
        } else {
          r.kind = kByIndex;
          r.value = index;
        }
        stack.push_back(std::move(r));
        break;
      }
      case kIconOpColor: {
        IconStackValue r;
        r.kind = kColourKind;
        int pos = a;
        r.value = UnpackU32LE(bytes, &pos);
        stack.push_back(std::move(r));
        break;
      }
      case kIconOpNumber: {
        IconStackValue r;
        r.kind = kNumberKind;
        r.number = F32(bytes, a);
        stack.push_back(std::move(r));
        break;
      }
      case kIconOpText: {
        IconStackValue r;
        r.kind = kTextKind;
        r.text = strdup(bytes + a);
        stack.push_back(std::move(r));
        break;
      }
      case kIconOpDup:
        if (!stack.empty()) stack.push_back(stack.back().Duplicate());
        break;
      case kIconOpEvaluated: break;
      case kIconOpState: {
        // The name was pushed last and comes off first, leaving the icon on top. A value that is
        // no text passes null as the name.
        IconStackValue state = pop();
        if (MakeWritable(stack.back(), hooks))
          result |= stack.back().icon->ExtractState(state.kind == kTextKind ? state.text : nullptr, SByte(bytes, a),
                                                    SByte(bytes, a + 1), SByte(bytes, a + 2));
        break;
      }
      case kIconOpInsert: case kIconOpInsertF: {
        // Pushed as base, added icon, name, so popped in reverse; the base stays on the stack and
        // takes the result.
        IconStackValue state = pop();
        IconStackValue added = pop();
        if (!MakeWritable(stack.back(), hooks)) break;
        const Icon* other = OperandIcon(added, hooks);
        // The same four bytes hold an integer delay in one form and a float in the other.
        float delay = op == kIconOpInsert ? static_cast<float>(S32(bytes, a + 3)) : F32(bytes, a + 3);
        if (other)
          result |= stack.back().icon->Insert(other, state.kind == kTextKind ? state.text : nullptr, SByte(bytes, a),
                                              SByte(bytes, a + 1), SByte(bytes, a + 2) != 0, delay);
        break;
      }
      case kIconOpBlend: case kIconOpBlendAt: {
        IconStackValue operand = pop();
        if (!MakeWritable(stack.back(), hooks)) break;
        const int mode = static_cast<uint8_t>(bytes[a]);
        const int x = op == kIconOpBlend ? 1 : S16(bytes, a + 1);
        const int y = op == kIconOpBlend ? 1 : S16(bytes, a + 3);
        Icon* icon = stack.back().icon;
        if (operand.kind == kByIndex || operand.kind == kIconKind) {
          const Icon* other = OperandIcon(operand, hooks);
          if (other && IsBlendMode(mode)) result |= icon->Blend(other, mode, x, y, sizeOnly);
        } else if (operand.kind == kColourKind && IsBlendMode(mode)) {
          // A flat colour has no size of its own, so the size-only pass just reports a change.
          result |= sizeOnly ? 1 : icon->BlendColor(mode == 3 ? 0 : mode, operand.value);
        }
        break;
      }
      case kIconOpIntensity:
        if (MakeWritable(stack.back(), hooks))
          result |= sizeOnly ? 1 : stack.back().icon->SetIntensity(F32(bytes, a), F32(bytes, a + 4), F32(bytes, a + 8));
        break;
      case kIconOpFlip:
        if (MakeWritable(stack.back(), hooks)) result |= stack.back().icon->Flip(SByte(bytes, a), sizeOnly);
        break;
      case kIconOpTurn: case kIconOpTurnSmooth:
        if (MakeWritable(stack.back(), hooks))
          result |= stack.back().icon->Turn(F32(bytes, a), op == kIconOpTurnSmooth, sizeOnly);
        break;
      case kIconOpShift:
        if (MakeWritable(stack.back(), hooks))
          result |= stack.back().icon->Shift(SByte(bytes, a), S16(bytes, a + 1), SByte(bytes, a + 3) != 0, sizeOnly);
        break;
      case kIconOpScale:
        if (MakeWritable(stack.back(), hooks))
          result |= stack.back().icon->Scale(S16(bytes, a), S16(bytes, a + 2), sizeOnly);
        break;
      case kIconOpCrop:
        if (MakeWritable(stack.back(), hooks))
          result |= stack.back().icon->Crop(S16(bytes, a), S16(bytes, a + 2), S16(bytes, a + 4), S16(bytes, a + 6),
                                            sizeOnly);
        break;
      case kIconOpSwapColor: {
        // The replacement was pushed after the colour it replaces.
        IconStackValue newer = pop();
        IconStackValue older = pop();
        if (MakeWritable(stack.back(), hooks))
          result |= sizeOnly ? 1 : stack.back().icon->SwapColor(older.value, newer.value, bytes[a] != 0);
        break;
      }
      case kIconOpDrawBox: {
        IconStackValue colour = pop();
        if (MakeWritable(stack.back(), hooks))
          result |= sizeOnly ? 1
                             : stack.back().icon->DrawBox(colour.value, S16(bytes, a), S16(bytes, a + 2),
                                                          S16(bytes, a + 4), S16(bytes, a + 6));
        break;
      }
      case kIconOpMapColors: {
        // At most 20 numbers are kept, and those not given stay 0. A count of 12 passes false as
        // the last argument of MapColors, a count of 20 passes true.
        int count = static_cast<uint8_t>(bytes[a]);
        int stored = count < 20 ? count : 20;
        float values[20] = {};
        for (int i = 0; i < stored; ++i) values[i] = F32(bytes, a + 1 + 4 * i);
        if (MakeWritable(stack.back(), hooks))
          result |= sizeOnly ? 1 : stack.back().icon->MapColors(values, stored, count > 12);
        break;
      }
      default:
        // Its operand bytes were stepped over above, so the loop carries on.
        BugPrintf("Unrecognized icon opcode\n");
        break;
    }
  }
  return result;
}
