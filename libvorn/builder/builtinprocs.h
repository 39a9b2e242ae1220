// The built-in procs as data: for each built-in word its argument range, defaults, instruction by
// argument count, how its arguments are pushed and what it leaves (builtinprocs.def). The code
// generator compiles built-in calls from it; the table's own check proves that every form pushes
// exactly what its instruction pops (opcodes.def).
#pragma once

#include <cstdint>

#include "libvorn/builder/words.h"

enum class QZBuiltinForm : uint8_t { kPlain, kCounted, kIconInPlace, kIconValue, kSpecial };
enum class QZBuiltinResult : uint8_t { kValue, kEffect, kTest, kStatement, kMoveTest };

// Row flags; builtinprocs.def writes them with the short names of qzbif.
namespace qzbif {
constexpr uint8_t X = 0x01;  // more arguments than max: "extra args"
constexpr uint8_t R = 0x02;  // the altOp form raises the minimum compatibility version to 490
constexpr uint8_t B = 0x04;  // raises both compatibility numbers to 453
constexpr uint8_t S = 0x08;  // raises the minimum compatibility version to 455 (with altOp: its form)
constexpr uint8_t I = 0x10;  // clears the world's image flag
constexpr uint8_t L = 0x20;  // the list is copied (174) except as an output target
constexpr uint8_t O = 0x40;  // another instruction as an output target
}  // namespace qzbif

// max of a row without an upper bound.
inline constexpr uint8_t kUnbounded = 0xFF;

struct QZBuiltinProc {
  uint16_t word;        // lexer word id (qzw)
  uint8_t minArgs, maxArgs;
  QZBuiltinForm form;
  uint16_t op;          // the instruction below altFrom arguments
  uint8_t altFrom;      // 0: no other instruction
  uint16_t altOp;       // the instruction from altFrom arguments on
  QZBuiltinResult result;
  uint8_t count;        // Counted and IconValue: values pushed (0: as many as given)
  uint8_t defaultAt, defaults;
  float defaultValue;   // the number pushed for the default positions when absent
  uint8_t flags;
};

// The rows, in builtinprocs.def order (inside qzbif so that the rows write the flags short).
namespace qzbif {
inline constexpr QZBuiltinProc kTable[] = {
#define QZ_BUILTIN(word, min, max, form, op, altFrom, altOp, result, count, at, n, value, flags) \
  {qzw::k##word, min, max, QZBuiltinForm::k##form, op, altFrom, altOp,                          \
   QZBuiltinResult::k##result, count, at, n, static_cast<float>(value), flags},
#include "libvorn/builder/builtinprocs.def"
#undef QZ_BUILTIN
};
}  // namespace qzbif

inline constexpr uint32_t kQZBuiltinCount = sizeof(qzbif::kTable) / sizeof(qzbif::kTable[0]);

// The row of a built-in word, or null for a word that is none.
const QZBuiltinProc* QZFindBuiltin(uint16_t word);
// The word a deprecated name compiles as (findText: findtextEx, cmpText: cmptextEx, sortText:
// sorttextEx, cKey: ckeyEx), else 0.
uint16_t QZDeprecatedBuiltin(uint16_t word);
// The instruction for that many given arguments.
inline uint16_t QZBuiltinOp(const QZBuiltinProc& row, uint32_t args) {
  return row.altFrom && args >= row.altFrom ? row.altOp : row.op;
}
// How many values a Plain, Counted, IconInPlace or IconValue row pushes for that many given
// arguments (absent positions as null or the default), the references not counted.
uint32_t QZBuiltinPushes(const QZBuiltinProc& row, uint32_t args);
// True when the table's every row pushes what its instructions pop for every argument count in
// its range and leaves what its result kind says; else false with the first fault in *error
// (64 bytes or more).
bool QZCheckBuiltinTable(char* error, uint32_t size);
