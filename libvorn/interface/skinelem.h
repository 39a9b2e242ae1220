// The element classes of an interface skin: macros, menu items and the twelve window-element
// types, each with its typed parameters. Every class describes its parameters in one static
// table (name, kind, member, the operations it takes part in, default); one engine sets, asks
// for, lists, writes and copies them over the chain of tables, the base class's first. A client
// front end reads elements from a Skin (skin.h) and drives them through these operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "libvorn/interface/skinparam.h"

class IElem;
class StringEditor;

// ---- Parameter tables ----

enum SkinRowKind : uint8_t {
  kRowText,       // SkinParamValue: kind 1, or 2 when set from a single-quoted value
  kRowBool,       // uint8_t 0 or 1
  kRowNumber,     // SkinNumber
  kRowPos,        // SkinPos
  kRowSize,       // SkinSize
  kRowColor,      // SkinColor
  kRowEnum,       // SkinEnum
  kRowTypeName,   // uint32_t type number, answered and written as its type name
  kRowFixedName,  // no member: answered with the row's default text
  kRowModeFlag,   // SkinEnum set like an enumeration, answered as a bool: is it the "stretch" row?
};

// The operations a row takes part in.
enum SkinRowSlot : uint16_t {
  kSlotSet = 1,
  kSlotGet = 2,
  kSlotList = 4,         // listed always
  kSlotListState = 8,    // listed only with the run-time flag
  kSlotText = 16,
  kSlotXml = 32,
  kSlotClone = 64,       // copied by Clone
  kSlotCloneReset = 128, // Clone leaves it empty (0, 0x0, none)
  kSlotDefault = 256,    // the constructor applies the row's default text
  kSlotAll = kSlotSet | kSlotGet | kSlotList | kSlotText | kSlotXml | kSlotClone | kSlotDefault,
  // A second name of another row's member: set and asked for, never listed, written or copied.
  kSlotAlias = kSlotSet | kSlotGet,
  // Run-time state: set, asked for and copied, listed only with the run-time flag, never written.
  kSlotState = kSlotSet | kSlotGet | kSlotListState | kSlotClone | kSlotDefault,
};

struct SkinParamRow {
  const char* name;
  SkinRowKind kind;
  uint16_t slots;
  void* (*field)(IElem* element);   // the member in an element of the table's class
  const SkinEnumRow* table;         // enumeration rows
  const char* def;                  // default, parsed as the kind parses a value
};

// The accessor of a row's member: SKIN_FIELD(IMainElem, title).
#define SKIN_FIELD(Class, member) [](IElem* e) -> void* { return &static_cast<Class*>(e)->member; }

struct SkinParamTable {
  const SkinParamRow* rows;
  int count;
};

// The table engine. Each runs over one class's table; "clear" marks the first level of a class
// chain, whose pass first sets every record unhandled.
void SkinApplyDefaults(IElem* element, const SkinParamTable& table);
void SkinSetRows(IElem* element, const SkinParamTable& table, SkinParam* records, int count,
                 bool clear);
void SkinGetRows(IElem* element, const SkinParamTable& table, SkinParam* records, int count,
                 bool clear);
void SkinListRows(IElem* element, const SkinParamTable& table, IParamWrapper& out,
                  bool includeState);
void SkinWriteTextRows(IElem* element, const SkinParamTable& table, FILE* file);
// Writes the rows whose value differs from the one in defaults (an element of the same class).
void SkinWriteXmlRows(IElem* element, IElem* defaults, const SkinParamTable& table,
                      StringEditor& out, const char* indent);
void SkinCopyRows(IElem* from, IElem* to, const SkinParamTable& table);

// One XML value element: indent, <name>, the form, </name>, newline.
void SkinXmlOpen(StringEditor& out, const char* indent, const char* name);
void SkinXmlClose(StringEditor& out, const char* name);
// Element text and attribute values escaped for XML.
void SkinXmlEscaped(StringEditor& out, const char* text);

// ---- Element classes ----

// The base of every element: its id from the "elem" line. The parameter operations of this
// class do nothing (ListParams makes the empty array) and Clone makes nothing.
class IElem {
public:
  explicit IElem(const char* elemId = nullptr);
  virtual ~IElem();
  IElem(const IElem&) = delete;
  IElem& operator=(const IElem&) = delete;

  // A new element equal to this one, owned by the caller; null for IElem and IWindowElem.
  virtual IElem* Clone();
  // Applies the records whose names are parameters and marks them handled; the first level of
  // a class marks every other record unhandled. Nothing is ever refused.
  virtual void SetParams(SkinParam* records, int count);
  // Replaces the values of the records whose names are parameters with the element's values
  // (kinds 1 to 7) and marks them handled; other records keep their values, unhandled.
  virtual void GetParams(SkinParam* records, int count);
  // A new array (the caller frees it with FreeParamList) with one pair per parameter; run-time
  // parameters only with includeState. The outputs' earlier contents are not looked at.
  virtual void ListParams(SkinParam** out, int* count, int* capacity, bool includeState);
  // The element's section of the text form.
  virtual void WriteText(FILE* file);
  // The element's XML item, and its values that differ from the defaults.
  virtual void WriteXmlItem(StringEditor& out, const char* indent);
  virtual void WriteXmlValues(StringEditor& out, const char* indent);

