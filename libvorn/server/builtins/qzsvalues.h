// QZS values in world code: the conversion of QZS results into world values, and the routines of
// the script instructions that load and save a script object's variables, run QZS text or a
// stored procedure and compile a procedure inside a script object. A script object is a heap
// object of kind 5 holding one QZSValue. Operands are borrowed; results are counted.
#pragma once

#include "libvorn/utils/value.h"

class QZSValue;

// Numbers as floats, strings as texts, paths as the types or procs they name, objects and
// expressions as new script objects sharing the data; null otherwise.
Value QZSValueToValue(const QZSValue& v);
// A new script object holding a copy of the handle (null when none can be made).
Value NewScriptObject(const QZSValue& v);
// Parses definition text into the object's kernel: null on success, the error text otherwise
// (null also when the object holds no kernel).
Value QZSLoadVars(const Value& object, const Value& text);
// The kernel's variables as QZS source text; null when the object holds no kernel.
Value QZSSaveVars(const Value& object);
// A text is compiled in the world's kernel and run (a compile error is raised as a runtime
// error); a script object holding a procedure runs it. The converted result.
Value QZSRun(const Value& operand);
// The text compiled as a procedure of the object's kernel: a new script object holding it, or
// the error text.
Value QZSCompileIn(const Value& object, const Value& text);
