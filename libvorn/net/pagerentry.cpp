// The hub link's live pager data: the friends, worlds and games lists of PagerEntry records and
// the parser of the hub's live-update text that fills them (pushed as message 149, or the reply
// of the list-editing requests). The owning program draws its pager display from the lists.
//
// Live-update text: lines ending in LF (the last one may lack it). A line is matched by its
// beginning against the keywords below, first match wins; a record keyword is followed by field
// lines of its own set, and the first line that is none of them is matched again from the top.
//
//   clear:                 friends marked stale, worlds, games and the name bags emptied
//   clear worlds:          worlds and games emptied, guild context 0
//   clear guild: N         guild context N, every entry of guild N removed
//   guild: N               guild context N
//   friend: | cofriend: | unfriend: | foe: | unfoe: NAME          the name bags and ban lists
//   offline: NAME  [id: DEC]                     friend entries with that id and name removed
//   online: NAME   at: world: status: id:(dec) desc: world id:(hex) world host:
//   game: NAME     game id:(hex) game name: watchers: waiters: download: play: waiting:
//   ungame: NAME   [game id: HEX]                the first game entry of guild 0 removed
//   world offline: NAME [world id: DEC]          world entries with that id and name removed
//   world online: NAME  at: world id:(hex) world: status: players: host: world_flags: download:
//   delfile: X     this line and the next skipped
//   hubfile: X     skipped with the title:, desc:, status:, url: lines after it
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "libvorn/net/keyfile.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

#define PAGER_TRACE() \
  do {                \
    if (TraceEnabled) TraceMark(0, "net/pagerentry", __LINE__); \
  } while (0)

void FreePagerEntry(PagerEntry* entry) {
  for (char* text : {entry->name, entry->canonicalName, entry->description, entry->at,
                     entry->world, entry->status, entry->host, entry->play})
    free(text);
  delete entry;
}

// Removes the entries for which match holds (only the first with firstOnly).
template <typename Match>
void RemoveEntries(PagerEntry** list, bool firstOnly, Match match) {
  for (PagerEntry** at = list; *at;) {
    PagerEntry* entry = *at;
    if (!match(entry)) {
      at = &entry->next;
      continue;
    }
    *at = entry->next;
    FreePagerEntry(entry);
    if (firstOnly) return;
  }
}

void EmptyList(PagerEntry** list) {
  RemoveEntries(list, false, [](const PagerEntry*) { return true; });
}

void RemoveByIdAndName(PagerEntry** list, int32_t id, const char* name) {
  RemoveEntries(list, false, [&](const PagerEntry* e) {
    return e->id == id && StrCmpNull(e->name, name) == 0;
  });
}

// One line of the text: [start, start + length), and whether a LF ended it.
struct Line {
  const char* start = nullptr;
  size_t length = 0;
  bool hasNewline = false;

  bool StartsWith(const char* keyword) const {
    size_t n = strlen(keyword);
    return n <= length && memcmp(start, keyword, n) == 0;
  }
  // The rest of the line after a keyword of n bytes, as a malloc'ed text.
  char* Rest(size_t n) const { return StrNDup(start + n, static_cast<int>(length - n)); }
  std::string RestString(size_t n) const { return std::string(start + n, length - n); }
};

// Reads the line at cursor and moves past it; false at the end of the text.
bool NextLine(const char*& cursor, Line* line) {
  if (!cursor || !*cursor) return false;
  const char* end = strchr(cursor, '\n');
  line->start = cursor;
  if (end) {
    line->length = static_cast<size_t>(end - cursor);
    line->hasNewline = true;
    cursor = end + 1;
  } else {
    line->length = strlen(cursor);
    line->hasNewline = false;
    cursor += line->length;
  }
  return true;
}

bool PeekLine(const char* cursor, Line* line) { return NextLine(cursor, line); }

