#include "libvorn/interface/skinelem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/interface/skintesthelp.h"

namespace {

using skintest::ElemText;
using skintest::Get;
using skintest::Records;
using skintest::Set;
using skintest::XmlValues;

// The defaults a window type gives the common parameters, and the lines of its own parameters
// in a fresh element's text section.
struct TypeCase {
  uint32_t type;
  const char* name;
  const char* size;
  bool white;
  bool dropZone;
  const char* saved;
  const char* ownLines;
};

const TypeCase kTypes[] = {
    {1, "MAIN", "640x480", false, false, "pos;size;is-minimized;is-maximized",
     "title = \"\"|titlebar = true|statusbar = true|can-close = true|can-minimize = true|"
     "can-resize = true|is-pane = false|is-minimized = false|is-maximized = false|"
     "can-scroll = none|icon = \"\"|image = \"\"|image-mode = stretch|keep-aspect = false|"
     "transparent-color = none|alpha = 255|macro = \"\"|menu = \"\"|on-close = \"\""},
    {2, "CHILD", "200x200", false, false, "splitter",
     "left = \"\"|right = \"\"|is-vert = false|splitter = 50|show-splitter = true|lock = none"},
    {3, "LABEL", "60x20", false, false, nullptr,
     "text = \"\"|image = \"\"|image-mode = center|keep-aspect = false|align = center|"
     "text-wrap = false"},
    {4, "BUTTON", "60x20", false, false, "is-checked",
     "text = \"\"|image = \"\"|command = \"\"|is-flat = false|stretch = false|"
     "is-checked = false|group = \"\"|button-type = pushbutton"},
    {5, "OUTPUT", "200x200", true, false, "max-lines",
     "link-color = #0000ff|visited-color = #ff00ff|style = \"\"|enable-http-images = false|"
     "max-lines = 1000|image = \"\""},
    {6, "BROWSER", "200x200", false, false, nullptr,
     "show-history = false|show-url = false|auto-format = true|use-title = false|"
     "on-show = \"\"|on-hide = \"\""},
    {7, "MAP", "352x352", false, true, "icon-size",
     "icon-size = 0|text-mode = false|on-show = \"\"|on-hide = \"\""},
    {8, "INFO", "200x200", true, true, nullptr,
     "highlight-color = #00ff00|tab-text-color = #000000|tab-background-color = none|"
     "tab-font-family = \"\"|tab-font-size = 0|tab-font-style = \"\"|allow-html = true|"
     "multi-line = true|on-show = \"\"|on-hide = \"\"|on-tab = \"\""},
    {9, "INPUT", "100x20", true, false, nullptr,
     "command = \"\"|multi-line = false|is-password = false|no-command = false"},
    {10, "TAB", "200x200", false, false, nullptr,
     "tabs = \"\"|current-tab = \"\"|multi-line = true|on-tab = \"\""},
    {11, "GRID", "200x200", true, true, nullptr,
     "cells = 0x0|current-cell = 0,0|show-lines = both|small-icons = false|show-names = true|"
     "enable-http-images = false|link-color = #0000ff|visited-color = #ff00ff|"
     "line-color = #c0c0c0|style = \"\"|is-list = false"},
    {12, "BAR", "100x10", false, false, nullptr,
     "bar-color = #ffffff|is-slider = false|width = 10|dir = east|angle1 = 0|angle2 = 180|"
     "value = 0|on-change = \"\""},
};

std::string Lines(const std::string& joined) {
  std::string out = "\t\t";
  for (char c : joined) out += c == '|' ? std::string("\n\t\t") : std::string(1, c);
  return out + "\n";
}

std::string FreshSection(const TypeCase& t) {
  std::string saved = t.saved ? std::string("\"") + t.saved + "\"" : "\"\"";
  std::string common =
      std::string("type = ") + t.name + "|pos = 0,0|size = " + t.size +
      "|anchor1 = none|anchor2 = none|font-family = \"\"|font-size = 0|font-style = \"\"|"
      "text-color = #000000|background-color = " + (t.white ? "#ffffff" : "none") +
      "|is-visible = true|is-disabled = false|is-transparent = false|is-default = false|"
      "border = none|drop-zone = " + (t.dropZone ? "true" : "false") +
      "|right-click = false|saved-params = " + saved + "|on-size = \"\"";
  return "\telem \"e1\"\n" + Lines(common) + Lines(t.ownLines);
}

std::unique_ptr<IWindowElem> Make(uint32_t type, const char* id = "e1") {
  return std::unique_ptr<IWindowElem>(CreateSkinElem(type, id));
}

TEST(SkinElem, CreateAndTypeNames) {
  EXPECT_EQ(nullptr, CreateSkinElem(0, "x"));
  EXPECT_EQ(nullptr, CreateSkinElem(13, "x"));
  auto main = Make(1, "mainwindow");
  ASSERT_NE(nullptr, main);
  EXPECT_STREQ("mainwindow", main->id.text);
  EXPECT_EQ(640, main->size.width);
  EXPECT_EQ(480, main->size.height);
  EXPECT_STREQ("pos;size;is-minimized;is-maximized", main->savedParams.text);
  EXPECT_EQ(nullptr, Make(3, nullptr)->id.text);

  EXPECT_EQ(11u, SkinElemTypeByName("grid"));
  EXPECT_EQ(1u, SkinElemTypeByName("Main"));
  EXPECT_EQ(0u, SkinElemTypeByName("grids"));
  EXPECT_EQ(0u, SkinElemTypeByName(nullptr));
  EXPECT_EQ(0u, SkinElemTypeByName(""));
  EXPECT_STREQ("", SkinElemTypeName(0));
  EXPECT_STREQ("", SkinElemTypeName(13));
  for (const TypeCase& t : kTypes) {
    EXPECT_STREQ(t.name, SkinElemTypeName(t.type));
    EXPECT_EQ(t.type, SkinElemTypeByName(t.name));
    EXPECT_EQ(t.type, Make(t.type)->type);
  }
}

// Every class's fresh section line by line, and its fresh XML values: the common values that
// differ from a bare window element, none of its own.
TEST(SkinElem, FreshSectionsAndXml) {
  for (const TypeCase& t : kTypes) {
    SCOPED_TRACE(t.name);
    auto e = Make(t.type);
    EXPECT_EQ(FreshSection(t), ElemText(e.get()));
    std::string xml = "<id><value-string>e1</value-string></id>\n";
    std::string size = t.size;
    size_t x = size.find('x');
    xml += "<size><value-size x=\"" + size.substr(0, x) + "\" y=\"" + size.substr(x + 1) +
           "\"/></size>\n";
    if (t.white) xml += "<background-color><value-color>#ffffff</value-color></background-color>\n";
    if (t.dropZone) xml += "<drop-zone>true</drop-zone>\n";
    if (t.saved) xml += std::string("<saved-params><value-string>") + t.saved +
                        "</value-string></saved-params>\n";
    EXPECT_EQ(xml, XmlValues(e.get()));
  }
}

TEST(SkinElem, MenuItemsAndMacros) {
  IMenuElem item("file");
  EXPECT_EQ(
      "\telem \"file\"\n\t\tname = \"\"\n\t\tcommand = \"\"\n\t\tcategory = \"\"\n"
      "\t\tis-checked = false\n\t\tcan-check = false\n\t\tgroup = \"\"\n\t\tis-disabled = false\n"
      "\t\tsaved-params = \"is-checked\"\n",
      ElemText(&item));
  EXPECT_EQ("<id><value-string>file</value-string></id>\n", XmlValues(&item));
  Set(&item, "index=3;is-checked=True;name=\"&File\"");
  EXPECT_EQ(0, item.isChecked);
  auto index = Get(&item, "index");
  EXPECT_EQ("3", index.text);
  EXPECT_EQ(kSkinNumber, index.kind);
  EXPECT_EQ(std::string::npos, ElemText(&item).find("index"));
  EXPECT_EQ(std::string::npos, XmlValues(&item).find("index"));

  Records asks("type;id;nosuch");
  asks.records[2].value.SetText("kept");
  item.GetParams(asks.records, asks.count);
  EXPECT_STREQ("MENU", asks.records[0].value.text);
  EXPECT_EQ(kSkinText, asks.records[0].value.kind);
  EXPECT_STREQ("file", asks.records[1].value.text);
  EXPECT_EQ(1, asks.records[1].handled);
  EXPECT_EQ(0, asks.records[2].handled);
  EXPECT_STREQ("kept", asks.records[2].value.text);

  IMacroElem macro("m1");
  EXPECT_EQ("MACRO", Get(&macro, "type").text);
  Set(&macro, "name=\"North\";command=\"north\"");
  EXPECT_EQ(
      "\telem \"m1\"\n\t\tname = \"North\"\n\t\tcommand = \"north\"\n\t\tis-disabled = false\n",
      ElemText(&macro));
  EXPECT_EQ(
      "<id><value-string>m1</value-string></id>\n<name><value-string>North</value-string></name>\n"
      "<command><value-string>north</value-string></command>\n",
      XmlValues(&macro));
  Set(&macro, "is-disabled=true");
  EXPECT_NE(std::string::npos, XmlValues(&macro).find("<is-disabled>true</is-disabled>"));
}

// Values set through SetParams and answered through GetParams, with the answer's kind and,
// where the parameter is written, its text line.
TEST(SkinElem, SetAndGetByKind) {
  struct Case {
    uint32_t type;
    const char* set;
    const char* name;
    const char* answer;
    int32_t kind;
  } cases[] = {
      // Common parameters.
      {3, "pos=none", "pos", "none", kSkinPos},
      {3, "anchor1=10,20", "anchor1", "10,20", kSkinPos},
      {3, "size=-10x20", "size", "60x20", kSkinSize},
      {3, "size=300", "size", "0x300", kSkinSize},
      {3, "text-color=NONE", "text-color", "none", kSkinColor},
      {3, "background-color=#FF0000", "background-color", "#ff0000", kSkinColor},
      {3, "background-color=bogus", "background-color", "#000000", kSkinColor},
      {3, "border=true", "border", "sunken", kSkinText},
      {3, "border=1", "border", "line", kSkinText},
      {3, "border=5", "border", "none", kSkinText},
      {3, "border=", "border", "none", kSkinText},
      {3, "font-size=10.5", "font-size", "10.500000", kSkinNumber},
      {3, "font-size=12.0", "font-size", "12", kSkinNumber},
      {3, "focus=true", "focus", "true", kSkinBool},
      {3, "is-visible=false", "is-visible", "false", kSkinBool},
      {3, "font-family='f'", "font-family", "f", kSkinFile},
      {3, "", "type", "LABEL", kSkinText},
      // MAIN.
      {1, "can-scroll=down", "can-scroll", "vertical", kSkinText},
      {1, "can-scroll=true", "can-scroll", "both", kSkinText},
      {1, "can-scroll=7", "can-scroll", "none", kSkinText},
      {1, "can-scroll=", "can-scroll", "none", kSkinText},
      {1, "image-mode=CENTER", "image-mode", "center", kSkinText},
      {1, "image-mode=9", "image-mode", "stretch", kSkinText},
      {1, "alpha=128", "alpha", "128", kSkinNumber},
      {1, "alpha=0.25", "alpha", "0.250000", kSkinNumber},
      {1, "transparent-color=#0f0", "transparent-color", "#00ff00", kSkinColor},
      // CHILD and TAB.
      {2, "lock=bottom", "lock", "right", kSkinText},
      {2, "lock=7", "lock", "none", kSkinText},
      {2, "lock=sideways", "lock", "none", kSkinText},
      {2, "lock=1", "lock", "left", kSkinText},
      {2, "splitter=33.5", "splitter", "33.500000", kSkinNumber},
      {2, "splitter=40.0", "splitter", "40", kSkinNumber},
      {2, "is-vert=TRUE", "is-vert", "false", kSkinBool},
      {2, "", "top", "", kSkinText},
      {2, "", "lock", "none", kSkinText},
      {2, "", "splitter", "50", kSkinNumber},
      {10, "multi-line=false", "multi-line", "false", kSkinBool},
      // LABEL and BUTTON.
      {3, "stretch=true", "image-mode", "stretch", kSkinText},
      {3, "stretch=true", "stretch", "true", kSkinBool},
      {3, "stretch=false", "image-mode", "center", kSkinText},
      {3, "image-mode=tile", "stretch", "false", kSkinBool},
      {3, "image-mode=TRUE", "image-mode", "stretch", kSkinText},
      {3, "image-mode=5", "image-mode", "center", kSkinText},
      {3, "image-mode=fill", "image-mode", "center", kSkinText},
      {3, "align=9", "align", "top-left", kSkinText},
      {3, "align=12", "align", "center", kSkinText},
      {3, "align=Bottom-Right", "align", "bottom-right", kSkinText},
      {4, "button-type=radio", "button-type", "radio", kSkinText},
      {4, "stretch=true", "stretch", "true", kSkinBool},
      // OUTPUT and BROWSER.
      {5, "link-color=NONE", "link-color", "none", kSkinColor},
      {5, "max-lines=250.25", "max-lines", "250.250000", kSkinNumber},
      {5, "max-lines=0", "max-lines", "0", kSkinNumber},
      {6, "auto-format=false", "auto-format", "false", kSkinBool},
      // INFO.
      {8, "tab-font-size=10.5", "tab-font-size", "10.500000", kSkinNumber},
      {8, "allow-html=yes", "allow-html", "false", kSkinBool},
      {8, "tab-background-color=#000000", "tab-background-color", "#000000", kSkinColor},
      // MAP and INPUT.
      {7, "icon-size=32.0", "icon-size", "32", kSkinNumber},
      {7, "icon-size=0.5", "icon-size", "0.500000", kSkinNumber},
      {7, "view-size=100x100", "view-size", "0x0", kSkinSize},
      {9, "text=\"typed\"", "text", "typed", kSkinText},
      {9, "is-password=true", "is-password", "true", kSkinBool},
      // GRID and BAR.
      {11, "current-cell=none", "current-cell", "none", kSkinPos},
      {11, "current-cell=3,4", "current-cell", "3,4", kSkinPos},
      {11, "show-lines=1", "show-lines", "horizontal", kSkinText},
      {11, "show-lines=5", "show-lines", "both", kSkinText},
      {11, "cell-span=2x3", "cell-span", "2x3", kSkinSize},
      {11, "", "cell-span", "1x1", kSkinSize},
      {11, "line-color=none", "line-color", "none", kSkinColor},
      {12, "dir=cw", "dir", "clockwise", kSkinText},
      {12, "dir=CCW", "dir", "counterclockwise", kSkinText},
      {12, "dir=3", "dir", "east", kSkinText},
      {12, "dir=up", "dir", "east", kSkinText},
      {12, "dir=16", "dir", "clockwise", kSkinText},
      {12, "value=150", "value", "150", kSkinNumber},
      {12, "value=37.25", "value", "37.250000", kSkinNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SkinElemTypeName(c.type)) + " " + c.set + " -> " + c.name);
    auto e = Make(c.type);
    Set(e.get(), c.set);
    auto answer = Get(e.get(), c.name);
    EXPECT_EQ(c.answer, answer.text);
    EXPECT_EQ(c.kind, answer.kind);
    EXPECT_TRUE(answer.handled);
  }
}

