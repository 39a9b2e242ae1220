// QZS procedures: a procedure value holds its source text and, once compiled, its byte code,
// constants and the sizes of its two variable tables. Procedures compile themselves on first use
// (the parser in qzsparser.h emits the code) and run in a fresh executor (qzsexec.h).
//
// Byte code. An instruction is one operation byte and its operands:
//   operand      any unsigned value: v / 255 bytes of 255, then one byte v % 255
//                (255 is 255 0, 300 is 255 45, 510 is 255 255 0)
//   count byte   one byte, at most 255
//   jump target  two bytes, the absolute offset of the target, low byte first
// The generator only jumps forward and keeps a procedure below 65,536 bytes; the operations are
// listed once in qzsops.def.
#pragma once

#include <cstdint>
#include <ostream>

#include "libvorn/script/qzsobject.h"
#include "libvorn/script/qzsvalue.h"

enum QZSOp : uint8_t {
#define QZS_OP(code, name, operands, meaning) kQZSOp##name = code,
#include "libvorn/script/qzsops.def"
#undef QZS_OP
};
inline constexpr uint8_t kQZSOpCount = 19;

// Limits of one procedure's code.
inline constexpr uint32_t kQZSMaxCodeLength = 65536;   // jump targets are 16 bits
inline constexpr uint32_t kQZSMaxEmbeds = 255;          // a count byte

// A list of values: constants, embedded values, the executor's stack and variable tables. The
// array grows by 8 entries; every stored value holds a reference.
struct QZSValueList {
  void Init();
  // Appends a shared reference and answers its index; -1 when memory is short.
  int Push(const QZSValue& value);
  void Resize(int n);                    // n null values; the old ones let go of
  void Assign(const QZSValueList& other);
  void Copy(const QZSValueList& other) { Init(), Assign(other); }
  // The count goes down by n; the dropped values stay referenced until overwritten or freed.
  void Drop(int n);
  void Free();

  QZSValue* items;
  int count;
};

class QZSProcData : public QZSObjectData {
public:
  QZSProcData();
  explicit QZSProcData(QZSKernelData* kernel);
  ~QZSProcData() override;

  // Writes the source: the first line as it is, every later line after indent tabs.
  void OutputQZSCode(std::ostream& out, int indent) override;
  QZSObjectData* NewEmpty() override;
  // Copies the other procedure's code, constants, source, compiled state and table sizes.
  void CopyMembersFrom(QZSValueData* other) override;

  // A new source; the procedure compiles again before its next run. exprMode: the value of the
  // last expression statement is the result.
  void SetSource(const QZSValue& text, int exprMode);
  // True at once when compiled. Otherwise parses the source into fresh code; on failure *error
  // (when given) receives every error message and the result is false.
  bool Compile(QZSValue* error);
  // Compiles when needed and runs in a new executor: the result, or null when it does not
  // compile.
  QZSValue Execute();

  // Code emission. A procedure that reached the code limit keeps its length and sets
  // codeOverflow instead of growing.
  void PutByte(uint8_t b);
  void PutOperand(uint32_t v);
  int PutJumpPlaceholder();
  void PatchJump(int target, int position);
  // Empties the code, the constants and the table sizes.
  void ClearCode();

  QZSString source;
  uint8_t compiled = 0;
  uint8_t exprMode = 0;
  uint8_t* code = nullptr;
  int32_t codeLength = 0;
  QZSValueList constants;
  int32_t tableSize0 = 0;
  int32_t tableSize1 = 0;
  QZSValue previous;        // the value the defining node held before this procedure
  bool codeOverflow = false;
};

// Reads one operand at *pc of code[0, length) and advances *pc; false when the code ends inside
// it or the value passes 32 bits.
bool QZSReadOperand(const uint8_t* code, int32_t length, int32_t* pc, uint32_t* value);
