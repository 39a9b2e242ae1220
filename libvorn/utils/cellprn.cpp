/*
 * Turns formatted text into rows of character cells and combines or compares such cells.
 * MakeTextMovie runs the text through a TmovieMaker, whose base printer calls back the setters and
 * Puts; Puts splits the text into runs, and AddCell stores each run with the style and colours in
 * effect at that moment. Once the array fails to grow, the maker drops the remaining text and the
 * movie shows no cells.
 */
#include "libvorn/utils/cellprn.h"

#include <cstdlib>

#include "libvorn/utils/debugio.h"

namespace {

// Clamps a colour part to a byte: -5 gives 0 and 300 gives 255, where a plain cast would give 44.
uint8_t Component(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

TextMovie* NewTextMovie(const uint16_t* count) {
  if (!count) return nullptr;
  TextMovie* movie = static_cast<TextMovie*>(malloc(sizeof(TextMovie)));
  // A count of 0 still allocates one cell, since malloc(0) may return null and would then be taken
  // for a lack of memory.
  TextCell* cells = static_cast<TextCell*>(malloc(sizeof(TextCell) * (*count ? *count : 1)));
  if (!movie || !cells) {
    free(movie);
    free(cells);
    BugPrintf("Out of memory!\n");
    return nullptr;
  }
  movie->count = *count;
  movie->cells = cells;
  movie->currentCell = 0;
  movie->tickCounter = 0;
  return movie;
}

void FreeTextMovie(TextMovie* movie) {
  if (!movie) return;
  free(movie->cells);
  // The cleared pointer and count make a second call harmless; the record itself still belongs to
  // the caller.
  movie->cells = nullptr;
  movie->count = 0;
}

void InitTextCell(TextCell* cell) {
  cell->character = 255;
  cell->count = 1;
  cell->flags = 0;
  cell->fgRed = cell->fgGreen = cell->fgBlue = 192;
  cell->bgRed = cell->bgGreen = cell->bgBlue = 0;
  cell->fgLayer = -1.0f;
  cell->bgLayer = -1.0f;
}

void MergeTextCell(const TextCell* source, TextCell* target) {
  // On equal layers the source wins, so of two things on one layer the one merged last shows. A
  // source on layer 2 leaves a character on layer 3 in place.
  if (source->character != 255 &&
      (source->fgLayer >= target->fgLayer || target->character == 255)) {
    target->character = source->character;
    target->fgRed = source->fgRed;
    target->fgGreen = source->fgGreen;
    target->fgBlue = source->fgBlue;
    target->flags = source->flags;
    target->fgLayer = source->fgLayer;
  }
  if ((source->flags & kCellBackground) &&
      (source->bgLayer >= target->bgLayer || !(target->flags & kCellBackground))) {
    target->bgRed = source->bgRed;
    target->bgGreen = source->bgGreen;
    target->bgBlue = source->bgBlue;
    target->bgLayer = source->bgLayer;
    target->flags |= kCellBackground;
  }
}

bool TextCellsEqual(const TextCell* a, const TextCell* b) {
  if (!a || !b) return !a && !b;
  return a->character == b->character && a->flags == b->flags && a->fgRed == b->fgRed &&
         a->fgGreen == b->fgGreen && a->fgBlue == b->fgBlue && a->bgRed == b->bgRed &&
         a->bgGreen == b->bgGreen && a->bgBlue == b->bgBlue;
}

bool TmovieMaker::AddCell(uint8_t character, int count) {
  // count has 16 bits, so one more cell after 65535 would wrap it to 0.
  if (full || movie->count == 65535) return false;
  TextCell* grown = static_cast<TextCell*>(realloc(movie->cells, sizeof(TextCell) * (movie->count + 1u)));
  if (!grown) {
    // The cells made so far stay allocated; the movie shows none of them.
    movie->count = 0;
    full = true;
    return false;
  }
  movie->cells = grown;
  TextCell& cell = grown[movie->count++];
  cell.character = character;
  cell.count = static_cast<uint8_t>(count);
  // Background has no switch of its own: it counts as set when a part of the colour is above 0, so
  // a black background is the same as none.
  cell.flags = static_cast<uint8_t>((bold ? kCellBold : 0) | (italic ? kCellItalic : 0) |
                                    (underline ? kCellUnderline : 0) | (strike ? kCellStrike : 0) |
                                    (blink ? kCellBlink : 0) |
                                    (bgRed > 0 || bgGreen > 0 || bgBlue > 0 ? kCellBackground : 0));
  cell.fgRed = Component(fgRed);
  cell.fgGreen = Component(fgGreen);
  cell.fgBlue = Component(fgBlue);
  cell.bgRed = Component(bgRed);
  cell.bgGreen = Component(bgGreen);
  cell.bgBlue = Component(bgBlue);
  cell.fgLayer = -1.0f;
  cell.bgLayer = -1.0f;
  return true;
}

void TmovieMaker::Puts(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (p && *p) {
    // A run stops at 255 because the cell's count is one byte: 300 equal characters become cells
    // of 255 and 45. The terminating NUL differs from p[0], so it ends the run too.
    int run = 1;
    while (p[run] == p[0] && run < 255) ++run;
    if (!AddCell(p[0], run)) return;
    p += run;
  }
}

TextMovie* MakeTextMovie(const char* text) {
  // Zeroed memory gives a null cell array and count 0, which lets the first realloc in AddCell act
  // as malloc. A text without characters leaves the movie in that state.
  TextMovie* movie = static_cast<TextMovie*>(calloc(1, sizeof(TextMovie)));
  if (!movie) {
    BugPrintf("Out of memory!\n");
    return nullptr;
  }
  {
    TmovieMaker maker(movie);
    maker.SetPreformatted(true);
    maker.SetDefaultColor(192, 192, 192);
    maker.SetDefaultBackground(0, 0, 0);
    maker.Print(text);
  }
  return movie;
}
