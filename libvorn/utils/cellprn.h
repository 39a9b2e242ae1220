// The character-cell printer: a formatted text (such as a coloured letter that stands for a
// thing on a text-mode map) becomes a row of cells, one for every run of equal characters, with
// the style flags and colours in effect. The compiler reads the first cell of a thing's text;
// a client keeps a TextMovie per appearance and lays cells of several things over each other
// with MergeTextCell.
#pragma once

#include <cstdint>

#include "libvorn/utils/txtprn.h"

enum TextCellFlags : uint8_t {
  kCellBold = 1,
  kCellItalic = 2,
  kCellUnderline = 4,
  kCellStrike = 8,
  kCellBlink = 16,
  kCellBackground = 32,
};

struct TextCell {
  uint8_t character;    // 255: no character
  uint8_t count;        // repeats, 1..255
  uint8_t flags;        // TextCellFlags
  uint8_t fgRed, fgGreen, fgBlue;
  uint8_t bgRed, bgGreen, bgBlue;
  float fgLayer;
  float bgLayer;
};

struct TextMovie {
  uint16_t count;       // cells, at most 65535
  TextCell* cells;      // malloc'ed, owned
  uint8_t currentCell;  // the cell a client shows now
  uint8_t tickCounter;  // the client's animation ticks
};

// The cells of a formatted text, or none when memory is short. The caller frees the cells with
// FreeTextMovie and then the record with free.
TextMovie* MakeTextMovie(const char* text);
// A movie with room for *count cells (contents not set); none for a null count or when memory
// is short ("Out of memory!" is reported). Freed as MakeTextMovie's.
TextMovie* NewTextMovie(const uint16_t* count);
// Frees the cell array only.
void FreeTextMovie(TextMovie* movie);
// No character, count 1, no flags, light grey on black, both layers -1.
void InitTextCell(TextCell* cell);
// Lays source over target: its character where its layer is not lower (or the target has none),
// its background where it has one and its layer is not lower (or the target has none).
void MergeTextCell(const TextCell* source, TextCell* target);
// Equal character, flags and colours (count and layers are not compared); two nulls are equal.
bool TextCellsEqual(const TextCell* a, const TextCell* b);

// The printer behind MakeTextMovie.
class TmovieMaker : public QZTextPrinter {
public:
  explicit TmovieMaker(TextMovie* target) : movie(target) {}

  void DefaultStyleSheetChanged(char*) override {}
  void Puts(const char* text) override;
  void PutUnicode(int) override {}
  void PutSpace(const char* text) override { Puts(text); }
  void PutUrlImage(const char*, int, int, const char*, VertAlignmentEnum, const char*, int,
                   int) override {}
  void Beep() override {}
  void HLine() override {}
  void SetBold(unsigned char on) override { bold = on; }
  void SetItalic(unsigned char on) override { italic = on; }
  void SetStrike(unsigned char on) override { strike = on; }
  void SetUnderline(unsigned char on) override { underline = on; }
  void SetBlink(unsigned char on) override { blink = on; }
  void SetLinkStart(const char*, const char*, int, int, int, int, int, int) override {}
  void SetLinkEnd() override {}
  void SetFont(const char*) override {}
  void ResetFont(const char*) override {}
  void SetColor(int r, int g, int b) override { SetForeground(r, g, b); }
  void ResetColor(int r, int g, int b) override { SetForeground(r, g, b); }
  void SetBgColor(int r, int g, int b) override { SetBackground(r, g, b); }
  void ResetBgColor(int r, int g, int b) override { SetBackground(r, g, b); }
  void SetSize(int) override {}
  void ResetSize(int) override {}
  void SetCanvasColor(int r, int g, int b) override { SetBackground(r, g, b); }
  void SetAlignment(AlignmentEnum) override {}
  void SetMargins(int, int, int, int, int) override {}

  int fgRed = 192, fgGreen = 192, fgBlue = 192;
  int bgRed = 0, bgGreen = 0, bgBlue = 0;
  int bold = 0, italic = 0, underline = 0, blink = 0, strike = 0;
  TextMovie* movie;   // not owned

private:
  void SetForeground(int r, int g, int b) { fgRed = r, fgGreen = g, fgBlue = b; }
  void SetBackground(int r, int g, int b) { bgRed = r, bgGreen = g, bgBlue = b; }
  bool AddCell(uint8_t character, int count);
  bool full = false;   // the cells could not grow: the rest of the text is dropped
};
