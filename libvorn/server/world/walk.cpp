#include "libvorn/server/builtins/valuetree.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/movecache.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"

namespace {

void VisitVars(VarNode* v) {
  for (; v; v = v->next) CurrentValueVisitor(&v->value);
}

template <class R>
void VisitTableVars(SlotTable<R>& table) {
  for (uint32_t i = table.Count(); i-- > 0;)
    if (R* r = table.Get(i)) VisitVars(r->vars);
}

}  // namespace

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
  VisitTagReferences();
  VisitMoveCacheValues();
  for (uint16_t c = 0, n = ClientSlotCount(); c < n; ++c)
    if (Link* link = GetLink(c)) {
      CurrentValueVisitor(&link->mob);
      VisitVars(link->vars);
    }
}