  // Copies the members of every level of this class (used by Clone).
  static void CopyLevels(IElem* from, IElem* to);
  static const SkinParamTable kParams;

  SkinParamValue id;
};

// A window element: the type number and the parameters every window type has.
class IWindowElem : public IElem {
public:
  explicit IWindowElem(const char* elemId = nullptr);

  void SetParams(SkinParam* records, int count) override;
  void GetParams(SkinParam* records, int count) override;
  void ListParams(SkinParam** out, int* count, int* capacity, bool includeState) override;
  void WriteText(FILE* file) override;
  void WriteXmlItem(StringEditor& out, const char* indent) override;
  void WriteXmlValues(StringEditor& out, const char* indent) override;

  static void CopyLevels(IElem* from, IElem* to);
  static const SkinParamTable kParams;
  static const SkinEnumRow borderTable[];

  uint32_t type = 0;
  SkinPos pos;
  SkinPos anchor1;
  SkinPos anchor2;
  SkinSize size;
  SkinParamValue fontFamily;
  SkinParamValue fontStyle;
  SkinNumber fontSize;
  SkinColor textColor;
  SkinColor backgroundColor;
  uint8_t isVisible = 0, isDisabled = 0, isTransparent = 0, isDefault = 0;
  SkinEnum border;
  uint8_t focus = 0, dropZone = 0;
  uint8_t rightClick = 0;
  SkinParamValue savedParams;
  SkinParamValue onSize;
  SkinNumber flash;
};

// The operations of a concrete class: the base class's version first, then the engine over the
// class's own table (Self::kParams). The first level below IElem clears the handled flags. The
// class's constructor applies its table's defaults (its members exist only from then on).
template <class Self, class Base>
class ISkinClass : public Base {
public:
  explicit ISkinClass(const char* elemId) : Base(elemId) {}

  IElem* Clone() override {
    Self* copy = new Self(nullptr);
    Self::CopyLevels(this, copy);
    return copy;
  }
  void SetParams(SkinParam* records, int count) override {
    Base::SetParams(records, count);
    SkinSetRows(this, Self::kParams, records, count, kFirstLevel);
  }
  void GetParams(SkinParam* records, int count) override {
    Base::GetParams(records, count);
    SkinGetRows(this, Self::kParams, records, count, kFirstLevel);
  }
  void ListParams(SkinParam** out, int* count, int* capacity, bool includeState) override {
    Base::ListParams(out, count, capacity, includeState);
    IParamWrapper wrapper{out, count, capacity};
    SkinListRows(this, Self::kParams, wrapper, includeState);
  }
  void WriteText(FILE* file) override {
    Base::WriteText(file);
    SkinWriteTextRows(this, Self::kParams, file);
  }
  void WriteXmlValues(StringEditor& out, const char* indent) override {
    Base::WriteXmlValues(out, indent);
    Self defaults(nullptr);
    SkinWriteXmlRows(this, &defaults, Self::kParams, out, indent);
  }

  static void CopyLevels(IElem* from, IElem* to) {
    Base::CopyLevels(from, to);
    SkinCopyRows(from, to, Self::kParams);
  }

private:
  static constexpr bool kFirstLevel = std::is_same_v<Base, IElem>;
};

// A menu item.
class IMenuElem : public ISkinClass<IMenuElem, IElem> {
public:
  explicit IMenuElem(const char* elemId);
  void WriteXmlItem(StringEditor& out, const char* indent) override;
  static const SkinParamTable kParams;

  SkinParamValue name, command, category;
  SkinNumber index;
  uint8_t isChecked = 0, canCheck = 0;
  SkinParamValue group;
  uint8_t isDisabled = 0;
  SkinParamValue savedParams;
};

// A macro.
class IMacroElem : public ISkinClass<IMacroElem, IElem> {
public:
  explicit IMacroElem(const char* elemId);
  void WriteXmlItem(StringEditor& out, const char* indent) override;
  static const SkinParamTable kParams;

  SkinParamValue name, command;
  uint8_t isDisabled = 0;
};

// ---- The twelve window types (type numbers 1 to 12) ----

class IMainElem : public ISkinClass<IMainElem, IWindowElem> {
public:
  explicit IMainElem(const char* elemId);
  static const SkinParamTable kParams;
  static const SkinEnumRow scrollTable[];
  static const SkinEnumRow modeTable[];

  SkinParamValue title;
  uint8_t titlebar = 0, statusbar = 0, canClose = 0, canMinimize = 0, canResize = 0;
  uint8_t isPane = 0, isMinimized = 0, isMaximized = 0;
  SkinParamValue image;
  SkinColor transparentColor;
  SkinNumber alpha;
  SkinEnum imageMode;
  uint8_t keepAspect = 0;
  SkinEnum canScroll;
  SkinParamValue icon, onClose, macro, menu;
};

