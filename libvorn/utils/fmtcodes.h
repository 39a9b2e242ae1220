// The codes of stored text (fmtcodes.def) as names: the compiler's text macros
// (builder/textmacros.h) write them, and the printers of stored text (txtprn.h) and every reader
// of compiled or client texts read them. Compiled worlds carry these bytes.
#pragma once

#include <cstdint>

enum FmtCode : uint8_t {
#define FMT_CODE(code, name, decoded, closing) kFmt##name = code,
#include "libvorn/utils/fmtcodes.def"
#undef FMT_CODE
};

inline constexpr uint8_t kFmtMark = 0xFF;   // the byte before every code
inline constexpr uint8_t kFmtCodeCount = 45;
