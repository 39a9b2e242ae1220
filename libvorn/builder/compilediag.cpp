// Compiler diagnostics: the node line format, once-per-node reporting, the kind error and the
// argument-count check.
#include "libvorn/builder/compilediag.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/textmacros.h"
#include "libvorn/builder/vornbuilder.h"

namespace {

int32_t errorCount = 0;

constexpr uint16_t kBuiltinFileId = 0xFFFF;

const char* const kKindNames[kObjNodeKindCount] = {
  "value", "text", "text", "obj", "image", "turf", "num", "num", "proc", "instruction", "mob",
  "list", "area", "link", "file", "variable", "map", "variable", "variable",
  "user defined type", "file", "client", "list", "user defined type",
};

// The node's name and value after the position prefix; the value goes through the builder's
// text output like every printed value. The node then reports no more.
void PrintNode(ObjTreeNode* node, const char* between) {
  if (node->word && GlobalLexer) {
    const char* word = GlobalLexer->GetWord(node->word);
    if (word && word[0] != '.') BuilderPutsErr(word);
  }
  BuilderPutsErr(between);
  ObjTreeNode::PrintValue(node);
  node->line = 0;
}

const char* FileNameOf(const ObjTreeNode* node) {
  const char* name = GlobalLexer ? GlobalLexer->GetFileNameById(node->file_id) : nullptr;
  return name ? name : "";
}

// Step 1 of every report: a silent node. An error still fails the build unless the node is
// built in.
bool SilentNode(const ObjTreeNode* node, bool error) {
  if (!node || node->line != 0) return false;
  if (error && node->file_id != kBuiltinFileId) BuilderSetErr(true);
  return true;
}

__attribute__((format(printf, 3, 0))) bool Report(ObjTreeNode* node, bool error,
                                                  const char* format, va_list args) {
  if (SilentNode(node, error)) return false;
  const char* kind = error ? "error" : "warning";
  if (node) {
    BuilderErrorf("%s:%lu:%s: ", FileNameOf(node), static_cast<unsigned long>(node->line), kind);
    PrintNode(node, "");
  } else {
    BuilderPutsErr(kind);
  }
  BuilderPutsErr(": ");
  BuilderVErrorf(format, args);
  BuilderPutsErr("\n");
  if (error) {
    BuilderSetErr(true);
    errorCount++;
  } else if (GlobalLexer) {
    GlobalLexer->warningCount++;
  }
  return node != nullptr;
}

}  // namespace

bool CompileError(ObjTreeNode* node, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool printed = Report(node, true, format, args);
  va_end(args);
  return printed;
}

bool CompileWarning(ObjTreeNode* node, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool printed = Report(node, false, format, args);
  va_end(args);
  return printed;
}

const char* ObjNodeKindName(uint8_t kind) {
  return kind < kObjNodeKindCount ? kKindNames[kind] : kKindNames[0];
}

void ReportBadKind(ObjTreeNode* node, uint8_t kind) {
  if (SilentNode(node, true)) return;
  if (node) {
    BuilderErrorf("%s:%lu:error:", FileNameOf(node), static_cast<unsigned long>(node->line));
    PrintNode(node, " ");
  } else {
    BuilderPutsErr("error");
  }
  BuilderErrorf(": bad %s\n", ObjNodeKindName(kind));
  BuilderSetErr(true);
  errorCount++;
}

bool CheckArgCountReporting(ObjTreeNode* node, uint8_t min, uint8_t max, bool allowEmpty) {
  uint16_t count = node->ChildCount();
  if (!allowEmpty) {
    for (uint16_t i = 0; i < count; i++) {
      if (ObjTreeNode::IsEmpty(node->Child(i))) {
        CompileError(node->Child(i), "empty argument not allowed");
        return false;
      }
    }
  }
  if (count >= min && (max == 0 || count <= max)) return true;
  if (min == max)
    CompileError(node, "expected %hu argument%s (found %hu)", static_cast<unsigned short>(min),
                 min == 1 ? "" : "s", count);
  else if (max != 0)
    CompileError(node, "expected %hu to %hu arguments (found %hu)",
                 static_cast<unsigned short>(min), static_cast<unsigned short>(max), count);
  else
    CompileError(node, "expected %hu or more argument%s (found %hu)",
                 static_cast<unsigned short>(min), min == 1 ? "" : "s", count);
  return false;
}

