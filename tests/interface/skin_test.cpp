#include "libvorn/interface/skin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libvorn/utils/rscid.h"
#include "tests/interface/skintesthelp.h"
#include "tests/testlib/testlib.h"

namespace {

using skintest::ElemText;
using skintest::Get;
using skintest::SkinText;
using skintest::SkinXml;

const char kFixture[] =
    "menu \"menu\"\n"
    "\telem \"file\"\n"
    "\t\tname = \"&File\"\n"
    "\t\tcommand = \"\"\n"
    "macro \"macros\"\n"
    "\telem \"m1\"\n"
    "\t\tname = \"North\"\n"
    "\t\tcommand = \"north\"\n"
    "window \"main\"\n"
    "\telem \"w1\"\n"
    "\t\ttype = label\n"
    "\t\ttext = \"Hi\\n\\\"there\\\"\"\n"
    "\t\timage = 'bg.png'\n"
    "\telem \"w2\"\n"
    "\t\ttype = bogus\n"
    "\telem \"w3\"\n";

TEST(SkinText, FixtureIsReadAndWrittenMacrosFirst) {
  Skin skin;
  skin.Parse(kFixture);
  ASSERT_EQ(1, skin.macroCount);
  ASSERT_EQ(1, skin.menuCount);
  ASSERT_EQ(1, skin.windowCount);
  EXPECT_STREQ("macros", skin.macros[0]->name.text);
  EXPECT_STREQ("main", skin.windows[0]->name.text);
  ASSERT_EQ(1, skin.windows[0]->count);
  auto* label = dynamic_cast<ILabelElem*>(skin.windows[0]->elems[0]);
  ASSERT_NE(nullptr, label);
  EXPECT_STREQ("w1", label->id.text);
  EXPECT_STREQ("Hi\n\"there\"", label->text.text);
  EXPECT_STREQ("bg.png", label->image.text);
  EXPECT_EQ(kSkinFile, label->image.kind);
  auto* item = dynamic_cast<IMenuElem*>(skin.menus[0]->elems[0]);
  ASSERT_NE(nullptr, item);
  EXPECT_STREQ("&File", item->name.text);

  std::string text = SkinText(skin);
  const char head[] =
      "macro \"macros\"\n"
      "\telem \"m1\"\n\t\tname = \"North\"\n\t\tcommand = \"north\"\n\t\tis-disabled = false\n"
      "\n\n"
      "menu \"menu\"\n"
      "\telem \"file\"\n\t\tname = \"&File\"\n\t\tcommand = \"\"\n\t\tcategory = \"\"\n"
      "\t\tis-checked = false\n\t\tcan-check = false\n\t\tgroup = \"\"\n"
      "\t\tis-disabled = false\n\t\tsaved-params = \"is-checked\"\n"
      "\n\n"
      "window \"main\"\n"
      "\telem \"w1\"\n\t\ttype = LABEL\n\t\tpos = 0,0\n\t\tsize = 60x20\n";
  EXPECT_EQ(head, text.substr(0, strlen(head)));
  EXPECT_NE(std::string::npos, text.find("\t\ttext = \"Hi\\n\\\"there\\\"\"\n"));
  EXPECT_NE(std::string::npos, text.find("\t\timage = 'bg.png'\n"));
  EXPECT_EQ(std::string::npos, text.find("w2"));
  EXPECT_EQ(std::string::npos, text.find("w3"));
  const char tail[] = "\t\ttext-wrap = false\n\n";
  EXPECT_EQ(tail, text.substr(text.size() - strlen(tail)));

  // The written text reads back to the same skin.
  Skin again;
  again.Parse(text.c_str());
  EXPECT_EQ(text, SkinText(again));
  EXPECT_EQ(kSkinFile, dynamic_cast<ILabelElem*>(again.windows[0]->elems[0])->image.kind);
}

TEST(SkinText, CrcSkipsCarriageReturns) {
  std::string lf = kFixture, crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Skin a, b;
  EXPECT_EQ(0u, a.crc);
  a.Parse(lf.c_str());
  b.Parse(crlf.c_str());
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_EQ(ResourceCrcText(0xFFFFFFFFu, lf.c_str(), static_cast<int>(lf.size())), a.crc);
  a.Clear();   // clearing keeps the crc
  EXPECT_EQ(b.crc, a.crc);
  EXPECT_EQ(0, a.windowCount);
  EXPECT_EQ(nullptr, a.windows);
}

// What the reader takes for headers, elements and types.
TEST(SkinText, BlocksElementsAndTypes) {
  struct Case {
    const char* text;
    int windows;
    const char* types;   // the window elements' type names, in order, joined by ' '
  } cases[] = {
      {"window main\n\telem a\n\t\ttype = main", 1, "MAIN"},
      {"window main\n\telem a\n\t\ttype = Label\n\t\ttype = button", 1, "BUTTON"},
      {"window main\n\telem a\n\t\ttype main", 1, ""},            // no joiner: no type
      {"window main\n\ttype = label\n\telem a", 1, ""},           // before the first element
      {"window=main\n\telem a\n\t\ttype = label", 0, ""},         // joined: no header
      {"window main\nwindow=x\n\telem a\n\t\ttype = label", 1, "LABEL"},
      {"elem a\ntype = label\nwindow w\n\telem b\n\t\ttype = map", 1, "MAP"},
      {"window w\n\telem a\n\t\ttype = label\n\telem b\n\t\ttype = grids\n\telem c\n\t\ttype=bar",
       1, "LABEL BAR"},
      {"window a\nwindow b\n\telem x\n\t\ttype = tab", 2, "TAB"},
      {"WINDOW w\n\tELEM x\n\t\tTYPE = input", 1, "INPUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Skin skin;
    skin.Parse(c.text);
    ASSERT_EQ(c.windows, skin.windowCount);
    std::string types;
    for (int w = 0; w < skin.windowCount; ++w)
      for (int i = 0; i < skin.windows[w]->count; ++i) {
        if (!types.empty()) types += ' ';
        types += SkinElemTypeName(static_cast<IWindowElem*>(skin.windows[w]->elems[i])->type);
      }
    EXPECT_EQ(c.types, types);
  }
}

TEST(SkinText, MenusGroupsAndEmptyNames) {
  Skin skin;
  skin.Parse("menu m\nname = \"stray\"\nelem file\nname = \"File\"\ncommand = \"f\"\n"
             "elem quit\nname = \"Quit\"\ncommand = \"q\"\n");
  ASSERT_EQ(1, skin.menuCount);
  ASSERT_EQ(2, skin.menus[0]->count);
  EXPECT_STREQ("file", skin.menus[0]->elems[0]->id.text);
  EXPECT_STREQ("quit", skin.menus[0]->elems[1]->id.text);
  EXPECT_EQ("Quit", Get(skin.menus[0]->elems[1], "name").text);

  // Only windows: one empty line before the first.
  skin.Parse("window\n\telem\n\t\ttype = bar");
  EXPECT_EQ(0, skin.menuCount);
  std::string text = SkinText(skin);
  const char start[] = "\nwindow \n\telem \n\t\ttype = BAR\n";
  EXPECT_EQ(start, text.substr(0, strlen(start)));
  Skin again;
  again.Parse(text.c_str());
  ASSERT_EQ(1, again.windowCount);
  EXPECT_EQ(nullptr, again.windows[0]->name.text);
  ASSERT_EQ(1, again.windows[0]->count);
  EXPECT_EQ(nullptr, again.windows[0]->elems[0]->id.text);

  skin.Parse("");
  EXPECT_EQ("", SkinText(skin));
  skin.Parse(nullptr);
  EXPECT_EQ(0, skin.windowCount);
}

// A skin with every element type, menus and macros is a fixpoint of reading and writing.
TEST(SkinText, EveryTypeIsAFixpoint) {
  std::string text =
      "macro \"keys\"\n\telem \"n\"\n\t\tname = \"North+REP\"\n\t\tcommand = \".north\"\n"
      "\t\tis-disabled = true\n"
      "menu \"menu\"\n\telem \"a\"\n\t\tname = \"&A\"\n\t\tcan-check = true\n\t\tindex = 4\n"
      "\telem 'b'\n\t\tgroup = \"g\"\n\t\tsaved-params = \"\"\n"
      "window \"main\"\n";
  for (uint32_t t = 1; t <= 12; ++t) {
    text += std::string("\telem \"e") + std::to_string(t) + "\"\n\t\ttype = " +
            SkinElemTypeName(t) + "\n\t\tpos = 4,5\n\t\tborder = line\n\t\tflash = 3\n"
            "\t\tfont-size = 10.25\n\t\ton-size = 'resize.qzs'\n";
  }
  text +=
      "window \"second\"\n\telem x\n\t\ttype = CHILD\n\t\twindow = \"main\"\n\t\tlock = top\n"
      "\t\tsplitter = 33.5\n\telem y\n\t\ttype = grid\n\t\tcells = 4x4\n\t\tcell-span = 2x2\n"
      "\t\ttext-color = none\n\t\tstyle = \"a\\tb\\\\c\"\n";
  Skin first;
  first.Parse(text.c_str());
  std::string written = SkinText(first);
  Skin second;
  second.Parse(written.c_str());
  EXPECT_EQ(written, SkinText(second));
  EXPECT_EQ(SkinXml(first), SkinXml(second));
  ASSERT_EQ(2, second.windowCount);
  EXPECT_EQ(12, second.windows[0]->count);
  EXPECT_EQ(2, second.menus[0]->count);
  EXPECT_NE(std::string::npos, written.find("\t\ton-size = 'resize.qzs'\n"));
  EXPECT_NE(std::string::npos, written.find("\t\tleft = \"main\"\n\t\tright = \"\"\n"));
  EXPECT_EQ(std::string::npos, written.find("flash"));
  EXPECT_EQ(std::string::npos, written.find("cell-span"));
  EXPECT_EQ(std::string::npos, written.find("index"));
}

TEST(SkinText, LoadReadsTheWholeFileUpToANul) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  const char bytes[] = "window w\n\telem a\n\t\ttype = label\n\0window x\n";
  fwrite(bytes, 1, sizeof bytes - 1, f);   // positioned at the end: Load starts from the start
  Skin skin;
  skin.Parse("window old\nwindow older");
  ASSERT_TRUE(skin.Load(f));
  fclose(f);
  ASSERT_EQ(1, skin.windowCount);
  EXPECT_STREQ("w", skin.windows[0]->name.text);
  EXPECT_EQ(1, skin.windows[0]->count);
}

TEST(SkinXml, Documents) {
  Skin skin;
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qorva-skin>\n</qorva-skin>\n",
            SkinXml(skin));

