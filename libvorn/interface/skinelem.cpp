#include "libvorn/interface/skinelem.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/streditor.h"


namespace {

template <class T>
T& Member(const SkinParamRow& row, IElem* element) {
  return *static_cast<T*>(row.field(element));
}

bool NameIs(const SkinParam& record, const char* name) {
  return record.name.text && strcmp(record.name.text, name) == 0;
}

void SetDefault(const SkinParamRow& row, IElem* e) {
  const char* def = row.def ? row.def : "";
  switch (row.kind) {
    case kRowText: Member<SkinParamValue>(row, e).SetText(def); break;
    case kRowBool: Member<uint8_t>(row, e) = SkinParseBool(def); break;
    case kRowNumber: Member<SkinNumber>(row, e).Parse(def); break;
    case kRowPos: Member<SkinPos>(row, e).Parse(def); break;
    case kRowSize: Member<SkinSize>(row, e).Parse(def); break;
    case kRowColor: Member<SkinColor>(row, e).Parse(def); break;
    case kRowEnum: {
      SkinEnum& value = Member<SkinEnum>(row, e);
      value.Init(row.table);
      value.Parse(def);
      break;
    }
    default: break;
  }
}

void SetRow(const SkinParamRow& row, IElem* e, const SkinParamValue& value) {
  const char* text = value.Text();
  switch (row.kind) {
    case kRowText: Member<SkinParamValue>(row, e).Assign(value); break;
    case kRowBool: Member<uint8_t>(row, e) = SkinParseBool(text); break;
    case kRowNumber: Member<SkinNumber>(row, e).Parse(text); break;
    case kRowPos: Member<SkinPos>(row, e).ParseValue(value); break;
    case kRowSize: Member<SkinSize>(row, e).ParseValue(value); break;
    case kRowColor: Member<SkinColor>(row, e).Parse(text); break;
    case kRowEnum:
    case kRowModeFlag: Member<SkinEnum>(row, e).Parse(text); break;
    default: break;
  }
}

// The mode flag is true when the image mode is the value of the table's "stretch" row.
bool ModeFlag(const SkinEnum& mode) {
  for (int32_t i = 0; i < mode.rows; ++i)
    if (StrCaseCmpNull(mode.table[i].name, "stretch") == 0) return mode.value == mode.table[i].value;
  return false;
}

void GetRow(const SkinParamRow& row, IElem* e, SkinParamValue& out) {
  switch (row.kind) {
    case kRowText: out.Assign(Member<SkinParamValue>(row, e)); break;
    case kRowBool: out.SetBool(Member<uint8_t>(row, e) != 0); break;
    case kRowNumber: out.SetNumber(Member<SkinNumber>(row, e)); break;
    case kRowPos: out.SetPos(Member<SkinPos>(row, e)); break;
    case kRowSize: out.SetSize(Member<SkinSize>(row, e)); break;
    case kRowColor: out.SetColor(Member<SkinColor>(row, e)); break;
    case kRowEnum: out.SetText(Member<SkinEnum>(row, e).ToText()); break;
    case kRowTypeName: out.SetText(SkinElemTypeName(Member<uint32_t>(row, e))); break;
    case kRowFixedName: out.SetText(row.def); break;
    case kRowModeFlag: out.SetBool(ModeFlag(Member<SkinEnum>(row, e))); break;
  }
}

// The printed form of the text and list forms; texts quoted. Valid until the next print.
const char* PrintRow(const SkinParamRow& row, IElem* e) {
  switch (row.kind) {
    case kRowText: return Member<SkinParamValue>(row, e).ToText();
    case kRowBool: return SkinBoolName(Member<uint8_t>(row, e) != 0);
    case kRowNumber: return Member<SkinNumber>(row, e).ToText();
    case kRowPos: return Member<SkinPos>(row, e).ToText();
    case kRowSize: return Member<SkinSize>(row, e).ToText();
    case kRowColor: return Member<SkinColor>(row, e).ToText();
    case kRowEnum: return Member<SkinEnum>(row, e).ToText();
    case kRowTypeName: return SkinElemTypeName(Member<uint32_t>(row, e));
    case kRowFixedName: return row.def ? row.def : "";
    case kRowModeFlag: return SkinBoolName(ModeFlag(Member<SkinEnum>(row, e)));
  }
  return "";
}

bool Differs(const SkinParamRow& row, IElem* a, IElem* b) {
  switch (row.kind) {
    case kRowText:
      return StrCmpNull(Member<SkinParamValue>(row, a).text, Member<SkinParamValue>(row, b).text) != 0;
    case kRowBool: return (Member<uint8_t>(row, a) != 0) != (Member<uint8_t>(row, b) != 0);
    case kRowNumber: {
      double x = Member<SkinNumber>(row, a).AsFloat(), y = Member<SkinNumber>(row, b).AsFloat();
      return std::fabs(x - y) >= 1e-6;
    }
    case kRowPos: {
      const SkinPos &x = Member<SkinPos>(row, a), &y = Member<SkinPos>(row, b);
      return x.x != y.x || x.y != y.y;
    }
    case kRowSize: {
      const SkinSize &x = Member<SkinSize>(row, a), &y = Member<SkinSize>(row, b);
      return x.width != y.width || x.height != y.height;
    }
    case kRowColor: return !(Member<SkinColor>(row, a) == Member<SkinColor>(row, b));
    case kRowEnum: {
      const SkinEnum &x = Member<SkinEnum>(row, a), &y = Member<SkinEnum>(row, b);
      return x.table != y.table || x.value != y.value;
    }
    default: return false;
  }
}

void WriteXmlForm(const SkinParamRow& row, IElem* e, StringEditor& out) {
  switch (row.kind) {
    case kRowText: {
      const SkinParamValue& v = Member<SkinParamValue>(row, e);
      const char* tag = v.kind == kSkinText ? "value-string" : v.kind == kSkinFile ? "value-file" : nullptr;
      if (!tag) {
        SkinXmlEscaped(out, v.text);
      } else if (v.Empty()) {
        out.Format("<%s/>", tag);
      } else {
        out.Format("<%s>", tag);
        SkinXmlEscaped(out, v.text);
        out.Format("</%s>", tag);
      }
      break;
    }
    case kRowBool: SkinBoolAppend(out, Member<uint8_t>(row, e) != 0); break;
    case kRowNumber: Member<SkinNumber>(row, e).Append(out); break;
    case kRowPos: {
      const SkinPos& p = Member<SkinPos>(row, e);
      if (p.IsNone())
        out.Append("<value-pos/>");
      else
        out.Format("<value-pos x=\"%hd\" y=\"%hd\"/>", static_cast<int16_t>(p.x), static_cast<int16_t>(p.y));
      break;
    }
    case kRowSize: {
      const SkinSize& s = Member<SkinSize>(row, e);
      out.Format("<value-size x=\"%hu\" y=\"%hu\"/>", static_cast<uint16_t>(s.width),
                 static_cast<uint16_t>(s.height));
      break;
    }
    case kRowColor: {
      const SkinColor& c = Member<SkinColor>(row, e);
      if (c.none) {
        out.Append("<value-color/>");
      } else {
        out.Append("<value-color>");
        out.Append(c.ToText());
        out.Append("</value-color>");
      }
      break;
    }
    case kRowEnum: {
      const SkinEnum& en = Member<SkinEnum>(row, e);
      if (const char* name = en.RowName(en.value)) {
        out.Append("<value-enum>");
        SkinXmlEscaped(out, name);
        out.Append("</value-enum>");
      } else {
        out.Format("%d", en.value);
      }
      break;
    }
    default: break;
  }
}

void CopyRow(const SkinParamRow& row, IElem* from, IElem* to) {
  bool reset = row.slots & kSlotCloneReset;
  switch (row.kind) {
    case kRowText:
      if (reset)
        Member<SkinParamValue>(row, to).SetText(nullptr);
      else
        Member<SkinParamValue>(row, to).Assign(Member<SkinParamValue>(row, from));
      break;
    case kRowBool: Member<uint8_t>(row, to) = reset ? 0 : Member<uint8_t>(row, from); break;
    case kRowNumber: Member<SkinNumber>(row, to) = reset ? SkinNumber() : Member<SkinNumber>(row, from); break;
    case kRowPos: Member<SkinPos>(row, to) = reset ? SkinPos() : Member<SkinPos>(row, from); break;
    case kRowSize: Member<SkinSize>(row, to) = reset ? SkinSize() : Member<SkinSize>(row, from); break;
    case kRowColor: Member<SkinColor>(row, to) = reset ? SkinColor() : Member<SkinColor>(row, from); break;
    case kRowEnum: Member<SkinEnum>(row, to) = Member<SkinEnum>(row, from); break;
    default: break;
  }
}

// indent <tag>, the element's values one tab deeper, indent </tag>.
void WriteXmlWrapped(IElem* e, StringEditor& out, const char* indent, const char* tag) {
  out.Append(indent);
  out.Format("<%s>\n", tag);
  e->WriteXmlValues(out, (std::string(indent) + "\t").c_str());
  out.Append(indent);
  out.Format("</%s>\n", tag);
}

// The first row with the slot that the record names, else null.
const SkinParamRow* RowNamed(const SkinParamTable& table, const SkinParam& record, uint16_t slot) {
  for (int i = 0; i < table.count; ++i) {
    const SkinParamRow& row = table.rows[i];
    if ((row.slots & slot) && NameIs(record, row.name)) return &row;
  }
  return nullptr;
}

}  // namespace

