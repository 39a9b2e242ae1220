// The telnet text printer: renders formatted text for a player on a telnet connection as plain
// text with ANSI sequences. Styles become attributes, colours the eight ANSI colours, words wrap
// at the line width, margins and alignment become leading blanks, images show their alternative
// text and links their address in square brackets. Control bytes of the content are dropped, so
// text from players cannot reach the terminal as escapes; the telnet link turns "\n" into "\r\n",
// doubles 0xFF and sends the text.
#pragma once

#include "libvorn/utils/streditor.h"
#include "libvorn/utils/txtprn.h"

class TelnetTextPrinter : public QZTextPrinter {
public:
  TelnetTextPrinter();
  ~TelnetTextPrinter() override;

  // The line width in columns (0 or less gives 80); the margins are applied again.
  void SetWidth(int columns);
  // The output of the current message, NUL-terminated, owned by the printer.
  const char* GetText();
  void ClearOutput();

  void DefaultStyleSheetChanged(char*) override {}
  void Puts(const char* text) override;
  void PutUnicode(int) override {}
  void PutSpace(const char* text) override;
  void PutUrlImage(const char* src, int height, int width, const char* alt, VertAlignmentEnum valign,
                   const char* iconState, int direction, int frame) override;
  void Beep() override;
  void HLine() override;
  void SetBold(unsigned char on) override;
  void SetItalic(unsigned char on) override;
  void SetStrike(unsigned char on) override;
  void SetUnderline(unsigned char on) override;
  void SetBlink(unsigned char on) override;
  void SetLinkStart(const char* href, const char* title, int, int, int, int, int, int) override;
  void SetLinkEnd() override;
  void SetFont(const char*) override {}
  void ResetFont(const char*) override {}
  void SetColor(int r, int g, int b) override;
  void ResetColor(int r, int g, int b) override;
  void SetBgColor(int r, int g, int b) override;
  void ResetBgColor(int r, int g, int b) override;
  void SetSize(int) override {}
  void ResetSize(int) override {}
  void SetCanvasColor(int r, int g, int b) override;
  void SetAlignment(AlignmentEnum align) override;
  void SetMargins(int indent, int left, int right, int, int) override;

  StringEditor output;
  int width = 80;
  int wrapWidth = 80;
  int alignment = 0;
  int indent = 0, leftMargin = 0, rightMargin = 0;   // columns
  bool paragraphStart = true;
  bool wrapped = false;
  StringEditor linkAddress;
  bool screenReset = false;

private:
  void AppendSequence(const char* text);
  void AppendContent(const char* text, int n);
  void NewLine();
  void AlignLine();
  void PutsLine(const char* text, int n);
  void AppendColor(int base, int r, int g, int b);

  // The current line: where it starts in the output, how many visible columns it holds, and
  // whether it was finished (aligned) already.
  int lineStart = 0;
  int lineVisible = 0;
  bool lineFinished = false;
  int linkOutputStart = 0;   // output length when the shown link address was set
};

// The ANSI colour (0..7) nearest to a colour.
int AnsiColorOf(int r, int g, int b);
