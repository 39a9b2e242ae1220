// Provisional bodies of hub-link operations whose owners have not landed yet: the pager
// settings and pager port and world installs. Each body does what its
// operation does while its own unit cannot have created anything yet (no pager port, no
// install). When a unit lands, its owner deletes the functions it defines from this
// file (the file goes with the last of them).
#include <cstdlib>

#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/debugio.h"

// ---- Pager settings and pager port ----

void TessikClient::ReportLocation() { locationDirty = 0; }
void TessikClient::SetCurrentWorld(const char*, const char*, const char*, const char*, const char*,
                                   const char*, int32_t, intptr_t, int32_t, int32_t, int32_t,
                                   const char*, int32_t, int32_t, int32_t, const char*, int32_t,
                                   int32_t) {}
// Until the ban lists land, a friend or foe line only gives its name back.
void TessikClient::AddFriend(char* name, bool coFriend) {
  (void)coFriend;
  free(name);
}
void TessikClient::AddFoe(char* name) { free(name); }
void TessikClient::RemoveFoe(char* name) { free(name); }
// With no proxy link and no pager state announced there is nobody to tell.
void TessikClient::SetWorldStatus(const char* text) { (void)text; }