// ---- The engine ----

void SkinApplyDefaults(IElem* element, const SkinParamTable& table) {
  for (int i = 0; i < table.count; ++i)
    if (table.rows[i].slots & kSlotDefault) SetDefault(table.rows[i], element);
}

void SkinSetRows(IElem* element, const SkinParamTable& table, SkinParam* records, int count,
                 bool clear) {
  for (int r = 0; r < count; ++r) {
    SkinParam& record = records[r];
    if (clear) record.handled = 0;
    if (record.name.Empty()) continue;
    if (const SkinParamRow* row = RowNamed(table, record, kSlotSet)) {
      SetRow(*row, element, record.value);
      record.handled = 1;
    }
  }
}

void SkinGetRows(IElem* element, const SkinParamTable& table, SkinParam* records, int count,
                 bool clear) {
  for (int r = 0; r < count; ++r) {
    SkinParam& record = records[r];
    if (clear) record.handled = 0;
    if (record.name.Empty()) continue;
    if (const SkinParamRow* row = RowNamed(table, record, kSlotGet)) {
      GetRow(*row, element, record.value);
      record.handled = 1;
    }
  }
}

void SkinListRows(IElem* element, const SkinParamTable& table, IParamWrapper& out,
                  bool includeState) {
  for (int i = 0; i < table.count; ++i) {
    const SkinParamRow& row = table.rows[i];
    if ((row.slots & kSlotList) || (includeState && (row.slots & kSlotListState)))
      out.Add(row.name, PrintRow(row, element));
  }
}

