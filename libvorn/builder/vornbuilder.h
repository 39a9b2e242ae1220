// The compiler's host interface. A program that compiles worlds (qzmake, a map editor) derives
// from VornBuilder and creates exactly one; every part of the compiler reaches the host only
// through the forwarders below (text, errors, the error flag and the map grid), and the lexer
// the builder creates is the one all front-end parsing reads from.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "libvorn/builder/qzlexer.h"
#include "libvorn/utils/value.h"
#include "libvorn/utils/debugio.h"

class VornBuilder;

// The compiler's QZLexer: its host hooks go to its builder.
class VornBuilderLexer : public QZLexer {
public:
  explicit VornBuilderLexer(VornBuilder* owner) : builder(owner) { errorLimit = kQZErrorLimit; }

  void PutsTextDB(const char* text) override;
  void PutsErrDB(const char* text) override;
  void SetErrDB(uint8_t flag) override;
  void LineCountDB(uint32_t lines) override;
  // A map, script, skin or resource file that the source includes joins the project file list.
  void IncludeSpecialFile(const char* path) override;

  VornBuilder* builder;
};

// Virtual operations are declared in the interface's slot order; a host implements the pure
// ones. Coordinates are signed 16-bit and counted from 0; map-instance ids are unsigned 16-bit
// with 0xFFFF for none. Texts handed to a hook belong to the caller: copy what you keep.
class VornBuilder : public DebugIO {
public:
  // Installs the error sink (DebugIO), creates the global lexer, initialises the front end,
  // starts from empty compiled tables with a fresh world resource record, and sets
  // GlobalBuilder last. Only one builder may exist at a time.
  VornBuilder();
  // Clears GlobalBuilder first, deletes the global lexer, frees the object tree, the path
  // table, the compiled tables and the world resource record; the DebugIO base uninstalls the
  // sink when it still is this object.
  ~VornBuilder() override;

  // Default: every finished report line of the error sink goes to PutsText.
  void DebugIO_Event(const char* text) override;
  virtual void PutsText(const char* text) = 0;
  // Diagnostics arrive in several pieces; print them as they come.
  virtual void PutsErr(const char* text) = 0;
  virtual void NoteUndefinedName(const char* name) = 0;
  virtual void SetErr(bool flag) = 0;
  virtual bool GetErr() = 0;
  virtual void Reserved8() = 0;   // never called; implement as doing nothing
  virtual void Reserved9() = 0;   // never called; implement as doing nothing
  // Total source lines read so far, at most once per 100 lines.
  virtual void LineCount(uint32_t lines) = 0;
  virtual int16_t Reserved11() = 0;  // never called; the compiler program answers 80
  virtual uint16_t GetMapFormat();                        // default 0
  virtual void SetMapFormat(uint16_t format);             // default: ignored
  virtual void GetMapIconSize(uint16_t* width, uint16_t* height);  // default 32 by 32
  virtual void SetMapIconSize(uint16_t width, uint16_t height);    // default: ignored
  virtual void AddInstanceIcon(uint16_t resourceId) = 0;
  virtual void AddInstance(uint16_t instanceId) = 0;
  virtual void SetDefaultTurfArea(uint16_t turfId, uint16_t areaId) = 0;
  virtual void SetTurf(int16_t x, int16_t y, int16_t z, uint16_t id) = 0;
  virtual uint16_t GetTurf(int16_t x, int16_t y, int16_t z) = 0;
  virtual void SetArea(int16_t x, int16_t y, int16_t z, uint16_t id) = 0;
  virtual uint16_t GetArea(int16_t x, int16_t y, int16_t z) = 0;
  // Replaces the cell's other instances by a copy of ids[0..count).
  virtual void SetContents(int16_t x, int16_t y, int16_t z, const uint16_t* ids,
                           uint16_t count) = 0;
  // The cell's other instances into *buffer, which the caller owns (it starts null with capacity
  // 0 and is freed by the caller with free); the host grows it with realloc and updates
  // *capacity when the count exceeds it. Answers the count.
  virtual uint16_t GetContents(int16_t x, int16_t y, int16_t z, uint16_t** buffer,
                               uint16_t* capacity) = 0;
  // The map becomes an empty grid of that size.
  virtual void ResetMap(int16_t x, int16_t y, int16_t z) = 0;
  virtual void GetMapSize(int16_t* x, int16_t* y, int16_t* z) = 0;
  // Keeps the cells, shifted by the offsets (the library always passes 0).
  virtual void ResizeMap(int16_t x, int16_t y, int16_t z, int16_t offsetX, int16_t offsetY,
                         int16_t offsetZ) = 0;

