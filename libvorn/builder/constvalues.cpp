// Constant values of map instances and value texts.
#include "libvorn/builder/constvalues.h"

#include <cstdlib>
#include <new>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/qzexpr.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/vornbuilder.h"

namespace {

// Owns a map population under construction.
struct PopBuilder {
  MapPop pop;
  // The population is set up here and freed by the destructor, so the error returns of the parsers
  // below need no cleanup of their own. Copying is deleted because two builders holding the same
  // entries would free them twice.
  PopBuilder() { InitMapPop(&pop); }
  ~PopBuilder() { FreeMapPop(&pop); }
  PopBuilder(const PopBuilder&) = delete;
  PopBuilder& operator=(const PopBuilder&) = delete;
  void Append(uint16_t name, Value v) {
    MapPopEntry e{name, v};
    // A failed append leaves as bad_alloc, so an instance is never interned with an override
    // silently dropped.
    if (!MapPopAppend(&pop, &e)) throw std::bad_alloc();
  }
};

// Owns a value array under construction.
struct ArrayBuilder {
  ValueArray array;
  ArrayBuilder() { InitValueArray(&array); }
  ~ArrayBuilder() { FreeValueArray(&array); }
  ArrayBuilder(const ArrayBuilder&) = delete;
  ArrayBuilder& operator=(const ArrayBuilder&) = delete;
};

// Adds one item at the end and answers false once the array holds 65535, the most its 16-bit count
// can express. The grown block is stored only after realloc has succeeded; on failure the array
// still owns its old block, which its builder then frees.
bool PushValue(ValueArray* a, Value v) {
  if (a->count == 0xFFFF) return false;
  Value* grown = static_cast<Value*>(realloc(a->items, sizeof(Value) * (a->count + 1u)));
  if (!grown) throw std::bad_alloc();
  a->items = grown;
  a->items[a->count++] = v;
  return true;
}

// The array with its closing item, interned, as a (62, id) Value; 1 when it cannot be stored.
int CloseArray(ValueArray* a, uint32_t closing, Value* value) {
  // The closing item is data like the others: it comes last and names the kind of array, such as
  // kArrayList or kArrayNew. It needs a place of its own, so at most 65534 items fit before it,
  // which is 32767 pairs in an associative list.
  if (!PushValue(a, MakeValue(closing, kValValueArray))) return 1;
  uint16_t id = InternArray(a);
  if (id == kNoTableId) return 1;
  *value = MakeValue(id, kValValueArray);
  return 0;
}

// A node without value and path that has exactly one child is replaced by that child.
void Unwrap(Expression* e) {
  while (e && !e->HasValue() && !e->HasPath() && e->count == 1 && e->items[0]) MergeOnlyChild(e);
}

// The node a path names from the root (absolute paths from their second item), or null.
ObjTreeNode* TypeNodeOf(const TypePath* path) {
  // Null means that no node has this path; callers must test for it before asking for the node's
  // constant value.
  return LookupPathFrom(&ObjTreeRoot, path, 0);
}

// Callers take an empty value on a type node as "not a type". The number 0 and the text with id 0
// count as empty too, not just the null kinds.
bool EmptyValue(const Value& v) {
  return IsNullValue(v) || v.type == kValNull || v.type == 34 ||
         (v.type == kValText && v.data == 0) || (v.type == kValNumber && ValueNumber(v.type, v.data) == 0);
}

// One override "name = value" of an instance below the type node; 1 after an error.
int AppendOverride(PopBuilder& b, ObjTreeNode* typeNode, uint16_t word, Value v, bool* known) {
  uint8_t flags = 0;
  int32_t var = FindVar(typeNode, word, &flags);
  *known = var >= 0;
  // An unknown name is no failure here: nothing is appended, and known is false so that the caller
  // can report the name in its own words.
  if (var < 0) return 0;
  b.Append(VarNameId(var, (flags & 2) != 0), v);
  return 0;
}

}  // namespace

