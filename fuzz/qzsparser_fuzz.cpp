// Outside QZS text as world code hands it over at run time: loaded as definitions into a kernel,
// exported and read back, every defined procedure compiled and run, and the same text compiled
// and run as a procedure in both modes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/script/qzsexec.h"
#include "libvorn/script/qzsparser.h"

namespace {

void RunProcedures(QZSCodeTree* node, int depth) {
  if (depth > 50) return;
  for (BagItem* it = node->children.FirstSlot(); it; it = node->children.NextSlot(it)) {
    QZSCodeTree* child = QZSCodeTree::Of(it);
    if (child->value.AsProc()) {
      QZSValue keep = child->value;
      keep.AsProc()->Execute();
    }
    RunProcedures(child, depth + 1);
  }
}

bool Load(QZSKernelData* kernel, const char* text) {
  QZSParser hold(new QZSParserData(kernel));
  QZSParserData* parser = static_cast<QZSParserData*>(hold.data);
  parser->StartText(text);
  return parser->ParseDefinitions(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    QZSValue kernel(new QZSKernelData());
    QZSKernelData* k = kernel.AsKernel();
    Load(k, text.c_str());
    QZSString exported = k->codeTree.ExportText();
    std::string again = exported.RawString() ? exported.RawString() : "";
    QZSValue second(new QZSKernelData());
    Load(second.AsKernel(), again.c_str());
    RunProcedures(&k->codeTree, 0);
  }
  for (int mode = 0; mode < 2; mode++) {
    QZSValue kernel(new QZSKernelData());
    QZSValue proc(new QZSProcData(kernel.AsKernel()));
    proc.AsProc()->SetSource(QZSValue::FromText(text.c_str()), mode);
    QZSValue error;
    if (proc.AsProc()->Compile(&error)) proc.AsProc()->Execute();
  }
  return 0;
}
