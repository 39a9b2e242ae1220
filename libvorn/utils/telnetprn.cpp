#include "libvorn/utils/telnetprn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "libvorn/utils/url.h"

namespace {

// Content bytes a terminal would act on: C0 controls other than newline and tab, DEL and the
// 8-bit CSI. 0xFF is content (a Latin-1 letter); the telnet link doubles it.
bool IsDropped(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c == 0x9B; }

std::string Filtered(const char* text) {
  std::string out;
  if (!text) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (!IsDropped(*p)) out += static_cast<char>(*p);
  return out;
}

// Points to columns, rounded away from zero; 64-bit so that no value can overflow.
int Columns(int points) {
  int64_t v = points;
  return static_cast<int>(v >= 0 ? (v + 11) / 12 : (v - 11) / 12);
}

}  // namespace

int AnsiColorOf(int r, int g, int b) {
  if (r > g && r > b) return 1;
  if (r < g && g > b) return 2;
  if (r < b && g < b) return 4;
  if (r > g && g < b) return 5;
  if (r < g && r < b) return 6;
  if (r > b && g > b) return 3;
  if (r > 0 && g > 0 && b > 0) return 7;
  return 0;
}

TelnetTextPrinter::TelnetTextPrinter() {
  SetDefaultColor(192, 192, 192);
  SetDefaultBackground(0, 0, 0);
}

TelnetTextPrinter::~TelnetTextPrinter() = default;

void TelnetTextPrinter::SetWidth(int columns) {
  width = columns > 0 ? columns : 80;
  SetMargins(indent * 12, leftMargin * 12, rightMargin * 12, 0, 0);
}

const char* TelnetTextPrinter::GetText() {
  const char* text = output.Terminate();
  return text ? text : "";
}

void TelnetTextPrinter::ClearOutput() {
  output.Empty();
  lineStart = lineVisible = 0;
  lineFinished = false;
  paragraphStart = true;
  wrapped = false;
}

// ---- appending ----

void TelnetTextPrinter::AppendSequence(const char* text) { output.Append(text); }

void TelnetTextPrinter::AppendContent(const char* text, int n) {
  if (n <= 0) return;
  int at = output.length;
  output.AppendBytes(text, n);
  if (output.length != at + n) {   // the output could not grow and was emptied
    lineStart = lineVisible = 0;
    lineFinished = false;
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      lineStart = at + i + 1;
      lineVisible = 0;
      lineFinished = false;
    } else {
      ++lineVisible;
    }
  }
}

void TelnetTextPrinter::NewLine() { AppendContent("\n", 1); }

// Finishes the current line: the margin, and the room that centring or right alignment leaves,
// as blanks at its start. A line is finished once, and a line without visible text is left
// alone.
void TelnetTextPrinter::AlignLine() {
  if (output.length == 0 || lineFinished || lineVisible == 0) return;
  int blanks = paragraphStart && indent != 0 ? indent + leftMargin : leftMargin;
  if (blanks < 0) blanks = 0;
  paragraphStart = false;
  if (alignment == kAlignCenter) {
    if (wrapWidth > lineVisible) blanks += (wrapWidth - lineVisible) / 2;
  } else if (alignment == kAlignRight) {
    int target = wrapWidth;
    if (wrapWidth > width - 2) target = wrapWidth <= 2 ? -1 : wrapWidth - 2;
    blanks = target > lineVisible ? target - lineVisible : 0;
  }
  lineFinished = true;
  if (blanks <= 0) return;
  std::string pad(static_cast<size_t>(blanks), ' ');
  int before = output.length;
  output.Insert(pad.c_str(), lineStart);
  if (output.length == before + blanks) lineVisible += blanks;
}

void TelnetTextPrinter::PutsLine(const char* text, int n) {
  if (n <= wrapWidth && lineVisible + n > wrapWidth) {
    AlignLine();
    NewLine();
    wrapped = true;
  }
  AppendContent(text, n);
}

void TelnetTextPrinter::Puts(const char* text) {
  std::string content = Filtered(text);
  const char* p = content.c_str();
  while (const char* nl = strchr(p, '\n')) {
    AppendContent(p, static_cast<int>(nl - p));
    AlignLine();
    NewLine();
    wrapped = false;
    p = nl + 1;
  }
  PutsLine(p, static_cast<int>(strlen(p)));
}

