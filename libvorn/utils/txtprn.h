// The formatted-text printer: the abstract printer that turns one formatted text (plain bytes,
// text-macro codes and HTML markup with style sheets) into a stream of formatting operations.
// Macro codes that mean formatting become markup (MarkupFromText), the owned HTML reader parses
// it, and its events arrive as the printer's virtual operations. Concrete printers: the telnet
// printer (telnetprn), the character-cell printer (cellprn) and the compiler's script checker.
#pragma once

#include "libvorn/utils/htmlparser.h"

enum VertAlignmentEnum { kVAlignTop = 0, kVAlignMiddle = 1, kVAlignBottom = 2 };
enum AlignmentEnum { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2, kAlignJustify = 3 };

// Process-wide printer state (the system is single-threaded).
struct TextPrinterState {
  // A Print is parsing; a Print made from inside an output operation shows its markup as text.
  bool printing = false;
  // Raised while a default sheet loads: a STYLE element then replaces the default sheet.
  int defaultSheetLoading = 0;
  // While above 0, the STYLE rules of parsed texts stay in force after each text.
  int keepTextStyles = 0;

  void Reset() { *this = TextPrinterState(); }
};
TextPrinterState& TextPrinterGlobals();

// The markup of a formatted text: the formatting macro codes (bold, italic, underline, strike,
// font, colours, beep, links) become tags, other codes are dropped, and whatever is still open
// at the end is closed. A malloc'ed text the caller frees; none for none or when memory is short.
char* MarkupFromText(const char* text);

class QZTextPrinter;

// The HTML reader of a printer: forwards the reader's events to the printer and turns A, BEEP,
// HR, TITLE and IMG elements into the printer's link, beep, rule, title and image operations.
class InternalQZTextPrinter : public HtmlParser {
public:
  explicit InternalQZTextPrinter(QZTextPrinter* owner) : printer(owner) {}

  void Puts(const char* text) override;
  void PutUnicode(int code) override;
  void PutSpace(const char* text) override;
  void TagStarted(HtmlTag& tag) override;
  void TagEnded(HtmlTag& tag) override;
  void SetBold(unsigned char on) override;
  void SetItalic(unsigned char on) override;
  void SetUnderline(unsigned char on) override;
  void SetBlink(unsigned char on) override;
  void SetStrike(unsigned char on) override;
  void SetFont(const char* face) override;
  void SetSize(int points) override;
  void SetColor(int r, int g, int b) override;
  void SetBgColor(int r, int g, int b) override;
  void SetCanvasColor(int r, int g, int b) override;
  void SetAlignment(int align) override;
  void SetMargins(int indent, int left, int right, int, int) override;
  void ResetFont(const char* face) override;
  void ResetSize(int points) override;
  void ResetColor(int r, int g, int b) override;
  void ResetBgColor(int r, int g, int b) override;
  void DefaultStyleSheetChanged(char* text) override;
  bool ValidateResourceFile(const char* name, const char** message) override;

  QZTextPrinter* printer;   // not owned
  int openLinks = 0;
  bool continued = false;   // the latest element started in this print was CONTINUED
};

class QZTextPrinter {
public:
  QZTextPrinter();
  QZTextPrinter(const QZTextPrinter&) = delete;
  QZTextPrinter& operator=(const QZTextPrinter&) = delete;

  // Prints one formatted text. A text whose last started element is CONTINUED leaves its
  // elements open for the next Print.
  virtual void Print(const char* text);
  // Replaces the default style sheet. 1 on success, 0 on a syntax error (the rules read before
  // it stay; the error is the style parser's, not GetParseError's).
  virtual int LoadStyleSheet(char* text);
  virtual void DefaultStyleSheetChanged(char* text) = 0;
  virtual void Puts(const char* text) = 0;
  virtual void PutUnicode(int code) = 0;
  virtual void PutSpace(const char* text) { Puts(text); }
  virtual void PutUrlImage(const char* src, int height, int width, const char* alt,
                           VertAlignmentEnum valign, const char* iconState, int direction,
                           int frame) = 0;
  virtual void Beep() = 0;
  virtual void HLine() = 0;
  virtual void SetBold(unsigned char on) = 0;
  virtual void SetItalic(unsigned char on) = 0;
  virtual void SetStrike(unsigned char on) = 0;
  virtual void SetUnderline(unsigned char on) = 0;
  virtual void SetBlink(unsigned char on) = 0;
  // title is none when the link has no TITLE.
  virtual void SetLinkStart(const char* href, const char* title, int visitedR, int visitedG,
                            int visitedB, int activeR, int activeG, int activeB) = 0;
  virtual void SetLinkEnd() = 0;
  virtual void SetFont(const char* face) = 0;
  virtual void ResetFont(const char* face) = 0;
  virtual void SetColor(int r, int g, int b) = 0;
  virtual void ResetColor(int r, int g, int b) = 0;
  virtual void SetBgColor(int r, int g, int b) = 0;
  virtual void ResetBgColor(int r, int g, int b) = 0;
  virtual void SetSize(int points) = 0;
  virtual void ResetSize(int points) = 0;
  virtual void SetTitleStart() {}
  virtual void SetTitleEnd() {}
  virtual void SetCanvasColor(int r, int g, int b) = 0;
  virtual void SetAlignment(AlignmentEnum align) = 0;
  // Indent, left and right margin in points; the last two are always 0.
  virtual void SetMargins(int indent, int left, int right, int, int) = 0;
  virtual bool ValidateResourceFile(const char* name, const char** message);
  virtual ~QZTextPrinter();

  // Drops the open elements and every style rule (the default sheet included).
  void ResetParser();
  // The colour that closing every element returns to; the canvas colour likewise. No event.
  void SetDefaultColor(int r, int g, int b);
  void SetDefaultBackground(int r, int g, int b);
  // Keeps white space inside text runs.
  void SetPreformatted(bool on);
  // The first markup or style error of the latest Print (the text is the parser's, valid until
  // the next Print) and its byte offset in the markup.
  bool GetParseError(const char** message, int* position);
  // Queries on the default sheet; the lists are malloc'ed arrays of malloc'ed texts that the
  // caller frees.
  void ListStyleSelectors(char*** list, int* count);
  void ListStyleProperties(char*** list, int* count, char* selector);
  bool HasStyleSelector(char* selector);
  bool GetStyleValue(char* selector, const char* property, ValueInfo* out);

  InternalQZTextPrinter* parser;   // owned
  char* markup = nullptr;          // of the latest Print, owned

private:
  void EndPrint();
};