  skin.Parse("window main\n\telem l1\n\t\ttype = label\n");
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<qorva-skin>\n"
      "\t<qorva-window>\n"
      "\t\t<id>main</id>\n"
      "\t\t<qorva-window-item type=\"label\">\n"
      "\t\t\t<id><value-string>l1</value-string></id>\n"
      "\t\t\t<size><value-size x=\"60\" y=\"20\"/></size>\n"
      "\t\t</qorva-window-item>\n"
      "\t</qorva-window>\n"
      "</qorva-skin>\n",
      SkinXml(skin));

  skin.Parse("window \"a&b\"\nmenu\nmacro \"<m>\"\n\telem x\n\t\tcommand = \"http://x/?a=1&b=2\"\n");
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<qorva-skin>\n"
      "\t<qorva-macro>\n"
      "\t\t<id>&lt;m&gt;</id>\n"
      "\t\t<qorva-macro-item>\n"
      "\t\t\t<id><value-string>x</value-string></id>\n"
      "\t\t\t<command><value-string>http://x/?a=1&amp;b=2</value-string></command>\n"
      "\t\t</qorva-macro-item>\n"
      "\t</qorva-macro>\n"
      "\t<qorva-menu>\n"
      "\t\t<id></id>\n"
      "\t</qorva-menu>\n"
      "\t<qorva-window>\n"
      "\t\t<id>a&amp;b</id>\n"
      "\t</qorva-window>\n"
      "</qorva-skin>\n",
      SkinXml(skin));
}

// Skin texts are bytes: control bytes (a bell, an escape) and Latin-1 bytes come out so that an
// XML parser reads the document, here Python's, with the characters they stand for; UTF-8 text
// stays as it is.
TEST(SkinXml, ControlAndLatin1BytesMakeAWellFormedDocument) {
  Skin skin;
  skin.Parse("macro m\n\telem x\n\t\tcommand = \"bell\x07 esc\x1b caf\xe9 \xc3\xa9 <&> \xe2\x82\"\n");
  vorntest::TempDir dir;
  std::string path = dir.Write("skin.xml", SkinXml(skin));
  std::string out;
  ASSERT_EQ(0, vorntest::RunCommand("python3 -c \"import sys, xml.etree.ElementTree as E\n"
                                    "for e in E.parse(sys.argv[1]).iter('value-string'): print(ascii(e.text))\" '" +
                                    path + "'",
                                    &out))
      << out << SkinXml(skin);
  EXPECT_EQ("'x'\n'bell\\u2407 esc\\u241b caf\\xe9 \\xe9 <&> \\xe2\\x82'\n", out);
}

}  // namespace