ObjTreeNode* ChildAtIndex(ObjTreeNode* node, uint32_t index) {
  ObjTreeNode* child = node ? node->Child(index) : nullptr;
  return child && !ObjTreeNode::IsEmpty(child) ? child : nullptr;
}

namespace {

// Texts with macros compiled lately, by their source text: the compiled text and the complaint,
// so that a text met again (a message that many procs write) is compiled once. The compiled copy
// stays at one place in memory, which the text table recognises at once.
struct CompiledMacroText {
  bool filled = false;
  bool complained = false;
  std::string source;
  std::string compiled;
  std::string complaint;
};
constexpr size_t kCompiledMacroTexts = 256;
CompiledMacroText compiledMacroTexts[kCompiledMacroTexts];

uint16_t InternCompiledText(ObjTreeNode* node, const char* text) {
  StringRecord request{const_cast<char*>(text), 0xFFFF, 0xFFFF, 0};  // as InitStringRecord leaves it
  uint16_t id = InternCompiledString(&request, true);
  if (id == kNoTableId) CompileError(node, "maximum number of text strings exceeded (65535)");
  return id;
}

}  // namespace

uint16_t InternTextWithMacros(ObjTreeNode* node, const char* text) {
  if (!text) text = "";
  // Without a backslash or a '[' the text compiles to itself, without complaint.
  if (!strpbrk(text, "\\[")) return InternCompiledText(node, text);
  const std::string_view source(text);
  CompiledMacroText& kept = compiledMacroTexts[std::hash<std::string_view>{}(source) % kCompiledMacroTexts];
  if (kept.filled && kept.source == source) {
    if (kept.complained) CompileError(node, "%s", kept.complaint.c_str());
    return InternCompiledText(node, kept.compiled.c_str());
  }
  StringRecord request;
  InitStringRecord(&request);
  request.text = const_cast<char*>(text);
  bool borrowed = true;  // the macro compiler makes its own copy before it changes anything
  char* complaint = CompileStringMacros(&request, &borrowed);
  // A text left in place could not be compiled (no memory for the work buffer): not kept.
  if (request.text != text && borrowed) {
    kept.filled = false;
    try {
      kept.source.assign(source);
      kept.compiled.assign(request.text);
      kept.complaint.assign(complaint ? complaint : "");
      kept.complained = complaint != nullptr;
      kept.filled = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (complaint) {
    CompileError(node, "%s", complaint);
    free(complaint);
  }
  uint16_t id = InternCompiledString(&request, borrowed);
  if (id == kNoTableId) CompileError(node, "maximum number of text strings exceeded (65535)");
  return id;
}

uint16_t InternPlainText(const char* text) {
  StringRecord request{const_cast<char*>(text ? text : ""), 0xFFFF, 0xFFFF, 0};  // as InitStringRecord leaves it
  uint16_t id = InternCompiledString(&request, true);
  if (id == kNoTableId) CompileError(nullptr, "maximum number of text strings exceeded (65535)");
  return id;
}

uint16_t InternIdListChecked(const uint16_t* ids, uint16_t count) {
  IdArray list{count, const_cast<uint16_t*>(ids), nullptr, 0};
  uint16_t id = InternIdList(&list);
  if (id == kNoTableId) CompileError(nullptr, "maximum number of internal arrays exceeded (65535)");
  return id;
}

int32_t CompileErrorCount() { return errorCount; }
void ResetCompileErrorCount() { errorCount = 0; }
