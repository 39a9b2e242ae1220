// Icon-state movies, icon-state tables and frame selection.
#include "libvorn/client/cmovie.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/cglide.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/icons/icon.h"
#include "libvorn/utils/cellprn.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"

namespace {

// Turns each loaded icon into playable data and picks the picture to draw. ClientBuildIconStates
// makes movies through ClientBuildMovie and, unless the icon holds one nameless state, a table of
// state names. ClientFindIconState searches that table for a movie or a single image, and
// SelectMovieFrame turns a movie into an image id for a time and direction. Looping movies can
// share currentFrame, which ClientAnimateTick moves on through ClientAdvanceAnimations. State
// tables refer to movies by slot index and do not own them, so the two are freed separately.
ClientTable<IconStateTable> StateTables("icon state table", ClientTableGrowth::kExact, kClientMaxId);

constexpr uint32_t kManyStates = 100;

// A delay that is not a positive finite number plays as 1.
float SaneDelay(float delay) { return std::isfinite(delay) && delay > 0 ? delay : 1.0f; }

// The highest free slot of a table, else one past its count; 0xFFFF when the table cannot grow.
template <class T>
uint32_t FreeSlot(ClientTable<T>& table) {
  for (uint32_t i = table.count; i-- > 0;)
    if (!table.slots[i] && i != kClientNone) return i;
  // The index equal to kClientNone means no slot, so a table that has grown that far steps over
  // it.
  uint32_t id = table.count == kClientNone ? table.count + 1 : table.count;
  return table.Slot(id) ? id : kClientNone;
}

const char* NameOr(const char* s) { return s ? s : ""; }

}  // namespace

// Direction 2 takes column 0 through the default, as does every value not listed. The four
// cardinals fill columns 0 to 3, so a four-direction movie uses the front of the same row an
// eight-direction movie fills.
int MovieDirectionColumn(uint8_t direction) {
  switch (direction) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 6: return 4;
    case 10: return 5;
    case 5: return 6;
    case 9: return 7;
    default: return 0;
  }
}

// Icon 2 with ordinal 5 gives 0x20005. Ordinal 0xFFFF is refused because with icon 0 it would
// produce the reserved value.
uint32_t ClientImageIdOf(uint32_t icon, uint32_t ordinal) {
  if (icon >= kClientNone || ordinal >= 0xFFFF) return kClientNone;
  uint32_t id = (icon << 16) | ordinal;
  return id == kClientNone ? kClientNone : id;
}

// ---- movies ----

uint32_t ClientNewMovie() {
  uint32_t index = FreeSlot(ClientIconMovieTable);
  if (index == kClientNone) return kClientNone;
  IconMovie* m = (IconMovie*)calloc(1, sizeof(IconMovie));
  if (!m) {
    ReportOutOfMemory();
    return kClientNone;
  }
  // The zeroed movie has no frames and a frameCount of 0, which the code that reads movies
  // accepts; ClientBuildMovie fills in the rest.
  m->dirCount = 1;
  m->index = index;
  ClientIconMovieTable.slots[index] = m;
  return index;
}

void ClientFreeMovie(uint32_t index) {
  IconMovie* m = ClientIconMovieTable[index];
  if (!m) return;
  free(m->frames);
  free(m);
  ClientIconMovieTable.slots[index] = nullptr;
}

