// The QZS executor on arbitrary code: the first byte chooses how many constants (numbers, texts,
// paths and nulls cut from the input) and variable slots there are, the rest is the code. Every
// run ends, with a result or with null.
#include <cstdint>
#include <string>

#include "libvorn/script/qzsexec.h"
#include "libvorn/script/qzsobject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int constants = data[0] & 0x1F;
  const int slots = data[1] & 0x0F;
  size_t at = 2;
  QZSValue kernel(new QZSKernelData());
  QZSKernelData* k = kernel.AsKernel();
  QZSCodeTree* type = k->codeTree.FindOrAddChild(QZSValue::FromText("t"));
  type->FindOrAddChild(QZSValue::FromText("var"))->FindOrAddChild(QZSValue::FromText("m"))->value =
      QZSValue::FromNumber(1);
  QZSValue proc(new QZSProcData(k));
  QZSProcData* p = proc.AsProc();
  for (int i = 0; i < constants; i++) {
    const uint8_t b = at < size ? data[at++] : 0;
    switch (b & 3) {
      case 0: p->constants.Push(QZSValue::FromNumber(static_cast<int8_t>(b) / 4.0)); break;
      case 1: {
        std::string s(reinterpret_cast<const char*>(data + at), size - at < 4 ? size - at : 4);
        at += s.size();
        p->constants.Push(QZSValue::FromText(s.c_str()));
        break;
      }
      case 2: {
        QZSPathBuilder path;
        path.Add('/', QZSValue::FromText(b & 4 ? "t" : "none"));
        p->constants.Push(path.Take());
        break;
      }
      default: p->constants.Push(QZSValue()); break;
    }
  }
  for (; at < size; at++) p->PutByte(data[at]);
  p->tableSize0 = slots;
  p->tableSize1 = slots;
  p->compiled = 1;
  p->Execute();
  return 0;
}
