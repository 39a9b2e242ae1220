/*
 * Splits a skin file into parameter records and passes each single-quoted value to the resolver,
 * only for the message it may leave; the returned Value is dropped.
 */
#include "libvorn/interface/skinscan.h"

#include <cstdio>
#include <cstdlib>

#include "libvorn/interface/skin.h"
#include "libvorn/interface/skinparam.h"

void LoadSkinResourcesWith(const char* path, const char*& errorText,
                           const SkinResourceResolver& resolver) {
  FILE* file = path ? fopen(path, "rb") : nullptr;
  if (!file) return;
  char* text = ReadSkinFileText(file);
  fclose(file);
  // The file is closed before this test, so neither outcome leaves it open.
  if (!text) return;
  SkinParam* records = nullptr;
  int count = 0;
  ParseParamList(text, &records, &count);
  for (int i = 0; i < count; ++i)
    if (records[i].value.kind == kSkinFile) resolver(records[i].value.Text(), errorText, 0xFFFF);
  FreeParamList(records, count);
  free(text);
}

void LoadSkinResources(const char* path, const char*& errorText) {
  LoadSkinResourcesWith(path, errorText, ResolveResourceFile);
}