void TelnetTextPrinter::PutSpace(const char* text) {
  std::string content = Filtered(text);
  int n = static_cast<int>(content.size());
  int m = lineVisible;
  bool startsWithNewline = n > 0 && content[0] == '\n';
  if (startsWithNewline) AlignLine();
  if (m > 0 || !wrapped) {
    if (m + n > wrapWidth) {
      AlignLine();
      NewLine();
      wrapped = true;
    } else {
      AppendContent(content.data(), n);
      wrapped = false;
    }
  } else if (startsWithNewline) {
    // An empty line right after a wrap: the first newline is the wrap's own.
    AppendContent(content.data() + 1, n - 1);
  }
}

// ---- operations ----

void TelnetTextPrinter::PutUrlImage(const char*, int, int, const char* alt, VertAlignmentEnum,
                                    const char*, int, int) {
  if (!alt || !*alt) return;
  std::string shown = std::string("[") + alt + "]";
  Puts(shown.c_str());
}

void TelnetTextPrinter::Beep() { AppendSequence("\7"); }

void TelnetTextPrinter::HLine() { Puts("---------"); }

void TelnetTextPrinter::SetBold(unsigned char on) { AppendSequence(on ? "\33[1m" : "\33[22m"); }
void TelnetTextPrinter::SetItalic(unsigned char on) { SetBold(on); }
void TelnetTextPrinter::SetUnderline(unsigned char on) { AppendSequence(on ? "\33[4m" : "\33[24m"); }
void TelnetTextPrinter::SetBlink(unsigned char on) { AppendSequence(on ? "\33[5m" : "\33[25m"); }
void TelnetTextPrinter::SetStrike(unsigned char on) { SetBlink(on); }

void TelnetTextPrinter::AppendColor(int base, int r, int g, int b) {
  if (!screenReset) {
    AppendSequence("\33[37;40m\33[J");
    screenReset = true;
  }
  output.Format("\33[%dm", base + AnsiColorOf(r, g, b));
}

void TelnetTextPrinter::SetColor(int r, int g, int b) { AppendColor(30, r, g, b); }
void TelnetTextPrinter::ResetColor(int r, int g, int b) { AppendColor(30, r, g, b); }
void TelnetTextPrinter::SetBgColor(int r, int g, int b) { AppendColor(40, r, g, b); }
void TelnetTextPrinter::ResetBgColor(int r, int g, int b) { AppendColor(40, r, g, b); }

void TelnetTextPrinter::SetCanvasColor(int r, int g, int b) {
  SetBgColor(r, g, b);
  AppendSequence("\33[J");
}

void TelnetTextPrinter::SetAlignment(AlignmentEnum align) {
  AlignLine();
  alignment = align;
}

// Margins arrive in points, 12 to a column. Every value is kept inside the line, so that no
// sheet can make a line of more blanks than the width.
void TelnetTextPrinter::SetMargins(int indentPoints, int leftPoints, int rightPoints, int, int) {
  if (lineVisible > 0) {
    AlignLine();
    NewLine();
    wrapped = true;
  }
  indent = std::clamp(Columns(indentPoints), 0, width - 1);
  leftMargin = std::clamp(Columns(leftPoints), 0, width - 1);
  rightMargin = rightPoints > 0 ? std::clamp(Columns(rightPoints), 0, width - 1) : 0;
  wrapWidth = rightMargin < width ? width - rightMargin : 1;
  paragraphStart = true;
}

void TelnetTextPrinter::SetLinkStart(const char* href, const char*, int, int, int, int, int, int) {
  if (href && href[0] != '?' && href[0] != '#' && strncmp(href, "qorva://?", 9) != 0 &&
      strncmp(href, "qorva://#", 9) != 0) {
    linkAddress.Empty();
    linkAddress.Append(href);
    linkOutputStart = output.length;
  }
  SetUnderline(1);
}

void TelnetTextPrinter::SetLinkEnd() {
  SetUnderline(0);
  if (linkAddress.length == 0) return;
  const char* address = linkAddress.Terminate();
  if (!address) return;
  Url url;
  bool shown = false;
  if (url.Parse(address) && url.host && *url.host) {
    // The link's own text is the likely place (automatic links show their address), so it is
    // searched before the whole message.
    const char* text = output.Terminate();
    size_t hostLen = strlen(url.host);
    int from = std::min(linkOutputStart, output.length);
    shown = text && (memmem(text + from, static_cast<size_t>(output.length - from), url.host, hostLen) ||
                     strstr(text, url.host));
  }
  if (!shown) {
    std::string note = std::string(" [") + address + "]";
    Puts(note.c_str());
  }
  linkAddress.Empty();
}