// Numbers from the hub wrap at 32 bits rather than overflow.
int32_t DecimalValue(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && AsciiIsDigit(text[i]); ++i)
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t HexValue(const std::string& text) {
  size_t i = text.compare(0, 2, "0x") == 0 ? 2 : 0;
  uint32_t value = 0;
  for (int digit; i < text.size() && (digit = AsciiHexValue(text[i])) >= 0; ++i)
    value = (value << 4) | static_cast<uint32_t>(digit);
  return static_cast<int32_t>(value);
}

// "yes" (or another word) counts only with the newline that ends its line behind it.
bool IsWordLine(const Line& line, size_t keywordLength, const char* word) {
  return line.hasNewline && line.RestString(keywordLength) == word;
}

void SetText(char*& field, const Line& line, size_t keywordLength) {
  free(field);
  field = line.Rest(keywordLength);
}

enum FieldKind { kAt, kWorld, kStatus, kIdDec, kDesc, kWorldIdHex, kHost, kGameIdHex,
                 kWatchers, kWaiters, kDownload, kPlay, kWaiting, kPlayers, kWorldFlags };

struct FieldKeyword {
  const char* keyword;
  FieldKind kind;
};

constexpr FieldKeyword kFriendFields[] = {
    {"at: ", kAt}, {"world: ", kWorld}, {"status: ", kStatus}, {"id: ", kIdDec},
    {"desc: ", kDesc}, {"world id: ", kWorldIdHex}, {"world host: ", kHost},
};
constexpr FieldKeyword kGameFields[] = {
    {"game id: ", kGameIdHex}, {"game name: ", kWorld}, {"watchers: ", kWatchers},
    {"waiters: ", kWaiters}, {"download: ", kDownload}, {"play: ", kPlay},
    {"waiting: ", kWaiting},
};
constexpr FieldKeyword kWorldFields[] = {
    {"at: ", kAt}, {"world id: ", kGameIdHex}, {"world: ", kWorld}, {"status: ", kStatus},
    {"players: ", kPlayers}, {"host: ", kHost}, {"world_flags: ", kWorldFlags},
    {"download: ", kDownload},
};

void ApplyField(PagerEntry* e, FieldKind kind, const Line& line, size_t n) {
  switch (kind) {
    case kAt: SetText(e->at, line, n); break;
    case kWorld: SetText(e->world, line, n); break;
    case kStatus: SetText(e->status, line, n); break;
    case kIdDec: e->id = DecimalValue(line.RestString(n)); break;
    case kDesc: SetText(e->description, line, n); break;
    case kWorldIdHex: e->worldId = HexValue(line.RestString(n)); break;
    case kHost: SetText(e->host, line, n); break;
    case kGameIdHex: e->id = e->worldId = HexValue(line.RestString(n)); break;
    case kWatchers: e->watchers = DecimalValue(line.RestString(n)); break;
    case kWaiters: e->waiters = DecimalValue(line.RestString(n)); break;
    case kDownload:
      if (IsWordLine(line, n, "yes")) e->flags |= 1;
      break;
    case kPlay: SetText(e->play, line, n); break;
    case kWaiting:
      if (IsWordLine(line, n, "yes")) e->flags |= 2;
      else if (IsWordLine(line, n, "only")) e->flags |= 2 | 4;
      break;
    case kPlayers: e->players = DecimalValue(line.RestString(n)); break;
    case kWorldFlags: e->worldFlags = DecimalValue(line.RestString(n)); break;
  }
}

// Reads the field lines of one record after its header into a new entry (null when memory is
// short; the field lines are consumed all the same).
template <size_t N>
PagerEntry* ReadRecord(const char*& cursor, const Line& header, size_t headerLength,
                       const FieldKeyword (&fields)[N], int32_t guild) {
  PagerEntry* entry = new (std::nothrow) PagerEntry;
  if (entry) {
    entry->name = header.Rest(headerLength);
    entry->guild = guild;
  }
  Line line;
  while (PeekLine(cursor, &line)) {
    const FieldKeyword* hit = nullptr;
    for (const FieldKeyword& f : fields) {
      if (line.StartsWith(f.keyword)) {
        hit = &f;
        break;
      }
    }
    if (!hit) break;
    NextLine(cursor, &line);
    if (entry) ApplyField(entry, hit->kind, line, strlen(hit->keyword));
  }
  if (!entry) ReportOutOfMemory();
  return entry;
}

