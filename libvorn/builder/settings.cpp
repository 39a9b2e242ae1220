/*
 * Decides whether a value fits a built-in variable set at compile time, and writes values into the
 * compiled records. CheckBuiltinSetting finds the variable's rule in a table and reports a misfit
 * at the node. ApplyTypeSetting, ApplyClientSetting and ApplyWorldSetting convert a value for its
 * field; they clamp or fall back but report nothing, so the check has to come first. Values that a
 * fixed field cannot hold in full go into a WordList as the variable's id followed by the value's
 * words. Client and world settings both write the global WorldFlags, so their bits must stay
 * distinct.
 */
#include "libvorn/builder/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/assigngen.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/protocol.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/md5crypt.h"
#include "libvorn/utils/sizetext.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// ---- the check table ----

enum CheckRule : uint8_t {
  kRuleBadVariable,   // no row: "bad variable"
  kRuleReadOnly,
  kRuleBool,
  kRuleText,
  kRuleIcon,
  kRuleZeroAndUp,
  kRuleBounds,        // a number >= 0: "out of bounds"
  kRuleMapSize,       // a number 0..32767: "out of bounds"
  kRuleView,
  kRuleGender,
  kRuleKey,
  kRuleList,
  kRuleNewList,
  kRuleMob,
  kRuleTurf,
  kRuleArea,
  kRuleScript,
  kRulePreload,
  kRuleHub,
  kRuleNumber,
  kRuleParentType,
  kRuleCursor,
  kRuleMouseOpacity,
  kRuleRange101,
  kRuleRange3,
  kRuleRange7,
  kRuleIconSize,
  kRuleMapFormat,
  kRuleBoundSize,
  kRuleBoundsText,
  kRuleFps,
};

struct CheckRow {
  uint16_t id;
  CheckRule rule;
};

// A variable without a row is refused as "bad variable", so a new one needs a row here as well as
// a case in the apply function of its owner. A variable has one rule whether a type, the client or
// the world sets it; the differences between owners are made inside BuiltinSettingError.
constexpr CheckRow kChecks[] = {
    {kPredefType, kRuleReadOnly}, {kPredefVerbs, kRuleReadOnly}, {kPredefLoc, kRuleReadOnly},
    {kPredefX, kRuleReadOnly}, {kPredefY, kRuleReadOnly}, {kPredefZ, kRuleReadOnly},
    {kPredefEye, kRuleReadOnly}, {kPredefAddress, kRuleReadOnly}, {kPredefClient, kRuleReadOnly},
    {kPredefCpu, kRuleReadOnly}, {kPredefLog, kRuleReadOnly}, {kPredefTime, kRuleReadOnly},
    {kPredefTag, kRuleReadOnly}, {kPredefQorvaVersion, kRuleReadOnly},
    {kPredefSystemType, kRuleReadOnly}, {kPredefImages, kRuleReadOnly},
    {kPredefVirtualEye, kRuleReadOnly}, {kPredefInternetAddress, kRuleReadOnly},
    {kPredefHost, kRuleReadOnly}, {kPredefGameState, kRuleReadOnly},
    {kPredefComputerId, kRuleReadOnly},

    {kPredefPublic, kRuleBool}, {kPredefVisibility, kRuleBool}, {kPredefOpacity, kRuleBool},
    {kPredefDensity, kRuleBool}, {kPredefLoopChecks, kRuleBool}, {kPredefShowBanner, kRuleBool},
    {kPredefSleepOffline, kRuleBool}, {kPredefMacroMode, kRuleBool},
    {kPredefShowVerbPanel, kRuleBool}, {kPredefAuthenticate, kRuleBool},
    {kPredefShowMap, kRuleBool}, {kPredefMouseDropZone, kRuleBool},
    {kPredefSeeInfrared, kRuleBool}, {kPredefShowPopupMenus, kRuleBool},
    {kPredefOverride, kRuleBool},

    {kPredefName, kRuleText}, {kPredefDesc, kRuleText}, {kPredefSuffix, kRuleText},
    {kPredefText, kRuleText}, {kPredefIconState, kRuleText}, {kPredefDomain, kRuleText},
    {kPredefPassword, kRuleText}, {kPredefExecutor, kRuleText}, {kPredefStatus, kRuleText},
    {kPredefCommandText, kRuleText}, {kPredefCommandPrompt, kRuleText},
    {kPredefChannel, kRuleText}, {kPredefScreenLoc, kRuleText},
    {kPredefDefaultVerbCategory, kRuleText}, {kPredefEdgeLimit, kRuleText},
    {kPredefHubPassword, kRuleText},

    {kPredefIcon, kRuleIcon},
    {kPredefLuminosity, kRuleZeroAndUp}, {kPredefSeeInDark, kRuleZeroAndUp},
    {kPredefInfraLuminosity, kRuleZeroAndUp},
    {kPredefMaxx, kRuleMapSize}, {kPredefMaxy, kRuleMapSize}, {kPredefMaxz, kRuleMapSize},
    {kPredefDir, kRuleBounds}, {kPredefSight, kRuleBounds}, {kPredefTickLag, kRuleBounds},
    {kPredefQzInterface, kRuleBounds},
    {kPredefLazyEye, kRuleView}, {kPredefView, kRuleView},
    {kPredefGender, kRuleGender},
    {kPredefKey, kRuleKey},
    {kPredefOverlays, kRuleList}, {kPredefUnderlays, kRuleList},
    {kPredefContents, kRuleNewList}, {kPredefScreen, kRuleNewList},
    {kPredefMob, kRuleMob}, {kPredefTurf, kRuleTurf}, {kPredefArea, kRuleArea},
    {kPredefScript, kRuleScript},
    {kPredefPreloadRsc, kRulePreload},
    {kPredefHub, kRuleHub},
    {kPredefVersion, kRuleNumber}, {kPredefLayer, kRuleNumber},
    {kPredefCacheLifespan, kRuleNumber}, {kPredefPixelX, kRuleNumber},
    {kPredefPixelY, kRuleNumber}, {kPredefPixelStepSize, kRuleNumber},
    {kPredefPixelZ, kRuleNumber}, {kPredefStepX, kRuleNumber}, {kPredefStepY, kRuleNumber},
    {kPredefStepSize, kRuleNumber}, {kPredefBoundX, kRuleNumber},
    {kPredefBoundY, kRuleNumber}, {kPredefGlideSize, kRuleNumber},
    {kPredefParentType, kRuleParentType},
    {kPredefMouseOverPointer, kRuleCursor}, {kPredefMouseDragPointer, kRuleCursor},
    {kPredefMouseDropPointer, kRuleCursor}, {kPredefMousePointerIcon, kRuleCursor},
    {kPredefMouseOpacity, kRuleMouseOpacity},
    {kPredefInvisibility, kRuleRange101}, {kPredefSeeInvisible, kRuleRange101},
    {kPredefAnimateMovement, kRuleRange3}, {kPredefPerspective, kRuleRange3},
    {kPredefControlFreak, kRuleRange7},
    {kPredefIconSize, kRuleIconSize},
    {kPredefMapFormat, kRuleMapFormat},
    {kPredefBoundWidth, kRuleBoundSize}, {kPredefBoundHeight, kRuleBoundSize},
    {kPredefBounds, kRuleBoundsText},
    {kPredefFps, kRuleFps},
};

