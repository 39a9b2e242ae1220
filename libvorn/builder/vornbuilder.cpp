// The builder's defaults, the global builder and lexer, and the forwarders through which the
// compiler reaches its host.
#include "libvorn/builder/vornbuilder.h"

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/utils/streditor.h"

// Holds the two globals the compiler shares and routes its output, error flag and map access to
// the current host. Lexer hooks call the builder they were constructed with, while the free
// functions look up GlobalBuilder on each call and fall back to a fixed behaviour when it is null.
// Formatted output is first built in a StringEditor and then takes the same route as plain text.
// Construction and destruction bracket the period in which the global pointers may be used.
VornBuilder* GlobalBuilder = nullptr;
QZLexer* GlobalLexer = nullptr;

// ---- The builder's lexer ----

void VornBuilderLexer::PutsTextDB(const char* text) { builder->PutsText(text); }
void VornBuilderLexer::PutsErrDB(const char* text) { builder->PutsErr(text); }
void VornBuilderLexer::SetErrDB(uint8_t flag) { builder->SetErr(flag != 0); }
void VornBuilderLexer::LineCountDB(uint32_t lines) { builder->LineCount(lines); }
void VornBuilderLexer::IncludeSpecialFile(const char* path) { AddProjectFile(path); }

// ---- Construction ----

VornBuilder::VornBuilder() {
  // The lexer only stores the builder pointer here. Its hooks reach pure virtual slots, so nothing
  // may trigger them until the derived host is constructed.
  GlobalLexer = new VornBuilderLexer(this);
  ResetFrontEndState();
  ResetTreeAndPaths();
  TypePath root;
  root.Append(kPathSeparator);
  // The root path is interned after ResetTreeAndPaths, because a later reset of the path table
  // would drop it again.
  InternPath(&root);
  ClearWorldTables();
  CreateWorldResources();
  // Until this assignment, text sent through the forwarders during the setup above goes to
  // DebugPrintf instead of a host that is not yet constructed.
  GlobalBuilder = this;
}

VornBuilder::~VornBuilder() {
  // The derived host is already destroyed when this body runs, so its overrides are gone. With the
  // pointer null, a forwarder called by the cleanup below takes its fallback and cannot land in a
  // pure virtual slot.
  GlobalBuilder = nullptr;
  delete GlobalLexer;
  GlobalLexer = nullptr;
  ResetTreeCursor();
  ClearSymbolLists();
  ClearProjectFiles();
  ResetTreeAndPaths();
  ResetFrontEndState();
  ResetCompileState();
  ClearWorldTables();
  DestroyWorldResources();
}

// ---- Defaults ----

void VornBuilder::DebugIO_Event(const char* text) { PutsText(text); }
uint16_t VornBuilder::GetMapFormat() { return 0; }
// A host that keeps both defaults still reports 0 after a format is set; override the getter and
// setter together.
void VornBuilder::SetMapFormat(uint16_t) {}
void VornBuilder::GetMapIconSize(uint16_t* width, uint16_t* height) {
  *width = 32;
  *height = 32;
}
void VornBuilder::SetMapIconSize(uint16_t, uint16_t) {}

// ---- Forwarders ----

namespace {

// Keeps the low 16 bits on the usual two's-complement targets: 40000 becomes -25536, so callers
// must stay within -32768 to 32767.
inline int16_t C16(int v) { return static_cast<int16_t>(v); }
// Wraps modulo 65536: 65537 becomes 1, and 65535 stays 0xFFFF, the id for none.
inline uint16_t U16(unsigned v) { return static_cast<uint16_t>(v); }

}  // namespace

void BuilderPutsText(const char* text) {
  // A null text is replaced by an empty one only in the fallback; a host receives the pointer
  // unchanged.
  if (GlobalBuilder)
    GlobalBuilder->PutsText(text);
  else
    DebugPrintf("%s", text ? text : "");
}

void BuilderPutsErr(const char* text) {
  if (GlobalBuilder)
    GlobalBuilder->PutsErr(text);
  else
    DebugPrintf("%s", text ? text : "");
}

void BuilderNoteUndefinedName(const char* name) {
  if (GlobalBuilder) GlobalBuilder->NoteUndefinedName(name);
}

void BuilderSetErr(bool flag) {
  if (GlobalBuilder) GlobalBuilder->SetErr(flag);
}

// Without a builder the flag is not stored anywhere, so this answers false even after
// BuilderSetErr(true).
bool BuilderGetErr() { return GlobalBuilder && GlobalBuilder->GetErr(); }