  // ---- Public operations ----
  // Non-virtual; each clears the error flag at its start and answers true on success (false
  // when the flag is set at its end) unless said otherwise. Each runs to completion on the
  // caller's thread. Their bodies live with the modules that do the work: project loading and
  // the build driver, the tree cursor and instance queries, and map-instance var editing.
  bool LoadProject(const char* path);
  bool ParseFile(const char* path, bool parseOnly);
  bool Compile(const char* path);
  bool SaveWorld(const char* path);
  bool LoadMap(const char* path);
  bool SaveMap(const char* path);
  // Replaces *list (the old array is freed, not its texts) by a malloc'ed array of malloc'ed
  // texts: the source files read, the project files, the resource files found.
  void GetSourceFiles(char*** list, uint32_t* count);
  // The malloc'ed hub path of the installed library holding name, or null; *version when given.
  char* FindLibraryHubPath(const char* name, int32_t* version);
  bool WriteIncludeFile();
  // Bit 0: recommend the tiled map format to projects that set none.
  void SetCompileOptions(uint32_t bits);
  // The next compile deletes the project's resource cache first.
  void DiscardResourceCache();
  void GetDiagnosticCounts(int32_t* errors, int32_t* warnings);
  // The built-in definition texts joined, malloc'ed.
  char* GetBuiltinSource();
  // The world cache's open file at the data of resource id, and its 32-bit cache id; null with
  // the error "failed to read from cache".
  FILE* OpenResource(uint16_t id, uint32_t* cacheId);
  void GetResourceDirs(char*** list, uint32_t* count);
  // Frees the texts and the array and zeroes both.
  static void FreeStringList(char*** list, uint32_t* count);
  // Tree cursor over the object tree (false, 0 or null without a cursor node).
  bool TreeRoot();
  bool TreeSelectChild(uint16_t index);
  bool TreeSelectParent();
  uint16_t TreeChildCount();
  const char* TreeNodeName();
  const char* TreeNodeValue();
  uint16_t TreeNodeValuePath();
  const struct BuilderNodeInfo* TreeNodeInfo();
  uint16_t TreeGetPosition();
  bool TreeSetPosition(uint16_t pathId);
  const char* TreeNodePath();
  uint16_t TreeRootPosition();
  const char* TreeRootName();
  void ResetTree();
  // Map-instance queries (argument: a map-population id).
  Value GetInstanceValue(uint16_t id);
  uint8_t GetInstanceKind(uint16_t id);
  uint16_t GetTypeInstance(uint16_t pathId);
  uint16_t GetPlainInstance(uint16_t id);
  // Every instance id, ascending, whose value equals that of id, in a malloc'ed array; null and 0
  // for an id without an instance.
  void FindInstancesOfType(uint16_t id, uint16_t** list, uint16_t* count);
  const char* GetTypePathText(uint8_t kind, uint16_t typeId);
  const char* GetInstanceTypePath(uint16_t id);
  const char* GetInstanceName(uint16_t id);
  const char* GetInstanceTag(uint16_t id);
  uint16_t GetInstanceIcon(uint16_t id);
  const char* GetInstanceIconStateName(uint16_t id);
  float GetInstanceLayer(uint16_t id);
  uint8_t GetInstanceDir(uint16_t id);
  uint8_t GetInstanceDirIndex(uint16_t id);
  bool GetInstanceDensity(uint16_t id);
  bool GetInstanceOpacity(uint16_t id);
  uint8_t GetInstanceLuminosity(uint16_t id);
  void GetInstancePixelOffset(uint16_t id, int16_t* x, int16_t* y, int16_t* z);
  void GetInstanceBounds(uint16_t id, int16_t* stepX, int16_t* stepY, int16_t* boundX,
                         int16_t* boundY, int16_t* width, int16_t* height);
  // The first character of the instance's text as a character cell (its colours and attribute
  // copied out), 255 without a text; the colours default to light grey on black.
  uint8_t GetInstanceTextGlyph(uint16_t id, uint8_t* fgR, uint8_t* fgG, uint8_t* fgB, uint8_t* bgR,
                            uint8_t* bgG, uint8_t* bgB, uint8_t* attribute);
  uint16_t GetIconInstance(uint16_t id);
  uint16_t ParseInstance(const char* text);
  uint16_t BakeTurfInstance(uint16_t id);
  // Var editing of a map instance; the text answers are null on success, else a message.
  struct VarEditList* GetVarEditList(uint16_t instanceId);
  const char* SetEditedVar(struct VarEditList* list, const char* name, const char* valueText);
  const char* SetEditedVarList(struct VarEditList* list, const char* name, const uint16_t* ids,
                               uint16_t count);
  const char* ApplyEditedVars(struct VarEditList* list, uint16_t* id, bool replace);
  void FreeVarEditList(struct VarEditList* list);
};