CheckRule RuleOf(uint16_t id) {
  // Ids outside 37 to 235 are refused before the table is searched, so a row with an id beyond
  // these limits would have no effect.
  if (id < 37 || id > 235) return kRuleBadVariable;
  for (const CheckRow& row : kChecks)
    if (row.id == id) return row.rule;
  return kRuleBadVariable;
}

// An erased value counts as null in every rule that accepts null.
bool IsNull(const Value& v) { return v.type == kValNull || v.type == kValErased; }
bool IsNumber(const Value& v) { return v.type == kValNumber; }
bool IsText(const Value& v) { return v.type == kValText; }
bool IsFile(const Value& v) { return v.type == kValResource || v.type == kValFile; }
float Num(const Value& v) { return ValueNumber(v); }
bool IsNumberIn(const Value& v, float low, float high) {
  // Both ends are included. A NaN fails both comparisons and is therefore refused.
  return IsNumber(v) && Num(v) >= low && Num(v) <= high;
}
// The comparison is exact: with 0 and 1 allowed, 0.5 is refused and not rounded.
bool IsNumberOneOf(const Value& v, std::initializer_list<float> allowed) {
  if (!IsNumber(v)) return false;
  for (float f : allowed)
    if (Num(v) == f) return true;
  return false;
}
bool IsZero(const Value& v) { return IsNumber(v) && Num(v) == 0.0f; }
// A text whose string record cannot be found counts as empty, just like one with no characters.
bool IsEmptyText(const Value& v) {
  if (!IsText(v)) return false;
  const char* t = nullptr;
  if (StringRecord* r = GetCompiledString((uint16_t)v.data)) t = r->text;
  return !t || !*t;
}
bool IsNullZeroOrText(const Value& v) { return IsNull(v) || IsZero(v) || IsText(v); }
bool IsNullZeroOrEmpty(const Value& v) { return IsNull(v) || IsZero(v) || IsEmptyText(v); }

}  // namespace

// The text of a text value, or null.
static const char* TextOf(const Value& v) {
  if (v.type != kValText && v.type != kValFile) return nullptr;
  StringRecord* r = GetCompiledString((uint16_t)v.data);
  // A missing record gives an empty text and not null, so a caller that has checked for a text
  // value can use the result without a null test.
  return r && r->text ? r->text : "";
}

