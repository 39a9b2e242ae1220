// The icon builders (each appends one operation to a copy of the icon's list, or to the list
// itself in place, or runs the pixel routine at once on an evaluated icon) and the readers that
// need pixels or sizes.
#include "libvorn/server/icons/iconbuild.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/icons/iconpixels.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/utils/colors.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/server/world/worldcontext.h"

namespace {

// Two separate limits on list length: Finish flattens an unevaluated list longer than 256, while
// kInlineLimit caps the joined length when one icon's list is copied into another's.
constexpr int kFlattenAbove = 256;
constexpr int kInlineLimit = 255;
constexpr int kMaxSide = 4096;

// Takes the reference the caller will own. Every builder result passes through here, including the
// unchanged icon, so the caller can release whatever it gets in the same way.
Value Counted(const Value& v) {
  IncRefCount(v);
  return v;
}

// A reference held on a builder's argument while it runs (world code may drop the last one).
struct HeldValue {
  // Copying is deleted because each holder gives back exactly one reference, and a copied holder
  // would give back a second one that was never taken.
  explicit HeldValue(const Value& value) : v(value) { IncRefCount(v); }
  ~HeldValue() { DecRefCount(v); }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
  Value v;
};

// Null means "not a text" and differs from an empty text. IconInsert and NewIconValue rely on this
// to tell a state name that was not given from the empty name.
const char* TextOfValue(const Value& v) {
  if (v.type != kValText) return nullptr;
  return GetStringText(v.data);
}

// A colour text as a pixel word (red in the low byte); 0 for a value that is not a text or is
// empty. False for a text that does not parse.
bool ColourOf(const Value& v, uint32_t* colour, bool* hasAlpha) {
  *colour = 0;
  // Set before any early return, so a caller that passes hasAlpha can read it even when the value
  // is empty or is not a text.
  if (hasAlpha) *hasAlpha = false;
  const char* text = TextOfValue(v);
  // Counts as success with colour 0, so a builder given no colour carries on; only a text that
  // ParseColorRgba rejects makes it fail.
  if (!text || !*text) return true;
  unsigned char r, g, b, a;
  bool alpha = false;
  if (!ParseColorRgba(text, &r, &g, &b, &a, &alpha)) return false;
  *colour = r | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
  // Reports whether the text itself carried an alpha part, which the packed word alone cannot
  // show. IconSwapColor depends on it.
  if (hasAlpha) *hasAlpha = alpha;
  return true;
}

// Leaves out 5, 6 and 9, the turn and flip modes, which IconArith accepts only with a number
// operand.
bool IsBlendMode(int mode) { return (mode >= 0 && mode <= 4) || mode == 7 || mode == 8; }

// Ends a builder on a bad argument. A node made as a copy belongs to the builder and is deleted
// here; a node edited in place belongs to the icon and must survive. Callers without a node yet
// pass nullptr and true.
Value Fail(IconOpNode* node, bool inPlace, const Value& icon) {
  if (node && !inPlace) delete node;
  RuntimeError("bad icon operation");
  return Counted(icon);
}

// The icon can still be null afterwards if the allocation fails, so callers test it again before
// using it.
void EnsureIcon(IconOpNode* node) {
  if (!node->icon) node->icon = new (std::nothrow) Icon;
}

// The end of the builder pattern: long lists are flattened; the result is the icon itself in
// place, the icon again when an evaluated copy did not change, else the copy as a new icon.
Value Finish(IconNodeTable& table, const Value& icon, IconOpNode* node, bool inPlace, bool changed) {
  // Keeps a dynamic icon from gathering operations without end: once an unevaluated list passes
  // 256 it is turned into pixels, and later edits run on those directly.
  if (!node->list.IsEvaluated() && node->list.length > kFlattenAbove) FlattenIconNode(node);
  if (inPlace) return Counted(icon);
  // The pixel routine reported no change, so the private copy equals the original. Deleting it and
  // handing back the original avoids a needless new dynamic icon.
  if (!changed && node->list.IsEvaluated()) {
    delete node;
    return Counted(icon);
  }
  return Counted(WrapDynamicIcon(table, icon, node));
}

// The common builder: the node to edit, then the operation applied at once to its evaluated icon
// (apply answers whether the icon changed) or appended to its list for a later evaluation.
template <typename Apply, typename Append>
Value EditIcon(IconNodeTable& table, const Value& icon, bool inPlace, Apply apply, Append append) {
  // The flag goes by address because the table may change it. Everything after this call must use
  // the updated flag, since it decides whether the node is deleted on failure or wrapped as a new
  // icon.
  IconOpNode* node = table.NodeToEdit(icon, &inPlace);
  if (!node) return Fail(nullptr, true, icon);
  // An appended operation counts as a change, since its effect is unknown until evaluation.
  // Starting at 1 also keeps the edit when Finish flattens the list afterwards.
  int changed = 1;
  if (node->list.IsEvaluated()) {
    EnsureIcon(node);
    if (!node->icon) return Fail(node, inPlace, icon);
    // Only this path can answer "unchanged", because here the pixels exist and the routine has
    // really run.
    changed = apply(*node->icon);
  } else {
    append(node->list);
  }
  return Finish(table, icon, node, inPlace, changed != 0);
}

// The operand of a blend or insert appended to a list: op 1 of a resource value with a valid
// index, else the operand node's own list.
void AppendOperand(IconOpList& list, const Value& other, IconOpNode* otherNode) {
  // A resource is written as a short reference by index. Other operands have their operations
  // copied in, so callers come here only when the operand's list is unevaluated.
  WorldContext* ctx = WorldCtx();
  if (other.type == kValResource && ctx && ctx->resources && ctx->resources->ItemAt(other.data))
    list.AppendIcon(other.data, 8);
  else
    list.AppendList(otherNode->list);
}

// The operand node's icon with its whole list applied.
Icon* ResolvedIcon(IconOpNode* node) {
  // A node can hold an icon that covers only part of its list. The evaluated count must equal the
  // list length before the pixels stand for the whole result.
  if (node->evaluated != static_cast<uint32_t>(node->list.length) || !node->icon) ResolveIconNode(node);
  return node->icon;
}

void AppendBlend(IconOpList& list, int mode, int x, int y) {
  // Position 1, 1 is the default and needs no coordinates, so the record is just the operation and
  // the mode. Any other position, such as 5, 1, uses the longer form with x and y.
  if (x == 1 && y == 1) {
    list.AppendByte(kIconOpBlend);
    list.AppendByte(static_cast<uint8_t>(mode));
  } else {
    list.AppendByte(kIconOpBlendAt);
    list.AppendByte(static_cast<uint8_t>(mode));
    list.AppendS16(x);
    list.AppendS16(y);
  }
}

}  // namespace

