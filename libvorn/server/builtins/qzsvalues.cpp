/*
 * Connects world values with the script engine in both directions. A script object is a ref object
 * whose payload is a heap copy of a QZSValue; the operand helpers unwrap it again and give none
 * for any other value. Loading, saving and compiling need an object that holds a kernel, while
 * running takes either source text or a compiled procedure. An unsuitable operand gives null
 * without an error.
 */
#include "libvorn/server/builtins/qzsvalues.h"

#include <new>
#include <sstream>
#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/script/qzsobject.h"
#include "libvorn/script/qzsparser.h"
#include "libvorn/script/qzsproc.h"
#include "libvorn/script/qzsvalue.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"

namespace {

// The QZSValue of a script object, or none.
QZSValue* ScriptValueOf(const Value& v) {
  // The kind is checked before the cast because the payload is untyped. The pointer still belongs
  // to the ref object and is valid only while that lives.
  if (v.type != kValHeapObject) return nullptr;
  RefObject* o = RefObjectOfHandleChecked(v.data);
  return o && o->kind == kRefScriptValue ? static_cast<QZSValue*>(o->payload) : nullptr;
}

QZSKernelData* KernelOf(const Value& v) {
  QZSValue* s = ScriptValueOf(v);
  return s ? s->AsKernel() : nullptr;
}

const char* TextOrEmpty(const Value& v) {
  const char* s = v.type == kValText ? GetStringText(v.data) : nullptr;
  return s ? s : "";
}

// The new text already carries one reference for the receiver; null becomes the empty text.
Value CountedText(const char* text) {
  Value v = MakeValue(AddString(text ? text : ""), kValText);
  IncRefCount(v);
  return v;
}

// A new procedure of the kernel with the text as its source (its last expression is the value).
QZSValue NewProcedure(QZSKernelData* kernel, const char* text) {
  // When memory runs out the handle is empty, which callers notice because AsProc gives them no
  // procedure.
  QZSProcData* proc = new (std::nothrow) QZSProcData(kernel);
  if (!proc) return QZSValue();
  QZSValue handle(proc);
  proc->SetSource(QZSValue::FromText(text), 1);
  return handle;
}

}  // namespace

// The script value is copied to the heap so that the object outlives v. If the copy fails, the
// holder just made is released again and the result is null.
Value NewScriptObject(const QZSValue& v) {
  RefObject* holder = InitRefObject();
  QZSValue* copy = holder ? new (std::nothrow) QZSValue(v) : nullptr;
  if (!copy) {
    if (holder) RefObjectRelease(holder);
    return kNullValue;
  }
  holder->kind = kRefScriptValue;
  holder->payload = copy;
  return MakeValue(holder->handle, kValHeapObject);
}

Value QZSValueToValue(const QZSValue& v) {
  if (v.IsNull()) return kNullValue;
  switch (v.DataType()) {
    // Numbers narrow to float, so whole numbers above 16777216 may be rounded: 16777217 arrives as
    // 16777216.
    case kQZSNumber: return MakeFloatValue(static_cast<float>(v.ToNumber()));
    case kQZSString: return CountedText(v.RawString());
    case kQZSPath: {
      QZSString text = v.ToString();
      Value name = CountedText(text.RawString());
      Value named = TextToPath(name.data);
      // The path is counted before the name text is released, so it survives even if both rest on
      // the same string.
      IncRefCount(named);
      DecRefCount(name);
      return named;
    }
    case kQZSObject: case kQZSExpression: return NewScriptObject(v);
    default: return kNullValue;
  }
}

// Null means success as well as an object without a kernel; a parse failure gives the message as
// text.
Value QZSLoadVars(const Value& object, const Value& text) {
  QZSKernelData* kernel = KernelOf(object);
  if (!kernel) return kNullValue;
  // The parser works on a copy, which stays put whatever happens to the string table meanwhile.
  std::string source = TextOrEmpty(text);
  QZSParserData* parser = new (std::nothrow) QZSParserData(kernel);
  if (!parser) return kNullValue;
  QZSValue handle(parser);
  if (parser->StartText(source.c_str()) && parser->ParseDefinitions(nullptr)) return kNullValue;
  const char* error = parser->errorText.RawString();
  return CountedText(error && *error ? error : "parse error");
}

Value QZSSaveVars(const Value& object) {
  QZSKernelData* kernel = KernelOf(object);
  if (!kernel) return kNullValue;
  std::ostringstream out;
  BagItem* it = kernel->codeTree.children.FirstSlot();
  // Writes the children of the code tree's root one after another into a single text.
  for (; it; it = kernel->codeTree.children.NextSlot(it)) QZSCodeTree::Of(it)->WriteTree(out, 1);
  return CountedText(out.str().c_str());
}

// Text is compiled in the shared script kernel and run at once, and a compile failure is a runtime
// error. Any other operand must hold a procedure.
Value QZSRun(const Value& operand) {
  if (operand.type == kValText) {
    QZSKernelData* kernel = GetScriptKernel();
    if (!kernel) return kNullValue;
    QZSValue handle = NewProcedure(kernel, TextOrEmpty(operand));
    QZSProcData* proc = handle.AsProc();
    if (!proc) return kNullValue;
    QZSValue error;
    if (!proc->Compile(&error)) {
      const char* text = error.RawString();
      // The compiler's text is a message, never a format.
      RuntimeError(text && *text ? text : "QZS compile error");
      return kNullValue;
    }
    return QZSValueToValue(proc->Execute());
  }
  QZSValue* held = ScriptValueOf(operand);
  QZSProcData* proc = held ? held->AsProc() : nullptr;
  if (!proc) return kNullValue;
  QZSValue keep(*held);  // the procedure lives while it runs
  return QZSValueToValue(proc->Execute());
}

// Compiles in the object's own kernel without running anything. Unlike in QZSRun, a compile
// failure is returned as text, so the caller has to tell it from a procedure.
Value QZSCompileIn(const Value& object, const Value& text) {
  QZSKernelData* kernel = KernelOf(object);
  if (!kernel) return kNullValue;
  QZSValue handle = NewProcedure(kernel, TextOrEmpty(text));
  QZSProcData* proc = handle.AsProc();
  if (!proc) return kNullValue;
  QZSValue error;
  if (!proc->Compile(&error)) {
    const char* e = error.RawString();
    return CountedText(e && *e ? e : "QZS compile error");
  }
  return QZSValueToValue(handle);
}