// The file name of a file value: a resource's cache entry name, or the path text.
static const char* FileNameOf(const Value& v, int* typeOut) {
  *typeOut = 0;
  // A file value holds its path as a compiled string, so its type can come only from the
  // extension.
  if (v.type == kValFile) {
    const char* name = TextOf(v);
    *typeOut = ResourceTypeOfExtension(name);
    return name;
  }
  // A resource value holds an index into the world's resource list. When there is no world or no
  // entry, the type stays 0, which the caller has to take as unknown. An entry without a name
  // falls back on the kind bits stored with it.
  if (v.type != kValResource || !CompilerWorld()) return nullptr;
  CacheEntry* entry = CompilerWorld()->EntryAt(v.data);
  if (!entry) return nullptr;
  *typeOut = entry->name ? ResourceTypeOfExtension(entry->name) : (entry->type & kResourceKindMask);
  return entry->name ? entry->name : "";
}

// Answers null when the value fits, else a message. Two messages are formatted into the static
// buffer, so such an answer lasts only until the next call that formats one; CheckBuiltinSetting
// reports it at once.
const char* BuiltinSettingError(uint16_t id, const Value& v, SettingOwner owner) {
  static char message[64];
  switch (RuleOf(id)) {
    case kRuleBadVariable: return "bad variable";
    case kRuleReadOnly: return "may not be set at compile-time";
    case kRuleBool: return IsNumberOneOf(v, {0, 1}) ? nullptr : "expected 1 or 0";
    case kRuleText:
      if (!IsNullZeroOrText(v)) return "bad text";
      // The executor becomes the world file's first line: a line break would add header lines.
      if (id == kPredefExecutor && IsText(v) && strpbrk(TextOf(v), "\r\n")) return "bad text";
      return nullptr;
    case kRuleIcon: {
      // Null, 0 and the empty text all mean that there is no icon, and pass before the file type
      // is looked at.
      if (IsNullZeroOrEmpty(v)) return nullptr;
      if (!IsFile(v)) return "bad file";
      int type = 0;
      // Only the type is wanted here; the name that FileNameOf answers is dropped.
      FileNameOf(v, &type);
      switch (type) {
        case kResourceIcon: case kResourceBmp: case kResourcePng: case kResourceJpg:
        case kResourceDynIcon: case kResourceGif:
          return nullptr;
        default:
          return "not a supported icon file type";
      }
    }
    case kRuleZeroAndUp: return IsNumber(v) && Num(v) >= 0 ? nullptr : "expected range is 0 and up";
    case kRuleBounds: return IsNumber(v) && Num(v) >= 0 ? nullptr : "out of bounds";
    // The map size is a signed 16-bit count on the host side.
    case kRuleMapSize: return IsNumberIn(v, 0, 32767) ? nullptr : "out of bounds";
    case kRuleView: {
      if (IsText(v)) {
        int w, h;
        // The area limit 5041 is 71 * 71, the square that the largest numeric view gives: 2 * 35 +
        // 1 = 71. A long shape may pass, as 255 by 19 = 4845 does, while 72 by 71 = 5112 fails.
        // The sides are limited first, so the product stays small.
        if (!ParseSizeText(TextOf(v), &w, &h) || w >= 256 || h >= 256 || (long)w * h > 5041)
          return "invalid view dimensions";
        // The world record stores a view width from 128 up in a form that reads back as a radius.
        if (owner == kSettingOfWorld && id == kPredefView && w > 127) return "invalid view dimensions";
        return nullptr;
      }
      if (IsNumber(v)) {
        // A number is a radius, with both ends allowed.
        if (IsNumberIn(v, -1, 35)) return nullptr;
        snprintf(message, sizeof message, "expected range is -1 to %d\n", 35);
        return message;
      }
      return "invalid view dimensions";
    }
    case kRuleGender:
      if (owner == kSettingOfClient) return "may not be set at compile-time";
      // This compares string ids, not characters: the predefined gender words have neighbouring
      // ids from neuter to plural. ApplyTypeSetting relies on the same order when it turns the id
      // into flag bits.
      return IsText(v) && v.data >= kPredefNeuter && v.data <= kPredefPlural ? nullptr : "invalid gender";
    case kRuleKey:
      if (owner == kSettingOfClient) return "may not be set at compile-time";
      return IsNullZeroOrText(v) ? nullptr : "bad text";
    case kRuleList: return v.type == kValValueArray ? nullptr : "expected list";
    // A plain list is not enough here: the array has to carry the marker of a newlist expression.
    case kRuleNewList: return ExpressionArrayMarker(v) == kArrayNewList ? nullptr : "expected newlist";
    case kRuleMob:
      if (owner == kSettingOfClient) return "may not be set at compile-time";
      return IsNullZeroOrEmpty(v) || v.type == kValMobType ? nullptr : "bad mob";
    case kRuleTurf: return IsNullZeroOrEmpty(v) || v.type == kValTurfType ? nullptr : "bad turf";
    case kRuleArea: return IsNullZeroOrEmpty(v) || v.type == kValAreaType ? nullptr : "bad area";
    // The script's own contents are checked by the script checker when it is applied.
    case kRuleScript: return IsText(v) || IsFile(v) ? nullptr : "invalid script";
    // A text is accepted besides the three numbers; ApplyClientSetting stores it whole in the
    // extra list.
    case kRulePreload: return IsText(v) || IsNumberOneOf(v, {0, 1, 2}) ? nullptr : "expected 0, 1, or 2";
    case kRuleHub: return IsNumber(v) || IsText(v) ? nullptr : "bad text";
    case kRuleNumber: return IsNumber(v) ? nullptr : "bad number";
    case kRuleParentType:
      switch (v.type) {
        case kValObjType: case kValMobType: case kValTurfType: case kValAreaType: case kValDatumType:
          return nullptr;
        default:
          return "invalid parent type";
      }
    case kRuleCursor:
      // The test takes every type code from mob to area, so it depends on the order of the value
      // codes: a code placed between them would be accepted too.
      if (IsNull(v) || IsText(v) || IsFile(v) || (v.type >= kValMobType && v.type <= kValAreaType))
        return nullptr;
      return IsNumber(v) && Num(v) >= 0 ? nullptr : "bad cursor";
    case kRuleMouseOpacity: return IsNumberOneOf(v, {0, 1, 2}) ? nullptr : "expected 0, 1, or 2";
    case kRuleRange101: return IsNumberIn(v, 0, 101) ? nullptr : "expected range is 0 to 101";
    case kRuleRange3: return IsNumberIn(v, 0, 3) ? nullptr : "expected 0-3";
    case kRuleRange7: return IsNumberIn(v, 0, 7) ? nullptr : "expected 0-7";
    case kRuleIconSize: {
      bool ok = false;
      int w, h;
      // Numbers have no lower limit here: 0 or -5 passes and ApplyWorldSetting turns it into 32.
      if (IsText(v)) ok = ParseSizeText(TextOf(v), &w, &h) && w <= 256 && h <= 256;
      else if (IsNumber(v)) ok = Num(v) <= 256;
      if (ok) return nullptr;
      snprintf(message, sizeof message, "icon width or height cannot exceed %d\n", 256);
      return message;
    }
    case kRuleMapFormat: {
      // The bit 0x8000 may be set on top of a format of 0 to 2, so 2 and 32770 pass while 3 and
      // 32771 fail. The range test comes before the cast to int, and fractions such as 1.5 are
      // refused.
      if (IsNumberIn(v, 0, 65535) && Num(v) == std::floor(Num(v)) && ((int)Num(v) & 0x7FFF) <= 2)
        return nullptr;
      return "expected TOPDOWN_MAP, ISOMETRIC_MAP, SIDE_MAP, or TILED_ICON_MAP";
    }
    case kRuleBoundSize:
      if (!IsNumber(v)) return "bad number";
      // Zero is refused here, unlike in the rules for numbers from 0 up.
      return Num(v) > 0 ? nullptr : "bad size";
    case kRuleBoundsText:
      return IsNull(v) || IsNumber(v) || IsText(v) ? nullptr : "Expected null, num, or text";
    // 0 is accepted although a rate of 0 has no tick length; ApplyWorldSetting gives it the
    // default tick.
    case kRuleFps: return IsNumberIn(v, 0, 100) ? nullptr : "out of bounds";
  }
  return "bad variable";
}

