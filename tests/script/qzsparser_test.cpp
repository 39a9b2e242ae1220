// The QZS parser: definition texts into a kernel's code tree, procedure texts into byte code, and
// their errors.
#include "libvorn/script/qzsparser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/testlib.h"

namespace {

QZSValue S(const char* s) { return QZSValue::FromText(s); }

std::string Code(const QZSValue& v) {
  std::ostringstream out;
  v.OutputQZSCode(out, 0);
  return out.str();
}

std::string Str(const QZSValue& v) {
  const char* t = v.RawString();
  return t ? t : "<null>";
}

// A kernel with definitions loaded as world code loads them.
struct Loaded {
  explicit Loaded(const std::string& text) : source(text) {
    kernel.SetData(new QZSKernelData());
    parser = new QZSParserData(kernel.AsKernel());
    // parserValue keeps the parser alive as long as the fixture, because tests read its error text
    // and count after the load.
    parserValue.SetData(parser);
    // The parser is given a pointer, so it gets the member's text and not the caller's, which may
    // be a temporary.
    parser->StartText(source.c_str());
    ok = parser->ParseDefinitions(nullptr);
  }
  QZSCodeTree* Node(const char* name) { return kernel.AsKernel()->codeTree.FindChild(S(name)); }
  std::string Errors() const { return Str(parser->errorText); }

  std::string source;
  QZSValue kernel;
  QZSParser parserValue;
  QZSParserData* parser;
  bool ok;
};

// A procedure compiled from source: its code as decimal bytes, or its error text.
struct Compiled {
  Compiled(const std::string& text, int exprMode, QZSKernelData* kernel = nullptr) {
    proc = new QZSProcData(kernel);
    value.SetData(proc);
    proc->SetSource(S(text.c_str()), exprMode);
    QZSValue error;
    ok = proc->Compile(&error);
    errors = Str(error);
  }
  std::string Bytes() const {
    std::string s;
    for (int i = 0; i < proc->codeLength; i++)
      s += (i ? " " : "") + std::to_string(proc->code[i]);
    return s;
  }
  QZSValue value;
  QZSProcData* proc;
  bool ok;
  std::string errors;
};

TEST(QZSDefinitions, ValuesProceduresAndPaths) {
  Loaded d(
      "/obj/box = 5\n"
      "/obj/label = \"a box\"\n"
      "/obj/where = /world/room\n"
      "/obj/gone = null\n"
      "/obj/sum = 1 + 2\n"
      "/obj/half = 1.5\n"
      "/obj/f = 3\n"
      "/obj/f() { return 1 }\n"
      "/obj/g(a, b) {\n"
      "\treturn 2\n"
      "}\n"
      "/obj/h = x + (1)\n");
  ASSERT_TRUE(d.ok) << d.Errors();
  EXPECT_EQ(Code(d.Node("box")->value), "5");
  EXPECT_EQ(Code(d.Node("label")->value), "\"a box\"");
  EXPECT_EQ(Code(d.Node("where")->value), "/world/room");
  EXPECT_TRUE(d.Node("gone")->value.IsNull());
  EXPECT_EQ(d.Node("half")->value.ToNumber(), 1.5);
  // The tree is flat per path: every element is a child of the root.
  ASSERT_NE(d.Node("obj"), nullptr);
  EXPECT_TRUE(d.Node("obj")->value.IsNull());

  // A value that is more than one constant is kept as its source text in a procedure of mode 1,
  // which returns the expression's value when run.
  QZSProcData* sum = d.Node("sum")->value.AsProc();
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->exprMode, 1);
  EXPECT_EQ(Str(sum->source), "1 + 2");
  QZSProcData* h = d.Node("h")->value.AsProc();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Str(h->source), "x + (1)");

  // The second definition does not discard the first: the node now holds the procedure, and the
  // procedure's previous holds 3.
  QZSProcData* f = d.Node("f")->value.AsProc();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->exprMode, 0);
  EXPECT_EQ(Str(f->source), "() { return 1 }");
  EXPECT_EQ(Code(f->previous), "3");
  QZSProcData* g = d.Node("g")->value.AsProc();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Str(g->source), "(a, b) {\n\treturn 2\n}");
  EXPECT_EQ(f->Execute().ToNumber(), 1);
  EXPECT_EQ(g->Execute().ToNumber(), 2);
  EXPECT_EQ(sum->Execute().ToNumber(), 3);
}