Value IconArith(IconNodeTable& table, const Value& icon, const Value& other, uint8_t mode, int x, int y,
                bool inPlace) {
  HeldValue hold(icon), holdOther(other);
  // Compared on the values themselves, so an icon combined with itself can be written as a
  // duplicate instead of a second copy of its list.
  const bool same = icon.type == other.type && icon.data == other.data;
  IconOpNode* node = table.NodeToEdit(icon, &inPlace);
  if (!node) return Fail(nullptr, true, icon);
  // Kept as a variable because the blend branch may flatten the node below and then has to take
  // the pixel path.
  bool evaluated = node->list.IsEvaluated();
  if (evaluated) EnsureIcon(node);
  if (evaluated && !node->icon) return Fail(node, inPlace, icon);
  int changed = 0;
  if (other.type == kValText) {
    uint32_t colour;
    // Checked before anything is appended, so a failure on an icon edited in place leaves its list
    // as it was.
    if (!ColourOf(other, &colour, nullptr) || !IsBlendMode(mode)) return Fail(node, inPlace, icon);
    if (evaluated) {
      BuildAlphaTable();
      // On evaluated pixels a plain colour under kIconAnd is blended as kIconAdd; the other blend
      // modes pass through unchanged.
      changed = node->icon->BlendColor(mode == kIconAnd ? int(kIconAdd) : int(mode), colour);
    } else {
      // Operands come before the operation that uses them: first the colour, then the blend
      // record. Swapping the two would leave the blend without its second operand.
      node->list.AppendColor(colour);
      AppendBlend(node->list, mode, 1, 1);
    }
  } else if (other.type == kValResource || other.type == kValDatum || other.type == kValHeapObject) {
    if (!IsBlendMode(mode)) return Fail(node, inPlace, icon);
    IconNodeRef otherNode = table.NodeForValue(other);
    if (!otherNode) return Fail(node, inPlace, icon);
    bool appended = false;
    // Chooses between recording the blend and doing it now. Recording needs both lists unevaluated
    // and short enough together; otherwise this node is flattened and the pixel path below takes
    // over.
    if (!evaluated) {
      if (same) {
        node->list.AppendDup();
        AppendBlend(node->list, mode, x, y);
        appended = true;
      } else if (otherNode->list.IsEvaluated()) {
        // An evaluated operand has pixels rather than operations to copy, so this icon must become
        // pixels too.
        FlattenIconNode(node);
      } else if (node->list.length + otherNode->list.length <= kInlineLimit) {
        // The joined length may reach 255: lists of 200 and 55 are merged, while 200 and 56 go to
        // the flattening branch.
        AppendOperand(node->list, other, otherNode.get());
        AppendBlend(node->list, mode, x, y);
        appended = true;
      } else {
        FlattenIconNode(node);
        ResolveIconNode(otherNode.get());
      }
      // Sends control into the pixel branch below exactly when nothing was recorded, so the blend
      // happens once and not twice.
      evaluated = !appended;
    }
    if (evaluated) {
      if (!node->icon) return Fail(node, inPlace, icon);
      // With an in-place edit the operand can be the very node being edited; its icon is then used
      // directly.
      Icon* operand = otherNode.get() == node ? node->icon : ResolvedIcon(otherNode.get());
      if (!operand) return Fail(node, inPlace, icon);
      // Blending an icon onto itself would read pixels that the same pass has already overwritten,
      // so the operand is copied first.
      if (operand == node->icon) {
        Icon copy(*operand);
        changed = node->icon->Blend(&copy, mode, x, y, false);
      } else {
        changed = node->icon->Blend(operand, mode, x, y, false);
      }
    }
  } else if (other.type == kValNumber) {
    const float n = ValueNumber(other);
    // Worked out for every number operand but used only by the flip mode; the other modes take n
    // as it is.
    const uint8_t d = DirToIconIndex(ClampToByte(n));
    if (evaluated) {
      // The number means a factor, an angle or a direction depending on mode. Adding or
      // subtracting a plain number has no case here and fails.
      switch (mode) {
        case kIconMultiply: changed = node->icon->SetIntensity(n, n, n); break;
        case kIconTurnMode: changed = node->icon->Turn(n, false, false); break;
        case kIconTurnSmoothMode: changed = node->icon->Turn(n, true, false); break;
        case kIconFlipMode: changed = node->icon->Flip(static_cast<int8_t>(d), false); break;
        default: return Fail(node, inPlace, icon);
      }
    } else {
      IconOpList& l = node->list;
      switch (mode) {
        case kIconMultiply:
          l.AppendByte(kIconOpIntensity);
          // One factor for all three channels: an icon multiplied by 0.5 records 0.5, 0.5, 0.5,
          // the same record IconSetIntensity writes.
          for (int i = 0; i < 3; ++i) l.AppendFloat(n);
          break;
        case kIconTurnMode: case kIconTurnSmoothMode:
          l.AppendByte(mode == kIconTurnMode ? kIconOpTurn : kIconOpTurnSmooth);
          l.AppendFloat(n);
          break;
        case kIconFlipMode:
          l.AppendByte(kIconOpFlip);
          l.AppendByte(d);
          break;
        // Reached before any byte is appended, so a rejected mode leaves no half-written record in
        // the list.
        default: return Fail(node, inPlace, icon);
      }
    }
  } else {
    return Fail(node, inPlace, icon);
  }
  return Finish(table, icon, node, inPlace, changed != 0);
}