bool CheckBuiltinSetting(ObjTreeNode* node, uint16_t id, const Value& value, SettingOwner owner) {
  if (const char* message = BuiltinSettingError(id, value, owner)) {
    CompileError(node, "%s", message);
    return false;
  }
  // The mask drops the 0x8000 bit, so 2 and 32770 both raise the compatibility level. The value is
  // known to be a number here because the check above has passed.
  if (id == kPredefMapFormat && ((int)Num(value) & 0x7FFF) == 2) RaiseCompatibility(482, true);
  return true;
}

// ---- word lists ----

WordList::~WordList() { free(words); }

// Answers false when the list is full at 0xFFFF words or memory runs out; the words already stored
// stay in place.
bool WordList::Append(uint16_t word) {
  if (count >= 0xFFFF) return false;
  if (count == capacity) {
    // The capacity grows by a quarter plus 2, so that it also grows from 0: 0, 2, 4, 7, 10 and so
    // on, up to 0xFFFF.
    uint32_t grown = capacity + capacity / 4 + 2;
    if (grown > 0xFFFF) grown = 0xFFFF;
    auto* bigger = static_cast<uint16_t*>(realloc(words, grown * sizeof(uint16_t)));
    // The old block is still owned by the list after a failed realloc, so words is replaced only
    // on success.
    if (!bigger) return false;
    words = bigger;
    capacity = grown;
  }
  words[count++] = word;
  return true;
}

