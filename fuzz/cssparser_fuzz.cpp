// Style sheets arrive in player markup (STYLE elements and attributes) and in world files: read
// any bytes as a sheet and as a declaration list, then ask the rules about a few elements, the
// way the HTML reader does while text is printed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/utils/cssparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();

  HtmlStyleParser parser(nullptr);
  parser.ParseSheet(text.c_str(), "base", 0);
  parser.AddSheet(text.c_str(), nullptr);
  parser.ParseInline(text.c_str(), "base/");
  const char* message;
  int position;
  if (parser.GetError(&message, &position) && (position < 0 || position > static_cast<int>(text.size())))
    abort();

  HtmlTag body, div, p;
  body.code = htmlkw::BODY;
  div.code = htmlkw::DIV;
  div.classes.push_back(parser.Intern("X"));
  p.code = htmlkw::P;
  p.id = parser.Intern("MAIN");
  p.pseudo = styleword::link;
  const HtmlTag* open[] = {&body, &div};
  for (int property = 0; property < kStyleWordCount; ++property) {
    const StyleRule* r = parser.FindRule(p, open, 2, property);
    if (r && (r->property != property || r->kind > kValuePt)) abort();
    ValueInfo info;
    if (r && r->kind != kValueStep && r->kind != kValueEm && r->kind != kValueEx)
      GetValueInfo(parser, r, &info);
  }
  int count = 0;
  char** list = parser.ListSelectors(0, &count);
  for (int i = 0; i < count; ++i) {
    parser.HasSelector(list[i], 0);
    free(list[i]);
  }
  free(list);
  parser.PopToLevel(0);
  return 0;
}