void ClientBuildMovie(uint32_t icon, const IconState* state, uint32_t firstOrdinal, uint32_t* movie,
                      uint32_t* image, uint8_t* dirCount) {
  *movie = *image = kClientNone;
  int length = state->Length();
  if (length <= 0) return;
  // A single still picture needs no movie and takes no slot. A single movement picture still gets
  // one, because the movement flag that StateSearch::Score compares is kept in the movie.
  if (length == 1 && !(state->flags & kIconStateMovement)) {
    *image = ClientImageIdOf(icon, firstOrdinal);
    *dirCount = 1;
    return;
  }
  uint32_t index = ClientNewMovie();
  if (index == kClientNone) return;
  IconMovie* m = ClientIconMovieTable[index];
  // The loop count is clamped to 16 bits: 70000 becomes 65535, and a negative count becomes 0,
  // which loops forever.
  m->loopCount = (uint16_t)(state->loop < 0 ? 0 : state->loop > 0xFFFF ? 0xFFFF : state->loop);
  m->rewind = (state->flags & kIconStateRewind) ? 1 : 0;
  m->movement = (state->flags & kIconStateMovement) ? 1 : 0;
  *movie = index;
  int dirs = state->dirs, frames = state->frames;
  // The product is taken in 64 bits so that it cannot overflow before the comparison. On a
  // mismatch the caller still receives the movie index, but the movie has no frames and
  // SelectMovieFrame answers its fallback for it.
  if ((dirs != 1 && dirs != 4 && dirs != 8) || frames <= 0 || (int64_t)dirs * frames != length) {
    BugPrintf("Invalid directionality depth in graphic (%hu,%hu,%hu)\n", (unsigned short)dirs,
              (unsigned short)frames, (unsigned short)length);
    return;
  }
  m->frames = (IconMovieFrame*)calloc((size_t)frames, sizeof(IconMovieFrame));
  if (!m->frames) {
    ReportOutOfMemory();
    return;
  }
  m->dirCount = (uint8_t)dirs;
  *dirCount = (uint8_t)dirs;
  // Set only once the rows exist, so a frameCount above 0 implies a valid frames array.
  m->frameCount = (uint32_t)frames;
  for (int f = 0; f < frames; f++) {
    IconMovieFrame& row = m->frames[f];
    // Pictures run through all directions of one frame before the next frame. With firstOrdinal 10
    // and 4 directions, frame 2 in column 1 is ordinal 10 + 2 * 4 + 1 = 19. Columns past the
    // direction count hold 0xFFFF.
    for (int d = 0; d < 8; d++)
      row.images[d] = d < dirs ? ClientImageIdOf(icon, firstOrdinal + (uint32_t)(f * dirs + d)) : kClientNone;
    // The first direction's cell sets the delay for the whole row, so all directions stay in step.
    IconFrame* cell = state->cells[(size_t)(f * dirs)];
    row.delay = SaneDelay(cell ? cell->delay : 1.0f);
    uint32_t whole = row.delay >= 1.0f ? (row.delay < 65535.0f ? (uint32_t)row.delay : 65535u) : 1u;
    // A rewinding movie plays its inner frames on the way out and on the way back, but each end
    // once. Delays 1, 2, 3 and 4 add up to 1 + 4 + 6 + 4 = 15.
    int times = m->rewind && f > 0 && f < frames - 1 ? 2 : 1;
    m->totalTicks += whole * (uint32_t)times;
    m->totalDuration += row.delay * (float)times;
  }
}

// ---- state tables ----

IconStateTable* ClientIconStateTableAt(uint32_t index) { return StateTables[index]; }

namespace {

// A state table with the names it holds (none while it is being made: count stays 0).
void FreeStateTable(IconStateTable* t) {
  if (!t) return;
  for (uint32_t i = 0; t->names && i < t->count; i++) free(t->names[i]);
  free(t->names);
  free(t->movies);
  free(t->images);
  free(t->order);
  free(t->runs);
  free(t);
}

}  // namespace

// Frees the names and arrays only; the movies listed in the table remain until ClientFreeMovie is
// called for them.
void ClientFreeIconStates(uint32_t index) {
  IconStateTable* t = StateTables[index];
  if (!t) return;
  FreeStateTable(t);
  StateTables.slots[index] = nullptr;
}

namespace {

// Both helpers take positions in the order array, not state indexes. Swapping moves only the
// indexes, so names, movies and images stay parallel to each other.
int CompareAt(const IconStateTable* t, int a, int b) { return strcmp(t->names[t->order[a]], t->names[t->order[b]]); }
void SwapAt(IconStateTable* t, int a, int b) {
  uint32_t v = t->order[a];
  t->order[a] = t->order[b];
  t->order[b] = v;
}

}  // namespace