// The entry is the id followed by the one to three words the value splits into; the number of
// words depends on the value's type, so a reader has to know the type to find the next entry.
bool WordList::AppendSetting(uint16_t id, const Value& value) {
  uint16_t w[3];
  int n = SplitValueWords(value.type, value.data, &w[0], &w[1], &w[2]);
  // The limit is tested for the whole entry before its first word goes in, so a full list does not
  // end in half a setting: with 65533 words stored and n = 2 the sum is 65536, and the entry is
  // refused.
  if (count + 1 + n > 0xFFFF) return false;
  Append(id);
  for (int i = 0; i < n; i++) Append(w[i]);
  return true;
}

// ---- application ----

namespace {

// Null and 0, which the text rules accept, both end up as "no text" through this.
uint16_t TextIdOrNone(const Value& v) { return v.type == kValText ? (uint16_t)v.data : kNoTableId; }

// Bits outside the mask are dropped, so a value too large for its field cannot spill into the
// neighbouring flags.
void SetBits(uint32_t* flags, uint32_t mask, uint32_t bits) { *flags = (*flags & ~mask) | (bits & mask); }
void SetFlag(uint32_t* flags, uint32_t bit, bool on) { SetBits(flags, bit, on ? bit : 0); }

// The number of a value, or 0 for anything else.
float NumberOf(const Value& v) { return ValueNumber(v); }

}  // namespace