// Answers 0 with the value written, or nonzero after a failure. Calls by name (newlist, list, new)
// are handled first and recurse into their items; whatever is not one of these falls through to
// the switch on the node's own value.
int ConstantValueOf(Expression* e, Value* value) {
  if (!e) return ReportError("expected a constant");
  if (e->HasPath()) {
    uint16_t word = e->FirstWord();
    if (word == qzw::kNewlist) {
      ArrayBuilder a;
      for (uint32_t i = 0; i < e->count; i++) {
        Value v;
        if (ConstantValueOf(e->items[i], &v)) return 1;
        // Items are stored as map instances, so each constant must first be matched to a
        // population; a value for which none is found cannot be a list member.
        uint16_t id = FindMapPopOfValue(v.type, v.data);
        if (id == kNoTableId) return ReportError("list must contain type values");
        if (!PushValue(&a.array, MakeValue(id, kValMapInstance))) return 1;
      }
      return CloseArray(&a.array, kArrayNewList, value);
    }
    if (word == qzw::kList) {
      // A single "key = value" item makes the whole list associative, so all items are unwrapped
      // and examined before the first value is stored.
      bool assoc = false;
      for (uint32_t i = 0; i < e->count; i++) {
        Unwrap(e->items[i]);
        Expression* c = e->items[i];
        if (c && c->PathIs(qzw::kAssign) && c->count == 2) assoc = true;
      }
      ArrayBuilder a;
      for (uint32_t i = 0; i < e->count; i++) {
        Expression* c = e->items[i];
        Value k, v;
        if (assoc) {
          if (c && c->PathIs(qzw::kAssign) && c->count == 2) {
            // A parenthesised key or value (a nested list call) comes wrapped.
            Unwrap(c->items[0]);
            Unwrap(c->items[1]);
            if (ConstantValueOf(c->items[0], &k) || ConstantValueOf(c->items[1], &v)) return 1;
          } else {
            // An item without a key in an associative list gets its position, counted from 1, as
            // its key. list("a" = 5, 7) is stored as "a", 5, 2, 7 and then the closing
            // kArrayAssocList.
            k = MakeFloatValue(static_cast<float>(i + 1));
            if (ConstantValueOf(c, &v)) return 1;
          }
          if (!PushValue(&a.array, k) || !PushValue(&a.array, v)) return 1;
        } else {
          if (ConstantValueOf(c, &v)) return 1;
          if (!PushValue(&a.array, v)) return 1;
        }
      }
      return CloseArray(&a.array, assoc ? kArrayAssocList : kArrayList, value);
    }
    if (word == qzw::kNew) {
      ArrayBuilder a;
      Value t;
      // Child 0 is the type to create, stored first; the arguments start at child 1. The closing
      // item tells whether they were written out or came as one arglist value.
      if (ConstantValueOf(e->Child(0), &t)) return 1;
      if (!PushValue(&a.array, t)) return 1;
      bool arglist = false;
      if (ArgumentsToValues(e, 1, &a.array, &arglist)) return 1;
      return CloseArray(&a.array, arglist ? kArrayNewArglist : kArrayNew, value);
    }
  }
  switch (e->value_kind) {
    case kValueNumber:
      *value = MakeFloatValue(e->value.number);
      return 0;
    case kValueText: {
      // A macro complaint is reported and counted as an error, yet the text still gets an id and
      // this case succeeds. ParseValueText notices such a complaint only by comparing error
      // counts.
      uint16_t id = InternTextWithMacros(nullptr, e->value.text ? e->value.text : "");
      if (id == kNoTableId) return 1;
      *value = MakeValue(id, kValText);
      return 0;
    }
    case kValueFile: {
      const char* message = nullptr;
      Value v = ResolveResourceFile(e->value.text ? e->value.text : "", &message, e->file_id);
      // The message has two meanings: with a null value it is the reason for the error, with a
      // usable value it is only a warning.
      if (IsNullValue(v)) return ReportError("%s", message ? message : "invalid file");
      if (message) ReportWarning("%s", message);
      *value = v;
      return 0;
    }
    case kValuePath: {
      uint16_t pathId = InternPath(&e->value_path);
      // A path is tried as a variable before it is tried as a type. Once a variable is found the
      // type lookup is not reached, so a variable without a constant value is an error even if a
      // type node has the same path.
      int32_t var = ResolveVarPath(&ObjTreeRoot, pathId);
      if (var >= 0) {
        if (VarConstantValue(var, value)) return 0;
        return ReportError("expected constant: %s", TypePath::Text(&e->value_path));
      }
      ObjTreeNode* node = TypeNodeOf(&e->value_path);
      Value v = node ? ObjTreeNode::ConstantValue(node) : kNullValue;
      if (!node || EmptyValue(v)) {
        const char* text = TypePath::Text(&e->value_path);
        ReportError("bad type or variable: %s", text);
        BuilderNoteUndefinedName(TypePath::Text(&e->value_path));
        return 1;
      }
      // Children on a type path are overrides, which make the result a map instance instead of the
      // plain type value.
      if (e->count) {
        uint16_t id = ConstantModifiedType(e);
        if (id == kNoTableId) return 1;
        *value = MakeValue(id, kValMapInstance);
        return 0;
      }
      *value = v;
      return 0;
    }
    default:
      return ReportError("expected a constant");
  }
}