// The value of the optional line after a removal header ("id: " and the like), consumed when it
// is there; 0 when it is not.
int32_t OptionalIdLine(const char*& cursor, const char* keyword, bool hex) {
  Line line;
  if (!PeekLine(cursor, &line) || !line.StartsWith(keyword)) return 0;
  NextLine(cursor, &line);
  std::string value = line.RestString(strlen(keyword));
  return hex ? HexValue(value) : DecimalValue(value);
}

// "A is live!", "A, and B are live!", "A, B, and C are live!".
std::string Announcement(const PagerEntry* friends, int count) {
  std::string text;
  int seen = 0;
  for (const PagerEntry* e = friends; e; e = e->next) {
    if (e->mark != 1) continue;
    if (seen > 0) text += seen == count - 1 ? ", and " : ", ";
    text += e->name ? e->name : "";
    ++seen;
  }
  text += count == 1 ? " is live!" : " are live!";
  return text;
}

}  // namespace

// ---- Lists ----

void TessikClient::InsertPagerEntry(PagerEntry** list, PagerEntry* entry) {
  if (!list || !entry) return;
  RemoveEntries(list, true, [&](const PagerEntry* e) {
    return e->id == entry->id && e->guild == entry->guild && StrCmpNull(e->name, entry->name) == 0;
  });
  PagerEntry** at = list;
  while (*at) {
    int order = StrCmpNull((*at)->name, entry->name);
    if (order > 0 || (order == 0 && (*at)->guild >= entry->guild)) break;
    at = &(*at)->next;
  }
  entry->next = *at;
  *at = entry;
}

void TessikClient::ClearGuild(int32_t guild) {
  for (PagerEntry** list : {&friendsList, &worldsList, &gamesList})
    RemoveEntries(list, false, [&](const PagerEntry* e) { return e->guild == guild; });
}

void TessikClient::ClearWorlds() {
  EmptyList(&worldsList);
  EmptyList(&gamesList);
}

void TessikClient::ClearAllLists() {
  EmptyList(&friendsList);
  ClearWorlds();
  friendNames.Clear();
  coFriendNames.Clear();
  foeNames.Clear();
}

bool TessikClient::IsFriendOnline(const char* name) const {
  for (const PagerEntry* e = friendsList; e; e = e->next)
    if (StrCmpNull(e->name, name) == 0) return true;
  return false;
}

bool TessikClient::IsWorldListed(const char* name) const {
  for (const PagerEntry* e = worldsList; e; e = e->next)
    if (StrCmpNull(e->name, name) == 0) return true;
  return false;
}

// ---- Live-update text ----