// Answers false only for a variable that object types do not have. For a type that is not a mob,
// mob is null: the mob settings are then ignored but still answered with true. A setting applied
// later overwrites the field of an earlier one, while entries in the extra list are appended.
bool ApplyTypeSetting(ObjectTypeRecord* obj, MobTypeRecord* mob, uint16_t id, const Value& v,
                      WordList* extra, TypeSettingResults* results) {
  const bool truth = ValueIsTrue(v);
  const float n = NumberOf(v);
  switch (id) {
    case kPredefPublic: results->isPublic = truth; return true;
    case kPredefName: obj->name = TextIdOrNone(v); return true;
    case kPredefDesc: obj->desc = TextIdOrNone(v); return true;
    case kPredefSuffix: obj->suffix = TextIdOrNone(v); return true;
    case kPredefText:
      obj->text = TextIdOrNone(v);
      // The flag tells the caller that a text was given, which the id alone cannot show when the
      // setting was null.
      results->textSet = true;
      return true;
    // Only a resource index fits the field; anything else, null and 0 included, leaves the type
    // without an icon.
    case kPredefIcon: obj->icon = v.type == kValResource ? (uint16_t)v.data : kNoTableId; return true;
    // The empty text is stored as "no state", so both spellings of it give the same record.
    case kPredefIconState: obj->icon_state = IsEmptyText(v) ? kNoTableId : TextIdOrNone(v); return true;
    // kPredefInvisibility writes the same flag, so when a type sets both, the one applied last
    // decides it.
    case kPredefVisibility: SetFlag(&obj->flags, kObjFlagVisible, truth); return true;
    case kPredefLuminosity:
      // Three bits hold at most 7; the whole value stays in the extra list.
      SetBits(&obj->flags, kObjFlagLuminosity, (uint32_t)std::min<uint8_t>(ClampToByte(n), 7) << 3);
      extra->AppendSetting(id, v);
      return true;
    case kPredefOpacity: SetFlag(&obj->flags, kObjFlagOpacity, truth); return true;
    case kPredefDensity: SetFlag(&obj->flags, kObjFlagDensity, truth); return true;
    case kPredefDir: {
      uint8_t d = ClampToByte(n);
      // The valid values are the four single directions and the four diagonals. Values that join
      // opposite directions, such as 3 or 12, and 0 fall back to 2. The comparison with n also
      // refuses a number that the conversion to a byte changed, such as 4.5 or 300.
      bool valid = (d == 1 || d == 2 || d == 4 || d == 5 || d == 6 || d == 8 || d == 9 || d == 10) &&
                   n == (float)d;
      obj->dir = valid ? d : 2;
      return true;
    }
    case kPredefGender:
      // The distance from neuter is the gender code, stored from bit 6 up: the word after neuter
      // gives 1 << 6 = 64. Any other value leaves the gender as it was.
      if (v.type == kValText && v.data >= kPredefNeuter && v.data <= kPredefPlural)
        SetBits(&obj->flags, kObjFlagGender, (v.data - kPredefNeuter) << 6);
      return true;
    case kPredefSight:
      // Only the low 16 bits are replaced, because see_infrared keeps its flag in bit 0x10000 of
      // the same word; the two settings can therefore come in either order.
      if (mob) mob->flags = (mob->flags & ~0xFFFFu) | ClampToUShort(n);
      return true;
    case kPredefKey:
      if (mob) mob->key = TextIdOrNone(v);
      return true;
    case kPredefContents: case kPredefOverlays: case kPredefUnderlays:
      // Lists become initialisation code of the type (built with its own settings only).
      return true;
    case kPredefLayer: obj->layer = n; return true;
    // The parent is taken from the tree's parent links, so there is nothing to store, but the
    // variable still counts as known.
    case kPredefParentType: return true;
    case kPredefMouseOverPointer: case kPredefMouseDragPointer: case kPredefMouseDropPointer:
    case kPredefScreenLoc: case kPredefPixelX: case kPredefPixelY: case kPredefPixelStepSize:
    case kPredefPixelZ: case kPredefBounds: case kPredefStepX: case kPredefStepY:
    case kPredefStepSize: case kPredefBoundX: case kPredefBoundY: case kPredefBoundWidth:
    case kPredefBoundHeight: case kPredefGlideSize: case kPredefInfraLuminosity:
      // These have no field in the type record, so the extra list is their only store.
      extra->AppendSetting(id, v);
      return true;
    case kPredefMouseDropZone: SetFlag(&obj->flags, kObjFlagMouseDropZone, truth); return true;
    case kPredefQzInterface: obj->interface = ClampToUShort(n); return true;
    case kPredefAnimateMovement:
      // The two bits hold the number less 1, so 1 is stored as 0, 2 as 1 and 3 as 2. For 0 the
      // subtraction gives -1, stored as 3, and the separate flag marks that there is no animation.
      SetFlag(&obj->flags, kObjFlagNoAnimation, n == 0);
      SetBits(&obj->flags, kObjFlagAnimation, (uint32_t)((ClampToInt(n) - 1) & 3) << 14);
      return true;
    case kPredefSeeInDark:
      if (mob) mob->see_in_dark = ClampToByte(n);
      return true;
    case kPredefInvisibility:
      // The record has one bit for visible or not, so the level itself is kept in the extra list:
      // 0 sets the bit, while 1 and 101 both clear it.
      extra->AppendSetting(id, v);
      SetFlag(&obj->flags, kObjFlagVisible, n == 0);
      return true;
    case kPredefSeeInvisible:
      if (mob) mob->see_invisible = ClampToByte(n);
      return true;
    case kPredefSeeInfrared:
      if (mob) SetFlag(&mob->flags, 0x10000, truth);
      return true;
    case kPredefMouseOpacity:
      // The number less 1 in two bits: 1 is stored as 0, 2 as 1 and 0 as 3. A record whose bits
      // are all clear therefore means 1.
      SetBits(&obj->flags, kObjFlagMouseOpacity, (uint32_t)((ClampToInt(n) - 1) & 3) << 12);
      return true;
    case kPredefOverride:
      extra->AppendSetting(id, v);
      SetFlag(&obj->flags, kObjFlagOverride, truth);
      return true;
    default:
      return false;
  }
}

