// The twelve window-element types: their parameter tables (in the order of the listing, the text
// form and the XML form), their enumeration tables and the defaults their constructors change
// among the common parameters.
#include <iterator>

#include "libvorn/interface/skinelem.h"

// Defines a class's kParams from its row array, taking the length from the array itself; rows can
// be added without touching a count. The array must be in scope, so the use follows it.
// Enumeration tables are passed as bare pointers instead and therefore end with a null name.
#define SKIN_TABLE(Class, rows) \
  const SkinParamTable Class::kParams = {rows, static_cast<int>(std::size(rows))}

namespace {

// A row of kind text, bool, number, ... taking part in every operation.
#define TEXT(name, member) {name, kRowText, kSlotAll, F(member), nullptr, nullptr}
// F is not defined yet at this point: it is expanded where a row is written. Each section
// therefore defines F for its own class before its rows and undefines it after them. The def
// argument is a default in text form, such as "true" or "0x0"; TEXT rows have none.
#define BOOL(name, member, def) {name, kRowBool, kSlotAll, F(member), nullptr, def}
#define NUMBER(name, member, def) {name, kRowNumber, kSlotAll, F(member), nullptr, def}
#define POS(name, member, def) {name, kRowPos, kSlotAll, F(member), nullptr, def}
#define SIZE(name, member, def) {name, kRowSize, kSlotAll, F(member), nullptr, def}
#define COLOR(name, member, def) {name, kRowColor, kSlotAll, F(member), nullptr, def}
// The default is a name, not a number, and has to be one of the names in the given table.
#define ENUM(name, member, table, def) {name, kRowEnum, kSlotAll, F(member), table, def}

}  // namespace

// ---- MAIN ----

const SkinEnumRow IMainElem::scrollTable[] = {
    {"none", 0}, {"vertical", 1}, {"horizontal", 2}, {"both", 3}, {"up", 1},   {"down", 1},
    {"left", 2}, {"right", 2},    {"false", 0},      {"true", 3}, {nullptr, 0}};
// The numbers match those of ILabelElem::modeTable, but the defaults differ: "stretch" (1) here
// and "center" (0) for a label.
const SkinEnumRow IMainElem::modeTable[] = {{"stretch", 1}, {"tile", 2}, {"center", 0}, {nullptr, 0}};

namespace {
#define F(member) SKIN_FIELD(IMainElem, member)
// The can-scroll values combine as bits: vertical 1 and horizontal 2 make both 3. "up" and "down"
// are further names for 1, "left" and "right" for 2, and "true" and "false" for 3 and 0.
const SkinParamRow kMainRows[] = {
    TEXT("title", title),
    BOOL("titlebar", titlebar, "true"),
    BOOL("statusbar", statusbar, "true"),
    BOOL("can-close", canClose, "true"),
    BOOL("can-minimize", canMinimize, "true"),
    BOOL("can-resize", canResize, "true"),
    BOOL("is-pane", isPane, "false"),
    BOOL("is-minimized", isMinimized, "false"),
    BOOL("is-maximized", isMaximized, "false"),
    ENUM("can-scroll", canScroll, IMainElem::scrollTable, "none"),
    TEXT("icon", icon),
    TEXT("image", image),
    ENUM("image-mode", imageMode, IMainElem::modeTable, "stretch"),
    BOOL("keep-aspect", keepAspect, "false"),
    COLOR("transparent-color", transparentColor, "none"),
    NUMBER("alpha", alpha, "255"),
    TEXT("macro", macro),
    TEXT("menu", menu),
    TEXT("on-close", onClose),
};
#undef F
}  // namespace

// Stands outside the unnamed namespace, because a static member can only be defined in a namespace
// that encloses its class.
SKIN_TABLE(IMainElem, kMainRows);

// The order matters here and in the constructors below: the table's defaults are applied first,
// and the assignments after them have the last word. The type numbers run from 1 to 12 in the
// order of the sections.
IMainElem::IMainElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 1;
  size.width = 640, size.height = 480;
  // A list of parameter names separated by semicolons, spelled as in the rows. "pos" and "size"
  // have no row in kMainRows; they belong to the common parameters.
  savedParams.SetText("pos;size;is-minimized;is-maximized");
}

// ---- CHILD ----