TEST(QZSDefinitions, PathShapes) {
  // Without a blank before it, '=' is a path element.
  Loaded noBlank("/obj=5");
  EXPECT_TRUE(noBlank.ok) << noBlank.Errors();
  ASSERT_NE(noBlank.Node("="), nullptr);
  ASSERT_NE(noBlank.Node("5"), nullptr);
  // The whole text was one path of obj, = and 5, so nothing was assigned.
  EXPECT_TRUE(noBlank.Node("5")->value.IsNull());

  // Two dots or three give the same tree: only one nameless child is added, because a path element
  // that is already there is found and not added again.
  for (const char* text : {"a..b = 1", "a...b = 1"}) {
    SCOPED_TRACE(text);
    Loaded d(text);
    EXPECT_TRUE(d.ok) << d.Errors();
    // a, an element without a name, and b.
    EXPECT_EQ(d.kernel.AsKernel()->codeTree.children.count, 3u);
    EXPECT_NE(d.kernel.AsKernel()->codeTree.FindChild(QZSValue()), nullptr);
    EXPECT_EQ(Code(d.Node("b")->value), "1");
  }

  Loaded groups("/mob {\n\tvar {\n\t\thp = 10\n\t\tstats {\n\t\t\tstr = 3\n\t\t}\n\t}\n}\n");
  ASSERT_TRUE(groups.ok) << groups.Errors();
  QZSPathBuilder b;
  b.Add('/', S("mob"));
  QZSValue obj = groups.kernel.AsKernel()->PrototypeObject(b.Take());
  EXPECT_EQ(obj.GetMember(S("hp")).ToNumber(), 10);
  // str sits in the stats group, yet it is read from the object directly: groups inside var add no
  // level of their own.
  EXPECT_EQ(obj.GetMember(S("str")).ToNumber(), 3);
}

TEST(QZSDefinitions, Errors) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;  // a part of the error text; "" for none
    // Compared in every case of this table, so 0 means that no error may be counted.
    int count;
  };
  const Case cases[] = {
      {"", true, "", 0},
      {"\n;;\n", true, "", 0},
      {"}", false, ":0:error at '}': syntax error\n", 1},
      {"/a = \"[x]\"", false, "'[' should be escaped", 1},
      {"/a {\n\t/b = 1\n", false, "inconsistent indentation or missing '}'", 1},
      {"/a {\n\t/b = 1 )\n}", false, "expecting }", 2},
      {"/a = (1)", false, "syntax error", 1},
      // Once a path has been read a number with a fraction is one token, which starts no path.
      {"/a = 1\n2.5 = 3", false, "error at '2.5': syntax error", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Loaded d(c.text);
    EXPECT_EQ(d.ok, c.ok);
    if (*c.error) {
      EXPECT_NE(d.Errors().find(c.error), std::string::npos) << d.Errors();
    }
    EXPECT_EQ(d.parser->errorCount, c.count) << d.Errors();
  }

  QZSParserData alone;
  // This parser has no kernel, so there is no tree to put a in; it has to report that instead of
  // following a null pointer.
  alone.StartText("/a = 1");
  EXPECT_FALSE(alone.ParseDefinitions(nullptr));
  EXPECT_NE(Str(alone.errorText).find("no kernel to define into"), std::string::npos);

  // Brackets inside a captured value: 200 deep are kept, one more is refused.
  for (int depth : {200, 201}) {
    // The value begins with x + because one that starts with a bracket is a syntax error, as a
    // case above shows, and would hide the depth limit.
    std::string text = "/a = x + " + std::string(depth, '(') + "1" + std::string(depth, ')');
    Loaded d(text);
    EXPECT_EQ(d.ok, depth == 200) << d.Errors();
    if (depth == 201) {
      EXPECT_NE(d.Errors().find("internal error: expression stack overflow"), std::string::npos);
    }
  }

  // A memory text has no file name; SetSourceName gives one with an offset.
  QZSValue kernel(new QZSKernelData());
  QZSParserData* p = new QZSParserData(kernel.AsKernel());
  QZSParser hold(p);
  p->SetSourceName(S("w.qz"), 10);
  p->StartText("\n}");
  EXPECT_FALSE(p->ParseDefinitions(nullptr));
  EXPECT_EQ(Str(p->errorText), "w.qz:11:error at '}': syntax error\n");
}