TEST(SkinElem, GetParamsOfAFreshButton) {
  auto button = Make(4);
  Records asks("type;is-visible;size;nosuch");
  asks.records[3].value.SetText("kept");
  button->GetParams(asks.records, asks.count);
  struct Want {
    const char* text;
    int32_t kind;
    int handled;
  } want[] = {{"BUTTON", kSkinText, 1}, {"true", kSkinBool, 1}, {"60x20", kSkinSize, 1},
              {"kept", kSkinText, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(want[i].text, asks.records[i].value.Text()) << i;
    EXPECT_EQ(want[i].kind, asks.records[i].value.kind) << i;
    EXPECT_EQ(want[i].handled, asks.records[i].handled) << i;
  }
}

TEST(SkinElem, SetParamsHandledFlags) {
  auto label = Make(3);
  Records r("pos=1,2;pos=3,4;pos=5,6;type=MAP;id=other;nosuch=1;text=\"hi\"");
  r.records[2].name.SetText("Pos");   // a caller that did not lower-case the name
  label->SetParams(r.records, r.count);
  int handled[] = {1, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < r.count; ++i) EXPECT_EQ(handled[i], r.records[i].handled) << i;
  EXPECT_EQ(3, label->pos.x);
  EXPECT_EQ(4, label->pos.y);
  EXPECT_EQ(3u, label->type);
  EXPECT_STREQ("e1", label->id.text);
  // The class's own pass never clears what the common pass handled, and the next call starts
  // from unhandled records again.
  Records again("text=\"x\";nosuch=1");
  again.records[1].handled = 1;
  label->SetParams(again.records, again.count);
  EXPECT_EQ(1, again.records[0].handled);
  EXPECT_EQ(0, again.records[1].handled);
}

struct Listed {
  std::vector<std::pair<std::string, std::string>> pairs;
  int capacity;
  std::string Find(const std::string& name) const {
    for (auto& p : pairs)
      if (p.first == name) return p.second;
    return "<absent>";
  }
  int IndexOf(const std::string& name) const {
    for (size_t i = 0; i < pairs.size(); ++i)
      if (pairs[i].first == name) return static_cast<int>(i);
    return -1;
  }
};

Listed List(IElem* e, bool includeState) {
  SkinParam* out = nullptr;
  int count = -1, capacity = -1;
  e->ListParams(&out, &count, &capacity, includeState);
  Listed listed;
  listed.capacity = capacity;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(kSkinText, out[i].name.kind);
    EXPECT_EQ(kSkinText, out[i].value.kind);
    EXPECT_EQ(0, out[i].assign);
    EXPECT_EQ(1, out[i].handled);
    listed.pairs.emplace_back(out[i].name.Text(), out[i].value.Text());
  }
  EXPECT_EQ(0, capacity % 4);
  EXPECT_GE(capacity, count);
  FreeParamList(out, count);
  return listed;
}

