// Script files checked during a build.
#include "libvorn/builder/scripts.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/qzscriptparser.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"

bool QZScriptTextPrinter::ValidateResourceFile(const char* name, const char** message) {
  if (!name) return false;
  // Web addresses are turned away before the lookup, so they are neither searched on disk nor
  // imported into the cache.
  if (StrNCaseCmpNull(name, "http:", 5) == 0 || StrNCaseCmpNull(name, "https:", 6) == 0)
    return false;
  const char* note = nullptr;
  // The call is made for its effect too: a file it finds becomes a resource of the world.
  ResolveResourceFile(name, &note, fileId);
  if (message) {
    *message = note;
    return false;
  }
  return true;
}

void QZScriptParser::PrintErr(const char* text) {
  BuilderPutsErr(text);
  BuilderSetErr(true);
}

void QZScriptParser::PrintText(const char* text) {
  printer.Print(text);
  const char* message = nullptr;
  int position = 0;
  // Without a parse error in the markup nothing is reported.
  if (!printer.GetParseError(&message, &position)) return;
  // The text ends where the lexer stands: count back the line breaks after the error.
  long breaks = 0;
  if (const char* markup = printer.markup) {
    size_t length = strlen(markup);
    // A negative position counts as the start of the text, so every line break in it is counted.
    size_t from = position < 0 ? 0 : static_cast<size_t>(position);
    for (size_t i = from; i < length; i++)
      if (markup[i] == '\n') breaks++;
  }
  // The offset is relative to the lexer's current line: for the markup "a", "b", "c" on three
  // lines with the error at "b", one break follows, so the error is reported one line back.
  ErrorAtLine(message ? message : "", static_cast<int>(-breaks));
}

uint16_t LoadScripts() {
  QZScriptParser parser;
  uint16_t result = 0xFFFF;
  for (uint32_t i = 0; i < ProjectFileCount(); i++) {
    const char* relative = ProjectFileRelative(i);
    const char* absolute = ProjectFileAbsolute(i);
    if (!relative || !absolute || !HasExtension(relative, ".qzs")) continue;
    BuilderPrintf("loading %s\n", relative);
    const char* message = nullptr;
    Value v = ResolveResourceFile(absolute, &message, 0xFFFF);
    // Assigned for every script, also when it fails to resolve, so the answer belongs to the last
    // script and not to the last good one.
    result = static_cast<uint16_t>(ValueIdOfType(v.type, v.data, kValResource));
    // Any message ends the work on this file, including the note that it was found only in the
    // cache: ParseFile below needs the file on disk. The remaining scripts are still checked.
    if (message) {
      BuilderErrorf("%s: %s\n", relative, message);
      continue;
    }
    parser.SetFileId(GlobalLexer ? GlobalLexer->FindFileId(absolute) : 0xFFFF);
    parser.SetSourceName("", 0);
    parser.ParseFile(absolute, nullptr);
  }
  return result;
}

void CheckScriptSetting(uint8_t valueKind, uint16_t id, uint16_t fileId, uint32_t line) {
  QZScriptParser parser;
  if (valueKind == kValText) {
    const StringRecord* s = GetCompiledString(id);
    if (!s) return;
    const char* name = GlobalLexer && fileId != 0xFFFF ? GlobalLexer->GetFileNameById(fileId) : "";
    // The text's lines count from 0, so line n of it (from 1) lies at the setting's line + n.
    parser.SetSourceName(name, static_cast<int>(line) + 1);
    parser.SetFileId(fileId);
    parser.ParseFile(nullptr, s->text ? s->text : "");
    return;
  }
  if (valueKind != kValResource) return;
  WorldResources* world = CompilerWorld();
  // The entry alone is not enough: its data has to be read through the cache that holds it.
  ResourceCache* cache = nullptr;
  CacheEntry* e = world ? world->EntryAndCacheAt(id, &cache) : nullptr;
  if (!e || !cache) return;
  // One byte more than the entry's length leaves room for the terminating zero that the parser's
  // text needs.
  char* text = static_cast<char*>(malloc(static_cast<size_t>(e->length) + 1));
  if (!text) {
    ReportOutOfMemory();
    return;
  }
  // An empty entry skips the read and is parsed as an empty text.
  if (e->length && !cache->ReadEntryData(e, text, e->length, 0)) {
    free(text);
    BuilderErrorf("%s: failed to read from cache\n", e->name ? e->name : "");
    BuilderSetErr(true);
    return;
  }
  text[e->length] = 0;
  // The parser takes the buffer over here, so it is not freed in this function, and the parse
  // below reads it through parser.text.
  parser.text.Adopt(text);
  parser.SetSourceName(e->name ? e->name : "", 1);
  parser.SetFileId(fileId);
  parser.ParseFile(nullptr, parser.text.buffer);
}