Value IconBlend(IconNodeTable& table, const Value& icon, const Value& other, int function, int x, int y,
                bool inPlace) {
  // The language's codes and the internal modes are numbered differently: function 3 selects
  // kIconOverlay, which is 7, and function 4 selects kIconAnd, which is 3.
  static const uint8_t kModes[7] = {kIconAdd, kIconSubtract, kIconMultiply, kIconOverlay, kIconAnd, kIconOr,
                                    kIconUnderlay};
  if (function < 0 || function > 6) return Counted(icon);
  return IconArith(table, icon, other, kModes[function], x, y, inPlace);
}

Value IconCrop(IconNodeTable& table, const Value& icon, float x1, float y1, float x2, float y2, bool inPlace) {
  HeldValue hold(icon);
  IconOpNode* node = table.NodeToEdit(icon, &inPlace);
  if (!node) return Fail(nullptr, true, icon);
  const bool evaluated = node->list.IsEvaluated();
  if (evaluated) EnsureIcon(node);
  // The language counts y from the bottom and the crop operation counts rows from the top, so the
  // current height is needed to convert, even for an unevaluated list.
  int h = 0;
  if (evaluated) {
    if (node->icon) h = node->icon->PaddedHeight();
  } else {
    // Only the size is worked out, into a scratch icon, so the list can still take the crop as one
    // more operation.
    Icon scratch;
    EvaluateIconNodeSizeInto(node, &scratch);
    h = scratch.PaddedHeight();
  }
  const int ix1 = ClampToInt(x1), iy1 = ClampToInt(y1), ix2 = ClampToInt(x2), iy2 = ClampToInt(y2);
  // Corners may come in either order. The box becomes half-open with a 0-based left and top: at
  // height 32, corners 5,3 and 10,8 give left 4, right 10, top 24, bottom 30, a 6 by 6 result. The
  // 64-bit type keeps the subtraction from overflowing at the extremes of int.
  const int64_t left = int64_t(std::min(ix1, ix2)) - 1, right = std::max(ix1, ix2);
  const int64_t top = int64_t(h) - std::max(iy1, iy2), bottom = int64_t(h) - std::min(iy1, iy2) + 1;
  // Applies the same bounds to both paths, though only the recorded form needs 16-bit edges.
  // Columns 1 to 4096 pass; 1 to 4097 are refused.
  if (right - left > kMaxSide || bottom - top > kMaxSide || left < -32767 || top < -32767 || right > 32767 ||
      bottom > 32767)
    return Fail(node, inPlace, icon);
  int changed = 1;
  if (evaluated) {
    if (!node->icon) return Fail(node, inPlace, icon);
    changed = node->icon->Crop(int(left), int(top), int(right), int(bottom), false);
  } else {
    IconOpList& l = node->list;
    l.AppendByte(kIconOpCrop);
    l.AppendS16(int(left));
    l.AppendS16(int(top));
    l.AppendS16(int(right));
    l.AppendS16(int(bottom));
  }
  return Finish(table, icon, node, inPlace, changed != 0);
}

