// Shared libraries the library opens when it first needs them instead of at every program's
// start: the image codecs and the zip archive reader and writer. A program that never reads an
// icon or an archive loads none of them (for a small compile, loading four such libraries took
// about a tenth of the run).
//
// A user keeps a table of the calls it makes: a struct of function pointers, each named and
// typed as the library's own function, bound on first use:
//
//   #define PNG_CALLS(X) X(png_create_info_struct) X(png_read_info)
//   VORN_LAZY_CALLS(PngCalls, Png, "libpng16.so.16", PNG_CALLS)
//   ...  if (const PngCalls* png = Png()) png->png_read_info(p, info);
//
// The accessor answers nullptr when the library or one of the calls cannot be found; that is said
// once, as a "BUG: " line, and every later use fails the same way.
#pragma once

// The library's handle (the loader hands out the same one for each soname); nullptr, said as a
// "BUG: " line, when it cannot be opened. A table asks once (VORN_LAZY_CALLS).
void* OpenLazyLibrary(const char* soname);

// The address of the named call in the library; nullptr, said, when it has none.
void* LazyLibraryCall(void* library, const char* soname, const char* name);

template <typename F>
bool BindLazyCall(void* library, const char* soname, const char* name, F* slot) {
  void* address = LazyLibraryCall(library, soname, name);
  *slot = reinterpret_cast<F>(address);
  return address != nullptr;
}

#define VORN_LAZY_CALL_MEMBER(name) decltype(&::name) name = nullptr;
#define VORN_LAZY_CALL_BIND(name) ok = BindLazyCall(library, soname, #name, &calls.name) && ok;

// Defines struct Calls (one member per name of LIST) and const Calls* accessor(), binding the
// table on its first call (thread-safe).
#define VORN_LAZY_CALLS(Calls, accessor, soname_, LIST)            \
  struct Calls {                                                   \
    LIST(VORN_LAZY_CALL_MEMBER)                                    \
  };                                                               \
  const Calls* accessor() {                                        \
    static const Calls* const bound = []() -> const Calls* {       \
      static Calls calls;                                          \
      const char* soname = soname_;                                \
      void* library = OpenLazyLibrary(soname);                     \
      if (!library) return nullptr;                                \
      bool ok = true;                                              \
      LIST(VORN_LAZY_CALL_BIND)                                    \
      return ok ? &calls : nullptr;                                \
    }();                                                           \
    return bound;                                                  \
  }
