/*
 * Keeps the Bag function-local, so even static initialisers get it constructed.
 */
#include "libvorn/server/preparedrsc.h"

Bag& PreparedResourceMap() {
  static Bag map;
  return map;
}
