// Dynamic icons as byte-coded operation lists: the opcodes, the growable list, and its
// evaluation into an icon (resources reached through IconResourceHooks). The world's dynamic
// icons (server/icons/iconops.h) and the compiled icon streams that server and client read both
// carry such lists.
#pragma once

#include <cstdint>

#include "libvorn/icons/icon.h"

// Opcodes of an operation list. Numbers are little-endian; direction, frame, moving and wrap
// bytes are read sign-extended.
enum IconOpcode : uint8_t {
  kIconOpEnd = 0,
  kIconOpIcon = 1,     // u32 resource index, byte directions
  kIconOpColor = 3,    // red, green, blue, alpha
  kIconOpNumber = 4,   // f32
  kIconOpText = 5,     // NUL-terminated text
  kIconOpDup = 6,
  kIconOpEvaluated = '?',
  kIconOpState = '@',        // dir, frame, moving
  kIconOpInsert = 'A',       // dir, frame, moving, s32 delay
  kIconOpBlend = 'B',        // mode
  kIconOpIntensity = 'C',    // f32 r, g, b
  kIconOpFlip = 'D',         // dir
  kIconOpTurn = 'E',         // f32 angle
  kIconOpTurnSmooth = 'F',   // f32 angle
  kIconOpShift = 'G',        // dir, s16 offset, wrap
  kIconOpSwapColor = 'H',    // match-alpha flag
  kIconOpDrawBox = 'I',      // s16 x1, y1, x2, y2
  kIconOpMapColors = 'J',    // count n, min(n, 20) f32
  kIconOpScale = 'K',        // s16 width, height
  kIconOpCrop = 'L',         // s16 left, top, right, bottom
  kIconOpBlendAt = 'M',      // mode, s16 x, y
  kIconOpInsertF = 'N',      // dir, frame, moving, f32 delay
};

// How many stack values an operation consumes, the icon it modifies included.
int IconOpOperandCount(uint8_t op);
// The operand bytes of the operation whose opcode is at bytes[at] (bytes must hold a NUL at
// bytes[length]); -1 when they run past length.
int IconOpOperandBytes(const char* bytes, int at, int length);

// Direction codes to the direction indices of icons and back (255 is none; an unknown index gives
// 2, south).
uint8_t DirToIconIndex(int dir);
int IconIndexToDir(int index);

// A growable byte list, always NUL-terminated.
class IconOpList {
 public:
  IconOpList();
  IconOpList(const IconOpList& other);
  IconOpList& operator=(const IconOpList&) = delete;
  ~IconOpList();

  // Makes room for k more bytes; false when memory runs out.
  bool Reserve(int k);
  void AppendByte(uint8_t b);
  void AppendS16(int v);
  void AppendU32(uint32_t v);
  void AppendFloat(float f);
  void AppendIcon(uint32_t index, uint8_t dirs);
  void AppendColor(uint32_t rgba);  // the pixel word: red in the low byte
  void AppendNumber(float f);
  void AppendText(const char* text);
  void AppendDup();
  void AppendList(const IconOpList& other);
  // Copies capacity, length and bytes of another list.
  void Assign(const IconOpList& other);
  // The list becomes the one-byte list '?'.
  void MarkEvaluated();
  void Clear();
  // Whether the list stands for an icon already evaluated: its first byte is '?'.
  bool IsEvaluated() const { return length != 0 && static_cast<uint8_t>(bytes[0]) == kIconOpEvaluated; }
  // The index of the next op 1 from the cursor (moved past it), or -1 at the end.
  int64_t NextIconId(int* cursor) const;
  // The size pass: the result's width and height from the resources' sizes (sizeHook) and the
  // size-changing operations alone. False when a size is missing or the list is cut short.
  bool EvaluateSize(int* width, int* height, bool (*sizeHook)(uint32_t index, int* w, int* h)) const;
  // The result's direction count from the directions bytes alone (8 for a list cut short).
  uint8_t EstimateDirs() const;
  // Runs the list from byte start into target, reaching resources through the hooks (none: no
  // operand icon can be read). With targetHoldsPrefix the target already holds the result of the
  // bytes before start; otherwise it is cleared first. sizeOnly brings only the dimensions up to
  // date and skips pixel-only operations. The OR of the pixel routines' results (bit 0 also for
  // a skipped pixel-only operation); 0 when nothing runs. A list cut short ends the run.
  int Evaluate(int start, Icon* target, const IconResourceHooks* hooks, bool targetHoldsPrefix,
               bool sizeOnly) const;

  char* bytes;
  int length;
  int capacity;
};