Value IconScale(IconNodeTable& table, const Value& icon, float width, float height, bool inPlace) {
  HeldValue hold(icon);
  const int w = ClampToInt(width), h = ClampToInt(height);
  // Refused before a node is requested, so there is nothing to free. The range 1 to 4096 also
  // guarantees that both sides fit the 16-bit fields of the record.
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) return Fail(nullptr, true, icon);
  return EditIcon(
      table, icon, inPlace, [&](Icon& i) { return i.Scale(w, h, false); },
      [&](IconOpList& l) {
        l.AppendByte(kIconOpScale);
        l.AppendS16(w);
        l.AppendS16(h);
      });
}

Value IconMapColors(IconNodeTable& table, const Value& icon, const float* values, bool withAlpha, bool inPlace) {
  HeldValue hold(icon);
  // Four rows of three channels make 12 values, five rows of four make 20. The caller's array must
  // hold that many.
  const int count = withAlpha ? 20 : 12;
  return EditIcon(
      table, icon, inPlace, [&](Icon& i) { return i.MapColors(values, count, withAlpha); },
      [&](IconOpList& l) {
        l.AppendByte(kIconOpMapColors);
        // The count precedes the values because the record has two possible lengths.
        l.AppendByte(static_cast<uint8_t>(count));
        for (int i = 0; i < count; ++i) l.AppendFloat(values[i]);
      });
}

