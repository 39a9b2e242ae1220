// Arbitrary code arrays (little-endian 16-bit words) through the decoder at every word, the
// disassembler and the stack verifier: none may crash or read past the array.
#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/builder/codewords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A little beyond the longest proc, so the length limit is reached too.
  if (size > 2 * (kQZMaxCodeWords + 16)) return 0;
  // An exact-size heap copy, so that a read past the end is caught.
  std::vector<uint16_t> code(size / 2);
  for (size_t i = 0; i < code.size(); i++) code[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
  const uint32_t length = static_cast<uint32_t>(code.size());

  QZInstr in;
  std::string error;
  for (uint32_t addr = 0; addr < length && addr < 4096; addr++) {
    if (QZDecodeInstr(code.data(), length, addr, &in, &error) &&
        (in.size == 0 || addr + in.size > length))
      __builtin_trap();
  }
  std::string listing = QZDisassemble(code.data(), length);
  if (length > 0 && listing.empty()) __builtin_trap();
  error.clear();
  if (!QZVerifyCode(code.data(), length, &error) && error.empty()) __builtin_trap();
  return 0;
}