void SkinWriteTextRows(IElem* element, const SkinParamTable& table, FILE* file) {
  for (int i = 0; i < table.count; ++i) {
    const SkinParamRow& row = table.rows[i];
    if (row.slots & kSlotText) fprintf(file, "\t\t%s = %s\n", row.name, PrintRow(row, element));
  }
}

void SkinWriteXmlRows(IElem* element, IElem* defaults, const SkinParamTable& table,
                      StringEditor& out, const char* indent) {
  for (int i = 0; i < table.count; ++i) {
    const SkinParamRow& row = table.rows[i];
    if (!(row.slots & kSlotXml) || !Differs(row, element, defaults)) continue;
    SkinXmlOpen(out, indent, row.name);
    WriteXmlForm(row, element, out);
    SkinXmlClose(out, row.name);
  }
}

void SkinCopyRows(IElem* from, IElem* to, const SkinParamTable& table) {
  for (int i = 0; i < table.count; ++i)
    if (table.rows[i].slots & kSlotClone) CopyRow(table.rows[i], from, to);
}

void SkinXmlOpen(StringEditor& out, const char* indent, const char* name) {
  out.Append(indent);
  out.PutByte('<');
  SkinXmlEscaped(out, name);
  out.PutByte('>');
}

void SkinXmlClose(StringEditor& out, const char* name) {
  out.Append("</");
  SkinXmlEscaped(out, name);
  out.Append(">\n");
}