// Quicksort of the order array by name; the pivot is the median of three random positions, and
// ranges of at most three entries are ordered directly. Equal names keep no particular order, so
// the run array, not the order, decides which state of a run comes first: callers scan a run from
// its lowest state index.
void ClientSortStateNames(IconStateTable* t, int first, int last) {
  while (last - first >= 3) {
    int span = last - first + 1;
    int p[3];
    // Random picks keep names that are already sorted from causing a quadratic sort. The same
    // position may be drawn twice, which does no harm.
    for (int& v : p) v = first + (int)(RandomInt() % span);
    if (CompareAt(t, p[0], p[1]) > 0) std::swap(p[0], p[1]);
    if (CompareAt(t, p[1], p[2]) > 0) std::swap(p[1], p[2]);
    if (CompareAt(t, p[0], p[1]) > 0) std::swap(p[0], p[1]);
    SwapAt(t, p[1], last);
    // Positions from first up to store hold names below the pivot, which is parked at last. After
    // the final swap the pivot is in its place and belongs to neither side, so the range shrinks
    // on every round.
    int store = first;
    for (int i = first; i < last; i++)
      if (CompareAt(t, i, last) < 0) SwapAt(t, i, store++);
    SwapAt(t, store, last);
    // The smaller side recursively, the larger one in the loop: the depth stays logarithmic.
    if (store - first < last - store) {
      ClientSortStateNames(t, first, store - 1);
      first = store + 1;
    } else {
      ClientSortStateNames(t, store + 1, last);
      last = store - 1;
    }
  }
  for (int i = first + 1; i <= last; i++)
    for (int j = i; j > first && CompareAt(t, j - 1, j) > 0; j--) SwapAt(t, j - 1, j);
}

void ClientBuildIconStates(uint32_t icon, const Icon* loaded, uint32_t* table, uint32_t* movie, uint32_t* image,
                           uint8_t* dirCount) {
  *table = *movie = *image = kClientNone;
  uint32_t count = (uint32_t)loaded->Count();
  if (count == 0) return;
  // A lone nameless state needs no lookup by name, so the icon's movie or image is returned
  // directly and table stays 0xFFFF.
  if (count == 1 && !*NameOr(loaded->states[0]->name)) {
    ClientBuildMovie(icon, loaded->states[0], 0, movie, image, dirCount);
    return;
  }
  uint32_t index = FreeSlot(StateTables);
  if (index == kClientNone) return;
  IconStateTable* t = (IconStateTable*)calloc(1, sizeof(IconStateTable));
  if (t) {
    t->names = (char**)calloc(count, sizeof(char*));
    t->movies = (uint32_t*)malloc(count * sizeof(uint32_t));
    t->images = (uint32_t*)malloc(count * sizeof(uint32_t));
    // An icon with 100 states is searched in state order; from 101 on it gets a sorted order.
    // ClientFindIconState chooses its method by whether order is null.
    if (count > kManyStates) {
      t->order = (uint32_t*)malloc(count * sizeof(uint32_t));
      t->runs = (uint8_t*)malloc(count);
    }
  }
  if (!t || !t->names || !t->movies || !t->images || (count > kManyStates && (!t->order || !t->runs))) {
    FreeStateTable(t);
    ReportOutOfMemory();
    return;
  }
  t->index = index;
  // The table enters its slot before the names are copied, so that a failed copy can be undone
  // through ClientFreeIconStates.
  StateTables.slots[index] = t;
  uint32_t ordinal = 0;
  for (uint32_t i = 0; i < count; i++) {
    const IconState* s = loaded->states[i];
    t->names[i] = strdup(NameOr(s->name));
    // Raised along with the names, so a table freed halfway releases just the names copied so far;
    // the failed one is null, which free accepts.
    t->count = i + 1;
    if (!t->names[i]) {
      ReportOutOfMemory();
      ClientFreeIconStates(index);
      return;
    }
    ClientBuildMovie(icon, s, ordinal, &t->movies[i], &t->images[i], dirCount);
    // Advances even when the state's movie could not be built, or the image ids of later states
    // would name the wrong pictures. Lengths 4, 1 and 8 start at ordinals 0, 4 and 5.
    ordinal += (uint32_t)s->Length();
  }
  if (t->order) {
    for (uint32_t i = 0; i < count; i++) t->order[i] = i;
    ClientSortStateNames(t, 0, (int)count - 1);
    // Within a run of equal names the sorted order is arbitrary: put it back in state order so
    // that the first state of a run is scanned first.
    for (uint32_t i = 0; i < count;) {
      uint32_t j = i + 1;
      while (j < count && !strcmp(t->names[t->order[j]], t->names[t->order[i]])) j++;
      for (uint32_t a = i + 1; a < j; a++)
        for (uint32_t b = a; b > i && t->order[b - 1] > t->order[b]; b--) std::swap(t->order[b - 1], t->order[b]);
      // Counts the equal names before each position and stops at 255 to fit a byte: names a, a, a,
      // b give 0, 1, 2, 0.
      for (uint32_t a = i; a < j; a++) t->runs[a] = (uint8_t)(a == i ? 0 : t->runs[a - 1] == 255 ? 255 : t->runs[a - 1] + 1);
      i = j;
    }
  }
  *table = index;
}