Value IconMapColorsText(IconNodeTable& table, const Value& icon, const Value* colours, int count, bool withAlpha,
                        bool inPlace) {
  const int n = withAlpha ? 5 : 4;
  float values[20] = {};
  int k = 0;
  for (int i = 0; i < n; ++i) {
    // The index test comes first, so colours is not read past count and may be shorter than n.
    const bool given = i < count && colours[i].type == kValText;
    const char* text = given ? GetStringText(colours[i].data) : "#0000";
    int r, g, b, a = 255;
    bool hasAlpha = false;
    if (!text || !ParseColor(text, &r, &g, &b, &a, &hasAlpha)) {
      RuntimeError("bad color");
      return Counted(icon);
    }
    // Channels are scaled from 0-255 to 0-1, so 51 becomes 0.2. The running index packs rows of
    // three or four values without gaps, the layout IconMapColors expects.
    values[k++] = r / 255.0f;
    values[k++] = g / 255.0f;
    values[k++] = b / 255.0f;
    if (withAlpha) values[k++] = a / 255.0f;
  }
  return IconMapColors(table, icon, values, withAlpha, inPlace);
}

Value IconDrawBox(IconNodeTable& table, const Value& icon, const Value& colour, int x1, int y1, const Value& x2,
                  const Value& y2, bool inPlace) {
  HeldValue hold(icon);
  uint32_t c;
  if (!ColourOf(colour, &c, nullptr)) return Fail(nullptr, true, icon);
  // Each end defaults on its own, so giving neither draws a single pixel, and giving only x2 draws
  // one row.
  const int ix2 = x2.type == kValNull ? x1 : ClampToInt(ValueNumber(x2));
  const int iy2 = y2.type == kValNull ? y1 : ClampToInt(ValueNumber(y2));
  return EditIcon(
      table, icon, inPlace, [&](Icon& i) { return i.DrawBox(c, x1, y1, ix2, iy2); },
      [&](IconOpList& l) {
        // The colour is an operand and goes before the operation byte, while the corners are
        // parameters and follow it.
        l.AppendColor(c);
        l.AppendByte(kIconOpDrawBox);
        l.AppendS16(x1);
        l.AppendS16(y1);
        l.AppendS16(ix2);
        l.AppendS16(iy2);
      });
}

Value IconShift(IconNodeTable& table, const Value& icon, int dir, int offset, int wrap, bool inPlace) {
  HeldValue hold(icon);
  const uint8_t index = DirToIconIndex(dir);
  // The direction index is passed as a signed byte to the pixel routine and stored as a plain byte
  // in the list; both carry the same eight bits.
  return EditIcon(
      table, icon, inPlace, [&](Icon& i) { return i.Shift(static_cast<int8_t>(index), offset, wrap != 0, false); },
      [&](IconOpList& l) {
        l.AppendByte(kIconOpShift);
        l.AppendByte(index);
        l.AppendS16(offset);
        l.AppendByte(static_cast<uint8_t>(wrap));
      });
}

Value IconSetIntensity(IconNodeTable& table, const Value& icon, float r, float g, float b, bool inPlace) {
  HeldValue hold(icon);
  return EditIcon(
      table, icon, inPlace, [&](Icon& i) { return i.SetIntensity(r, g, b); },
      [&](IconOpList& l) {
        l.AppendByte(kIconOpIntensity);
        l.AppendFloat(r);
        l.AppendFloat(g);
        l.AppendFloat(b);
      });
}

Value IconSwapColor(IconNodeTable& table, const Value& icon, const Value& oldColour, const Value& newColour,
                    bool inPlace) {
  HeldValue hold(icon);
  uint32_t o, n;
  bool oldAlpha = false;
  if (!ColourOf(oldColour, &o, &oldAlpha) || !ColourOf(newColour, &n, nullptr)) return Fail(nullptr, true, icon);
  // Alpha takes part in the match when the old colour is fully transparent, which includes an
  // empty or non-text value, or when its text gave an alpha. An opaque colour written without
  // alpha matches on red, green and blue alone.
  const uint8_t matchAlpha = (o >> 24) == 0 ? 1 : oldAlpha ? 1 : 0;
  return EditIcon(
      table, icon, inPlace, [&](Icon& i) { return i.SwapColor(o, n, matchAlpha != 0); },
      [&](IconOpList& l) {
        l.AppendColor(o);
        l.AppendColor(n);
        l.AppendByte(kIconOpSwapColor);
        l.AppendByte(matchAlpha);
      });
}

