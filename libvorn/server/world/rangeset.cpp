/*
 * Keeps a set of 32-bit numbers as an unsorted linked list of inclusive ranges plus an any flag
 * that overrides them. Parse fills the set from text and Print writes it back, while Merge and
 * Intersect combine two sets. Nodes are added at the front and belong to the set.
 */
#include "libvorn/server/world/rangeset.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "libvorn/utils/cstr.h"

namespace {
// strtol's 64-bit long as the set's unsigned 32 bits; an overflow saturates at LONG_MAX.
uint32_t AsU32(long v) { return v > (long)UINT32_MAX ? UINT32_MAX : (uint32_t)v; }
}  // namespace

bool RangeSet::Contains(uint32_t n) const {
  // The flag wins over the list, so ranges are consulted only when it is off.
  if (any) return true;
  for (RangeNode* r = ranges; r; r = r->next)
    if (r->low <= n && n <= r->high) return true;
  return false;
}

bool RangeSet::Add(uint32_t low, uint32_t high) {
  auto* node = new (std::nothrow) RangeNode{low, high, ranges};
  if (!node) return false;
  ranges = node;
  return true;
}

void RangeSet::Free() {
  while (RangeNode* r = ranges) {
    ranges = r->next;
    delete r;
  }
}

bool RangeSet::Parse(const char* text) {
  // Existing ranges are kept and the parsed ones added to them; only the words any and none empty
  // the list. After a failure the ranges read so far remain.
  if (!text) return true;
  any = false;
  const char* p = text;
  if (!*p) return true;
  for (;;) {
    char* end;
    // Base 0 lets strtol read the prefixes: 0x50 is 80 and 010 is 8.
    long first = strtol(p, &end, 0);
    if (end == p) break;
    uint32_t low = AsU32(first), high = low;
    p = end;
    if (*p == '-') {
      const char* q = p + 1;
      long second = strtol(q, &end, 0);
      if (end == q) return *q == 0;
      high = AsU32(second);
      if (high < low) return false;
      p = end;
    }
    if (*p && *p != ',') return false;
    if (!Add(low, high)) return false;
    if (*p != ',') return true;
    ++p;
    // A trailing comma is accepted.
    if (!*p) return true;
  }
  if (StrCaseCmpNull(p, "any") == 0) {
    Free();
    any = true;
    return true;
  }
  if (StrCaseCmpNull(p, "none") == 0) {
    Free();
    any = false;
    return true;
  }
  return *p == 0;
}

void RangeSet::Print(std::string* out) const {
  // The flag shows only when the list is empty.
  if (!ranges) {
    *out += any ? "any" : "none";
    return;
  }
  char buf[48];
  for (RangeNode* r = ranges; r; r = r->next) {
    if (r != ranges) *out += ',';
    if (r->low == r->high)
      snprintf(buf, sizeof buf, "%lu", (unsigned long)r->low);
    else
      snprintf(buf, sizeof buf, "%lu-%lu", (unsigned long)r->low, (unsigned long)r->high);
    *out += buf;
  }
}

void RangeSet::Merge(const RangeSet& other) {
  any = other.any;
  for (RangeNode* q = other.ranges; q; q = q->next) {
    RangeNode* hit = nullptr;
    for (RangeNode* r = ranges; r; r = r->next) {
      // Overlapping or touching (computed in 64 bits so that the ends do not wrap).
      if ((uint64_t)q->low <= (uint64_t)r->high + 1 && (uint64_t)r->low <= (uint64_t)q->high + 1) {
        hit = r;
        break;
      }
    }
    if (hit) {
      // The ranges 80-89 and 90-99 touch, since 90 <= 89 + 1, so the stored one grows to 80-99.
      if (q->low < hit->low) hit->low = q->low;
      if (q->high > hit->high) hit->high = q->high;
    } else {
      Add(q->low, q->high);
    }
  }
}

void RangeSet::Intersect(const RangeSet& other) {
  // An any set without ranges leaves this one as it is; a none set empties it.
  if (!other.ranges) {
    if (!other.any) {
      Free();
      any = false;
    }
    return;
  }
  if (!other.any) any = false;
  // The old list is set aside so that Add builds a fresh one, and it is freed only after the last
  // pair. 80-100 against 90-120 gives 90-100; overlapping inputs can yield overlapping results.
  RangeNode* old = ranges;
  ranges = nullptr;
  for (RangeNode* r = old; r; r = r->next)
    for (RangeNode* q = other.ranges; q; q = q->next) {
      uint32_t low = r->low > q->low ? r->low : q->low;
      uint32_t high = r->high < q->high ? r->high : q->high;
      if (low > high || (low == 0 && high == 0)) continue;
      Add(low, high);
    }
  while (old) {
    RangeNode* n = old->next;
    delete old;
    old = n;
  }
}