namespace {

// Keeps the best match so far and writes the caller's outputs each time it improves. A name match
// scores 4, or 3 if only the motion differs; the nameless default scores 2 or 1 in the same way.
struct StateSearch {
  const IconStateTable* table;
  const char* name;
  bool moving;
  bool allowDefault;
  int best;
  uint32_t* movie;
  uint32_t* image;

  // Scores state i; true when the search is over (a 4).
  bool Score(uint32_t i) {
    const char* have = table->names[i];
    int score = 0;
    const IconMovie* m = ClientIconMovieTable[table->movies[i]];
    // A state without a movie counts as not moving.
    bool movesToo = (m && m->movement) == moving;
    if (!strcmp(have, name)) score = movesToo ? 4 : 3;
    else if (allowDefault && !*have) score = movesToo ? 2 : 1;
    // The strict comparison lets the first of several equal matches win, so the order of scanning
    // matters.
    if (score > best) {
      best = score;
      *movie = table->movies[i];
      *image = table->images[i];
    }
    return best == 4;
  }
};

}  // namespace

int ClientFindIconState(uint32_t index, const char* name, bool moving, uint32_t* movie, uint32_t* image,
                        bool allowDefault, uint8_t* missing) {
  name = NameOr(name);
  if (!allowDefault) *movie = *image = kClientNone;
  // With allowDefault the outputs keep the caller's values until something scores. Without it they
  // were cleared, and a result of 1 means that nothing matched.
  StateSearch s{StateTables[index], name, moving, allowDefault, allowDefault ? 0 : 1, movie, image};
  if (!s.table) {
    if (missing) *missing = 1;
    return s.best;
  }
  const IconStateTable* t = s.table;
  if (!t->order) {
    for (uint32_t i = 0; i < t->count; i++)
      if (s.Score(i)) break;
    return s.best;
  }
  // The empty names sort first.
  if (allowDefault || !*name)
    for (uint32_t p = 0; p < t->count && !*t->names[t->order[p]]; p++)
      if (s.Score(t->order[p])) return s.best;
  if (!*name) return s.best;
  // Finds the first position whose name is not below the wanted one. The whole run of equal names
  // is then scanned, since a later state may match the motion as well.
  uint32_t lo = 0, hi = t->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (strcmp(t->names[t->order[mid]], name) < 0) lo = mid + 1;
    else hi = mid;
  }
  for (uint32_t p = lo; p < t->count && !strcmp(t->names[t->order[p]], name); p++)
    if (s.Score(t->order[p])) break;
  return s.best;
}

// ---- frame selection ----

bool MovieTimeFrame(const IconMovie* m, double t, uint32_t* frame) {
  *frame = 0;
  uint32_t n = m->frameCount;
  if (n == 0 || !m->frames) return true;
  double total = m->totalDuration;
  if (!std::isfinite(total) || total <= 0) return true;
  // Wraps the time into one pass. A negative or NaN time fails the next test and shows frame 0.
  float u = (float)std::fmod(t, total);
  auto delay = [&](uint32_t f) { return m->frames[f].delay; };
  if (!(u >= 0.000001f) || delay(0) > u || delay(0) == 0) return true;
  int64_t f = 0, step = 1;
  // Every step takes a positive delay off a remainder below the total, so the walk ends within a
  // pass forward and back; the bound keeps rounding from running it further.
  for (uint64_t guard = 0; guard < 2ull * n + 2; guard++) {
    // With rewind and delays 1, 2, 3 the total is 8. Time 14.5 leaves 6.5; frames 0, 1 and 2 take
    // 6 of it, the walk turns back, and the remaining 0.5 falls in frame 1.
    int64_t left = f;
    f += step;
    if (f >= (int64_t)n) {
      if (!m->rewind || n < 2) {
        BugPrintf("Movie frame overflow\n");
        *frame = m->currentFrame < n ? m->currentFrame : 0;
        return false;
      }
      // Turning back skips the last frame, which has just been shown.
      f = (int64_t)n - 2;
      step = -1;
    }
    if (f < 0) {
      f = 0;
      break;
    }
    u -= delay((uint32_t)left);
    if (u < 0.000001f || delay((uint32_t)f) > u || delay((uint32_t)f) == 0) break;
    if (step < 0 && f == 0) break;
  }
  *frame = (uint32_t)f;
  return true;
}

