// Helpers for the parser's tests: a one-line printer of Expression trees and a fixture that
// parses a source text with a real test builder and its lexer.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/qzexpr.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/words.h"
#include "tests/testlib/test_builder.h"

namespace vorntest {

// A path as its items: words by their text, 1 ".", 2 "/", 3 ":", a child index as "#n"; two
// words with nothing between them are set apart by a blank.
inline std::string PathItems(const TypePath& path) {
  std::string s;
  bool afterWord = false;
  for (uint32_t i = 0; i < path.count; i++) {
    uint16_t item = path.items[i];
    switch (item) {
      case kPathSearch: s += '.'; afterWord = false; break;
      case kPathSeparator: s += '/'; afterWord = false; break;
      case kPathDeep: s += ':'; afterWord = false; break;
      case kPathChildIndex:
        s += '#' + std::to_string(path.At(++i));
        afterWord = false;
        break;
      default: {
        if (afterWord) s += ' ';
        const char* w = GlobalLexer ? GlobalLexer->GetWord(item) : nullptr;
        s += w ? w : "?";
        afterWord = true;
      }
    }
  }
  return s;
}

inline std::string ValueText(const Expression* e) {
  char buf[64];
  switch (e->value_kind) {
    case kValueNumber:
      snprintf(buf, sizeof buf, "%g", static_cast<double>(e->value.number));
      return buf;
    case kValueText: return std::string("\"") + (e->value.text ? e->value.text : "") + "\"";
    case kValueFile: return std::string("'") + (e->value.text ? e->value.text : "") + "'";
    case kValuePath: return PathItems(e->value_path);
    default: return "";
  }
}

// One line: a leaf is its value, a group "(a, b)", an empty node "_", a null slot "null"; a
// node with a path is the path, then "<value>" when it has one, then "(children)".
inline std::string ExprText(const Expression* e) {
  if (!e) return "null";
  std::string s;
  if (e->HasPath()) {
    s = PathItems(e->path);
    if (e->HasValue()) s += "<" + ValueText(e) + ">";
  } else if (e->HasValue()) {
    s = ValueText(e);
  } else if (!e->count) {
    return "_";
  }
  if (e->count) {
    s += "(";
    for (uint32_t i = 0; i < e->count; i++) {
      if (i) s += ", ";
      s += ExprText(e->items[i]);
    }
    s += ")";
  }
  return s;
}

// A real builder and lexer, the parser state reset; sources are pushed as memory inputs.
class ParserFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ResetTreeAndPaths();
    ResetFrontEndState();
    ResetParserState();
    BeginParse();
  }
  void TearDown() override {
    ResetParserState();
    ResetFrontEndState();
    ResetTreeAndPaths();
  }

  // Pushes src (kept alive by the fixture) and reads its first token. Every source starts
  // with fresh block structure, as a new file would.
  void Push(const std::string& src) {
    if (!GlobalLexer->inputs) {
      GlobalLexer->Reset();
      GlobalLexer->AllowFloats(true);
    }
    sources.push_back(src);
    GlobalLexer->PushBuffer(sources.back().c_str(), false, false, 1, 0);
    ScanNext();
  }

  // Parses src as one expression; top: as the top level of a statement; proc: inside a proc.
  // The tree is simplified as the parser does it, passed over when its parse made no group.
  std::string Expr(const std::string& src, bool top = false, bool proc = true) {
    Push(src);
    FrontEnd.insideProc = proc;
    Parser.statementTop = top;
    Expression e;
    const uint32_t mark = gGroupShapes;
    ParseExpression(&e);
    SimplifyExpression(&e, mark);
    Parser.statementTop = false;
    FrontEnd.insideProc = false;
    next = GlobalLexer->GetTokStr(FrontEnd.token);
    GlobalLexer->PopInputsTo(sources.back().c_str());
    return ExprText(&e);
  }

  // Parses src as one whole input from the root of a fresh tree; answers the tree's dump.
  std::string Parse(const std::string& src, int* result = nullptr) {
    GlobalLexer->Reset();
    ResetTreeAndPaths();
    ResetParserState();
    BeginParse();
    sources.push_back(src);
    GlobalLexer->PushBuffer(sources.back().c_str(), false, false, 1, 0);
    int r = ParseTopLevel();
    GlobalLexer->PopInputsTo(sources.back().c_str());
    if (result) *result = r;
    return DumpObjTree(&ObjTreeRoot);
  }

  TestBuilder builder;
  std::list<std::string> sources;
  std::string next;  // the token Expr stopped at
};

}  // namespace vorntest
