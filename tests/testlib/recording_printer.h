// Recording stand-ins for the rich-text event interfaces: an HtmlParser and a QZTextPrinter
// whose every event appends one token to a log, so a test can compare a whole event stream with
// one expected text. Tokens are separated by blanks; texts are shown in brackets with newlines
// and tabs written as \n and \t, colours as r,g,b.
#pragma once

#include <cstdio>
#include <string>

#include "libvorn/utils/htmlparser.h"
#include "libvorn/utils/txtprn.h"

namespace vorntest {

class EventLog {
public:
  void Add(const std::string& token) {
    if (!log.empty()) log += ' ';
    log += token;
  }
  void Text(const char* name, const char* text) {
    std::string t = name;
    t += '[';
    for (const char* p = text ? text : "(null)"; *p; ++p) {
      if (*p == '\n') t += "\\n";
      else if (*p == '\t') t += "\\t";
      else t += *p;
    }
    Add(t + ']');
  }
  void Number(const char* name, long n) { Add(std::string(name) + '(' + std::to_string(n) + ')'); }
  void Rgb(const char* name, int r, int g, int b) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s(%d,%d,%d)", name, r, g, b);
    Add(buf);
  }
  // The log so far, emptied.
  std::string Take() {
    std::string out;
    out.swap(log);
    return out;
  }

  std::string log;
};

// An HtmlParser that records its events. Tag events name the tag word ("?" for unknown tags).
class RecordingHtmlParser : public HtmlParser {
public:
  // In line mode 1, as a printer keeps its reader between texts.
  RecordingHtmlParser() { lineMode = 1; }

  // Parses a copy of the text (the parser writes into what it reads).
  bool ParseText(const std::string& text, const char* resourceBase = nullptr) {
    std::string copy = text;
    return Parse(copy.data(), resourceBase);
  }
  // The markup is parsed the way a printer does it: then every element is closed.
  void Print(const std::string& text) {
    ParseText(text);
    FlushTags();
    lineMode = 1;
  }

  void Puts(const char* text) override { events.Text("Puts", text); }
  void PutUnicode(int code) override { events.Number("PutUnicode", code); }
  void PutSpace(const char* text) override { events.Text("PutSpace", text); }
  void TagStarted(HtmlTag& tag) override { events.Text("Start", TagName(tag)); }
  void TagEnded(HtmlTag& tag) override { events.Text("End", TagName(tag)); }
  void SetBold(unsigned char on) override { events.Number("SetBold", on); }
  void SetItalic(unsigned char on) override { events.Number("SetItalic", on); }
  void SetUnderline(unsigned char on) override { events.Number("SetUnderline", on); }
  void SetBlink(unsigned char on) override { events.Number("SetBlink", on); }
  void SetStrike(unsigned char on) override { events.Number("SetStrike", on); }
  void SetFont(const char* face) override { events.Text("SetFont", face); }
  void SetSize(int points) override { events.Number("SetSize", points); }
  void SetColor(int r, int g, int b) override { events.Rgb("SetColor", r, g, b); }
  void SetBgColor(int r, int g, int b) override { events.Rgb("SetBgColor", r, g, b); }
  void SetCanvasColor(int r, int g, int b) override { events.Rgb("SetCanvasColor", r, g, b); }
  void SetAlignment(int align) override { events.Number("SetAlignment", align); }
  void SetMargins(int indent, int left, int right, int, int) override {
    events.Rgb("SetMargins", indent, left, right);
  }
  void ResetFont(const char* face) override { events.Text("ResetFont", face); }
  void ResetSize(int points) override { events.Number("ResetSize", points); }
  void ResetColor(int r, int g, int b) override { events.Rgb("ResetColor", r, g, b); }
  void ResetBgColor(int r, int g, int b) override { events.Rgb("ResetBgColor", r, g, b); }
  void DefaultStyleSheetChanged(char* text) override { events.Text("SheetChanged", text); }
  bool ValidateResourceFile(const char* name, const char** message) override {
    events.Text("Validate", name);
    if (rejectMessage) *message = rejectMessage;
    return rejectMessage == nullptr;
  }

  static const char* TagName(const HtmlTag& tag) {
    const char* name = HtmlKeywordName(tag.code);
    return name ? name : "?";
  }

  EventLog events;
  const char* rejectMessage = nullptr;   // set: every url() is refused with this message
};

// A QZTextPrinter that records its operations.
class RecordingTextPrinter : public QZTextPrinter {
public:
  void DefaultStyleSheetChanged(char* text) override { events.Text("SheetChanged", text); }
  void Puts(const char* text) override {
    events.Text("Puts", text);
    if (onPuts) {
      auto hook = onPuts;
      onPuts = nullptr;
      hook(this);
    }
  }
  void PutUnicode(int code) override { events.Number("PutUnicode", code); }
  void PutSpace(const char* text) override { events.Text("PutSpace", text); }
  void PutUrlImage(const char* src, int height, int width, const char* alt,
                   VertAlignmentEnum valign, const char* iconState, int direction,
                   int frame) override {
    char buf[512];
    snprintf(buf, sizeof buf, "Image(%s,%d,%d,%s,%d,%s,%d,%d)", src, height, width, alt,
             static_cast<int>(valign), iconState, direction, frame);
    events.Add(buf);
  }
  void Beep() override { events.Add("Beep"); }
  void HLine() override { events.Add("HLine"); }
  void SetBold(unsigned char on) override { events.Number("SetBold", on); }
  void SetItalic(unsigned char on) override { events.Number("SetItalic", on); }
  void SetStrike(unsigned char on) override { events.Number("SetStrike", on); }
  void SetUnderline(unsigned char on) override { events.Number("SetUnderline", on); }
  void SetBlink(unsigned char on) override { events.Number("SetBlink", on); }
  void SetLinkStart(const char* href, const char* title, int vr, int vg, int vb, int ar, int ag,
                    int ab) override {
    char buf[512];
    snprintf(buf, sizeof buf, "LinkStart(%s,%s,%d,%d,%d,%d,%d,%d)", href,
             title ? title : "null", vr, vg, vb, ar, ag, ab);
    events.Add(buf);
  }
  void SetLinkEnd() override { events.Add("LinkEnd"); }
  void SetFont(const char* face) override { events.Text("SetFont", face); }
  void ResetFont(const char* face) override { events.Text("ResetFont", face); }
  void SetColor(int r, int g, int b) override { events.Rgb("SetColor", r, g, b); }
  void ResetColor(int r, int g, int b) override { events.Rgb("ResetColor", r, g, b); }
  void SetBgColor(int r, int g, int b) override { events.Rgb("SetBgColor", r, g, b); }
  void ResetBgColor(int r, int g, int b) override { events.Rgb("ResetBgColor", r, g, b); }
  void SetSize(int points) override { events.Number("SetSize", points); }
  void ResetSize(int points) override { events.Number("ResetSize", points); }
  void SetTitleStart() override { events.Add("TitleStart"); }
  void SetTitleEnd() override { events.Add("TitleEnd"); }
  void SetCanvasColor(int r, int g, int b) override { events.Rgb("SetCanvasColor", r, g, b); }
  void SetAlignment(AlignmentEnum align) override { events.Number("SetAlignment", align); }
  void SetMargins(int indent, int left, int right, int, int) override {
    events.Rgb("SetMargins", indent, left, right);
  }

  EventLog events;
  // Called once from inside the next Puts.
  void (*onPuts)(RecordingTextPrinter*) = nullptr;
};

}  // namespace vorntest

using vorntest::RecordingHtmlParser;
using vorntest::RecordingTextPrinter;
