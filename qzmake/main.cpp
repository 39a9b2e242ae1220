// qzmake: compiles a world's source project into a world file. For now only the command line's
// usage text exists; the builder host fills in the rest.
#include <cstdio>
#include <cstring>

// The file-name part of the program's own path.
static const char* ProgramName(const char* path) {
  const char* slash = path ? strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "qzmake");
}

static int Usage(const char* self) {
  printf("%s [options] sourcefile[.qze]\n", ProgramName(self));
  puts("     options:");
  puts("        -h   view this help");
  puts("        -l   list all included source files");
  puts("        -o  show the QZ object tree");
  return 1;
}

int main(int argc, char** argv) {
  return Usage(argc > 0 ? argv[0] : nullptr);
}
