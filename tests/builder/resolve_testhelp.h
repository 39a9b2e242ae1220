// Helpers for the resolver's tests: a fixture that parses a source with a real test builder,
// resolves it as the compile pass does (built-in types, parent links, rounds, parents of the
// object types, compile-time settings), and a printer of the resolved tree.
#pragma once

#include <string>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/resolve.h"
#include "tests/builder/qzparse_testhelp.h"
#include "tests/testlib/resolve_steps.h"

namespace vorntest {

// One line per node below node that has a word or a value: its path, kind, id and state
// ("d" defined, "c" complete), children indented by a tab.
inline void DumpResolvedInto(const ObjTreeNode* node, int depth, std::string* out) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    const ObjTreeNode* c = node->Child(i);
    std::string line(depth, '\t');
    line += DumpObjNode(c);
    char buf[64];
    snprintf(buf, sizeof buf, "  [%u:%u %s%s]", NodeKind(c), NodeId(c), IsDefined(c) ? "d" : "",
             IsComplete(c) ? "c" : "");
    *out += line + buf + "\n";
    DumpResolvedInto(c, depth + 1, out);
  }
}

// The node's own line, then its subtree.
inline std::string DumpResolved(const ObjTreeNode* node) {
  char buf[64];
  snprintf(buf, sizeof buf, "  [%u:%u %s%s]", NodeKind(node), NodeId(node), IsDefined(node) ? "d" : "",
           IsComplete(node) ? "c" : "");
  std::string out = DumpObjNode(node) + buf + "\n";
  DumpResolvedInto(node, 1, &out);
  return out;
}

class ResolveFixture : public ParserFixture {
protected:
  void TearDown() override {
    ResetCompileState();
    ResetBuiltinTypeNodes();
    ParserFixture::TearDown();
  }

  // Parses and resolves src; answers the number of changing rounds.
  uint32_t Resolve(const std::string& src) {
    Parse(src);
    return ResolveParsedTree();
  }

  // The node at an absolute path text such as "/obj/door".
  ObjTreeNode* Node(const char* text) {
    TypePath path;
    path.Append(kPathSeparator);
    std::string word;
    for (const char* p = text + 1;; p++) {
      if (*p == '/' || !*p) {
        if (path.count > 1) path.Append(kPathSeparator);
        path.Append(GlobalLexer->AddWord(word.c_str()));
        word.clear();
        if (!*p) break;
      } else {
        word += *p;
      }
    }
    return LookupPathFrom(&ObjTreeRoot, &path, 0);
  }
};

}  // namespace vorntest
