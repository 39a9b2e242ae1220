// Screen location expressions: the parsed form and the parser.
#include "libvorn/utils/screenloc.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"

namespace {

// Coordinates and offsets are 16-bit fields; sums are taken in 64 bits and wrap into them.
int16_t Wrap16(long long v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

void SkipBlanks(const char** p) {
  while (AsciiIsSpace(static_cast<unsigned char>(**p))) (*p)++;
}

// A C integer literal at *p (optional sign; 0x hexadecimal, leading 0 octal). On success *p
// moves past it. Values beyond long saturate, as strtol does; the caller wraps to 16 bits.
bool ReadNumber(const char** p, long* value) {
  const char* s = *p;
  if (!AsciiIsDigit(static_cast<unsigned char>(*s)) &&
      !((*s == '+' || *s == '-') && AsciiIsDigit(static_cast<unsigned char>(s[1]))))
    return false;
  char* end = nullptr;
  long v = strtol(s, &end, 0);
  if (end == s) return false;
  *value = v;
  *p = end;
  return true;
}

bool IsWordStop(char c) {
  return c == 0 || AsciiIsSpace(static_cast<unsigned char>(c)) || c == ',' || c == ')' ||
         c == '+' || c == '-' || c == ':';
}

// The direction words in the order they are tried: the first one that the typed word begins
// (ignoring case) wins, so "N" is NORTH and an empty word is NORTH too.
enum Direction { kNorth, kSouth, kWest, kEast, kNorthEast, kNorthWest, kSouthEast, kSouthWest,
                 kCenter, kNoDirection };
const char* const kDirectionWords[] = {"NORTH",     "SOUTH",     "WEST",      "EAST",
                                       "NORTHEAST", "NORTHWEST", "SOUTHEAST", "SOUTHWEST",
                                       "CENTER"};

Direction MatchDirection(const char* word, size_t len, bool allowCenter) {
  for (int d = kNorth; d <= kCenter; d++) {
    if (d == kCenter && !allowCenter) break;
    const char* w = kDirectionWords[d];
    if (len <= strlen(w) && StrNCaseCmpNull(word, w, static_cast<int>(len)) == 0)
      return static_cast<Direction>(d);
  }
  return kNoDirection;
}

enum Axis { kAxisNone, kAxisX, kAxisY };

}  // namespace

void ScreenCorner::Reset() {
  x = kScreenLocUnset;
  y = kScreenLocUnset;
  pixelX = 0;
  pixelY = 0;
  flags = 0;
}

ScreenLoc::ScreenLoc(const ScreenLoc& other) { CopyFrom(other); }

ScreenLoc& ScreenLoc::operator=(const ScreenLoc& other) { return Assign(other); }

ScreenLoc::~ScreenLoc() { free(name); }

void ScreenLoc::CopyFrom(const ScreenLoc& other) {
  char* copy = StrDup(other.name);  // before freeing: other may be this object
  free(name);
  name = copy;
  corner1 = other.corner1;
  corner2 = other.corner2;
}

ScreenLoc& ScreenLoc::Assign(const ScreenLoc& other) {
  CopyFrom(other);
  return *this;
}

void ScreenLoc::Clear() {
  free(name);
  name = nullptr;
  corner1 = ScreenCorner();
  corner2 = ScreenCorner();
}

bool ParseLocationCoordinate(const ScreenLoc& bounds, const char** cursor, ScreenCorner* corner,
                             bool allowCenter) {
  const char* p = *cursor;
  SkipBlanks(&p);
  Axis target = kAxisNone;
  bool centredBoth = false;
  long value = 0;

  if (ReadNumber(&p, &value)) {
    if (corner->x == kScreenLocUnset) {
      corner->x = Wrap16(value);
      target = kAxisX;
    } else {
      corner->y = Wrap16(value);
      target = kAxisY;
    }
  } else {
    const char* word = p;
    while (!IsWordStop(*p)) p++;
    Direction d = MatchDirection(word, static_cast<size_t>(p - word), allowCenter);
    *cursor = p;
    const ScreenCorner& lo = bounds.corner1;
    const ScreenCorner& hi = bounds.corner2;
    switch (d) {
      case kNorth: corner->y = hi.y; target = kAxisY; break;
      case kSouth: corner->y = lo.y; target = kAxisY; break;
      case kWest: corner->x = lo.x; target = kAxisX; break;
      case kEast: corner->x = hi.x; target = kAxisX; break;
      case kNorthEast: corner->x = hi.x; corner->y = hi.y; break;
      case kNorthWest: corner->x = lo.x; corner->y = hi.y; break;
      case kSouthEast: corner->x = hi.x; corner->y = lo.y; break;
      case kSouthWest: corner->x = lo.x; corner->y = lo.y; break;
      case kCenter: {
        bool xUnset = corner->x == kScreenLocUnset, yUnset = corner->y == kScreenLocUnset;
        if (xUnset) {
          corner->x = 0;
          corner->flags |= kScreenCenterX;
          target = kAxisX;
        }
        if (yUnset) {
          corner->y = 0;
          corner->flags |= kScreenCenterY;
          if (!xUnset) target = kAxisY;
        }
        centredBoth = xUnset && yUnset;
        break;
      }
      case kNoDirection: return false;
    }
    SkipBlanks(&p);
    if (target == kAxisNone) {
      *cursor = p;
      return true;
    }
  }

  // Offsets: "+n", "-n" (the last of several signs counts) move the coordinate; ":n" moves its
  // pixel offset.
  bool anyOffset = false;
  for (;;) {
    SkipBlanks(&p);
    long long delta = 0;
    bool pixel = false;
    if (*p == '+' || *p == '-') {
      int sign = 1;
      while (*p == '+' || *p == '-') {
        sign = *p == '-' ? -1 : 1;
        p++;
        SkipBlanks(&p);
      }
      if (!ReadNumber(&p, &value)) {
        *cursor = p;
        return false;
      }
      delta = sign * static_cast<long long>(value);
    } else if (*p == ':') {
      p++;
      SkipBlanks(&p);  // blanks may stand before the number, as the C reader allows
      if (!ReadNumber(&p, &value)) {
        *cursor = p;
        return false;
      }
      delta = value;
      pixel = true;
    } else {
      break;
    }
    anyOffset = true;
    int16_t* field = target == kAxisX ? (pixel ? &corner->pixelX : &corner->x)
                                      : (pixel ? &corner->pixelY : &corner->y);
    // Only the low 16 bits count, so a saturated number cannot overflow the sum.
    *field = Wrap16(*field + (delta & 0xFFFF));
  }
  SkipBlanks(&p);

  // A CENTER that centred both axes but is followed by offsets or a second coordinate stands for
  // the column alone; the row comes after the comma.
  if (centredBoth && (anyOffset || *p == ',')) {
    corner->y = kScreenLocUnset;
    corner->flags &= static_cast<uint8_t>(~kScreenCenterY);
  }
  *cursor = p;
  return true;
}

bool ParseLocationCorner(const ScreenLoc& bounds, const char** cursor, ScreenCorner* corner,
                         bool allowCenter) {
  const char* p = *cursor;
  SkipBlanks(&p);
  bool paren = *p == '(';
  if (paren) p++;
  bool ok = ParseLocationCoordinate(bounds, &p, corner, allowCenter);
  if (ok && (corner->x == kScreenLocUnset || corner->y == kScreenLocUnset)) {
    SkipBlanks(&p);
    if (*p == ',') {
      p++;
      ok = ParseLocationCoordinate(bounds, &p, corner, allowCenter);
    } else {
      ok = false;
    }
  }
  if (ok) {
    SkipBlanks(&p);
    if (paren) {
      if (*p == ')')
        p++;
      else
        ok = false;
    }
  }
  *cursor = p;
  return ok;
}

int ParseLocationText(const ScreenLoc* bounds, const char** cursor, ScreenLoc* out,
                      bool allowCenter) {
  if (!cursor || !*cursor || !out) return 0;
  static const ScreenLoc kNoBounds;
  const ScreenLoc& b = bounds ? *bounds : kNoBounds;

  free(out->name);
  out->name = nullptr;
  out->corner1.Reset();
  out->corner2.Reset();

  const char* p = *cursor;
  SkipBlanks(&p);
  // "name:rest": a leading word that is not itself a coordinate (as "WEST:4" is) names the
  // map control the location belongs to.
  const char* colon = strchr(p, ':');
  if (colon && (AsciiIsAlpha(static_cast<unsigned char>(*p)) || *p == '_')) {
    ScreenCorner scratch;
    scratch.Reset();
    const char* probe = p;
    if (!ParseLocationCoordinate(b, &probe, &scratch, allowCenter)) {
      const char* end = colon;
      while (end > p && AsciiIsSpace(static_cast<unsigned char>(end[-1]))) end--;
      if (end - p > 0x7FFFFFFF) return 0;
      out->name = StrNDup(p, static_cast<int>(end - p));
      if (!out->name) {
        *cursor = p;
        return 0;
      }
      p = colon + 1;
      SkipBlanks(&p);
    }
  }
  if (!*p) {
    *cursor = p;
    return -1;
  }

  if (!ParseLocationCorner(b, &p, &out->corner1, allowCenter)) {
    *cursor = p;
    return 0;
  }
  out->corner2 = out->corner1;
  SkipBlanks(&p);
  int result = 1;
  if (AsciiToLower(static_cast<unsigned char>(p[0])) == 't' &&
      AsciiToLower(static_cast<unsigned char>(p[1])) == 'o' && p[2] == ' ') {
    p += 3;
    SkipBlanks(&p);
    out->corner2.Reset();
    if (!ParseLocationCorner(b, &p, &out->corner2, allowCenter)) {
      *cursor = p;
      return 0;
    }
    result = 2;
  }
  SkipBlanks(&p);
  *cursor = p;
  return *p ? 0 : result;
}