namespace {

// The length of the UTF-8 character at p that an XML 1.0 document may hold (2 to 4 bytes), or 0
// when the bytes there are no such character (the text's NUL ends every sequence).
int XmlUtf8Length(const unsigned char* p) {
  const unsigned c = p[0];
  int n;
  uint32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3F);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
    return 0;
  return n;
}

}  // namespace

// The document declares UTF-8 and XML 1.0, and skin texts are bytes of any kind: a byte that
// begins no UTF-8 character stands for its Latin-1 character, written in UTF-8; a control byte,
// which XML 1.0 allows in no form, becomes a reference to its picture (U+2400 + the byte); a
// carriage return a reference, so that it is not read as a line end.
void SkinXmlEscaped(StringEditor& out, const char* text) {
  if (!text) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      if (int n = XmlUtf8Length(p)) {
        out.AppendBytes(reinterpret_cast<const char*>(p), n);
        p += n;
      } else {
        out.PutByte(static_cast<char>(0xC0 | c >> 6));
        out.PutByte(static_cast<char>(0x80 | (c & 0x3F)));
        ++p;
      }
      continue;
    }
    if (c == '\r') {
      out.Append("&#13;");
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      out.Format("&#%d;", 0x2400 + c);
    } else {
      const char one[2] = {static_cast<char>(c), 0};
      out.AppendXmlEscaped(one);
    }
    ++p;
  }
}

// ---- IElem ----

namespace {
const SkinParamRow kElemRows[] = {
    {"id", kRowText, kSlotXml | kSlotClone, SKIN_FIELD(IElem, id), nullptr, nullptr},
};
}  // namespace

const SkinParamTable IElem::kParams = {kElemRows, static_cast<int>(std::size(kElemRows))};

IElem::IElem(const char* elemId) { id.SetText(elemId); }

IElem::~IElem() = default;

IElem* IElem::Clone() { return nullptr; }

void IElem::SetParams(SkinParam*, int) {}

void IElem::GetParams(SkinParam*, int) {}

void IElem::ListParams(SkinParam** out, int* count, int* capacity, bool) {
  *out = new SkinParam[4];
  for (int i = 0; i < 4; ++i) (*out)[i].assign = (*out)[i].term = 0;
  *count = 0;
  *capacity = 4;
}

void IElem::WriteText(FILE* file) { fprintf(file, "\telem %s\n", id.Empty() ? "" : id.ToText()); }

void IElem::WriteXmlItem(StringEditor& out, const char* indent) {
  WriteXmlWrapped(this, out, indent, "qorva-element");
}

void IElem::WriteXmlValues(StringEditor& out, const char* indent) {
  IElem defaults;
  SkinWriteXmlRows(this, &defaults, kParams, out, indent);
}

void IElem::CopyLevels(IElem* from, IElem* to) { SkinCopyRows(from, to, kParams); }

// ---- IWindowElem ----

const SkinEnumRow IWindowElem::borderTable[] = {
    {"none", 0}, {"line", 1}, {"sunken", 2}, {"false", 0}, {"true", 2}, {nullptr, 0}};