const SkinEnumRow IChildElem::lockTable[] = {
    {"none", 0}, {"left", 1}, {"right", 2}, {"top", 1}, {"bottom", 2}, {nullptr, 0}};

namespace {
#define F(member) SKIN_FIELD(IChildElem, member)
// The last three rows are alias names without storage of their own: "window" and "top" stand for
// the left field, "bottom" for the right one. They carry no default, so the fields are described
// once. The lock table pairs the names the same way: "left" and "top" are 1, "right" and "bottom"
// are 2.
const SkinParamRow kChildRows[] = {
    TEXT("left", left),
    TEXT("right", right),
    BOOL("is-vert", isVert, "false"),
    NUMBER("splitter", splitter, "50"),
    BOOL("show-splitter", showSplitter, "true"),
    ENUM("lock", lock, IChildElem::lockTable, "none"),
    {"window", kRowText, kSlotAlias, F(left), nullptr, nullptr},
    {"top", kRowText, kSlotAlias, F(left), nullptr, nullptr},
    {"bottom", kRowText, kSlotAlias, F(right), nullptr, nullptr},
};
#undef F
}  // namespace

SKIN_TABLE(IChildElem, kChildRows);

IChildElem::IChildElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 2;
  size.width = 200, size.height = 200;
  // Must match the "splitter" row's name; a renamed row needs the same change here.
  savedParams.SetText("splitter");
}

// ---- LABEL ----

const SkinEnumRow ILabelElem::modeTable[] = {
    {"center", 0}, {"stretch", 1}, {"tile", 2}, {"false", 0}, {"true", 1}, {nullptr, 0}};
// The values are bits: top 1, bottom 2, right 4, left 8. Corners are sums, so "top-left" is 1 + 8
// = 9 and "bottom-right" is 2 + 4 = 6; "center" is 0, no bit set.
const SkinEnumRow ILabelElem::alignTable[] = {
    {"center", 0},     {"left", 8},       {"right", 4},      {"top", 1},
    {"top-left", 9},   {"top-right", 5},  {"bottom", 2},     {"bottom-left", 10},
    {"bottom-right", 6}, {nullptr, 0}};

namespace {
#define F(member) SKIN_FIELD(ILabelElem, member)
// The mode table also lists "true" as 1 and "false" as 0, the numbers of "stretch" and "center".
// The "stretch" row shares that table and the imageMode field, so a yes or no word has a mode
// number as well.
const SkinParamRow kLabelRows[] = {
    TEXT("text", text),
    TEXT("image", image),
    ENUM("image-mode", imageMode, ILabelElem::modeTable, "center"),
    BOOL("keep-aspect", keepAspect, "false"),
    ENUM("align", align, ILabelElem::alignTable, "center"),
    BOOL("text-wrap", textWrap, "false"),
    // A second name of the image mode, answered as whether the mode is "stretch".
    {"stretch", kRowModeFlag, kSlotAlias, F(imageMode), ILabelElem::modeTable, nullptr},
};
#undef F
}  // namespace

SKIN_TABLE(ILabelElem, kLabelRows);

ILabelElem::ILabelElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 3;
  size.width = 60, size.height = 20;
}

// ---- BUTTON ----

const SkinEnumRow IButtonElem::buttonTable[] = {
    {"pushbutton", 0}, {"pushbox", 1}, {"checkbox", 2}, {"radio", 3}, {nullptr, 0}};

namespace {
#define F(member) SKIN_FIELD(IButtonElem, member)
// Here "stretch" is a bool with a field of its own, unlike the label's row of the same name, which
// is a view of the image mode.
const SkinParamRow kButtonRows[] = {
    TEXT("text", text),
    TEXT("image", image),
    TEXT("command", command),
    BOOL("is-flat", isFlat, "false"),
    BOOL("stretch", stretch, "false"),
    BOOL("is-checked", isChecked, "false"),
    TEXT("group", group),
    ENUM("button-type", buttonType, IButtonElem::buttonTable, "pushbutton"),
};
#undef F
}  // namespace

SKIN_TABLE(IButtonElem, kButtonRows);

IButtonElem::IButtonElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 4;
  size.width = 60, size.height = 20;
  // The checked state is an ordinary row as well as the one saved parameter of a button.
  savedParams.SetText("is-checked");
}

