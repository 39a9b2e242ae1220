/* The functions world code calls in the external-call tests: the argument count and texts
   joined, and a function that answers nothing. */
#include <stdio.h>
#include <string.h>

const char* join(int argc, char** argv) {
  static char out[256];
  int at = snprintf(out, sizeof out, "%d", argc);
  for (int i = 0; i < argc && at < (int)sizeof out; ++i) at += snprintf(out + at, sizeof out - at, "|%s", argv[i]);
  return out;
}

const char* nothing(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}
