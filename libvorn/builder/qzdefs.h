// The top of the QZ parser: the loop over a whole input, the parse of one definition or
// statement line, proc and verb definitions with their argument lists, var/set/waitfor groups,
// blocks and definition lists, and the input types of verb arguments. The compiler back end
// calls ParseTopLevel once per built-in text and once for the project's main file; every line
// is parsed into an Expression and applied to the object tree under FrontEnd.currentNode.
#pragma once

#include <cstdint>

#include "libvorn/builder/parsetypes.h"
#include "libvorn/builder/qzexpr.h"

struct ObjTreeNode;

// Parses the lexer's input to its end. 0 when the input ended normally, 1 when a failure
// stopped it (reported; the builder's error flag is set).
int ParseTopLevel();
// Parses one line at the current token and leaves the token at the first one it did not use.
// 0 to go on, 1 to stop.
int ParseDefinition();
// What follows a definition below node: a "{" block or a "(" definition list; nothing read (0)
// for any other token. The current node is the same afterwards, also after a failure.
int ParseBlock(ObjTreeNode* node);
// A block, or definitions on the same line separated by commas, below node.
int ParseBodyOrList(ObjTreeNode* node);
// A var, set or waitfor group, with the current token on its keyword.
int ParseVarStatement();

// The input types a verb argument accepts, as named after `as`, are CommandParseType bits. The
// object types, and the types that make sense together with an `in` list:
constexpr uint32_t kInputObjectTypes = kParseMob | kParseObj | kParseTurf | kParseArea;
constexpr uint32_t kInputListTypes = kInputObjectTypes | kParseAnything;

// The mask of the types named in an `as` operand (names joined by |); reports bad names and
// warns about an order that cannot work. The warnings depend on whether `in` follows, which is
// read from the current token.
uint32_t InputTypeMask(const Expression* e);
// Reads the operand after `as` into e and replaces it by the number of its mask.
int CheckInputTypes(Expression* e);

// Words whose bit InputTypeMask knows; 0 for any other word.
uint32_t InputTypeBit(uint16_t word);
