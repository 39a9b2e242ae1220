// Provisional bodies of world-model services until their units define them; the unit deletes
// each body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/world/world_services.h"

#ifndef VORN_PENDING
#define VORN_PENDING() ((void)0)
#endif

// Until the appearance setters exist: the record's dir and the appearance's.
void SetAtomDir(const Value& atom, uint8_t dir) {
  VORN_PENDING();
  if (ObjRecord* o = atom.type == kValObj ? GetObj(atom.data) : nullptr) {
    o->dir = dir;
    AssignAppearanceId(&o->appearance, SetAppearanceDir(o->appearance, dir));
  } else if (MobRecord* m = atom.type == kValMob ? GetMob(atom.data) : nullptr) {
    m->dir = dir;
    AssignAppearanceId(&m->appearance, SetAppearanceDir(m->appearance, dir));
  }
}
