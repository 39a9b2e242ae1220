// The params text of a list: its items as form-encoded "name=value" pairs joined by '&'. A key
// without an associated value stands alone; a thing is written as its reference text; a list
// value gives one pair per element, the key written again before each.
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/utils/streditor.h"

namespace {

// Things whose value is written as their reference text.
bool IsReferenced(uint8_t code) {
  switch (code) {
    case kValTurf: case kValObj: case kValMob: case kValArea: case kValClient: case kValResource:
    case kValImage: case kValWorld: case kValDatum: case kValSavefile:
      return true;
    default:
      return false;
  }
}

// Lists that associate a var name with its value.
bool IsVarsList(uint8_t code) {
  return (code >= kValMobVars && code <= kValDatumVars) || code == kValImageVars || code == kValSavefileVars ||
         code == kValTextVars;
}

// The associated value of the item, counted for the caller (null when it has none).
Value AssociatedValue(const Value& list, const Value& item) {
  if (list.type == kValList) {
    ValueTreeNode* node = ValueTreeFind(GetListValues(kValList, list.data), item);
    if (!node) return kNullValue;
    IncRefCount(node->value);
    return node->value;
  }
  if (IsVarsList(list.type) && item.type == kValText) return ListReadIndexed(list, item);
  return kNullValue;
}

// The display text may run world code (a name behind a proc), so the values are held meanwhile.
void AppendDisplayText(StringEditor* out, const Value& v) {
  IncRefCount(v);
  out->AppendFormEncoded(ValueToText(v));
  DecRefCount(v);
}

void AppendReferenceText(StringEditor* out, const Value& v) {
  static const char kReference[] = {(char)0xFF, 42, 0};
  out->AppendFormEncoded(FormatValuesText(kReference, &v, 1));
}

}  // namespace

uint32_t ListToParams(const Value& list) {
  if (!IsListLikeCode(list.type)) return 0;
  StringEditor out;
  IncRefCount(list);
  // The length is read again on every step: world code run for a display text may change it.
  for (uint32_t i = 1; i <= ListValueLength(list); ++i) {
    Value item = ListGetItem(list, i);
    IncRefCount(item);
    if (i > 1) out.Append("&");
    StringEditor key;
    AppendDisplayText(&key, item);
    const char* keyText = key.Terminate();
    if (!keyText) keyText = "";
    out.Append(keyText);
    Value value = AssociatedValue(list, item);
    if (IsNullValue(value)) {
      // the key stands alone
    } else if (IsReferenced(value.type)) {
      out.Append("=");
      AppendReferenceText(&out, value);
    } else if (IsListLikeCode(value.type)) {
      for (uint32_t j = 1; j <= ListValueLength(value); ++j) {
        if (j > 1) {
          out.Append("&");
          out.Append(keyText);
        }
        out.Append("=");
        Value element = ListGetItem(value, j);
        if (!IsNullValue(element)) AppendDisplayText(&out, element);
      }
    } else {
      out.Append("=");
      AppendDisplayText(&out, value);
    }
    DecRefCount(value);
    DecRefCount(item);
  }
  DecRefCount(list);
  const char* text = out.Terminate();
  return text ? AddString(text) : 0;
}
