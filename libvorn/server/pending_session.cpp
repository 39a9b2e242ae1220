// Provisional bodies of client-session services that lower code already calls. Each does what
// its operation does while no world server runs; the session unit deletes a body here when it
// defines the function (the file goes with the last of them).
#include "libvorn/server/worldhubstate.h"

// No server object: there is no client waiting under any key.
void ReviewClientAccess(const char* keyName, bool flag) { (void)keyName, (void)flag; }