Value IconInsert(IconNodeTable& table, const Value& icon, const Value& newIcon, const Value& state, int dir,
                 int frame, bool moving, float delay, bool inPlace) {
  // Unlike the other builders, this one answers null for missing icons and for failures, which is
  // why it cleans up by itself instead of calling Fail.
  if (icon.type == kValNull || newIcon.type == kValNull) return kNullValue;
  HeldValue hold(icon), holdNew(newIcon);
  IconOpNode* node = table.NodeToEdit(icon, &inPlace);
  IconNodeRef added = node ? table.NodeForValue(newIcon) : IconNodeRef();
  if (!node || !added) {
    if (node && !inPlace) delete node;
    RuntimeError("bad icon operation");
    return kNullValue;
  }
  IconOpNode* other = added.get();
  bool evaluated = node->list.IsEvaluated();
  // Brings both icons to the same form. If either is evaluated, or the lists together exceed 255,
  // both end up as pixels; otherwise the insert is recorded.
  if (other->list.IsEvaluated()) {
    if (!evaluated) FlattenIconNode(node);
    evaluated = true;
  } else if (!evaluated && node->list.length + other->list.length > kInlineLimit) {
    FlattenIconNode(node);
    ResolveIconNode(other);
    evaluated = true;
  } else if (evaluated) {
    ResolveIconNode(other);
  }
  const char* name = TextOfValue(state);
  const uint8_t d = DirToIconIndex(dir);
  // Turns the 1-based frame into a 0-based one: 3 becomes 2, and anything below 1 becomes -1 for
  // "not given".
  const int f = frame < 1 ? -1 : frame - 1;
  int changed = 1;
  if (evaluated) {
    EnsureIcon(node);
    Icon* operand = other == node ? node->icon : ResolvedIcon(other);
    if (!node->icon || !operand) {
      if (!inPlace) delete node;
      RuntimeError("bad icon operation");
      return kNullValue;
    }
    // Inserting an icon into itself would change the list of states while it is being read, so a
    // copy serves as the source.
    if (operand == node->icon) {
      Icon copy(*operand);
      changed = node->icon->Insert(&copy, name, static_cast<int8_t>(d), f, moving, delay);
    } else {
      changed = node->icon->Insert(operand, name, static_cast<int8_t>(d), f, moving, delay);
    }
  } else {
    IconOpList& l = node->list;
    AppendOperand(l, newIcon, other);
    // The name operand is written in either case, with the number 0 standing for "no name", so the
    // insert operation finds the same number of operands.
    if (name) l.AppendText(name);
    else l.AppendNumber(0.0f);
    // A whole delay is stored as an integer and others as a float: 2 uses kIconOpInsert, 2.5 uses
    // kIconOpInsertF. The finite and range tests make the later cast to int32_t well defined.
    const bool integral = std::isfinite(delay) && delay == std::floor(delay) && std::fabs(delay) < 2147483647.0f;
    l.AppendByte(integral ? kIconOpInsert : kIconOpInsertF);
    l.AppendByte(d);
    l.AppendByte(static_cast<uint8_t>(f));
    l.AppendByte(moving ? 1 : 0);
    if (integral) l.AppendU32(static_cast<uint32_t>(static_cast<int32_t>(delay)));
    else l.AppendFloat(delay);
  }
  return Finish(table, icon, node, inPlace, changed != 0);
}