void BuilderReserved8() {
  if (GlobalBuilder) GlobalBuilder->Reserved8();
}

void BuilderReserved9() {
  if (GlobalBuilder) GlobalBuilder->Reserved9();
}

void BuilderLineCount(uint32_t lines) {
  if (GlobalBuilder) GlobalBuilder->LineCount(lines);
}

int16_t BuilderReserved11() { return GlobalBuilder ? GlobalBuilder->Reserved11() : 0; }

uint16_t BuilderGetMapFormat() { return GlobalBuilder ? GlobalBuilder->GetMapFormat() : 0; }

void BuilderSetMapFormat(unsigned format) {
  if (GlobalBuilder) GlobalBuilder->SetMapFormat(U16(format));
}

void BuilderGetMapIconSize(uint16_t* width, uint16_t* height) {
  if (GlobalBuilder) {
    GlobalBuilder->GetMapIconSize(width, height);
  } else {
    *width = 32;
    *height = 32;
  }
}

void BuilderSetMapIconSize(unsigned width, unsigned height) {
  if (GlobalBuilder) GlobalBuilder->SetMapIconSize(U16(width), U16(height));
}

void BuilderAddInstanceIcon(unsigned resourceId) {
  if (GlobalBuilder) GlobalBuilder->AddInstanceIcon(U16(resourceId));
}

void BuilderAddInstance(unsigned instanceId) {
  if (GlobalBuilder) GlobalBuilder->AddInstance(U16(instanceId));
}

void BuilderSetDefaultTurfArea(unsigned turfId, unsigned areaId) {
  if (GlobalBuilder) GlobalBuilder->SetDefaultTurfArea(U16(turfId), U16(areaId));
}

void BuilderSetTurf(int x, int y, int z, unsigned id) {
  if (GlobalBuilder) GlobalBuilder->SetTurf(C16(x), C16(y), C16(z), U16(id));
}

uint16_t BuilderGetTurf(int x, int y, int z) {
  // Callers cannot tell a missing builder from a cell without a turf, since both give 0xFFFF.
  return GlobalBuilder ? GlobalBuilder->GetTurf(C16(x), C16(y), C16(z)) : 0xFFFF;
}

void BuilderSetArea(int x, int y, int z, unsigned id) {
  if (GlobalBuilder) GlobalBuilder->SetArea(C16(x), C16(y), C16(z), U16(id));
}

uint16_t BuilderGetArea(int x, int y, int z) {
  return GlobalBuilder ? GlobalBuilder->GetArea(C16(x), C16(y), C16(z)) : 0xFFFF;
}

void BuilderSetContents(int x, int y, int z, const uint16_t* ids, unsigned count) {
  // The count is narrowed as well, so it must not exceed 65535.
  if (GlobalBuilder) GlobalBuilder->SetContents(C16(x), C16(y), C16(z), ids, U16(count));
}

uint16_t BuilderGetContents(int x, int y, int z, uint16_t** buffer, uint16_t* capacity) {
  // Without a builder, buffer and capacity stay untouched, so a buffer that started null can still
  // be passed to free.
  return GlobalBuilder ? GlobalBuilder->GetContents(C16(x), C16(y), C16(z), buffer, capacity)
                       : 0;
}

void BuilderResetMap(int x, int y, int z) {
  if (GlobalBuilder) GlobalBuilder->ResetMap(C16(x), C16(y), C16(z));
}

void BuilderGetMapSize(int16_t* x, int16_t* y, int16_t* z) {
  if (GlobalBuilder) {
    GlobalBuilder->GetMapSize(x, y, z);
  } else {
    *x = 0;
    *y = 0;
    *z = 0;
  }
}

void BuilderResizeMap(int x, int y, int z, int offsetX, int offsetY, int offsetZ) {
  if (GlobalBuilder)
    GlobalBuilder->ResizeMap(C16(x), C16(y), C16(z), C16(offsetX), C16(offsetY), C16(offsetZ));
}

// ---- printf-style output ----

void BuilderPrintf(const char* format, ...) {
  StringEditor text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  // The text is already formatted and travels as plain data, so a percent sign in it is not
  // interpreted again. The buffer belongs to the local editor and must not be kept after the call.
  BuilderPutsText(text.Terminate() ? text.buffer : "");
}

// Formatting consumes args; the caller still calls va_end and must not read further arguments from
// it.
void BuilderVErrorf(const char* format, va_list args) {
  StringEditor text;
  text.FormatV(format, args);
  BuilderPutsErr(text.Terminate() ? text.buffer : "");
}

void BuilderErrorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  BuilderVErrorf(format, args);
  va_end(args);
}
