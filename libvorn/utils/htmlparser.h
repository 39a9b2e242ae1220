// The HTML reader of rich text. It reads a small HTML subset tolerantly and turns one markup text
// at a time into events: text runs, white space, style changes and element boundaries. The
// formatted-text printer (txtprn) implements the events; the state (open elements, current
// style, white-space state, style rules) lasts from one text to the next. Malformed markup is
// shown as text and the first error is recorded, never thrown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/utils/cssparser.h"
#include "libvorn/utils/htmlstyle.h"

class HtmlParser {
public:
  // At most this many elements are open at once; a start tag beyond it is ignored.
  static constexpr int kMaxOpenElements = 256;

  HtmlParser();
  virtual ~HtmlParser();
  HtmlParser(const HtmlParser&) = delete;
  HtmlParser& operator=(const HtmlParser&) = delete;

  // ---- events ----
  virtual void Puts(const char* text) = 0;
  virtual void PutUnicode(int code) = 0;             // a character above 255
  virtual void PutSpace(const char* text) = 0;
  virtual void TagStarted(HtmlTag& tag) = 0;         // after its style was applied
  virtual void TagEnded(HtmlTag& tag) = 0;           // before its style is restored
  virtual void SetBold(unsigned char on) = 0;
  virtual void SetItalic(unsigned char on) = 0;
  virtual void SetUnderline(unsigned char on) = 0;
  virtual void SetBlink(unsigned char on) = 0;
  virtual void SetStrike(unsigned char on) = 0;
  virtual void SetFont(const char* face) = 0;
  virtual void SetSize(int points) = 0;
  virtual void SetColor(int r, int g, int b) = 0;
  virtual void SetBgColor(int r, int g, int b) = 0;
  virtual void SetCanvasColor(int r, int g, int b) = 0;
  virtual void SetAlignment(int align) = 0;
  virtual void SetMargins(int indent, int left, int right, int, int) = 0;
  virtual void ResetFont(const char* face) = 0;
  virtual void ResetSize(int points) = 0;
  virtual void ResetColor(int r, int g, int b) = 0;
  virtual void ResetBgColor(int r, int g, int b) = 0;
  virtual void DefaultStyleSheetChanged(char* text) = 0;
  virtual bool ValidateResourceFile(const char* name, const char** message) = 0;

  // Drops the open elements (no events) and every style rule, and restores the initial state;
  // the current style is kept.
  void Reset();
  // Parses the whole text in place: bytes are overwritten with a NUL while a run is handed out
  // and then put back, so the text must be writable and live for the call. `base` (not owned)
  // is put in front of relative url() values. True when no error was recorded.
  bool Parse(char* text, const char* base);
  // Closes every open element, innermost first, raising their restore events.
  void FlushTags();
  bool GetError(const char** message, int* position) const;
  void ClearError();
  // Records an error at the current position unless one is recorded.
  void SetError(const char* message);
  // Processes a tag the text does not contain, with at most one attribute.
  void ImplicitTag(bool end, int code, int attributeCode = -1, const char* value = nullptr);

  // ---- state ----
  int lineMode = 0;          // 1 or more keeps breaks and blanks; 0 or less collapses them
  int pendingBreaks = -1;    // -1: nothing written yet in this text
  bool atLineStart = true;
  bool sentenceEnd = false;
  bool spacePending = false;
  bool afterText = false;
  bool entitySeen = false;
  int preDepth = 0, acronymDepth = 0, pDepth = 0, bodyDepth = 0, headDepth = 0, aDepth = 0;
  bool firstColor = true;
  bool marginsPending = false;
  std::vector<HtmlTag*> open;      // outermost first, innermost last (owned)
  TextStyle current;
  HtmlStyleParser* style;          // owned
  const char* base = nullptr;      // not owned

protected:
  void FlushBreaks();
  bool FlushText();
  void PutsWithEntities(char* run);
  void WhiteSpace();
  bool AutoLink();
  bool Tokenize();
  void ProcessTag(HtmlTag& tag);
  void OpenTag(HtmlTag& tag);
  void CloseTop();
  void FinishTag(HtmlTag& tag);
  void ReadRawContent(HtmlTag& tag);
  void RequestBreak(const HtmlTag& tag);
  void ComputeTagStyle(HtmlTag& tag);
  void ComputeElementStyle(HtmlTag& tag);
  void ApplyTag(HtmlTag& tag);
  void RestoreTag(HtmlTag& tag);
  void SetErrorAt(const char* message, int position);
  void FreeOpen();

  char* input = nullptr;
  int pos = 0;          // the current character
  int runStart = 0;     // where the pending text run begins
  bool error = false;
  int errorPos = 0;
  std::string errorText;
};
