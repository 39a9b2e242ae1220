// Helpers of the skin tests: the text form of an element or skin as a string, records from a
// parameter text, and one record's answer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "libvorn/interface/skin.h"
#include "libvorn/interface/skinelem.h"
#include "libvorn/interface/skinparam.h"
#include "libvorn/utils/streditor.h"

namespace skintest {

// What a writer puts into a FILE, as a string.
inline std::string Written(const std::function<void(FILE*)>& write) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  write(f);
  fclose(f);
  std::string out(data, size);
  free(data);
  return out;
}

inline std::string ElemText(IElem* e) {
  return Written([e](FILE* f) { e->WriteText(f); });
}

inline std::string SkinText(Skin& skin) {
  return Written([&skin](FILE* f) { skin.WriteText(f); });
}

inline std::string XmlValues(IElem* e) {
  StringEditor out;
  e->WriteXmlValues(out, "");
  return std::string(out.buffer ? out.buffer : "", static_cast<size_t>(out.length));
}

inline std::string SkinXml(Skin& skin) {
  StringEditor out;
  skin.WriteXml(out);
  return std::string(out.buffer ? out.buffer : "", static_cast<size_t>(out.length));
}

// Records parsed from a parameter text, freed with the object.
struct Records {
  explicit Records(const char* text) { ParseParamList(text, &records, &count); }
  ~Records() { FreeParamList(records, count); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  SkinParam* records = nullptr;
  int count = 0;
};

inline void Set(IElem* e, const char* text) {
  Records r(text);
  e->SetParams(r.records, r.count);
}

struct Answer {
  std::string text;
  int32_t kind;
  bool handled;
};

inline Answer Get(IElem* e, const char* name) {
  Records r(name);
  e->GetParams(r.records, r.count);
  return {r.records[0].value.Text(), r.records[0].value.kind, r.records[0].handled != 0};
}

}  // namespace skintest