TEST(QZSDefinitions, NullTextsAndIncludes) {
  QZSValue kernel(new QZSKernelData());
  QZSParserData* p = new QZSParserData(kernel.AsKernel());
  QZSParser hold(p);
  EXPECT_TRUE(p->StartText(nullptr));
  EXPECT_TRUE(p->ParseDefinitions(nullptr));
  // QZS text never reads files.
  p->StartText("#include \"/etc/hostname\"\n/a = 1\n");
  EXPECT_FALSE(p->ParseDefinitions(nullptr));
  EXPECT_NE(Str(p->errorText).find("unable to open"), std::string::npos) << Str(p->errorText);
  EXPECT_FALSE(p->StartFile("/nonexistent/file.qz"));
  // The whole text is compared, so the message about the include must be gone: StartFile begins
  // with empty errors even when it fails.
  EXPECT_EQ(Str(p->errorText), "/nonexistent/file.qz:0:Cannot open file '/nonexistent/file.qz'.\n\n");
  vorntest::TempDir dir;
  // A byte-order mark an editor put first is skipped; lines and captured texts stay as written.
  std::string file = dir.Write("d.qz", "\xEF\xBB\xBF/a = 1 + 2\n/b() {\n\treturn 5\n}\n}\n");
  EXPECT_TRUE(p->StartFile(file.c_str()));
  EXPECT_FALSE(p->ParseDefinitions(nullptr));
  // Unlike memory texts, files count lines from 1, and the stray bracket is on the fifth line. The
  // byte-order mark adds nothing to the count.
  EXPECT_EQ(Str(p->errorText), file + ":5:error at '}': syntax error\n");
  QZSCodeTree* b = kernel.AsKernel()->codeTree.FindChild(S("b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Str(b->value.AsProc()->source), "() {\n\treturn 5\n}");
  EXPECT_EQ(Str(kernel.AsKernel()->codeTree.FindChild(S("a"))->value.AsProc()->source), "1 + 2");

  // A procedure without a source compiles to an end and gives null.
  QZSValue proc(new QZSProcData(kernel.AsKernel()));
  EXPECT_TRUE(proc.AsProc()->Execute().IsNull());
  EXPECT_EQ(proc.AsProc()->codeLength, 1);
}

TEST(QZSDefinitions, RedefinitionRenewsPrototypes) {
  QZSValue kernel(new QZSKernelData());
  QZSKernelData* k = kernel.AsKernel();
  auto load = [&](const char* text) {
    // Each load gets a parser of its own, which is gone when the lambda returns; what it defined
    // stays in k.
    QZSParser hold(new QZSParserData(k));
    QZSParserData* p = static_cast<QZSParserData*>(hold.data);
    p->StartText(text);
    return p->ParseDefinitions(nullptr);
  };
  QZSPathBuilder b;
  b.Add('/', S("t"));
  QZSValue path = b.Take();
  ASSERT_TRUE(load("/t {\n\tvar {\n\t\thp = 1\n\t}\n}"));
  QZSValue before = k->PrototypeObject(path);
  ASSERT_TRUE(load("/t {\n\tvar {\n\t\thp = 2\n\t}\n}"));
  // If the prototype built for the first request were still in use, this would be a copy of the
  // old one and hp would still be 1.
  QZSValue after = k->PrototypeObject(path);
  EXPECT_EQ(before.GetMember(S("hp")).ToNumber(), 1);
  EXPECT_EQ(after.GetMember(S("hp")).ToNumber(), 2);
}

TEST(QZSProcedures, ByteCode) {
  struct Case {
    const char* source;
    int exprMode;
    const char* code;
    int constants;
  };
  // Mode 0 drops the value of a bare expression with byte 9, and mode 1 returns it with 2 1. Jump
  // targets are absolute positions, low byte first: in the if and else case the condition jumps to
  // 13, where the else part starts, and the end of the first part jumps to 18, the final end byte.
  // A sign directly before a digit belongs to the number, so 1 -1 adds the constant -1 with byte
  // 3, while -(3) needs the negation byte 7.
  const Case cases[] = {
      {"1 + 2", 1, "8 0 8 1 3 2 1", 2},
      {"var x\nx", 0, "16 0 9 1", 0},
      {"var x = 5", 0, "8 0 14 16 0 1", 1},
      {"var x\nvar y\nif (x) y = 1 else y = 2", 0,
       "16 0 11 13 0 8 0 14 16 1 10 18 0 8 1 14 16 1 1", 2},
      {"var x\nvar y\nif (x) y = 1\nelse y = 2", 0,
       "16 0 11 13 0 8 0 14 16 1 10 18 0 8 1 14 16 1 1", 2},
      {"var x\nif (x) x = 1", 0, "16 0 11 10 0 8 0 14 16 0 1", 1},
      {"2 * -(3) - 4 / 1", 1, "8 0 8 1 7 5 8 2 8 3 6 4 2 1", 4},
      {"2 * -3", 1, "8 0 8 1 5 2 1", 2},
      {"1 -1", 1, "8 0 8 1 3 2 1", 2},
      {"var o\no.name", 1, "16 0 17 0 2 1", 1},
      {"new /obj/box", 1, "8 0 12 0 2 1", 1},
      {"var x\nvar y\nvar z\n\"a[x][y][z]b\"", 1, "8 0 16 0 16 1 16 2 13 3 2 1", 1},
      {"\"[]\"", 1, "8 0 2 1", 1},
      {"return", 0, "1 1", 0},
      {"return 7\n1", 1, "8 0 2 1 8 1 2 1", 2},
      {"1 +", 1, "8 0 8 1 3 2 1", 2},
      {"", 1, "1", 0},
      {"() { return 4 }", 0, "8 0 2 1 1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled p(c.source, c.exprMode);
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.Bytes(), c.code);
    EXPECT_EQ(p.proc->constants.count, c.constants);
  }
  // An operand names a constant index past 254 in several bytes.
  std::string many;
  // Equal numbers are not shared, so 301 ones fill indexes 0 to 300. Index 255 is written 255 0,
  // 256 is 255 1 and 300 is 255 45.
  for (int i = 0; i < 301; i++) many += i ? "+1" : "1";
  Compiled big(many, 1);
  ASSERT_TRUE(big.ok) << big.errors;
  EXPECT_NE(big.Bytes().find("8 255 0 3 8 255 1 3"), std::string::npos);
  EXPECT_NE(big.Bytes().find("8 255 45 3 2 1"), std::string::npos);
}

TEST(QZSProcedures, SourceNotation) {
  struct Case {
    const char* source;
    const char* written;  // with indent 2
  };
  // Lines after the first get the indent, blank ones between them too, but nothing is added after
  // a final newline.
  const Case cases[] = {
      {"a\nb", "a\n\t\tb"}, {"a\n", "a\n"}, {"one", "one"}, {"", ""}, {"a\n\nb", "a\n\t\t\n\t\tb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    QZSValue p(new QZSProcData());
    p.AsProc()->SetSource(S(c.source), 0);
    std::ostringstream out;
    p.AsProc()->OutputQZSCode(out, 2);
    EXPECT_EQ(out.str(), c.written);
  }
}

TEST(QZSProcedures, Operands) {
  for (uint32_t v : {0u, 254u, 255u, 300u, 510u, 100000u}) {
    SCOPED_TRACE(v);
    QZSValue hold(new QZSProcData());
    QZSProcData* p = hold.AsProc();
    p->PutOperand(v);
    // A byte right after the operand proves that the read stops exactly behind it. For 100000 that
    // is after 392 bytes of 255 and one of 40.
    p->PutByte(7);
    std::vector<int> expect;
    if (v == 255) expect = {255, 0};
    if (v == 300) expect = {255, 45};
    if (v == 510) expect = {255, 255, 0};
    if (!expect.empty()) {
      ASSERT_EQ(p->codeLength, static_cast<int>(expect.size()) + 1);
      for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(p->code[i], expect[i]);
    }
    int32_t pc = 0;
    uint32_t read = 0;
    ASSERT_TRUE(QZSReadOperand(p->code, p->codeLength, &pc, &read));
    EXPECT_EQ(read, v);
    EXPECT_EQ(p->code[pc], 7);
  }
  // 255 means that more follows, so an operand that ends on 255 is incomplete and the read has to
  // fail.
  const uint8_t cut[] = {255, 255};
  int32_t pc = 0;
  uint32_t v = 0;
  EXPECT_FALSE(QZSReadOperand(cut, 2, &pc, &v));
}

TEST(QZSProcedures, Errors) {
  struct Case {
    const char* source;
    int exprMode;
    const char* error;
    // Unlike in the table for definitions, 0 here means that the count is not checked.
    int count;
  };
  // In the case with 1.5 no path has been read yet, so the digits do not form one number: the
  // declaration takes the 1 and the error names the 5.
  const Case cases[] = {
      {"+ 1", 1, ":0:error at '1': missing expression\n", 1},
      {"1 2", 1, "error at '2': end of statement expected", 1},
      {"foo", 0, "error at 'foo': end of statement expected", 1},
      {"var x\nvar x", 0, "duplicate definition", 1},
      {"var a\nvar b\na = b = 1", 0, "invalid assignment", 1},
      {"5 = 1", 0, "invalid assignment", 1},
      {"var x\n\"[x y]\"", 1, "bad embedded expression 'x y]'", 2},
      {"var x = 1.5", 0, "error at '5': end of statement expected", 1},
      {"if x", 0, "expecting (", 2},
      {"(1", 1, "expecting )", 2},
      {"1 )", 1, "unexpected characters: )", 2},
      {"var x\n\"[x\"", 1, "unterminated", 0},
      {"\"\\q\"", 1, "undefined text macro", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled p(c.source, c.exprMode);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.errors.find(c.error), std::string::npos) << p.errors;
    if (c.count) {
      // Compile hands back only the error text, so the source is compiled again with a parser at
      // hand whose count can be read.
      QZSValue hold(new QZSParserData());
      QZSParserData* parser = static_cast<QZSParserData*>(hold.data);
      QZSValue proc(new QZSProcData());
      proc.AsProc()->SetSource(S(c.source), c.exprMode);
      EXPECT_FALSE(parser->CompileProcedure(proc.AsProc()));
      EXPECT_EQ(parser->errorCount, c.count);
    }
    // A failed procedure keeps no code and grows no constants when it is tried again.
    EXPECT_EQ(p.proc->codeLength, 0);
    // Constants can be collected before an error is found; they have to be dropped, or each new
    // try would add them again.
    EXPECT_FALSE(p.proc->Compile(nullptr));
    EXPECT_EQ(p.proc->codeLength, 0);
    EXPECT_EQ(p.proc->constants.count, 0);
  }
}

TEST(QZSProcedures, ScopesAndFloats) {
  struct Case {
    const char* source;
    double result;
  };
  // In the second case the inner var x is a new variable with its own slot, so 2 + 5 goes there
  // and the outer x stays 1. In the third there is only one x, which becomes 6.
  const Case cases[] = {
      {"var x = 1\nx + 2", 3},
      {"var x = 1\nif (1) {\n\tvar x = 2\n\tx = x + 5\n}\nx", 1},
      {"var x = 1\nif (1) {\n\tx = x + 5\n}\nx", 6},
      {"var x = 1, y = 2, z\nx + y", 3},
      {"var/obj/x = 4\nx", 4},
      {"var x = 4\nif (0) x = 1 else if (x) x = 2\nx", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled p(c.source, 1);
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.proc->Execute().ToNumber(), c.result);
  }
  // Once a path has been read, numbers have fractions again.
  Compiled floats("/a + 1.5", 1);
  ASSERT_TRUE(floats.ok) << floats.errors;
  EXPECT_EQ(floats.Bytes(), "8 0 8 1 3 2 1");
  EXPECT_EQ(floats.proc->constants.items[1].ToNumber(), 1.5);

  // Slots are never reused: a declaration after an inner block takes the next index.
  Compiled slots("if (1) {\n\tvar a\n\tvar b\n}\nvar c = 1", 0);
  ASSERT_TRUE(slots.ok) << slots.errors;
  // a, b and c take slots 0, 1 and 2. The size counts the slots of closed blocks too; with a size
  // of 1, storing to c would be out of range.
  EXPECT_EQ(slots.proc->tableSize1, 3);
  EXPECT_EQ(slots.proc->tableSize0, 0);
  EXPECT_EQ(slots.Bytes().substr(slots.Bytes().size() - 9), "14 16 2 1");
}

TEST(QZSProcedures, Limits) {
  std::string nested = std::string(10000, '(') + "1" + std::string(10000, ')');
  Compiled deep(nested, 1);
  EXPECT_FALSE(deep.ok);
  EXPECT_NE(deep.errors.find("internal error: expression stack overflow"), std::string::npos);

  std::string sum = "1";
  for (int i = 1; i < 100000; i++) sum += "+1";
  // Length alone reaches the limit too: there are no brackets here, yet so many additions are
  // refused, while the 301 terms in the byte code test compile.
  Compiled longSum(sum, 1);
  EXPECT_FALSE(longSum.ok);
  EXPECT_NE(longSum.errors.find("internal error: expression stack overflow"), std::string::npos);

  std::string blocks = "var x\n";
  for (int i = 0; i < 300; i++) blocks += "if (x) {\n";
  Compiled deepBlocks(blocks, 0);
  EXPECT_FALSE(deepBlocks.ok);
  EXPECT_NE(deepBlocks.errors.find("internal error: expression stack overflow"), std::string::npos);

  std::string embeds = "var x\n\"";
  for (int i = 0; i < 300; i++) embeds += "[x]";
  embeds += "\"";
  Compiled tooMany(embeds, 1);
  EXPECT_FALSE(tooMany.ok);
  EXPECT_NE(tooMany.errors.find("too many embedded expressions"), std::string::npos);

  // A text full of bad characters is reported, but only its first messages are kept.
  Compiled noise(std::string(100000, '\x01'), 1);
  EXPECT_FALSE(noise.ok);
  // One message for each character would take about 3 million bytes or more, so a size below 70000
  // shows that later messages are dropped.
  EXPECT_LT(noise.errors.size(), 70000u);
  EXPECT_NE(noise.errors.find("unexpected character (ascii 1)"), std::string::npos);

  std::string large = "var x\n";
  // Each statement adds a constant, and its index takes one byte more for every 255 constants
  // before it, so the code would come to over 300000 bytes, while a jump target has only two bytes
  // and reaches 65535.
  for (int i = 0; i < 12000; i++) large += "x = 1\n";
  Compiled tooLarge(large, 0);
  EXPECT_FALSE(tooLarge.ok);
  EXPECT_NE(tooLarge.errors.find("procedure too large"), std::string::npos);
  EXPECT_TRUE(tooLarge.proc->Execute().IsNull());
}

}  // namespace