Value NewIconValue(IconNodeTable& table, const Value& icon, const Value& state, const Value& dir,
                   const Value& frame, const Value& moving) {
  HeldValue hold(icon);
  IconNodeRef from = table.NodeForValue(icon);
  if (!from) {
    RuntimeError("bad icon operation");
    return kNullValue;
  }
  IconOpNode* copy = new (std::nothrow) IconOpNode;
  if (!copy) {
    RuntimeError("out of memory");
    return kNullValue;
  }
  // Works on a private copy from the start, so the source icon is not altered by picking a state
  // out of it.
  copy->list.Assign(from->list);
  const char* name = TextOfValue(state);
  // 255 marks a direction that was not given and reads as -1 once cast to int8_t for ExtractState.
  const uint8_t d = dir.type == kValNull ? 255 : DirToIconIndex(ClampToSByte(ValueNumber(dir)));
  int f = frame.type == kValNull ? -1 : ClampToInt(ValueNumber(frame));
  // Frame 1 becomes 0, and frame 0 becomes -1, the same as not given.
  if (frame.type != kValNull && f >= 0) f -= 1;
  const int m = moving.type == kValNull ? -1 : ClampToInt(ValueNumber(moving));
  if (copy->list.IsEvaluated()) {
    if (from->icon) copy->icon = new (std::nothrow) Icon(*from->icon);
    // A source without an icon, or a failed copy, falls back to an empty icon.
    if (!copy->icon) copy->icon = new (std::nothrow) Icon;
    if (copy->icon) copy->icon->ExtractState(name, static_cast<int8_t>(d), f, m);
  } else if (name || d != 255 || f >= 0 || m >= 0) {
    // Reached only when at least one selector was given; with none, the copied list already
    // describes the result and gets no extra operation.
    if (name) copy->list.AppendText(name);
    else copy->list.AppendNumber(0.0f);
    copy->list.AppendByte(kIconOpState);
    copy->list.AppendByte(d);
    copy->list.AppendByte(static_cast<uint8_t>(f));
    copy->list.AppendByte(static_cast<uint8_t>(m));
  }
  return Counted(WrapDynamicIcon(table, kNullValue, copy));
}

// -- readers --

namespace {

// The node of an icon with its list applied; null (raising "bad icon") when there is none.
IconOpNode* ResolvedNode(IconNodeTable& table, const Value& icon, IconNodeRef* holder) {
  *holder = table.NodeForValue(icon);
  if (!*holder) {
    RuntimeError("bad icon");
    return nullptr;
  }
  ResolveIconNode(holder->get());
  if (!(*holder)->icon) {
    RuntimeError("bad icon");
    return nullptr;
  }
  return holder->get();
}

}  // namespace

Value IconGetPixel(IconNodeTable& table, const Value& icon, int x, int y, const Value& state, int dir, int frame,
                   int moving) {
  if (icon.type == kValNull) return kNullValue;
  HeldValue hold(icon);
  IconNodeRef holder;
  IconOpNode* node = ResolvedNode(table, icon, &holder);
  if (!node) return kNullValue;
  const Icon& ic = *node->icon;
  const char* name = TextOfValue(state);
  const int d = dir <= 0 ? 0 : DirToIconIndex(dir);
  auto movementMatches = [moving](const IconState* s) {
    return moving < 0 || ((s->flags & kIconStateMovement) != 0) == (moving != 0);
  };
  int found = -1;
  // The first match wins. Without a name the search looks for a state with an empty name and the
  // right movement kind.
  for (int i = 0; i < ic.Count() && found < 0; ++i) {
    const IconState* s = ic.states[i];
    const char* sn = s->name ? s->name : "";
    if (name ? strcmp(sn, name) == 0 && movementMatches(s) : !*sn && movementMatches(s)) found = i;
  }
  if (found < 0) {
    // A named state that is missing gives null, but an unnamed request falls back to the first
    // state.
    if (name && *name) return kNullValue;
    if (ic.Count() == 0) return kNullValue;
    found = 0;
  }
  const IconState* s = ic.states[found];
  const int f = (frame > 1 ? frame : 1) - 1;
  if (d >= s->dirs || f >= s->frames) return kNullValue;
  // A tile, or an icon of a single tile, is read within its own cell. Otherwise x and y range over
  // the padded picture and the tile below them must be found.
  const bool whole = s->IsTile() || ic.TileCount() <= 1;
  int x0 = x - 1;
  const int w = whole ? ic.Width() : ic.PaddedWidth();
  // Flips y to a row counted from the top: at height 32, y 1 is row 31 and y 32 is row 0.
  int row = (whole ? ic.Height() : ic.PaddedHeight()) - y;
  if (x0 < 0 || y < 1 || row < 0 || x0 >= w) return kNullValue;
  if (!whole) {
    uint16_t tw = 32, th = 32;
    GetDefaultIconSize(&tw, &th);
    // Tiles follow their whole state, from the bottom left, row by row. In a 64x64 icon of
    // 32-pixel tiles, x 40 and y 10 give x0 39, row 54 and j 1, so state found + 2 is read at
    // column 7, row 22.
    const int j = x0 / tw + ic.TilesAcross() * (ic.TilesDown() - 1 - row / th);
    if (found + j + 1 >= ic.Count()) return kNullValue;
    s = ic.states[found + j + 1];
    row %= th;
    x0 %= tw;
    // Checked again because s now points at the tile, whose directions and frames may differ from
    // those of the state found first.
    if (d >= s->dirs || f >= s->frames) return kNullValue;
  }
  const IconFrame* cell = s->Cell(d, f);
  // Frames may be smaller than the icon: only their own pixels are read.
  if (!cell || x0 >= cell->width || row >= cell->height) return kNullValue;
  const uint32_t p = cell->pixels[row * cell->width + x0];
  const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF, a = p >> 24;
  // A fully transparent pixel counts as no colour; an opaque one is given without its alpha.
  if (a == 0) return kNullValue;
  const char* text = a == 255 ? ColorToHex(r, g, b) : ColorToHexRgba(r, g, b, a);
  return Counted(MakeValue(AddMacroString(text), kValText));
}