namespace {
#define W(member) SKIN_FIELD(IWindowElem, member)
const SkinParamRow kWindowRows[] = {
    {"type", kRowTypeName, kSlotGet | kSlotList | kSlotText, W(type), nullptr, nullptr},
    {"pos", kRowPos, kSlotAll, W(pos), nullptr, "0,0"},
    {"size", kRowSize, kSlotAll, W(size), nullptr, "0x0"},
    {"anchor1", kRowPos, kSlotAll, W(anchor1), nullptr, "none"},
    {"anchor2", kRowPos, kSlotAll, W(anchor2), nullptr, "none"},
    {"font-family", kRowText, kSlotAll, W(fontFamily), nullptr, nullptr},
    {"font-size", kRowNumber, kSlotAll, W(fontSize), nullptr, "0"},
    {"font-style", kRowText, kSlotAll, W(fontStyle), nullptr, nullptr},
    {"text-color", kRowColor, kSlotAll, W(textColor), nullptr, "#000000"},
    {"background-color", kRowColor, kSlotAll, W(backgroundColor), nullptr, "none"},
    {"is-visible", kRowBool, kSlotAll, W(isVisible), nullptr, "true"},
    {"is-disabled", kRowBool, kSlotAll, W(isDisabled), nullptr, "false"},
    {"is-transparent", kRowBool, kSlotAll, W(isTransparent), nullptr, "false"},
    {"is-default", kRowBool, kSlotAll, W(isDefault), nullptr, "false"},
    {"border", kRowEnum, kSlotAll, W(border), IWindowElem::borderTable, "none"},
    {"drop-zone", kRowBool, kSlotAll, W(dropZone), nullptr, "false"},
    {"right-click", kRowBool, kSlotAll, W(rightClick), nullptr, "false"},
    {"saved-params", kRowText, kSlotAll, W(savedParams), nullptr, nullptr},
    {"on-size", kRowText, kSlotAll, W(onSize), nullptr, nullptr},
    {"focus", kRowBool, kSlotSet | kSlotGet | kSlotClone | kSlotDefault, W(focus), nullptr, "false"},
    {"flash", kRowNumber, kSlotState, W(flash), nullptr, "0"},
    {"id", kRowText, kSlotGet, W(id), nullptr, nullptr},
};
#undef W
}  // namespace

const SkinParamTable IWindowElem::kParams = {kWindowRows, static_cast<int>(std::size(kWindowRows))};

IWindowElem::IWindowElem(const char* elemId) : IElem(elemId) { SkinApplyDefaults(this, kParams); }

void IWindowElem::SetParams(SkinParam* records, int count) {
  IElem::SetParams(records, count);
  SkinSetRows(this, kParams, records, count, true);
}

void IWindowElem::GetParams(SkinParam* records, int count) {
  IElem::GetParams(records, count);
  SkinGetRows(this, kParams, records, count, true);
}

void IWindowElem::ListParams(SkinParam** out, int* count, int* capacity, bool includeState) {
  IElem::ListParams(out, count, capacity, includeState);
  IParamWrapper wrapper{out, count, capacity};
  SkinListRows(this, kParams, wrapper, includeState);
}

void IWindowElem::WriteText(FILE* file) {
  IElem::WriteText(file);
  SkinWriteTextRows(this, kParams, file);
}

void IWindowElem::WriteXmlItem(StringEditor& out, const char* indent) {
  out.Append(indent);
  out.Append("<qorva-window-item type=\"");
  StringEditor key;
  key.AppendCanonicalKey(SkinElemTypeName(type));
  key.Terminate();
  SkinXmlEscaped(out, key.buffer ? key.buffer : "");
  out.Append("\">\n");
  WriteXmlValues(out, (std::string(indent) + "\t").c_str());
  out.Append(indent);
  out.Append("</qorva-window-item>\n");
}

void IWindowElem::WriteXmlValues(StringEditor& out, const char* indent) {
  IElem::WriteXmlValues(out, indent);
  IWindowElem defaults;
  SkinWriteXmlRows(this, &defaults, kParams, out, indent);
}

void IWindowElem::CopyLevels(IElem* from, IElem* to) {
  IElem::CopyLevels(from, to);
  SkinCopyRows(from, to, kParams);
}