void TessikClient::ParseLiveUpdate(const char* text) {
  SocketPin pin(this);
  PAGER_TRACE();
  Event_LiveUpdateInfo(text);
  const char* cursor = text;
  int32_t guild = 0;
  Line line;
  size_t n = 0;   // length of the keyword that matched
  auto is = [&](const char* keyword) {
    n = strlen(keyword);
    return line.StartsWith(keyword);
  };
  while (NextLine(cursor, &line)) {
    if (is("clear:")) {
      for (PagerEntry* e = friendsList; e; e = e->next) e->mark = 2;
      ClearWorlds();
      friendNames.Clear();
      coFriendNames.Clear();
      foeNames.Clear();
    } else if (is("clear worlds:")) {
      ClearWorlds();
      guild = 0;
    } else if (is("clear guild: ")) {
      guild = DecimalValue(line.RestString(n));
      ClearGuild(guild);
    } else if (is("guild: ")) {
      guild = DecimalValue(line.RestString(n));
    } else if (is("friend: ")) {
      AddFriend(line.Rest(n), false);
    } else if (is("cofriend: ")) {
      AddFriend(line.Rest(n), true);
    } else if (is("unfriend: ")) {
      std::string name = line.RestString(n);
      StrBagRemove(friendNames, name.c_str());
      StrBagRemove(coFriendNames, name.c_str());
    } else if (is("foe: ")) {
      AddFoe(line.Rest(n));
    } else if (is("unfoe: ")) {
      RemoveFoe(line.Rest(n));
    } else if (is("offline: ")) {
      std::string name = line.RestString(n);
      int32_t id = OptionalIdLine(cursor, "id: ", false);
      RemoveByIdAndName(&friendsList, id, name.c_str());
    } else if (is("online: ")) {
      PagerEntry* entry = ReadRecord(cursor, line, n, kFriendFields, guild);
      if (!entry) continue;
      if (entry->name) {
        entry->canonicalName = StrDup(entry->name);
        if (entry->canonicalName) CanonicalKeyName(entry->canonicalName);
      }
      entry->mark = IsFriendOnline(entry->name) ? 0 : 1;
      InsertPagerEntry(&friendsList, entry);
    } else if (is("game: ")) {
      PagerEntry* entry = ReadRecord(cursor, line, n, kGameFields, guild);
      if (!entry) continue;
      if (entry->id != 0 && entry->world) InsertPagerEntry(&gamesList, entry);
      else FreePagerEntry(entry);
    } else if (is("ungame: ")) {
      std::string name = line.RestString(n);
      int32_t id = OptionalIdLine(cursor, "game id: ", true);
      RemoveEntries(&gamesList, true, [&](const PagerEntry* e) {
        return e->id == id && e->guild == 0 && StrCmpNull(e->name, name.c_str()) == 0;
      });
    } else if (is("world offline: ")) {
      std::string name = line.RestString(n);
      // Decimal here, unlike every other "world id: " value.
      int32_t id = OptionalIdLine(cursor, "world id: ", false);
      RemoveByIdAndName(&worldsList, id, name.c_str());
    } else if (is("world online: ")) {
      PagerEntry* entry = ReadRecord(cursor, line, n, kWorldFields, guild);
      if (entry) InsertPagerEntry(&worldsList, entry);
    } else if (is("delfile: ")) {
      NextLine(cursor, &line);
    } else if (is("hubfile: ")) {
      Line next;
      while (PeekLine(cursor, &next) && (next.StartsWith("title: ") || next.StartsWith("desc: ") ||
                                         next.StartsWith("status: ") || next.StartsWith("url: ")))
        NextLine(cursor, &next);
    } else {
      BugPrintf("Unexpected live update info: %s\n", line.RestString(0).c_str());
    }
  }

  // Friends still stale after a full listing have gone offline.
  for (;;) {
    PagerEntry* stale = friendsList;
    while (stale && stale->mark != 2) stale = stale->next;
    if (!stale) break;
    int32_t id = stale->id;
    std::string name = stale->name ? stale->name : "";
    bool nullName = stale->name == nullptr;
    RemoveByIdAndName(&friendsList, id, nullName ? nullptr : name.c_str());
  }

  int count = 0;
  for (const PagerEntry* e = friendsList; e; e = e->next)
    if (e->mark == 1) ++count;
  if (count > 0) {
    std::string alert = Announcement(friendsList, count);
    for (PagerEntry* e = friendsList; e; e = e->next) e->mark = 0;
    Event_PagerAlert(alert.c_str(), count);
  }
  PAGER_TRACE();
  Event_RefreshPager();
  PAGER_TRACE();
  if (banListsChanged) {
    banListsChanged = 0;
    SaveConfig();
  }
  PAGER_TRACE();
}