Value IconSize(IconNodeTable& table, const Value& icon, int which) {
  if (icon.type == kValNull) return kNullValue;
  HeldValue hold(icon);
  IconNodeRef node = table.NodeForValue(icon);
  if (!node) {
    RuntimeError("bad icon");
    return kNullValue;
  }
  int w = 0, h = 0;
  if (node->list.IsEvaluated()) {
    if (!node->icon) {
      RuntimeError("bad icon");
      return kNullValue;
    }
    w = node->icon->PaddedWidth();
    h = node->icon->PaddedHeight();
  } else {
    // Measures the size from the operations, with the hook supplying sizes of stored icons, so no
    // pixels have to be built for a size query.
    node->list.EvaluateSize(&w, &h, CachedIconSizeHook);
  }
  if (which == 1) return MakeFloatValue(float(w));
  if (which == 2) return MakeFloatValue(float(h));
  if (w == h) return MakeFloatValue(float(w));
  char text[32];
  // A 64 by 32 icon gives "64x32". Two ints of any value, the x and the terminator need at most 24
  // bytes.
  snprintf(text, sizeof text, "%dx%d", w, h);
  return Counted(MakeValue(AddMacroString(text), kValText));
}

Value IconStatesList(IconNodeTable& table, const Value& icon, int mode) {
  if (icon.type == kValNull) return kNullValue;
  HeldValue hold(icon);
  IconNodeRef node = table.NodeForValue(icon);
  if (!node || (node->list.IsEvaluated() && !node->icon)) {
    RuntimeError("bad icon");
    return kNullValue;
  }
  if (!node->list.IsEvaluated()) ResolveIconNode(node.get());
  if (!node->icon) {
    RuntimeError("bad icon");
    return kNullValue;
  }
  uint32_t id = AllocateList(0);
  if (id == 0xFFFF) return kNullValue;
  Value list = MakeValue(id, kValList);
  const Icon& ic = *node->icon;
  // With no separate tiles the distinction between modes has no meaning, so every state is listed.
  if (ic.untiled || ic.TileCount() == 1) mode = 2;
  for (const IconState* s : ic.states) {
    const bool listed = s->IsTile() ? mode != 1 : mode != 0;
    if (!listed) continue;
    // The name is held across the list call and released after it. Using it as a key makes states
    // that share a name appear once.
    Value name = MakeValue(AddString(s->name ? s->name : ""), kValText);
    IncRefCount(name);
    ListSetAssoc(list, name, kNullValue);
    DecRefCount(name);
  }
  return list;
}