// ---- Menu items and macros ----

namespace {
#define M(member) SKIN_FIELD(IMenuElem, member)
const SkinParamRow kMenuRows[] = {
    {"type", kRowFixedName, kSlotGet, nullptr, nullptr, "MENU"},
    {"name", kRowText, kSlotAll, M(name), nullptr, nullptr},
    {"command", kRowText, kSlotAll, M(command), nullptr, nullptr},
    {"category", kRowText, kSlotAll, M(category), nullptr, nullptr},
    {"index", kRowNumber, kSlotState, M(index), nullptr, "0"},
    {"is-checked", kRowBool, kSlotAll, M(isChecked), nullptr, "false"},
    {"can-check", kRowBool, kSlotAll, M(canCheck), nullptr, "false"},
    {"group", kRowText, kSlotAll, M(group), nullptr, nullptr},
    {"is-disabled", kRowBool, kSlotAll, M(isDisabled), nullptr, "false"},
    {"saved-params", kRowText, kSlotAll, M(savedParams), nullptr, "is-checked"},
    {"id", kRowText, kSlotGet, M(id), nullptr, nullptr},
};
#undef M
#define M(member) SKIN_FIELD(IMacroElem, member)
const SkinParamRow kMacroRows[] = {
    {"type", kRowFixedName, kSlotGet, nullptr, nullptr, "MACRO"},
    {"name", kRowText, kSlotAll, M(name), nullptr, nullptr},
    {"command", kRowText, kSlotAll, M(command), nullptr, nullptr},
    {"is-disabled", kRowBool, kSlotAll, M(isDisabled), nullptr, "false"},
    {"id", kRowText, kSlotGet, M(id), nullptr, nullptr},
};
#undef M
}  // namespace

const SkinParamTable IMenuElem::kParams = {kMenuRows, static_cast<int>(std::size(kMenuRows))};
const SkinParamTable IMacroElem::kParams = {kMacroRows, static_cast<int>(std::size(kMacroRows))};

IMenuElem::IMenuElem(const char* elemId) : ISkinClass(elemId) { SkinApplyDefaults(this, kParams); }

void IMenuElem::WriteXmlItem(StringEditor& out, const char* indent) {
  WriteXmlWrapped(this, out, indent, "qorva-menu-item");
}

IMacroElem::IMacroElem(const char* elemId) : ISkinClass(elemId) { SkinApplyDefaults(this, kParams); }

void IMacroElem::WriteXmlItem(StringEditor& out, const char* indent) {
  WriteXmlWrapped(this, out, indent, "qorva-macro-item");
}

// ---- Type numbers ----

namespace {
const char* const kTypeNames[] = {"",       "MAIN", "CHILD", "LABEL", "BUTTON", "OUTPUT", "BROWSER",
                                  "MAP",    "INFO", "INPUT", "TAB",   "GRID",   "BAR"};
constexpr uint32_t kTypeCount = 12;
}  // namespace

const char* SkinElemTypeName(uint32_t type) { return type <= kTypeCount ? kTypeNames[type] : ""; }

uint32_t SkinElemTypeByName(const char* name) {
  for (uint32_t t = 1; t <= kTypeCount; ++t)
    if (StrCaseCmpNull(kTypeNames[t], name ? name : "") == 0) return t;
  return 0;
}

IWindowElem* CreateSkinElem(uint32_t type, const char* elemId) {
  switch (type) {
    case 1: return new IMainElem(elemId);
    case 2: return new IChildElem(elemId);
    case 3: return new ILabelElem(elemId);
    case 4: return new IButtonElem(elemId);
    case 5: return new IOutputElem(elemId);
    case 6: return new IBrowserElem(elemId);
    case 7: return new IMapElem(elemId);
    case 8: return new IInfoElem(elemId);
    case 9: return new IInputElem(elemId);
    case 10: return new ITabElem(elemId);
    case 11: return new IGridElem(elemId);
    case 12: return new IBarElem(elemId);
    default: return nullptr;
  }
}
