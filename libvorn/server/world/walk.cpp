/*
 * Hands references held by the world model to the callback in CurrentValueVisitor, in two walks:
 * one over appearance ids, one over Values. The two entry points return at once when no callback
 * is set, and the helpers call it without testing, so they must be reached through those checks.
 * Ids in fields that may change are written back after the call, while ids inside shared records
 * are passed as temporaries. Values are passed by address, so the callback can replace them in
 * place.
 */
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/movecache.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/viewitems.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"

namespace {

// The link is read after the call, so the visitor may change the value but must not free the node.
void VisitVars(VarNode* v) {
  for (; v; v = v->next) CurrentValueVisitor(&v->value);
}

// Slots go from the highest to 0, and empty ones are skipped: a count of 3 visits 2, 1, 0.
template <class R>
void VisitTableVars(SlotTable<R>& table) {
  for (uint32_t i = table.Count(); i-- > 0;)
    if (R* r = table.Get(i)) VisitVars(r->vars);
}

// An appearance reference in an id field of its holder: the visitor sees it as a Value of code 58
// and the field keeps what the visitor leaves (anything but an appearance: none). Nothing is
// counted or released here.
void VisitAppearanceField(uint32_t* id) {
  if (*id == 0xFFFF) return;
  Value v = MakeValue(*id, kValAppearance);
  CurrentValueVisitor(&v);
  *id = v.type == kValAppearance ? v.data : 0xFFFF;
}

// The references of shared records (appearances and map-cell records are found by their fields,
// so a field can't change in place): seen, never changed.
void VisitSharedAppearance(uint32_t id) {
  if (id == 0xFFFF) return;
  Value v = MakeValue(id, kValAppearance);
  CurrentValueVisitor(&v);
}

// The elements array wins over ids when both are there; with neither, each position reads as
// 0xFFFF and is skipped.
void VisitSharedAppearanceArray(uint32_t array) {
  if (IdArrayRecord* r = GetIdArray(array))
    for (uint32_t i = 0; i < r->count; ++i)
      VisitSharedAppearance(r->elements ? r->elements[i] : r->ids ? r->ids[i] : 0xFFFF);
}

// An id that stands in several of the four fields is visited once for each, as each field is a
// separate holder.
template <class R>
void VisitThingAppearances(SlotTable<R>& table) {
  for (uint32_t i = table.Count(); i-- > 0;)
    if (R* r = table.Get(i))
      for (uint32_t* a : {&r->appearance, &r->shown, &r->base, &r->offset}) VisitAppearanceField(a);
}

}  // namespace

void VisitAppearanceReferences() {
  if (!CurrentValueVisitor) return;
  WorldTables& w = World();
  if (WorldContext* ctx = WorldCtx())
    for (BagItem* i = ctx->appearances.First(); i; i = ctx->appearances.Next(i)) {
      Appearance* a = Appearance::Of(i);
      for (uint32_t p : a->pointerAppearances) VisitSharedAppearance(p);
      VisitSharedAppearanceArray(a->overlays);
      VisitSharedAppearanceArray(a->underlays);
    }
  VisitThingAppearances(w.objs);
  VisitThingAppearances(w.mobs);
  for (uint32_t i = w.areas.Count(); i-- > 0;)
    if (AreaRecord* r = w.areas.Get(i)) VisitAppearanceField(&r->appearance);
  for (uint32_t i = w.images.Count(); i-- > 0;)
    if (ImageRecord* r = w.images.Get(i)) VisitAppearanceField(&r->appearance);
  for (MapCellRecord* r : w.cellRecords)
    if (r) VisitSharedAppearance(r->appearance), VisitSharedAppearanceArray(r->idArray);
  for (uint16_t c = ClientSlotCount(); c-- > 0;)
    if (Link* link = GetLink(c)) {
      VisitAppearanceField(&link->appearance);
      for (auto* list : {&link->containerObjs, &link->containerMobs, &link->inventoryObjs, &link->inventoryMobs})
        for (ListEntry& e : *list) VisitAppearanceField(&e.appearance);
      // The entries are ordered by key, so writing back a different appearance does not disturb
      // the order of a bag.
      for (Bag* bag : {&link->mapObjects, &link->mobView, &link->areaView})
        for (BagItem* i = bag->First(); i; i = bag->Next(i)) VisitAppearanceField(&MapObject::Of(i)->appearance);
    }
}

// With lists false the contents of list records are skipped, but Values elsewhere that refer to a
// list are still visited.
void VisitWorldModelValues(bool lists) {
  if (!CurrentValueVisitor) return;
  WorldTables& w = World();
  VisitTableVars(w.objs);
  VisitTableVars(w.mobs);
  VisitTableVars(w.areas);
  VisitTableVars(w.datums);
  VisitTableVars(w.images);
  VisitTurfValues(0);
  for (uint32_t i = lists ? w.lists.Count() : 0; i-- > 0;)
    if (ListRecord* l = w.lists.Get(i)) {
      for (uint32_t k = l->count; k-- > 0;) CurrentValueVisitor(&l->items[k]);
      ValueTreeVisitValues(l->assoc);
    }
  // This also runs the id visitor, when one is set, on the tags' text ids.
  VisitTagReferences();
  VisitMoveCacheValues();
  for (uint16_t c = 0, n = ClientSlotCount(); c < n; ++c)
    if (Link* link = GetLink(c)) {
      // The record's own Values (each counted); its screen and images sets are not walked.
      for (Value* v : {&link->mob, &link->eye, &link->virtualEye, &link->lazyEye, &link->view, &link->cgi,
                       &link->preloadRsc, &link->statObj, &link->statObjLoc, &link->eyeArea})
        CurrentValueVisitor(v);
      for (Value& v : link->mouseOver) CurrentValueVisitor(&v);
      for (HeldValue* h = link->heldValues; h; h = h->next) CurrentValueVisitor(&h->value);
      VisitVars(link->vars);
    }
}
