// Values for the tables of the interpreter's operator tests: numbers, texts with a reference,
// and the short text of a proc's outcome (its result, or the first line of its runtime error)
// that the rows compare against.
#pragma once

#include <cstdio>
#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "tests/testlib/interpworld.h"

namespace vorntest {

inline Value Num(float f) { return MakeFloatValue(f); }
inline Value Text(const char* s) {
  Value v = MakeValue(AddString(s), kValText);
  IncRefCount(v);
  return v;
}

// null, a number by %g, a text in double quotes, another value as code:data; then the result is
// released. An error in the log gives "error: <message>" instead.
inline std::string Outcome(InterpWorld& world, Value r) {
  std::string log = world.TakeLog();
  std::string out;
  char buf[64];
  if (log.rfind("runtime error: ", 0) == 0) {
    out = "error: " + log.substr(15, log.find('\n') - 15);
  } else if (IsNullValue(r)) {
    out = "null";
  } else if (r.type == kValNumber) {
    snprintf(buf, sizeof buf, "%.9g", (double)ValueNumber(r));
    out = buf;
  } else if (r.type == kValText) {
    out = std::string("\"") + GetStringText(r.data) + "\"";
  } else {
    snprintf(buf, sizeof buf, "%u:%u", (unsigned)r.type, (unsigned)r.data);
    out = buf;
  }
  DecRefCount(r);
  return out;
}

}  // namespace vorntest
