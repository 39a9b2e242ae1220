// The code buffer of one compiled proc body and the state its compilers share: the code words
// with their size limit, constants and source positions as words, the argument and local tables,
// labels and the jumps that wait for them, the stack of open loops, the final pass that patches
// the jumps and interns the proc, and a small evaluator that tells whether freshly emitted code
// is a compile-time constant. The statement and expression compilers (stmtgen.h, exprgen.h) walk
// a proc's tree into a CodeContext; the definitions, the initialisers and the map populations
// open one per body.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"

struct ObjTreeNode;
class QZLexer;

// Thrown by a fatal emit error while the context's abort flag is set; CompileProtected catches
// it. code 0: the proc is too large; 1: out of memory.
struct GErrorException {
  int code;
};

// The most words of one proc's code.
constexpr uint32_t kMaxCodeWords = 65535;
// The placeholder of a jump operand that is patched later (and stays when its target is lost).
constexpr uint16_t kNoTarget = 0xFFFF;

// The code words of a body: a growable array of 16-bit words with the few vector operations the
// compilers use; an append with room is a store and an increment. Growing throws std::bad_alloc
// when memory runs out (the words are then unchanged).
class CodeWords {
public:
  CodeWords() = default;
  ~CodeWords() { std::free(words_); }
  CodeWords(const CodeWords&) = delete;
  CodeWords& operator=(const CodeWords&) = delete;
  CodeWords& operator=(std::initializer_list<uint16_t> words) {
    clear();
    for (uint16_t w : words) push_back(w);
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  uint16_t* data() { return words_; }
  const uint16_t* data() const { return words_; }
  uint16_t* begin() { return words_; }
  uint16_t* end() { return words_ + size_; }
  const uint16_t* begin() const { return words_; }
  const uint16_t* end() const { return words_ + size_; }
  uint16_t& operator[](size_t i) { return words_[i]; }
  uint16_t operator[](size_t i) const { return words_[i]; }
  uint16_t back() const { return words_[size_ - 1]; }

  void clear() { size_ = 0; }
  void push_back(uint16_t word) {
    if (size_ == capacity_) Grow(size_ + 1);
    words_[size_++] = word;
  }
  // Whether count more words fit in the room without growing and within kMaxCodeWords.
  bool RoomFor(size_t count) const { return size_ + count <= limit_; }
  // Extends the words by count where RoomFor(count) holds; the first new word, for the caller
  // to store them.
  uint16_t* ExtendInRoom(size_t count) {
    uint16_t* at = words_ + size_;
    size_ += count;
    return at;
  }
  void pop_back() { size_--; }
  // Shorter keeps the first count words; longer appends zeros.
  void resize(size_t count) {
    if (count > capacity_) Grow(count);
    for (size_t i = size_; i < count; i++) words_[i] = 0;
    size_ = count;
  }
  void reserve(size_t room) {
    if (room > capacity_) Grow(room);
  }
  void swap(CodeWords& other) {
    std::swap(words_, other.words_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(limit_, other.limit_);
  }

private:
  void Grow(size_t room);
  uint16_t* words_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t limit_ = 0;  // the capacity, at most kMaxCodeWords
};

struct CodeLabel {
  ObjTreeNode* node;
  uint16_t position;
};

struct CodeFixup {
  ObjTreeNode* target;  // the label node named by the jump
  uint16_t position;    // of the operand word
  ObjTreeNode* from;    // the jump's own node (where a failure is reported)
};

// Cleanup when a jump leaves an open block.
enum BlockCleanup : uint8_t { kCleanupNone = 0, kCleanupPop = 1, kCleanupRange = 2, kCleanupSteppedRange = 3 };

struct CodeBlock {
  ObjTreeNode* node;
  uint16_t sourceKind;
  uint8_t cleanup;
  bool listLoop;
  bool savedIteration;
  bool boundary;   // a spawned block: no jump leaves it
};

// One argument descriptor as the proc's arguments array holds it (four words).
struct ArgumentDescriptor {
  uint16_t typeLow;
  uint8_t kind;
  uint8_t range;
  uint16_t name;
  uint16_t typeHigh;
};

// What the expression compiler found of the short chains it met, by chain index: a direct-mapped
// cache kept from body to body (a chain and the names of its vars never change while their
// tables hold: clearing the reference table or the world tables empties it). kind 0: none of
// these; 1 a local, 2 an argument, with the var's name; 3 a var (name) of a special or built-in
// head element (headWord, the item at head).
struct ChainName {
  uint32_t key;  // the chain index + 1; 0 for an empty entry
  uint16_t name;
  uint16_t headWord;
  const struct ReferenceItem* head;
  uint8_t kind;
  bool readOnly;
  uint16_t refWord;  // of a local or an argument: the word before its index
};
constexpr uint32_t kChainNames = 1024;
extern ChainName ChainNames[kChainNames];
// Set when an entry is stored; while clear, ChainNames is all empty.
extern bool ChainNamesHeld;
// Empties ChainNames (a chain index or a var id may stand for another after a clear).
void ForgetChainNames();

struct CodeContext {
  explicit CodeContext(QZLexer* lexer);
  // Hands the buffers (emptied, with their room) to the next context that opens.
  ~CodeContext();
  CodeContext(const CodeContext&) = delete;
  CodeContext& operator=(const CodeContext&) = delete;
  // Empties every table (keeping its room) and sets every field as a fresh context has it: a
  // context kept from body to body is opened again this way.
  void Reset(QZLexer* lexer);

  std::vector<CodeLabel> labels;
  std::vector<CodeFixup> gotoFixups;
  std::vector<CodeLabel> breakTargets;
  std::vector<CodeFixup> breakFixups;
  std::vector<CodeLabel> continueTargets;
  std::vector<CodeFixup> continueFixups;
  QZLexer* lexer;
  ProcRecord record;
  CodeWords code;
  std::vector<CodeBlock> blocks;
  uint16_t loopHead = kNoTarget;
  std::vector<uint16_t> loopBreaks;
  std::vector<uint16_t> loopContinues;
  uint8_t outputTargetDepth = 0;
  bool publicFlag = false;
  uint16_t currentFile = 0xFFFF;
  uint16_t currentLine = 0;
  std::vector<uint16_t> localNames;
  std::vector<uint8_t> localUsed;
  std::vector<ObjTreeNode*> localNodes;
  std::vector<ArgumentDescriptor> arguments;
  std::vector<uint8_t> argumentUsed;
  bool verb = false;
  // A set statement gave the name (a second one must agree).
  bool nameSet = false;
  // The body belongs to a type, so calls without an object go to src.
  bool hasSrc = true;
  uint16_t lastTestPush = 0xFFFF;
  // The reference-chain index (and its item count) of the last path written as a chain; count 0
  // when there is none.
  uint16_t chainCache = 0xFFFF;
  uint16_t chainCacheCount = 0;
  ObjTreeNode* unfinished = nullptr;
  ObjTreeNode* statement = nullptr;
  bool abort = false;
  // A fatal error (size, memory) ended the compile of the body.
  bool fatal = false;
  // Debug builds write source positions; set from the project when the context opens.
  bool debug = false;
  // The bodies of the loops and spawned blocks compiled so far (jump checks).
  std::vector<ObjTreeNode*> loopBodies;
  std::vector<ObjTreeNode*> spawnBodies;

  uint16_t Count() const { return static_cast<uint16_t>(code.size()); }
  // Appends one word; false when it was not stored (size limit or memory, reported at the
  // current statement; with the abort flag set these throw GErrorException instead).
  inline bool Emit(uint16_t word);
  // Emit's path for a full buffer, the size limit and the code trace.
  bool EmitSlow(uint16_t word);
  // Emit(first), then Emit(second), with one room check when both fit.
  inline void EmitPair(uint16_t first, uint16_t second);
  // The same for three words.
  inline void EmitTriple(uint16_t first, uint16_t second, uint16_t third);
  // Cuts the code back to count words (no-op when it is shorter).
  void Truncate(uint16_t count) {
    if (count < code.size()) code.resize(count);
    if (lastTestPush != 0xFFFF && lastTestPush >= count) lastTestPush = 0xFFFF;
  }
  // Writes word at a position already emitted.
  void Patch(uint16_t position, uint16_t word) {
    if (position < code.size()) code[position] = word;
  }
  // 54, remembered as the last test push.
  void EmitTestPush() {
    uint16_t at = Count();
    if (Emit(qzop::kPushTest)) lastTestPush = at;
  }
  // The 2 or 3 words of a compact constant.
  void EmitConstantWords(Value value);
  // 80 n for an integral number 0..65535, else 96 and the compact constant.
  void EmitPushConstant(Value value);
  // 132 (file) and 133 (line) when the node's position differs from the last one written; debug
  // builds only.
  void EmitSourcePosition(ObjTreeNode* node);
  // An opcode and a placeholder operand; the operand's position.
  uint16_t EmitJump(uint16_t opcode) {
    Emit(opcode);
    uint16_t at = Count();
    Emit(kNoTarget);
    return at;
  }
  // Patches a placeholder to the current count and makes that a join point.
  void PatchHere(uint16_t operandPosition) {
    Patch(operandPosition, Count());
    MarkJoinPoint();
  }
  // Forgets what only holds between straight-line instructions: the chain cache and the last
  // test push. Every jump target is one.
  void MarkJoinPoint() {
    DropChainCache();
    lastTestPush = 0xFFFF;
  }
  void DropChainCache() { chainCacheCount = 0; chainCache = 0xFFFF; }
  // Whether the last emitted word is the 54 of EmitTestPush.
  bool EndsWithTestPush() const { return lastTestPush != 0xFFFF && lastTestPush + 1u == code.size(); }

  // Argument and local tables. Find* answer the index or 0xFFFF and mark the entry used unless
  // writing.
  uint16_t AddArgument(uint16_t name, uint32_t typeFlags, uint8_t kind, uint8_t range);
  uint16_t AddLocal(uint16_t name, ObjTreeNode* node);
  inline uint16_t FindArgument(uint16_t name, bool writing);
  inline uint16_t FindLocal(uint16_t name, bool writing);

  // The final pass over a body: patches the labelled jumps, warns of unused labels, ends the code
  // with 0, interns code, arguments and locals into the record and warns of unused locals.
  void ResolveJumps();
  // Cleanup for a jump from `from` out to `to`: every open block on the way gives its 85, 81 or
  // 251.
  void Unwind(ObjTreeNode* from, ObjTreeNode* to);
  // Whether a jump from `from` to the label would enter a loop body from outside (skipping the
  // loop's set-up) or leave a spawned block.
  bool JumpCrossesBoundary(ObjTreeNode* from, ObjTreeNode* label) const;
  // 0 when the code from start to the end is one compile-time constant (its value in *out), 1
  // otherwise. Expression arrays (new and list constructors) fold too.
  inline int EvaluateConstant(uint16_t start, Value* out) const;
  // EvaluateConstant past its quick answers.
  int EvaluateConstantCode(uint16_t start, Value* out) const;
};

// The state the compilers of one body share besides the context. Nested compiles (an argument
// proc, a constant test) save and restore it with SavedCodegenState (16 aligned bytes: a save or
// restore is one move).
struct alignas(16) CodegenState {
  uint16_t valueFlag = 0;       // the node list being compiled is to leave one value
  uint16_t effectCount = 0;     // side effects in the current statement
  bool codeTrace = false;       // SHOW_CODE
  bool prefixPending = false;   // a prefix word goes before the next reference's last element
  uint16_t prefixWord = 0;
  uint8_t outputIndexDepth = 0; // list indexes compile to 176
  uint16_t assignTarget = 0;    // compiling an assignment target through the node-list compiler
  bool useMarking = false;      // writes to arguments and locals still mark them used
  bool writing = false;         // a reference is written as an assignment target
};
extern CodegenState Codegen;
// Writes every reference in full instead of the repetition form; the interpreter runs both.
extern bool CodegenFullReferences;

// A word fits without growing the buffer and no trace is on: stored at once.
__attribute__((always_inline)) inline bool CodeContext::Emit(uint16_t word) {
  if (code.RoomFor(1) && !Codegen.codeTrace) [[likely]] {
    *code.ExtendInRoom(1) = word;
    return true;
  }
  return EmitSlow(word);
}

__attribute__((always_inline)) inline void CodeContext::EmitPair(uint16_t first, uint16_t second) {
  if (code.RoomFor(2) && !Codegen.codeTrace) [[likely]] {
    uint16_t* at = code.ExtendInRoom(2);
    at[0] = first;
    at[1] = second;
    return;
  }
  Emit(first);
  Emit(second);
}

inline uint16_t CodeContext::FindArgument(uint16_t name, bool writing) {
  for (size_t i = 0; i < arguments.size(); i++) {
    if (arguments[i].name != name) continue;
    if (!writing || Codegen.useMarking) argumentUsed[i] = 1;
    return static_cast<uint16_t>(i);
  }
  return 0xFFFF;
}

inline uint16_t CodeContext::FindLocal(uint16_t name, bool writing) {
  for (size_t i = localNames.size(); i-- > 0;) {
    if (localNames[i] != name) continue;
    if (!writing || Codegen.useMarking) localUsed[i] = 1;
    return static_cast<uint16_t>(i);
  }
  return 0xFFFF;
}

// The common answers without the evaluator: code whose first instruction cannot start a constant
// (a push of a local, an operator), and one small number.
inline int CodeContext::EvaluateConstant(uint16_t start, Value* out) const {
  if (start >= code.size()) return 1;
  const uint16_t op = code[start];
  if (op == qzop::kPushNumber && code.size() - start == 2) {
    *out = MakeFloatValue(static_cast<float>(code[start + 1]));
    return 0;
  }
  if (op == qzop::kPushVar) {
    const uint16_t what = start + 1u < code.size() ? code[start + 1] : qzref::kWorld;
    if (what != qzref::kWorld && what != qzref::kNull && what != qzref::kGlobal) return 1;
  }
  return EvaluateConstantCode(start, out);
}

__attribute__((always_inline)) inline void CodeContext::EmitTriple(uint16_t first, uint16_t second, uint16_t third) {
  if (code.RoomFor(3) && !Codegen.codeTrace) [[likely]] {
    uint16_t* at = code.ExtendInRoom(3);
    at[0] = first;
    at[1] = second;
    at[2] = third;
    return;
  }
  Emit(first);
  Emit(second);
  Emit(third);
}

class SavedCodegenState {
public:
  SavedCodegenState() : saved_(Codegen) {}
  ~SavedCodegenState() { Codegen = saved_; }
  SavedCodegenState(const SavedCodegenState&) = delete;
  SavedCodegenState& operator=(const SavedCodegenState&) = delete;

private:
  CodegenState saved_;
};

// Code contexts outside proc bodies (the world's initialisation, a map instance's init proc).
// Opens a fresh code context on the global lexer; closing frees it.
CodeContext* OpenCodeContext();
void CloseCodeContext(CodeContext* context);
// Whether the context holds code beyond its end word.
bool CodeContextHasCode(const CodeContext* context);
void ResolveCodeJumps(CodeContext* context);
// Interns the context's code as a proc; its id, or 0xFFFF.
uint16_t InternCodeContextProc(CodeContext* context);
// The world-initialisation context while the compile pass runs, else null.
extern CodeContext* WorldInitContext;

// Code count, file, line and test push, to compile a node only to look at it and rewind.
struct CodePosition {
  uint16_t count;
  uint16_t file;
  uint16_t line;
  uint16_t testPush;
};
inline CodePosition SaveCodePosition(const CodeContext* context) {
  return {context->Count(), context->currentFile, context->currentLine, context->lastTestPush};
}
// Rewinds to a saved position and drops the chain cache.
inline void RestoreCodePosition(CodeContext* context, const CodePosition& position) {
  context->Truncate(position.count);
  context->currentFile = position.file;
  context->currentLine = position.line;
  context->lastTestPush = position.testPush;
  context->DropChainCache();
}

// The head of a weighted branch (121): the count, then each option's cumulative share of
// 65535 and a target word (the last option takes only a target). Answers the target words'
// positions in option order, for the caller to patch where each option's code starts.
std::vector<uint16_t> EmitWeightedBranch(CodeContext* context, const std::vector<float>& weights);

// Expression arrays (code 62) are constants only where an initialiser stores them.
inline bool IsExpressionArray(const Value& v) { return v.type == kValValueArray; }

// The truth of a compile-time constant as the statements use it.
inline bool ConstantIsTrue(const Value& v) { return ValueIsTrue(v); }