// Unlike ApplyTypeSetting this gives no sign of an unknown variable: it is passed over in silence.
void ApplyClientSetting(WorldRecord* world, uint16_t id, const Value& v, WordList* extra) {
  const bool truth = ValueIsTrue(v);
  const float n = NumberOf(v);
  switch (id) {
    case kPredefDir: world->clientDir = ClampToByte(n); break;
    case kPredefLazyEye:
      if (v.type == kValText) extra->AppendSetting(id, v);
      else world->lazy_eye = ClampToByte(n);
      break;
    // The flags named "No" are stored inverted, so a cleared bit means that the feature is on;
    // hence !truth here and in the similar cases below.
    case kPredefShowBanner: SetFlag(&WorldFlags, kWorldNoBanner, !truth); break;
    case kPredefScript:
      // A script is either a text or a file. Each branch clears the other field, so the setting
      // applied last is the only one left.
      if (v.type == kValText) {
        world->scriptText = (uint16_t)v.data;
        world->scriptFile = kNoTableId;
      } else {
        world->scriptFile = v.type == kValResource ? (uint16_t)v.data : kNoTableId;
        world->scriptText = kNoTableId;
      }
      break;
    case kPredefView: case kPredefMousePointerIcon: case kPredefScreen:
    case kPredefDefaultVerbCategory: case kPredefPixelX: case kPredefPixelY:
    case kPredefPixelStepSize: case kPredefEdgeLimit: case kPredefPixelZ: case kPredefGlideSize:
      extra->AppendSetting(id, v);
      break;
    case kPredefMacroMode: SetFlag(&WorldFlags, kWorldMacroMode, truth); break;
    case kPredefShowVerbPanel: SetFlag(&WorldFlags, kWorldNoVerbPanel, !truth); break;
    case kPredefPreloadRsc: {
      // 0 sets "no preload", 1 clears both flags and 2 also sets "preload all". A text goes to the
      // extra list and switches both kinds of preloading off, whatever its content.
      bool on = truth;
      if (v.type == kValText) {
        extra->AppendSetting(id, v);
        on = false;
      }
      SetFlag(&WorldFlags, kWorldNoPreload, !on);
      SetFlag(&WorldFlags, kWorldPreloadAll, on && n > 1);
      break;
    }
    case kPredefCommandText: world->command_text = TextIdOrNone(v); break;
    case kPredefCommandPrompt: world->command_prompt = TextIdOrNone(v); break;
    case kPredefAuthenticate: SetFlag(&WorldFlags, kWorldNoAuthenticate, !truth); break;
    case kPredefShowMap: SetFlag(&WorldFlags, kWorldNoMap, !truth); break;
    case kPredefPerspective: {
      // For a number the lowest bit decides, so 1 and 3 set the flag and 0 and 2 clear it; the
      // extra list keeps the number itself to tell them apart.
      bool odd = v.type == kValNumber ? (ClampToInt(n) & 1) : truth;
      SetFlag(&WorldFlags, kWorldPerspective, odd);
      if (v.type == kValNumber) extra->AppendSetting(id, v);
      break;
    }
    case kPredefShowPopupMenus: SetFlag(&WorldFlags, kWorldNoPopupMenus, !truth); break;
    case kPredefControlFreak: world->control_freak = ClampToByte(n); break;
    default: break;
  }
}

// Undoes the reference that the assignment's text took, so that a secret stays out of the
// string table unless the same text is used elsewhere.
static void DropTextReference(const Value& v) {
  // The count is lowered but the record is not freed here, so the text can still be read after
  // this call. The test against 0 keeps the count from wrapping.
  if (v.type != kValText) return;
  if (StringRecord* r = GetCompiledString((uint16_t)v.data))
    if (r->count > 0) r->count--;
}

// The tick length in milliseconds, saturated to 0..65535; 0 when the setting gives none.
static uint32_t TickOf(float milliseconds) { return ClampToUShort(milliseconds); }

