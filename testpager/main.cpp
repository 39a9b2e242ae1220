// testpager: the console pager that keeps a hub login and relays pager messages. For now it only
// names its command line; the pager host fills in the rest.
#include <cstdio>

int main(int argc, char** argv) {
  fprintf(stderr, "%s [-login] [address]\n", argc > 0 ? argv[0] : "testpager");
  return 1;
}
