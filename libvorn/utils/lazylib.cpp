#include "libvorn/utils/lazylib.h"

#include <cstdlib>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"

void* OpenLazyLibrary(const char* soname) {
  void* library = DlOpen(soname);
  if (!library) {
    char* why = DlError();
    BugPrintf("cannot load %s: %s\n", soname, why ? why : "not found");
    free(why);
  }
  return library;
}

void* LazyLibraryCall(void* library, const char* soname, const char* name) {
  void* address = DlSym(library, name);
  if (!address) BugPrintf("%s has no %s\n", soname, name);
  return address;
}