TEST(SkinElem, ListParams) {
  auto label = Make(3);
  Listed plain = List(label.get(), false);
  ASSERT_GE(plain.pairs.size(), 3u);
  EXPECT_EQ(std::make_pair(std::string("type"), std::string("LABEL")), plain.pairs[0]);
  EXPECT_EQ(std::make_pair(std::string("pos"), std::string("0,0")), plain.pairs[1]);
  EXPECT_EQ(std::make_pair(std::string("size"), std::string("60x20")), plain.pairs[2]);
  EXPECT_EQ("\"\"", plain.Find("font-family"));
  EXPECT_EQ(-1, plain.IndexOf("flash"));
  EXPECT_EQ(-1, plain.IndexOf("focus"));
  EXPECT_EQ(-1, plain.IndexOf("stretch"));
  EXPECT_EQ(-1, plain.IndexOf("id"));
  Listed state = List(label.get(), true);
  EXPECT_EQ(plain.IndexOf("on-size") + 1, state.IndexOf("flash"));
  EXPECT_EQ("0", state.Find("flash"));
  EXPECT_EQ(plain.pairs.size() + 1, state.pairs.size());

  IMenuElem item("i");
  Listed menu = List(&item, true);
  EXPECT_EQ(menu.IndexOf("category") + 1, menu.IndexOf("index"));
  EXPECT_EQ(-1, menu.IndexOf("type"));
  EXPECT_EQ(-1, List(&item, false).IndexOf("index"));
  IElem bare("b");
  Listed none = List(&bare, true);
  EXPECT_TRUE(none.pairs.empty());
  EXPECT_EQ(4, none.capacity);
}