void ApplyWorldSetting(WorldRecord* world, uint16_t id, const Value& v) {
  const bool truth = ValueIsTrue(v);
  const float n = NumberOf(v);
  switch (id) {
    case kPredefName: world->name = TextIdOrNone(v); break;
    case kPredefVisibility: SetFlag(&WorldFlags, kWorldInvisible, !truth); break;
    // The size is only noted in the compile state; ApplyDefaultMapSize uses it later, and only for
    // a world whose map is empty.
    case kPredefMaxx: CompileWorld.maxx = ClampToUShort(n); break;
    case kPredefMaxy: CompileWorld.maxy = ClampToUShort(n); break;
    case kPredefMaxz: CompileWorld.maxz = ClampToUShort(n); break;
    case kPredefKey: world->keyName = TextIdOrNone(v); break;
    case kPredefDomain: world->domain = TextIdOrNone(v); break;
    case kPredefPassword:
      // The password stays out of the world file: only its check at compile time remains.
      world->password = TextIdOrNone(v);
      DropTextReference(v);
      break;
    case kPredefStatus: world->status = TextIdOrNone(v); break;
    case kPredefChannel: world->channel = TextIdOrNone(v); break;
    // The setting counts tenths of a second: 0.5 gives 50 milliseconds, and 0 gives the default of
    // 100.
    case kPredefTickLag: world->tick = n == 0 ? 100 : TickOf(n * 100); break;
    // This writes the same field as tick_lag, so the one applied last wins. 40 frames per second
    // give 1000 / 40 = 25 milliseconds; 0 is taken out first to avoid the division and gives 100.
    case kPredefFps: world->tick = n == 0 ? 100 : TickOf(1000 / n); break;
    // The compile state holds path ids for the default types, while the value holds a type id, so
    // the type's node has to be found in the tree. A null value gives 0.
    case kPredefMob: CompileWorld.defaultMob = PathIdOfTypeValue(v); break;
    case kPredefTurf: CompileWorld.defaultTurf = PathIdOfTypeValue(v); break;
    case kPredefArea: CompileWorld.defaultArea = PathIdOfTypeValue(v); break;
    case kPredefLoopChecks: SetFlag(&WorldFlags, kWorldNoLoopChecks, !truth); break;
    case kPredefSleepOffline: SetFlag(&WorldFlags, kWorldSleepOffline, truth); break;
    case kPredefView: {
      // Cleared for every view setting, so that a view that was set can be told from one never
      // set.
      WorldFlags &= ~kWorldViewUnset;
      int w, h;
      // A text sets both sides and derives the radius from the longer one: 17 by 13 gives 17 / 2 =
      // 8. A number works the other way: radius 7 gives sides of 2 * 7 + 1 = 15.
      if (v.type == kValText && ParseSizeText(TextOf(v), &w, &h)) {
        world->viewWidth = (uint16_t)w;
        world->viewHeight = (uint16_t)h;
        world->viewRadius = (int16_t)(std::max(w, h) / 2);
      } else if (v.type == kValNumber) {
        int16_t r = ClampToShort(n);
        world->viewRadius = r;
        world->viewWidth = world->viewHeight = (uint16_t)(2 * r + 1);
      }
      break;
    }
    case kPredefExecutor: CompileWorld.executor = TextIdOrNone(v); break;
    case kPredefHub:
      // The number and the text have separate fields, and setting one leaves the other as it was.
      if (v.type == kValNumber) world->hubNumber = ClampToUInt(n);
      else world->hub = TextIdOrNone(v);
      break;
    case kPredefVersion: world->version = ClampToUInt(n); break;
    case kPredefCacheLifespan: world->cache_lifespan = (uint16_t)ClampToShort(n); break;
    case kPredefHubPassword: {
      // The digest is the world's proof to the hub: whoever holds the compiled world holds it.
      const char* text = TextOf(v);
      DropTextReference(v);
      // Only the digest goes into the string table on the world's behalf, and it is interned at
      // once because HubPasswordDigest answers a static buffer. A null or 0 setting leaves the
      // stored digest alone.
      if (v.type == kValText) world->hubPassword = InternPlainText(HubPasswordDigest(text ? text : ""));
      break;
    }
    case kPredefIconSize: {
      // 32 is the default for a text that cannot be parsed. A side below 1 is replaced on its own,
      // so the other side keeps its size, while a single number sets both sides.
      int w = 32, h = 32;
      if (v.type == kValText) {
        if (ParseSizeText(TextOf(v), &w, &h)) {
          if (w < 1) w = 32;
          if (h < 1) h = 32;
        }
      } else if (v.type == kValNumber) {
        int s = ClampToInt(n);
        w = h = s < 1 ? 32 : s;
      }
      world->iconWidth = (int16_t)w;
      world->iconHeight = (int16_t)h;
      break;
    }
    case kPredefMapFormat:
      world->mapFormat = (int16_t)ClampToUShort(n);
      // The flag records that a format was given, which the number cannot show when it is 0.
      CompileWorld.mapFormatSet = true;
      break;
    default: break;
  }
}

// The answer points to a static buffer that the next call overwrites, so a caller has to copy or
// intern it first. password must not be null.
const char* HubPasswordDigest(const char* password) {
  // The size is exact: the leading X, 32 hexadecimal digits and the terminating zero.
  static char digest[34];
  // Copied into a string before Md5Hex runs again, so the second call cannot disturb the first
  // result.
  std::string inner = Md5Hex(password);
  std::string whole = std::string(kHubPasswordSalt) + password + inner;
  snprintf(digest, sizeof digest, "X%s", Md5Hex(whole.c_str()));
  return digest;
}

// The first type node (a node without a value) depth first, children in order, that is defined
// with that kind and id; the walk
// keeps its own stack, so a deep tree costs no call depth.
static ObjTreeNode* FindNodeOfKind(ObjTreeNode* root, uint8_t kind, uint16_t id) {
  std::vector<ObjTreeNode*> stack{root};
  while (!stack.empty()) {
    ObjTreeNode* node = stack.back();
    stack.pop_back();
    // The root itself is never an answer, and the defined test comes before the kind and id, which
    // mean something only on a defined node.
    if (node != root && node->value_kind == kValueNone && IsDefined(node) && NodeKind(node) == kind &&
        NodeId(node) == id)
      return node;
    // Children are pushed last to first so that the first is popped first: with children A and B,
    // A and everything below it are visited before B.
    for (uint32_t i = node->ChildCount(); i-- > 0;) stack.push_back(node->Child(i));
  }
  return nullptr;
}

// Answers 0 for a value that is not a type and for a type that no node defines. Each call may walk
// the whole tree, which is acceptable for the few default types of a world.
uint16_t PathIdOfTypeValue(const Value& v) {
  uint8_t kind;
  switch (v.type) {
    case kValMobType: kind = kNodeMobType; break;
    case kValTurfType: kind = kNodeTurfType; break;
    case kValAreaType: kind = kNodeAreaType; break;
    case kValObjType: kind = kNodeObjType; break;
    case kValDatumType: kind = kNodeDatumType; break;
    default: return 0;
  }
  ObjTreeNode* node = FindNodeOfKind(&ObjTreeRoot, kind, (uint16_t)v.data);
  return node ? ObjTreeNode::PathId(node) : 0;
}
