// The view sizes of the view-family instructions and of the clients' view settings.
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/sizetext.h"
#include "libvorn/server/interp/interp_services.h"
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
