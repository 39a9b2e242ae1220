// The view sizes of the view-family instructions and of the clients' view settings, and the
// arguments of the view-family instructions.
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/utils/sizetext.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/strings.h"

void ViewSizeOfValue(const Value& size, int* width, int* height) {
  if (size.type == kValNumber) {
    int n = ClampToSByte(ValueNumber(size));
    *width = *height = n < 0 ? 0 : 2 * n + 1;
    return;
  }
  int w = 0, h = 0;
  if (size.type == kValText && ParseSizeText(GetStringText(size.data), &w, &h)) {
    *width = w;
    *height = h;
    return;
  }
  RuntimeError("invalid view size");
}

// The size and the center may come in either order: a number or text is the size; null for
// the size is the default, for the center usr.
void ViewArguments(ExecContext* c, Value* centre, int* width, int* height) {
  Value second = c->stack[--c->stackTop];
  c->stack[c->stackTop] = kNullValue;
  Value first = c->stack[--c->stackTop];
  c->stack[c->stackTop] = kNullValue;
  auto isSize = [](const Value& v) { return v.type == kValNumber || v.type == kValText; };
  Value size = kNullValue;
  if (first.type == kValNull && second.type == kValNull) {
    *centre = c->proc->usr;
    IncRefCount(*centre);
  } else if (first.type == kValNull || second.type == kValNull) {
    Value given = first.type == kValNull ? second : first;
    if (isSize(given)) {
      size = given;
      *centre = c->proc->usr;
      IncRefCount(*centre);
    } else {
      *centre = given;
    }
  } else if (isSize(first)) {
    size = first, *centre = second;
  } else {
    size = second, *centre = first;
  }
  *width = *height = kDefaultViewSize;
  if (size.type != kValNull) ViewSizeOfValue(size, width, height);
  DecRefCount(size);
}