// An explicit frame comes first, then the shared frame, then the resting frame of a finished
// movie, then the movie's own time. notFound is only ever set to 1 here, so the caller must clear
// it beforehand.
uint32_t SelectMovieFrame(uint32_t index, uint32_t fallback, uint8_t cardinal, uint8_t full, float time,
                          bool moving, int32_t frame, bool shared, uint8_t* notFound) {
  const IconMovie* m = index < ClientIconMovieTable.count ? ClientIconMovieTable[index] : nullptr;
  if (!m) {
    *notFound = 1;
    return fallback;
  }
  uint32_t f;
  if (frame >= 0) {
    f = (uint32_t)frame;
  } else if (m->frameCount <= 1 || (m->loopCount == 0 && shared)) {
    f = m->currentFrame;
  } else if (m->loopCount > 0 && (double)time >= (double)m->loopCount * m->totalDuration) {
    // Three loops of a movie lasting 8 end at time 24. A rewinding movie then rests on its first
    // frame, where its pass ends, and others on their last.
    f = m->rewind ? 0 : m->frameCount - 1;
  } else {
    MovieTimeFrame(m, time, &f);
    // This frame is not tracked in currentFrame, so ClientAdvanceAnimations would not notice it
    // change; the redraw is requested here instead.
    ClientRedrawFlag = 1;
  }
  if (f >= m->frameCount) {
    *notFound = 1;
    return fallback;
  }
  int column = 0;
  // Four-direction movies take the cardinal argument, because a diagonal would select columns 4 to
  // 7, which hold 0xFFFF for them.
  if (m->dirCount > 1) column = MovieDirectionColumn(RotateDirection(m->dirCount > 4 ? full : cardinal));
  if (m->movement && !moving) f = 0;
  return m->frames[f].images[column];
}

void ClientAdvanceAnimations() {
  for (uint32_t i = 0; i < ClientIconMovieTable.count; i++) {
    IconMovie* m = ClientIconMovieTable[i];
    if (!m || m->frameCount <= 1 || m->totalTicks == 0) continue;
    uint32_t f;
    // On a frame overflow the movie keeps its present frame until a later pass.
    if (!MovieTimeFrame(m, ClientAnimClock, &f)) continue;
    if (f != m->currentFrame) {
      m->currentFrame = f;
      ClientRedrawFlag = 1;
    }
  }
}

void ClientFreeIconMovies() {
  for (uint32_t i = 0; i < ClientIconMovieTable.count; i++) ClientFreeMovie(i);
  for (uint32_t i = 0; i < StateTables.count; i++) ClientFreeIconStates(i);
  StateTables.ReleaseArray();
}

// The character cells of text-mode appearances, each shown for its repeat count of ticks.
void ClientAdvanceTextMovies() {
  for (uint32_t i : ClientAppearanceTable.Ids()) {
    TextMovie* m = ClientAppearanceTable[i]->textMovie;
    if (!m || m->count <= 1 || !m->cells) continue;
    // Brings the position back into range if it lies beyond the present cell count.
    if (m->currentCell >= m->count) m->currentCell = 0;
    // A count of 3 holds the cell for three ticks; a count of 0 or 1 moves on at every tick.
    if (++m->tickCounter < m->cells[m->currentCell].count) continue;
    m->tickCounter = 0;
    m->currentCell = (uint8_t)(m->currentCell + 1 < m->count ? m->currentCell + 1 : 0);
    ClientRedrawFlag = 1;
  }
}

// The per-tick pass.
void ClientAnimateTick() {
  // Without a client state animation counts as on. Flicks and glides run whatever the setting.
  bool animate = !CurrentClientState || CurrentClientState->animate;
  if (animate && (effectiveFlags & 0x01)) ClientAdvanceTextMovies();
  if (animate && (effectiveFlags & 0x02)) ClientAdvanceAnimations();
  ClientAdvanceFlicks();
  GlideTick();
}