// The one builder while it exists, else null; set last by the constructor, cleared first by
// the destructor.
extern VornBuilder* GlobalBuilder;
// The compiler's lexer (a VornBuilderLexer) while a builder exists, else null.
extern QZLexer* GlobalLexer;

// Forwarders: each calls its slot on GlobalBuilder, narrowing coordinates to signed 16 bits and
// ids to unsigned 16 bits. The compiler reaches the host only through these. Without a builder,
// texts go to the DebugIO sink instead, setters do nothing and getters answer the defaults
// (empty map, no instances), so a stray call never dereferences a missing host.
void BuilderPutsText(const char* text);
void BuilderPutsErr(const char* text);
void BuilderNoteUndefinedName(const char* name);
void BuilderSetErr(bool flag);
bool BuilderGetErr();
void BuilderReserved8();
void BuilderReserved9();
void BuilderLineCount(uint32_t lines);
int16_t BuilderReserved11();
uint16_t BuilderGetMapFormat();
void BuilderSetMapFormat(unsigned format);
void BuilderGetMapIconSize(uint16_t* width, uint16_t* height);
void BuilderSetMapIconSize(unsigned width, unsigned height);
void BuilderAddInstanceIcon(unsigned resourceId);
void BuilderAddInstance(unsigned instanceId);
void BuilderSetDefaultTurfArea(unsigned turfId, unsigned areaId);
void BuilderSetTurf(int x, int y, int z, unsigned id);
uint16_t BuilderGetTurf(int x, int y, int z);
void BuilderSetArea(int x, int y, int z, unsigned id);
uint16_t BuilderGetArea(int x, int y, int z);
void BuilderSetContents(int x, int y, int z, const uint16_t* ids, unsigned count);
uint16_t BuilderGetContents(int x, int y, int z, uint16_t** buffer, uint16_t* capacity);
void BuilderResetMap(int x, int y, int z);
void BuilderGetMapSize(int16_t* x, int16_t* y, int16_t* z);
void BuilderResizeMap(int x, int y, int z, int offsetX, int offsetY, int offsetZ);

// printf-style output on top of the forwarders. None of them sets the error flag; user text
// goes in as a "%s" argument, never as the format.
void BuilderPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BuilderErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BuilderVErrorf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
