// Skin files (.qzf) come with worlds and from authors: read any bytes as a skin, write its text
// and XML forms, list, ask for and clone every element, and check that the written text reads
// back to a skin of the same shape whose text is written the same again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "libvorn/interface/skin.h"
#include "libvorn/utils/streditor.h"

namespace {

std::string TextOf(Skin& skin) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) abort();
  skin.WriteText(f);
  fclose(f);
  std::string out(data, size);
  free(data);
  return out;
}

void Exercise(IElem* e) {
  StringEditor xml;
  e->WriteXmlItem(xml, "\t");
  SkinParam* listed = nullptr;
  int count = 0, capacity = 0;
  e->ListParams(&listed, &count, &capacity, true);
  if (count > capacity || capacity % 4 != 0) abort();
  e->GetParams(listed, count);   // every listed name is answered
  for (int i = 0; i < count; ++i)
    if (!listed[i].handled) abort();
  std::unique_ptr<IElem> copy(e->Clone());
  if (!copy) abort();
  copy->SetParams(listed, count);
  FreeParamList(listed, count);
}

bool SameShape(Skin& a, Skin& b) {
  auto same = [](SkinGroup** x, int nx, SkinGroup** y, int ny) {
    if (nx != ny) return false;
    for (int i = 0; i < nx; ++i)
      if (x[i]->count != y[i]->count) return false;
    return true;
  };
  return same(a.macros, a.macroCount, b.macros, b.macroCount) &&
         same(a.menus, a.menuCount, b.menus, b.menuCount) &&
         same(a.windows, a.windowCount, b.windows, b.windowCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  Skin skin;
  skin.Parse(input.c_str());
  StringEditor xml;
  skin.WriteXml(xml);
  for (SkinGroup** groups : {skin.macros, skin.menus, skin.windows}) {
    int n = groups == skin.macros ? skin.macroCount : groups == skin.menus ? skin.menuCount
                                                                           : skin.windowCount;
    for (int g = 0; g < n; ++g)
      for (int i = 0; i < groups[g]->count; ++i) Exercise(groups[g]->elems[i]);
  }

  // Printing may normalise a value once (a float printed with six decimals reads back whole, a
  // coordinate is printed in 16 bits); from then on the text is stable.
  std::string first = TextOf(skin);
  Skin second;
  second.Parse(first.c_str());
  if (!SameShape(skin, second)) abort();
  std::string again = TextOf(second);
  Skin third;
  third.Parse(again.c_str());
  if (TextOf(third) != again) abort();
  return 0;
}
