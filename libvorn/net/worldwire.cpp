/*
 * Decodes the bodies of the appearance and view geometry messages into plain structs. Both readers
 * pull values through a Fields cursor in wire order and need not test each one, because ok stays
 * false after the first short read and later reads yield zeros or empty texts. A message is
 * accepted only if nothing ran short and the cursor ends exactly at the body's length. On false
 * the struct may be partly filled.
 */
#include "libvorn/net/worldwire.h"

#include <cstring>

#include "libvorn/net/netmsg.h"

namespace {

// Reads fields in order; the first short read makes ok false (the message stays unmarked).
struct Fields {
  NetMsg* m;
  uint32_t cur = 0;
  bool ok = true;

  // With length 10 and cur 8, a Long finds 2 bytes left and fails, and then even a Byte that would
  // fit is refused.
  bool Have(uint32_t n) {
    if (ok && m->length - cur >= n) return true;
    ok = false;
    return false;
  }
  uint8_t Byte() {
    uint8_t v = 0;
    if (Have(1)) m->GetByte(v, cur);
    return v;
  }
  uint16_t Short() {
    uint16_t v = 0;
    if (Have(2)) m->GetShort(v, cur);
    return v;
  }
  uint32_t Long() {
    uint32_t v = 0;
    if (Have(4)) m->GetLong(v, cur);
    return v;
  }
  std::string Text() {
    if (!ok) return "";
    // The search is bounded by the body, so a text without its NUL fails instead of running on.
    const void* end = memchr(m->body + cur, 0, m->length - cur);
    if (!end) {
      ok = false;
      return "";
    }
    std::string s((const char*)m->body + cur, (const char*)end);
    cur += (uint32_t)s.size() + 1;
    return s;
  }
};

}  // namespace

bool ReadAppearanceMessage(NetMsg* msg, WireAppearance* a) {
  Fields f{msg};
  a->id = f.Long();
  a->name = f.Text();
  a->suffix = f.Text();
  a->icon = f.Long();
  a->iconState = f.Text();
  a->text = f.Text();
  a->dir = f.Byte();
  a->flags = f.Long();
  for (WireAppearance::Slot& s : a->slots) {
    s.kind = f.Byte();
    s.id = s.kind == 2 ? f.Long() : 0xFFFF;
  }
  a->spare = f.Long();
  a->verbs.assign(f.Short(), 0);
  for (uint16_t& v : a->verbs) v = f.Short();
  for (std::vector<uint32_t>* list : {&a->overlays, &a->underlays}) {
    list->assign(f.Short(), 0);
    for (uint32_t& v : *list) v = f.Long();
    // Stops before a second list is sized from a message already known to be short.
    if (!f.ok) return false;
  }
  uint32_t layer = f.Long();
  memcpy(&a->layer, &layer, 4);
  a->screenLoc = f.Text();
  a->extras = f.Byte();
  if (a->extras & 0x1) a->infraLuminosity = f.Byte();
  if (a->extras & 0x2) a->luminosity = f.Byte();
  if (a->extras & 0x4) a->invisibility = f.Byte();
  if (a->extras & 0x8) {
    a->pixelX = (int16_t)f.Short();
    a->pixelY = (int16_t)f.Short();
    a->pixelZ = (int16_t)f.Short();
  }
  if (a->extras & 0x10) a->stepSize = f.Short();
  return f.ok && f.cur == msg->length;
}

bool ReadViewGeometryMessage(NetMsg* msg, WireViewGeometry* g) {
  Fields f{msg};
  uint16_t* fields[] = {&g->maxx, &g->maxy, &g->scanWidth, &g->scanHeight, &g->gridWidth, &g->gridHeight,
                        &g->viewWidth, &g->viewHeight, &g->left, &g->bottom, &g->right, &g->top};
  for (uint16_t* v : fields) *v = f.Short();
  return f.ok && f.cur == msg->length;
}
