// The compiler's script parser: a ScriptParser whose errors go to the builder, whose definitions
// are dropped after checking, and whose texts are checked by a printer that prints nothing.
#pragma once

#include <cstdint>

#include "libvorn/script/scriptparser.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/txtprn.h"

// A printer whose output operations do nothing; the files its markup names are resolved as
// resources of the world, relative to the script (fileId).
class QZScriptTextPrinter : public QZTextPrinter {
public:
  void DefaultStyleSheetChanged(char*) override {}
  void Puts(const char*) override {}
  void PutUnicode(int) override {}
  void PutSpace(const char*) override {}
  void PutUrlImage(const char*, int, int, const char*, VertAlignmentEnum, const char*, int,
                   int) override {}
  void Beep() override {}
  void HLine() override {}
  void SetBold(unsigned char) override {}
  void SetItalic(unsigned char) override {}
  void SetStrike(unsigned char) override {}
  void SetUnderline(unsigned char) override {}
  void SetBlink(unsigned char) override {}
  void SetLinkStart(const char*, const char*, int, int, int, int, int, int) override {}
  void SetLinkEnd() override {}
  void SetFont(const char*) override {}
  void ResetFont(const char*) override {}
  void SetColor(int, int, int) override {}
  void ResetColor(int, int, int) override {}
  void SetBgColor(int, int, int) override {}
  void ResetBgColor(int, int, int) override {}
  void SetSize(int) override {}
  void ResetSize(int) override {}
  void SetCanvasColor(int, int, int) override {}
  void SetAlignment(AlignmentEnum) override {}
  void SetMargins(int, int, int, int, int) override {}
  // Web addresses ("http:" or "https:" in any case) are skipped; any other name is resolved, its
  // note or error going into *message. True only when there is no message slot.
  bool ValidateResourceFile(const char* name, const char** message) override;

  uint16_t fileId = 0xFFFF;   // the script under examination, 0xFFFF when the lexer never read it
};

class QZScriptParser : public ScriptParser {
public:
  // PutsErr and the error flag of the builder.
  void PrintErr(const char* text) override;
  // Checks the markup of the text; a markup error is reported at its own line.
  void PrintText(const char* text) override;
  void EmitAlias(CommandAlias* alias) override { delete alias; }
  void EmitMacro(CommandAlias* macro) override { delete macro; }
  // Sets the file id of the script for the printer's resource lookups.
  void SetFileId(uint16_t id) { printer.fileId = id; }

  QZScriptTextPrinter printer;
  StringEditor text;   // a script text checked from memory
};