// ---- OUTPUT ----

namespace {
#define F(member) SKIN_FIELD(IOutputElem, member)
// The rows hold just what the class adds. The background colour is a common parameter, so its
// different default is set in the constructor and not by a row.
const SkinParamRow kOutputRows[] = {
    COLOR("link-color", linkColor, "#0000ff"),
    COLOR("visited-color", visitedColor, "#ff00ff"),
    TEXT("style", style),
    BOOL("enable-http-images", enableHttpImages, "false"),
    NUMBER("max-lines", maxLines, "1000"),
    TEXT("image", image),
};
#undef F
}  // namespace

SKIN_TABLE(IOutputElem, kOutputRows);

IOutputElem::IOutputElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 5;
  size.width = 200, size.height = 200;
  // White, set after the defaults so that they cannot overwrite it. The info, input and grid
  // constructors do the same.
  backgroundColor.Set(255, 255, 255);
  savedParams.SetText("max-lines");
}

// ---- BROWSER ----

namespace {
#define F(member) SKIN_FIELD(IBrowserElem, member)
// Of the four flags only auto-format starts out on.
const SkinParamRow kBrowserRows[] = {
    BOOL("show-history", showHistory, "false"),
    BOOL("show-url", showUrl, "false"),
    BOOL("auto-format", autoFormat, "true"),
    BOOL("use-title", useTitle, "false"),
    TEXT("on-show", onShow),
    TEXT("on-hide", onHide),
};
#undef F
}  // namespace

SKIN_TABLE(IBrowserElem, kBrowserRows);

IBrowserElem::IBrowserElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 6;
  size.width = 200, size.height = 200;
}

// ---- MAP ----

namespace {
#define F(member) SKIN_FIELD(IMapElem, member)
// The slot flags of view-size are listed one by one instead of kSlotAll; adding a flag would let
// the parameter take part in another operation.
const SkinParamRow kMapRows[] = {
    NUMBER("icon-size", iconSize, "0"),
    BOOL("text-mode", textMode, "false"),
    // Reported, listed with the run-time flag and copied; nothing sets it.
    {"view-size", kRowSize, kSlotGet | kSlotListState | kSlotClone | kSlotDefault, F(viewSize),
     nullptr, "0x0"},
    TEXT("on-show", onShow),
    TEXT("on-hide", onHide),
};
#undef F
}  // namespace

SKIN_TABLE(IMapElem, kMapRows);

IMapElem::IMapElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 7;
  size.width = 352, size.height = 352;
  // Among the constructors here, only those of map, info and grid turn the common drop zone on.
  dropZone = 1;
  savedParams.SetText("icon-size");
}

// ---- INFO ----

namespace {
#define F(member) SKIN_FIELD(IInfoElem, member)
// A tab's text and background colours and its font have rows apart from the common parameters.
// "none" as a colour default differs from "#000000", which is black.
const SkinParamRow kInfoRows[] = {
    COLOR("highlight-color", highlightColor, "#00ff00"),
    COLOR("tab-text-color", tabTextColor, "#000000"),
    COLOR("tab-background-color", tabBackgroundColor, "none"),
    TEXT("tab-font-family", tabFontFamily),
    NUMBER("tab-font-size", tabFontSize, "0"),
    TEXT("tab-font-style", tabFontStyle),
    BOOL("allow-html", allowHtml, "true"),
    BOOL("multi-line", multiLine, "true"),
    TEXT("on-show", onShow),
    TEXT("on-hide", onHide),
    TEXT("on-tab", onTab),
};
#undef F
}  // namespace

SKIN_TABLE(IInfoElem, kInfoRows);

IInfoElem::IInfoElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 8;
  size.width = 200, size.height = 200;
  backgroundColor.Set(255, 255, 255);
  dropZone = 1;
}

// ---- INPUT ----

namespace {
#define F(member) SKIN_FIELD(IInputElem, member)
// The "text" row is spelled out because the TEXT macro would give it kSlotAll; with kSlotState it
// takes part in fewer operations than its neighbours. It has no default text.
const SkinParamRow kInputRows[] = {
    TEXT("command", command),
    {"text", kRowText, kSlotState, F(text), nullptr, nullptr},
    BOOL("multi-line", multiLine, "false"),
    BOOL("is-password", isPassword, "false"),
    BOOL("no-command", noCommand, "false"),
};
#undef F
}  // namespace