// Builds a population from a type path or a file and its "name = value" children, and answers its
// id. A malformed or unknown override gives kNoTableId, unlike in ParseMapInstance, which reports
// an unknown name and reads on.
uint16_t ConstantModifiedType(Expression* e) {
  PopBuilder b;
  ObjTreeNode* typeNode = nullptr;
  bool dropOverrides = false;
  if (e->value_kind == kValueFile) {
    if (ConstantValueOf(e, &b.pop.value)) return kNoTableId;
  } else if (e->value_kind != kValuePath) {
    ReportError("expected a type expression");
    return kNoTableId;
  } else {
    typeNode = TypeNodeOf(&e->value_path);
    Value v = typeNode ? ObjTreeNode::ConstantValue(typeNode) : kNullValue;
    if (!typeNode || EmptyValue(v)) {
      ReportError("undefined type: %s", TypePath::Text(&e->value_path));
      BuilderNoteUndefinedName(TypePath::Text(&e->value_path));
      // Without a type node the override names cannot be looked up, so they are skipped rather
      // than each reported as invalid. The population is still interned, and its id answered,
      // after the error.
      dropOverrides = true;
    } else {
      b.pop.value = v;
    }
  }
  for (uint32_t i = 0; i < e->count && !dropOverrides; i++) {
    Expression* c = e->items[i];
    if (!c || !c->PathIs(qzw::kAssign) || c->count != 2) {
      ReportError("bad assignment");
      return kNoTableId;
    }
    Expression* name = c->items[0];
    if (!name || name->value_kind != kValuePath) {
      ReportError("expected variable name in assignment");
      return kNoTableId;
    }
    // Only the first word of the path is used as the variable's name.
    uint16_t word = name->value_path.At(0);
    uint8_t flags = 0;
    int32_t var = FindVar(typeNode, word, &flags);
    if (var < 0) {
      ReportError("invalid variable name: %s", TypePath::Text(&name->value_path));
      return kNoTableId;
    }
    Value v;
    if (ConstantValueOf(c->items[1], &v)) return kNoTableId;
    b.Append(VarNameId(var, (flags & 2) != 0), v);
  }
  return InternMapPop(&b.pop);
}

int ParseConstant(Value* value) {
  Expression e;
  // The flag is cleared while the expression is read and put back before the failure test, so a
  // failed parse also leaves the parser as the caller had it.
  bool top = Parser.statementTop;
  Parser.statementTop = false;
  int failed = ParseExpression(&e);
  Parser.statementTop = top;
  if (failed) return 1;
  // ConstantValueOf evaluates no operators itself, so simplification has to come first.
  SimplifyExpression(&e);
  return ConstantValueOf(&e, value);
}

