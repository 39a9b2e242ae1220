#include "libvorn/server/world/zipobject.h"

#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"

namespace {

Value Number(bool ok) { return MakeFloatValue(ok ? 1.0f : 0.0f); }

// The text of a Value, "" for anything else.
const char* TextOf(const Value& v) { return v.type == kValText ? GetStringText(v.data) : ""; }

QZ_ZipFile* ArchiveOf(const Value& src) {
  Value bin = ReadBuiltinVar(src, kPredefBinobj);
  RefObject* o = bin.type == kValHeapObject ? RefObjectOfHandleChecked(bin.data) : nullptr;
  return o && o->kind == kRefZipFile ? static_cast<QZ_ZipFile*>(o->payload) : nullptr;
}

// Adds a name to the list as a key (with no associated value), once.
void AddNameKey(uint32_t list, const char* name) {
  uint32_t id = AddMacroString(name);
  if (id == 0xFFFF) return;
  ListRecord* l = GetList(list);
  if (!l) return;
  for (uint32_t i = 0; i < l->count; ++i)
    if (l->items[i].type == kValText && l->items[i].data == id) return;
  uint32_t n = l->count;
  ResizeList(l, n + 1);
  if (l->count != n + 1) return;
  l->items[n] = MakeValue(id, kValText);
  IncStringRef(id);
}

bool IsZipEntryUnsafe(const char* name) {
  if (!name || name[0] == '/' || name[0] == '\\') return true;
  if (name[0] && name[1] == ':') return true;
  for (const char* p = name; *p;) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

}  // namespace

QZ_ZipFile::~QZ_ZipFile() {
  free(filter);
  FreeAddedNames();
}

void QZ_ZipFile::FreeAddedNames() {
  while (Entry* e = added) {
    added = e->next;
    free(e->name);
    delete e;
  }
}

void QZ_ZipFile::UnzipReturn(int ok, const char* message) {
  result = ok;
  if (ok == 0 && message) BugPrintf("UnzipReturn(%d,%s)\n", 0, message);
}

void QZ_ZipFile::QueryOverwrite(const char*) { AnswerOverwrite(true, true); }

int QZ_ZipFile::QueryExtract(const char* entryName) {
  if (IsZipEntryUnsafe(entryName)) return 0;
  if (!filter) return 1;
  std::string name = entryName;
  for (char& c : name)
    if (c == '\\') c = '/';
  return PathIsWithin(name.c_str(), filter) ? 1 : 0;
}

void QZ_ZipFile::AddedFileToZip(const char*, const char* nameInArchive) {
  char* copy = strdup(nameInArchive ? nameInArchive : "");
  if (!copy) return;
  auto* e = new (std::nothrow) Entry{copy, added};
  if (!e) {
    free(copy);
    return;
  }
  added = e;
}

void QZ_ZipFile::ExtractedFileFromZip(const char*, const char*) { ++extracted; }

Value ZipObjectOpen(const Value& src) {
  WriteBuiltinVar(src, kPredefBinobj, kNullValue);
  WriteBuiltinVar(src, kPredefContents, kNullValue);
  uint32_t list = AllocateList(0);
  auto* zip = new (std::nothrow) QZ_ZipFile;
  RefObject* holder = zip ? InitRefObject() : nullptr;
  if (!holder || list == 0xFFFF) {
    BugPrintf("Out of memory!\n");
    delete zip;
    if (holder) RefObjectRelease(holder);
    if (list != 0xFFFF) DecRefCount(MakeValue(list, kValList));
    return Number(false);
  }
  holder->kind = kRefZipFile;
  holder->payload = zip;
  Value listValue = MakeValue(list, kValList);
  auto fail = [&]() {
    RefObjectRelease(holder);   // deletes the archive
    DecRefCount(listValue);
    return Number(false);
  };
  const char* name = TextOf(ReadBuiltinVar(src, kPredefName));
  if (*name) {
    const char* full = MakeFullPath(name);
    std::string path;
    if (!full || !CheckFileAccess(full, kFileWrite, &path)) return fail();
    zip->OpenPath(path.c_str());   // not an archive: a new, empty one written later
  } else {
    FILE* temp = OpenTempFile();
    if (!temp) return fail();
    zip->OpenArchive(temp);
  }
  if (!zip->FirstEntry()) return fail();
  for (int i = 0; i < zip->entryCount; ++i) {
    if (i > 0 && !zip->NextEntry()) return fail();
    const char* entry = nullptr;
    if (!zip->EntryName(&entry)) return fail();
    AddNameKey(list, entry);
  }
  Value bin = MakeValue(holder->handle, kValHeapObject);
  WriteBuiltinVar(src, kPredefBinobj, bin);
  WriteBuiltinVar(src, kPredefContents, listValue);
  RefObjectRelease(holder);
  DecRefCount(listValue);
  return Number(true);
}

Value ZipObjectClose(const Value& src) {
  WriteBuiltinVar(src, kPredefBinobj, kNullValue);
  WriteBuiltinVar(src, kPredefContents, kNullValue);
  return Number(true);
}

Value ZipObjectClearContents(const Value& src) {
  Value contents = ReadBuiltinVar(src, kPredefContents);
  if (ListRecord* l = contents.type == kValList ? GetList(contents.data) : nullptr) {
    // The items' references and the association tree go first.
    for (uint32_t i = l->count; i-- > 0;) {
      Value item = l->items[i];
      l->items[i] = kNullValue;
      DecRefCount(item);
    }
    if ((l = GetList(contents.data))) {
      FreeListAssoc(l);
      ResizeList(l, 0);
    }
  }
  QZ_ZipFile* zip = ArchiveOf(src);
  if (!zip) return Number(true);
  if (!zip->Restart()) return Number(false);
  zip->entryCount = 0;   // started over: nothing is held any more
  return Number(true);
}

Value ZipObjectImport(const Value& src, const Value& path, const Value& name) {
  QZ_ZipFile* zip = ArchiveOf(src);
  if (!zip) return Number(false);
  const char* pathText = TextOf(path);
  const char* nameText = TextOf(name);
  const char* full = *pathText ? MakeFullPath(pathText) : "";
  std::string source = full ? full : "";
  std::string inArchive = *nameText ? nameText : pathText;
  if (!inArchive.empty() && (inArchive[0] == '/' || inArchive[0] == '\\')) inArchive.erase(0, 1);
  std::string checked;
  if (!CheckFileAccess(source.c_str(), kFileRead, &checked)) return Number(false);
  source = checked;
  if (zip->entryCount > 0) {
    BugPrintf("Adding to existing zip is not yet supporte; call Clear() first\n");
    return Number(false);
  }
  zip->FreeAddedNames();
  if (!zip->AddFiles(source.c_str(), inArchive.c_str())) {
    zip->FreeAddedNames();
    return Number(false);
  }
  Value contents = ReadBuiltinVar(src, kPredefContents);
  if (contents.type == kValList && ValueIsTrue(contents))
    for (QZ_ZipFile::Entry* e = zip->added; e; e = e->next) AddNameKey(contents.data, e->name);
  zip->FreeAddedNames();
  return Number(true);
}

Value ZipObjectExport(const Value& src, const Value& directory, const Value& files) {
  QZ_ZipFile* zip = ArchiveOf(src);
  if (!zip) return Number(false);
  const char* dirText = TextOf(directory);
  const char* filesText = TextOf(files);
  const char* full = *dirText ? MakeFullPath(dirText) : "";
  std::string target = full ? full : "";
  std::string checked;
  if (!CheckFileAccess(target.c_str(), kFileWrite, &checked)) return Number(false);
  target = checked;
  free(zip->filter);
  zip->filter = nullptr;
  if (*filesText && (zip->filter = strdup(filesText))) NormalizePathSeparators(zip->filter);
  zip->extracted = 0;
  zip->result = 0;
  if (!target.empty() && target.back() != '/') target += '/';
  zip->StartUnzip(target.c_str());
  return Number(zip->result != 0 && zip->extracted > 0);
}

Value ZipObjectRemove(const Value&) {
  BugPrintf("Zipfile.Remove() is not yet implemented\n");
  return Number(false);
}
