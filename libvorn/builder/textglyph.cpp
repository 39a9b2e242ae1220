// The first character cell of a formatted text.
#include "libvorn/builder/textglyph.h"

#include <cstdlib>

#include "libvorn/utils/cellprn.h"

bool FirstTextGlyph(const char* text, TextGlyph* glyph) {
  glyph->character = 255;
  TextMovie* movie = text ? MakeTextMovie(text) : nullptr;
  if (!movie) return false;
  bool found = movie->count && movie->cells;
  if (found) {
    const TextCell& c = movie->cells[0];
    *glyph = {c.character, {c.fgRed, c.fgGreen, c.fgBlue}, {c.bgRed, c.bgGreen, c.bgBlue}, c.flags};
  }
  FreeTextMovie(movie);
  free(movie);
  return found;
}
