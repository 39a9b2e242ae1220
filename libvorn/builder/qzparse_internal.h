// Helpers shared by the expression parser's source files (qzparse.cpp, qzoperand.cpp,
// qzlists.cpp); not for other modules.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/debugio.h"


// Sets the statement-top-level flag for a scope and restores it on every way out.
struct TopFlag {
  bool saved;
  explicit TopFlag(bool value) : saved(Parser.statementTop) { Parser.statementTop = value; }
  ~TopFlag() { Parser.statementTop = saved; }
};

struct NewBlockScope {
  NewBlockScope() { Parser.newBlockDepth++; }
  ~NewBlockScope() { Parser.newBlockDepth--; }
};

inline char* CopyText(const char* text) {
  char* copy = strdup(text ? text : "");
  if (!copy) ReportOutOfMemory();
  return copy;
}

// Numbers in parse trees are single floats; out-of-range values become infinities rather than
// an undefined conversion.
inline float ToFloat(double v) {
  if (v > FLT_MAX) return __builtin_huge_valf();
  if (v < -FLT_MAX) return -__builtin_huge_valf();
  return static_cast<float>(v);
}

inline bool IsBuiltinProcWord(uint16_t w) { return w >= qzw::kText && w <= qzw::kBoundsDist; }

inline bool IsOperatorWord(uint16_t w) { return w >= qzw::kPlus && w <= qzw::kGreaterEqual; }

inline void SetSingleWordPath(TypePath* path, uint16_t word) {
  path->Empty();
  path->Append(word);
}

// The node itself, or a new last child of it when the node already has a path: where an
// operator or keyword met at a node that is already taken makes its own node.
inline Expression* NodeOrNewChild(Expression* node) {
  if (!node->HasPath()) return node;
  Expression* child = new Expression;
  node->Append(child);
  return child;
}

// Reads a full operand below the statement top (keyword operands, as(...) types) and
// simplifies it; answers ParseExpression's result.
inline int ParseSimplifiedOperand(Expression* e) {
  int failed;
  const uint32_t mark = gGroupShapes;
  {
    TopFlag below(false);
    failed = ParseExpression(e);
  }
  SimplifyExpression(e, mark);
  return failed;
}

// Where a failure below is reported and parsing goes on (argument lists in a primary, a
// failing index item): once the depth guard has stopped the parse, the failure goes up.
inline int GoOn() { return Parser.stopped ? 1 : 0; }