// Reads a type path or a text constant from the current token on, then an optional block of
// overrides in braces. Any other first token gives kNoTableId without a report. After a closing
// brace the token behind it is fetched, so the caller continues with what follows the instance.
uint16_t ParseMapInstance() {
  PopBuilder b;
  ObjTreeNode* typeNode = nullptr;
  const QZToken& t = FrontEnd.token;
  if (t.kind == kDot || t.kind == kColon || t.kind == kBackslash || t.kind == wrdsy) {
    TypePath path;
    ReadPath(&path);
    typeNode = TypeNodeOf(&path);
    Value v = typeNode ? ObjTreeNode::ConstantValue(typeNode) : kNullValue;
    if (!typeNode || EmptyValue(v)) {
      ReportError("undefined type: %s", TypePath::Text(&path));
      BuilderNoteUndefinedName(TypePath::Text(&path));
      typeNode = nullptr;
    } else {
      b.pop.value = v;
    }
  } else if (t.kind == chrsy) {
    if (ParseConstant(&b.pop.value)) return kNoTableId;
  } else {
    return kNoTableId;
  }
  if (FrontEnd.token.kind == kLBrace) {
    for (;;) {
      ScanNext();
      // Extra kEnd tokens are skipped, so empty entries and a separator just before the closing
      // brace are accepted.
      if (FrontEnd.token.kind == kEnd) continue;
      if (FrontEnd.token.kind == kRBrace) break;
      if (FrontEnd.token.kind != wrdsy) {
        ReportError("expected variable name");
        return kNoTableId;
      }
      // The word id and its text are taken now because the next scan replaces the token; the text
      // is needed again if the name proves unknown after its value has been read.
      uint16_t word = static_cast<uint16_t>(FrontEnd.token.value);
      const char* wordText = GlobalLexer->GetWord(word);
      ScanNext();
      if (FrontEnd.token.kind != wrdsy || FrontEnd.token.value != qzw::kAssign) {
        ReportError("expected =");
        return kNoTableId;
      }
      ScanNext();
      Value v;
      if (ParseConstant(&v)) return kNoTableId;
      bool known = false;
      AppendOverride(b, typeNode, word, v, &known);
      if (!known) ReportError("invalid variable name: %s", wordText ? wordText : "");
      // ParseConstant leaves the token behind the value current, so the brace is tested without
      // another scan. A kEnd goes round the loop, where the next scan moves past it.
      if (FrontEnd.token.kind == kRBrace) break;
      if (FrontEnd.token.kind != kEnd) {
        ReportError("expected }");
        return kNoTableId;
      }
    }
    NextToken();
  }
  return InternMapPop(&b.pop);
}

// Reads the text as one constant in the middle of whatever the front end is doing, then puts the
// token, input and block state back. It succeeds only if the whole text was used. The value may
// already have been written when the answer is false.
bool ParseValueText(const char* text, Value* value) {
  if (!text || !GlobalLexer) return false;
  // The parser recovers from some errors (an unclosed list or text) with a value all the same;
  // any error reported while the text was read fails it.
  auto errors = [] { return (int64_t)GlobalLexer->errorCount + FrontEnd.errorCount + CompileErrorCount(); };
  int64_t errorsBefore = errors();
  QZToken saved = MakeQZToken(kEof);
  // The current token is copied because scanning the text overwrites it.
  QZToken::Assign(&saved, &FrontEnd.token);
  // A brace the text leaves open never reaches the block structure of later reads.
  QZLexerBlockState blocks;
  blocks.Save(GlobalLexer, true);
  GlobalLexer->PushTextPlain(text);
  ScanNext();
  bool ok = ParseConstant(value) == 0;
  bool atEnd = FrontEnd.token.kind == kEof;
  // The text is taken off the input stack on failure too, including whatever part of it was not
  // read; otherwise later scans would go on inside it.
  GlobalLexer->PopInputsTo(text);
  blocks.Restore();
  // The last token read from the text is freed before the saved one takes its place; the saved
  // copy then belongs to the front end and is not freed here.
  FrontEnd.token.Free();
  FrontEnd.token = saved;
  return ok && atEnd && errors() == errorsBefore;
}

// Appends the constants of the call's children from index first on, and answers 1 at the first one
// that fails. Values pushed before a failure stay in the array.
int ArgumentsToValues(Expression* call, uint32_t first, ValueArray* values, bool* arglist) {
  if (arglist) *arglist = false;
  auto mergeChain = [](Expression* e) {
    while (e && !e->HasValue() && !e->HasPath() && e->count == 1 && e->items[0]) MergeOnlyChild(e);
  };
  if (call->count == first + 1) {
    Expression* a = call->items[first];
    if (a && !a->HasValue()) {
      if (!a->HasPath() && a->count == 1) mergeChain(a);
      // A lone arglist(x) is stored as the single value x with the flag set. For a new with its
      // type at child 0, first is 1, so this needs a count of exactly 2.
      if (a->HasPath() && a->FirstWord() == qzw::kArglist && a->count == 1) {
        Expression* inner = a->items[0];
        mergeChain(inner);
        if (arglist) *arglist = true;
        Value v;
        if (ConstantValueOf(inner, &v)) return 1;
        return PushValue(values, v) ? 0 : 1;
      }
    }
  }
  // A call without arguments succeeds and adds nothing.
  if (first >= call->count) return 0;
  for (uint32_t i = first; i < call->count; i++) {
    mergeChain(call->items[i]);
    Value v;
    if (ConstantValueOf(call->items[i], &v)) return 1;
    if (!PushValue(values, v)) return 1;
  }
  return 0;
}