// Run-time parameters: set (where settable) and answered, listed only with the run-time flag,
// never in the text or XML form.
TEST(SkinElem, RunTimeParameters) {
  struct Case {
    uint32_t type;
    const char* set;
    const char* name;
    const char* listed;
    const char* after;   // the parameter listed right before it with the flag, or null
  } cases[] = {
      {3, "flash=3", "flash", "3", "on-size"},
      {7, "", "view-size", "0x0", "text-mode"},
      {9, "text=\"secret\"", "text", "\"secret\"", "command"},
      {11, "cell-span=2x3", "cell-span", "2x3", "enable-http-images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Make(c.type);
    Set(e.get(), c.set);
    Listed with = List(e.get(), true);
    EXPECT_EQ(c.listed, with.Find(c.name));
    EXPECT_EQ(with.IndexOf(c.after) + 1, with.IndexOf(c.name));
    EXPECT_EQ(-1, List(e.get(), false).IndexOf(c.name));
    std::string line = std::string("\t\t") + c.name + " = ";
    EXPECT_EQ(std::string::npos, ElemText(e.get()).find(line));
    EXPECT_EQ(std::string::npos, XmlValues(e.get()).find(std::string("<") + c.name + ">"));
  }
  auto map = Make(7);
  Records r("view-size=100x100");
  map->SetParams(r.records, r.count);
  EXPECT_EQ(0, r.records[0].handled);
  EXPECT_EQ("0x0", Get(map.get(), "view-size").text);
  auto label = Make(3);
  Set(label.get(), "focus=true");
  EXPECT_EQ("true", Get(label.get(), "focus").text);
  EXPECT_EQ(-1, List(label.get(), true).IndexOf("focus"));
  EXPECT_EQ(std::string::npos, ElemText(label.get()).find("focus"));
}

TEST(SkinElem, ChildAliases) {
  auto child = Make(2);
  Records r("window=\"first\";right=\"second\";top=;bottom=");
  r.records[2].name.SetText(nullptr);   // unnamed records are skipped
  r.records[3].name.SetText(nullptr);
  child->SetParams(r.records, r.count);
  EXPECT_STREQ("first", static_cast<IChildElem*>(child.get())->left.text);
  EXPECT_STREQ("second", static_cast<IChildElem*>(child.get())->right.text);
  EXPECT_EQ("first", Get(child.get(), "top").text);
  EXPECT_EQ("first", Get(child.get(), "window").text);
  EXPECT_EQ("second", Get(child.get(), "bottom").text);
  Set(child.get(), "top='t.qzf'");
  auto answer = Get(child.get(), "left");
  EXPECT_EQ("t.qzf", answer.text);
  EXPECT_EQ(kSkinFile, answer.kind);
  std::string text = ElemText(child.get());
  EXPECT_NE(std::string::npos, text.find("\t\tleft = 't.qzf'\n"));
  EXPECT_NE(std::string::npos, text.find("\t\tright = \"second\"\n"));
  for (const char* alias : {"window", "top", "bottom"}) {
    EXPECT_EQ(std::string::npos, text.find(std::string("\t\t") + alias + " ")) << alias;
    EXPECT_EQ(-1, List(child.get(), true).IndexOf(alias)) << alias;
  }
  Set(child.get(), "show-splitter=false");
  EXPECT_EQ(
      "<id><value-string>e1</value-string></id>\n"
      "<size><value-size x=\"200\" y=\"200\"/></size>\n"
      "<saved-params><value-string>splitter</value-string></saved-params>\n"
      "<left><value-file>t.qzf</value-file></left>\n"
      "<right><value-string>second</value-string></right>\n"
      "<show-splitter>false</show-splitter>\n",
      XmlValues(child.get()));
}

TEST(SkinElem, LabelStretchIsWrittenAsImageMode) {
  auto label = Make(3);
  Set(label.get(), "stretch=true");
  std::string text = ElemText(label.get());
  EXPECT_NE(std::string::npos, text.find("\t\timage-mode = stretch\n"));
  EXPECT_EQ(std::string::npos, text.find("\t\tstretch"));
  EXPECT_NE(std::string::npos, XmlValues(label.get()).find("<image-mode><value-enum>stretch</value-enum></image-mode>"));
}

// Clones are equal to their source, share nothing with it and survive it.
TEST(SkinElem, CloneEveryClass) {
  for (const TypeCase& t : kTypes) {
    SCOPED_TRACE(t.name);
    auto e = Make(t.type);
    Set(e.get(),
        "pos=5,6;font-family=\"Serif\";flash=2.5;focus=true;on-size='s.qzs';image='bg.png';"
        "text=\"t\";left=\"l\";title=\"main\";style=\"css\";tabs=\"a,b\";on-change=\"c\";"
        "command=\"cmd\";splitter=12.5;lock=top;align=top-left;dir=ccw;cells=3x4;cell-span=5x5;"
        "show-lines=none;link-color=#123456;max-lines=7;is-slider=true");
    std::string before = ElemText(e.get());
    std::string xmlBefore = XmlValues(e.get());
    std::unique_ptr<IElem> copy(e->Clone());
    ASSERT_NE(nullptr, copy);
    e.reset();   // freeing the source leaves the clone intact
    EXPECT_EQ(before, ElemText(copy.get()));
    EXPECT_EQ(xmlBefore, XmlValues(copy.get()));
    EXPECT_EQ("true", Get(copy.get(), "focus").text);
    EXPECT_EQ("2.500000", Get(copy.get(), "flash").text);
    auto onSize = Get(copy.get(), "on-size");
    EXPECT_EQ(kSkinFile, onSize.kind);
  }
  auto grid = Make(11);
  Set(grid.get(), "cell-span=2x3");
  std::unique_ptr<IElem> gridCopy(grid->Clone());
  EXPECT_EQ("0x0", Get(gridCopy.get(), "cell-span").text);
  auto input = Make(9);
  Set(input.get(), "text=\"typed\"");
  std::unique_ptr<IElem> inputCopy(input->Clone());
  EXPECT_EQ("typed", Get(inputCopy.get(), "text").text);
  IMenuElem item("file");
  Set(&item, "index=2.5;name='n'");
  std::unique_ptr<IElem> itemCopy(item.Clone());
  EXPECT_STREQ("file", itemCopy->id.text);
  EXPECT_EQ("2.500000", Get(itemCopy.get(), "index").text);
  EXPECT_EQ(kSkinFile, Get(itemCopy.get(), "name").kind);

  IElem bare("b");
  EXPECT_EQ(nullptr, bare.Clone());
  IWindowElem window("w");
  EXPECT_EQ(nullptr, window.Clone());
}

TEST(SkinElem, XmlValueForms) {
  auto main = Make(1);
  Set(main.get(),
      "border=2;image='x';title=\"x\";pos=none;alpha=255.0000001;icon=\"a<b&c\";"
      "on-close=\"http://x/?a=1&b=2\";is-minimized=true;can-scroll=both");
  std::string xml = XmlValues(main.get());
  for (const char* want :
       {"<pos><value-pos/></pos>\n", "<border><value-enum>sunken</value-enum></border>\n",
        "<image><value-file>x</value-file></image>\n",
        "<title><value-string>x</value-string></title>\n",
        "<icon><value-string>a&lt;b&amp;c</value-string></icon>\n",
        "<is-minimized>true</is-minimized>\n",
        "<can-scroll><value-enum>both</value-enum></can-scroll>\n"}) {
    EXPECT_NE(std::string::npos, xml.find(want)) << want;
  }
  EXPECT_NE(std::string::npos,
            xml.find("<on-close><value-string>http://x/?a=1&amp;b=2</value-string></on-close>"));
  EXPECT_EQ(std::string::npos, xml.find("<alpha>"));
  Set(main.get(), "alpha=128;is-minimized=false");
  xml = XmlValues(main.get());
  EXPECT_NE(std::string::npos, xml.find("<alpha>128</alpha>\n"));
  EXPECT_EQ(std::string::npos, xml.find("<is-minimized>"));
  EXPECT_NE(std::string::npos, ElemText(main.get()).find("\t\tis-minimized = false\n"));

  // A value no row has can only come from a front end; it is written as the bare number.
  main->border.value = 7;
  EXPECT_NE(std::string::npos, XmlValues(main.get()).find("<border>7</border>\n"));

  auto output = Make(5);
  Set(output.get(), "link-color=NONE;background-color=none");
  xml = XmlValues(output.get());
  EXPECT_NE(std::string::npos, xml.find("<link-color><value-color/></link-color>\n"));
  EXPECT_EQ(std::string::npos, xml.find("background-color"));   // equal to the bare default
  EXPECT_NE(std::string::npos, ElemText(output.get()).find("\t\tlink-color = none\n"));

  auto info = Make(8);
  Set(info.get(), "tab-background-color=#000000");
  EXPECT_NE(std::string::npos, XmlValues(info.get()).find(
      "<tab-background-color><value-color>#000000</value-color></tab-background-color>\n"));
  Set(info.get(), "tab-background-color=none");
  EXPECT_EQ(std::string::npos, XmlValues(info.get()).find("tab-background-color"));

  auto grid = Make(11);
  Set(grid.get(), "current-cell=3,4");
  EXPECT_NE(std::string::npos, XmlValues(grid.get()).find(
      "<current-cell><value-pos x=\"3\" y=\"4\"/></current-cell>\n"));
  Set(grid.get(), "current-cell=none");
  EXPECT_NE(std::string::npos, XmlValues(grid.get()).find("<current-cell><value-pos/></current-cell>\n"));
  EXPECT_NE(std::string::npos, ElemText(grid.get()).find("\t\tcurrent-cell = none\n"));

  auto label = Make(3);
  Set(label.get(), "is-visible=false");
  EXPECT_NE(std::string::npos, XmlValues(label.get()).find("<is-visible>false</is-visible>\n"));
  EXPECT_NE(std::string::npos, ElemText(label.get()).find("\t\tis-visible = false\n"));
}

TEST(SkinElem, XmlItemWrappers) {
  auto label = Make(3, "l1");
  StringEditor out;
  label->WriteXmlItem(out, "\t");
  out.Terminate();
  EXPECT_STREQ(
      "\t<qorva-window-item type=\"label\">\n"
      "\t\t<id><value-string>l1</value-string></id>\n"
      "\t\t<size><value-size x=\"60\" y=\"20\"/></size>\n"
      "\t</qorva-window-item>\n",
      out.buffer);
  out.Empty();
  IWindowElem bare(nullptr);
  bare.WriteXmlItem(out, "");
  IMacroElem macro(nullptr);
  macro.WriteXmlItem(out, "");
  IElem elem("e");
  elem.WriteXmlItem(out, "");
  out.Terminate();
  EXPECT_STREQ(
      "<qorva-window-item type=\"\">\n</qorva-window-item>\n"
      "<qorva-macro-item>\n</qorva-macro-item>\n"
      "<qorva-element>\n\t<id><value-string>e</value-string></id>\n</qorva-element>\n",
      out.buffer);
}

}  // namespace