SKIN_TABLE(IInputElem, kInputRows);

IInputElem::IInputElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 9;
  size.width = 100, size.height = 20;
  // No saved parameters are named here, so what was typed is not among them.
  backgroundColor.Set(255, 255, 255);
}

// ---- TAB ----

namespace {
#define F(member) SKIN_FIELD(ITabElem, member)
// "multi-line" defaults to "true" here and for the info element but to "false" for an input; the
// three classes have separate fields and rows.
const SkinParamRow kTabRows[] = {
    TEXT("tabs", tabs),
    TEXT("current-tab", currentTab),
    BOOL("multi-line", multiLine, "true"),
    TEXT("on-tab", onTab),
};
#undef F
}  // namespace

SKIN_TABLE(ITabElem, kTabRows);

ITabElem::ITabElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 10;
  size.width = 200, size.height = 200;
}

// ---- GRID ----

const SkinEnumRow IGridElem::lineTable[] = {
    {"both", 3}, {"horizontal", 1}, {"vertical", 2}, {"none", 0}, {nullptr, 0}};

namespace {
#define F(member) SKIN_FIELD(IGridElem, member)
// A size default is written with an x ("0x0") and a position default with a comma ("0,0"). The
// show-lines numbers are bits, horizontal 1 and vertical 2, with both as 3. That is the reverse of
// IMainElem::scrollTable, where vertical is 1 and horizontal 2, so the two tables cannot be
// exchanged.
const SkinParamRow kGridRows[] = {
    SIZE("cells", cells, "0x0"),
    POS("current-cell", currentCell, "0,0"),
    ENUM("show-lines", showLines, IGridElem::lineTable, "both"),
    BOOL("small-icons", smallIcons, "false"),
    BOOL("show-names", showNames, "true"),
    BOOL("enable-http-images", enableHttpImages, "false"),
    // Run-time state that a clone does not take over.
    {"cell-span", kRowSize, kSlotState | kSlotCloneReset, F(cellSpan), nullptr, "1x1"},
    COLOR("link-color", linkColor, "#0000ff"),
    COLOR("visited-color", visitedColor, "#ff00ff"),
    COLOR("line-color", lineColor, "#c0c0c0"),
    TEXT("style", style),
    BOOL("is-list", isList, "false"),
};
#undef F
}  // namespace

SKIN_TABLE(IGridElem, kGridRows);

IGridElem::IGridElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 11;
  size.width = 200, size.height = 200;
  backgroundColor.Set(255, 255, 255);
  // The grid changes three common defaults: size, background and drop zone.
  dropZone = 1;
}

// ---- BAR ----

const SkinEnumRow IBarElem::dirTable[] = {
    {"east", 4},      {"west", 8}, {"north", 1},  {"south", 2}, {"clockwise", 16},
    {"cw", 16},       {"counterclockwise", 32}, {"counter", 32}, {"ccw", 32}, {nullptr, 0}};

namespace {
#define F(member) SKIN_FIELD(IBarElem, member)
// Each direction has its own bit: north 1, south 2, east 4, west 8, clockwise 16 and
// counterclockwise 32. The short names repeat the last two, so "cw" gives 16 and "ccw" 32. The
// default "east" is stored as 4. The "width" row refers to the bar's own field, which is separate
// from the size.width set in the constructor.
const SkinParamRow kBarRows[] = {
    COLOR("bar-color", barColor, "#ffffff"),
    BOOL("is-slider", isSlider, "false"),
    NUMBER("width", width, "10"),
    ENUM("dir", dir, IBarElem::dirTable, "east"),
    NUMBER("angle1", angle1, "0"),
    NUMBER("angle2", angle2, "180"),
    NUMBER("value", value, "0"),
    TEXT("on-change", onChange),
};
#undef F
}  // namespace

SKIN_TABLE(IBarElem, kBarRows);

IBarElem::IBarElem(const char* elemId) : ISkinClass(elemId) {
  SkinApplyDefaults(this, kParams);
  type = 12;
  // This is the element's size; the table's "width" default of 10 is not affected by it.
  size.width = 100, size.height = 10;
}
