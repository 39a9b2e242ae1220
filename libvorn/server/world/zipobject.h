// The zip datum of world code: its name var holds the archive's path, contents a list of the
// names of its files, and the hidden _binobj the heap object (kind 1) that holds the archive.
// The procs here answer the number 1 for success and 0 for failure; the built-in dispatcher calls
// them by name on the datum.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"
#include "libvorn/utils/zipfile.h"

// The archive of a zip datum: extraction is filtered to the entries within a path and counted,
// added names are kept for the contents list, every overwrite is allowed.
class QZ_ZipFile : public ZipFile {
public:
  struct Entry {
    char* name;
    Entry* next;
  };
  ~QZ_ZipFile() override;
  void UnzipReturn(int ok, const char* message) override;
  void QueryOverwrite(const char* path) override;
  // Refuses absolute names, ".." components and, with a filter, names outside it.
  int QueryExtract(const char* entryName) override;
  void AddedFileToZip(const char* path, const char* nameInArchive) override;
  void ExtractedFileFromZip(const char* path, const char* entryName) override;
  void FreeAddedNames();

  int32_t result = 0;
  int32_t extracted = 0;
  char* filter = nullptr;
  Entry* added = nullptr;   // newest first
};

// Each takes the datum (src) and answers 1 or 0.
Value ZipObjectOpen(const Value& src);
Value ZipObjectClose(const Value& src);
Value ZipObjectImport(const Value& src, const Value& path, const Value& name);
Value ZipObjectExport(const Value& src, const Value& directory, const Value& files);
Value ZipObjectClearContents(const Value& src);
Value ZipObjectRemove(const Value& src);
