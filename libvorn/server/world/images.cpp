/*
 * Ties an image to the obj or mob it hangs on and undoes that tie on deletion. The link is kept on
 * both sides, loc in the image and the image's id in the atom's list, so both change together
 * here. DeleteImage detaches first, then runs steps that can call world code, and removes the slot
 * last.
 */
#include "libvorn/server/world/images.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"

namespace {

// The image list and flag word of a live obj or mob.
bool ImageListOf(const Value& loc, IdListNode*** list, uint32_t** flags) {
  if (ObjRecord* o = loc.type == kValObj ? GetObj(loc.data) : nullptr) {
    *list = &o->images, *flags = &o->flags;
    return true;
  }
  if (MobRecord* m = loc.type == kValMob ? GetMob(loc.data) : nullptr) {
    *list = &m->images, *flags = &m->flags;
    return true;
  }
  return false;
}

}  // namespace

void SetImageLoc(uint32_t image, const Value& loc) {
  ImageRecord* im = GetImage(image);
  if (!im) return;
  im->loc = loc;   // no reference: the atom's deletion deletes its images
  bool large = AppearanceIsLarge(im->appearance);
  IdListNode** list;
  uint32_t* flags;
  // An image set to the same loc again is not listed twice.
  if (ImageListOf(loc, &list, &flags) && !IntListContains(*list, image)) {
    IntListPrepend(list, image);
    // The flag is only set here; detaching has it worked out again after the image has left the
    // list.
    if (large) *flags |= 1;
  }
  if (!large) return;
  int x, y, z;
  Value turf = GetContainingTurf(loc);
  if (!TurfCoords(turf, &x, &y, &z)) return;
  RefreshClientsViewingCell(x, y, z);
}

void ClearImageLoc(uint32_t image) {
  ImageRecord* im = GetImage(image);
  if (!im) return;
  IdListNode** list;
  uint32_t* flags;
  if (ImageListOf(im->loc, &list, &flags)) {
    IntListRemove(list, image);
    UpdateLargeImageFlag(im->loc);
  }
  im->loc = kNullValue;
}

void DeleteImage(uint32_t image) {
  if (!GetImage(image)) return;
  ClearImageLoc(image);
  SlotTable<ImageRecord>& table = World().images;
  // World code run by the steps below may delete the same image again; the mark turns that call
  // back before it frees anything twice.
  if (table.Mark(image)) return;   // a deletion of this image is under way
  table.SetMark(image, CurrentFreeMark());
  Value v = MakeValue(image, kValImage);
  StopWalking(v);
  ForgetImageInClients(image);
  // Each step may run world code: the record is fetched again after it.
  if (ImageRecord* im = GetImage(image)) FreeVarList(&im->vars);
  if (ImageRecord* im = GetImage(image)) ReleaseAppearanceId(&im->appearance);
  ImageRecord* im = GetImage(image);
  if (im && im->refs > 0) EraseObject(v, (uint32_t)im->refs);
  im = GetImage(image);
  if (!im) return;
  RemoveImageSlot(image);
  delete im;
}

void DeleteImagesAt(const Value& loc) {
  // Deleting can run world code, so the count and the record are read anew on each round.
  for (uint32_t i = 0; i < World().images.Count(); ++i)
    if (ImageRecord* im = GetImage(i))
      if (ValuesEqual(im->loc, loc)) DeleteImage(i);
}