class IChildElem : public ISkinClass<IChildElem, IWindowElem> {
public:
  explicit IChildElem(const char* elemId);
  static const SkinParamTable kParams;
  static const SkinEnumRow lockTable[];

  SkinParamValue left, right;
  uint8_t isVert = 0;
  SkinNumber splitter;
  uint8_t showSplitter = 0;
  SkinEnum lock;
};

class ILabelElem : public ISkinClass<ILabelElem, IWindowElem> {
public:
  explicit ILabelElem(const char* elemId);
  static const SkinParamTable kParams;
  static const SkinEnumRow modeTable[];
  static const SkinEnumRow alignTable[];

  SkinParamValue text, image;
  uint8_t keepAspect = 0, textWrap = 0;
  SkinEnum imageMode;
  SkinEnum align;
};

class IButtonElem : public ISkinClass<IButtonElem, IWindowElem> {
public:
  explicit IButtonElem(const char* elemId);
  static const SkinParamTable kParams;
  static const SkinEnumRow buttonTable[];

  SkinParamValue text, image, command;
  uint8_t isFlat = 0, stretch = 0, isChecked = 0;
  SkinParamValue group;
  SkinEnum buttonType;
};

class IOutputElem : public ISkinClass<IOutputElem, IWindowElem> {
public:
  explicit IOutputElem(const char* elemId);
  static const SkinParamTable kParams;

  SkinColor linkColor, visitedColor;
  SkinParamValue style;
  uint8_t enableHttpImages = 0;
  SkinNumber maxLines;
  SkinParamValue image;
};

class IBrowserElem : public ISkinClass<IBrowserElem, IWindowElem> {
public:
  explicit IBrowserElem(const char* elemId);
  static const SkinParamTable kParams;

  uint8_t showHistory = 0, showUrl = 0, useTitle = 0, autoFormat = 0;
  SkinParamValue onShow, onHide;
};

class IMapElem : public ISkinClass<IMapElem, IWindowElem> {
public:
  explicit IMapElem(const char* elemId);
  static const SkinParamTable kParams;

  SkinNumber iconSize;
  uint8_t textMode = 0;
  SkinParamValue onShow, onHide;
  SkinSize viewSize;   // reported only; no operation of the model sets it
};

class IInfoElem : public ISkinClass<IInfoElem, IWindowElem> {
public:
  explicit IInfoElem(const char* elemId);
  static const SkinParamTable kParams;

  SkinParamValue tabFontFamily;
  SkinNumber tabFontSize;
  SkinParamValue tabFontStyle;
  SkinColor highlightColor, tabTextColor, tabBackgroundColor;
  uint8_t allowHtml = 0, multiLine = 0;
  SkinParamValue onShow, onHide, onTab;
};

class IInputElem : public ISkinClass<IInputElem, IWindowElem> {
public:
  explicit IInputElem(const char* elemId);
  static const SkinParamTable kParams;

  SkinParamValue command;
  SkinParamValue text;   // run-time state: what the user typed
  uint8_t multiLine = 0, isPassword = 0, noCommand = 0;
};

class ITabElem : public ISkinClass<ITabElem, IWindowElem> {
public:
  explicit ITabElem(const char* elemId);
  static const SkinParamTable kParams;

  SkinParamValue tabs, currentTab;
  uint8_t multiLine = 0;
  SkinParamValue onTab;
};

class IGridElem : public ISkinClass<IGridElem, IWindowElem> {
public:
  explicit IGridElem(const char* elemId);
  static const SkinParamTable kParams;
  static const SkinEnumRow lineTable[];

  SkinSize cells;
  SkinPos currentCell;
  SkinEnum showLines;
  uint8_t smallIcons = 0, enableHttpImages = 0;
  SkinSize cellSpan;   // run-time state; a clone has 0x0
  SkinColor linkColor, visitedColor, lineColor;
  SkinParamValue style;
  uint8_t isList = 0, showNames = 0;
};

class IBarElem : public ISkinClass<IBarElem, IWindowElem> {
public:
  explicit IBarElem(const char* elemId);
  static const SkinParamTable kParams;
  static const SkinEnumRow dirTable[];

  SkinNumber value;
  SkinColor barColor;
  uint8_t isSlider = 0;
  SkinNumber width, angle1, angle2;
  SkinEnum dir;
  SkinParamValue onChange;
};

// A window element of type number 1 to 12 with that id (null counts as empty); null for any
// other number. The caller owns it.
IWindowElem* CreateSkinElem(uint32_t type, const char* elemId);
// "MAIN" ... "BAR" for 1 to 12, "" otherwise.
const char* SkinElemTypeName(uint32_t type);
// 1 to 12 for a type name in any case, 0 for anything else (null counts as "").
uint32_t SkinElemTypeByName(const char* name);
