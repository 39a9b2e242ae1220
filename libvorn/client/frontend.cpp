// The forwarders to the front end of the current client state.
#include "libvorn/client/frontend.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"

namespace {

// Gives the zero value of any result type (0, false, null). For void it returns nothing, which
// lets the macro below use one return statement for both cases.
template <class R>
R NoFrontEnd() {
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace

// The front end is looked up at each call and not kept, so a forwarder follows a change of the
// current client state.
#define CIO_FWD_F(ret, Name, params, args)        \
  ret FrontEnd##Name params {                      \
    VornClient* fe = CurrentFrontEnd();            \
    if (!fe) return NoFrontEnd<ret>();             \
    return fe->Name##_CIO args;                    \
  }
// Operations marked C or N expand to nothing here and so get no generated forwarder.
#define CIO_FWD_C(ret, Name, params, args)
#define CIO_FWD_N(ret, Name, params, args)
#define CIO_PURE(ret, Name, params, args, fwd) CIO_FWD_##fwd(ret, Name, params, args)
#define CIO_NOOP(ret, Name, params, args, fwd) CIO_FWD_##fwd(ret, Name, params, args)
// The operation's own default answer v is not used here: without a front end the forwarder still
// answers zero.
#define CIO_ANSWER(ret, Name, params, args, fwd, v) CIO_FWD_##fwd(ret, Name, params, args)
#include "libvorn/client/cio_ops.def"
#undef CIO_PURE
#undef CIO_NOOP
#undef CIO_ANSWER
#undef CIO_FWD_F
#undef CIO_FWD_C
#undef CIO_FWD_N

int32_t FrontEndCommand(const char* text, uint8_t flag) {
  if (VornClient* fe = CurrentFrontEnd()) return fe->PagerNotice_CIO(text, flag);
  return PagerRelayText("<close>", "", 0);
}

void FrontEndDetachPager() {
  if (VornClient* fe = CurrentFrontEnd()) fe->DetachPager_CIO();
  else PagerRelayText("<close>", "", 0);
}

void FrontEndAutoReconnect() {
  if (VornClient* fe = CurrentFrontEnd()) fe->AutoReconnect_CIO();
}

uint8_t FrontEndSkinLoaded() {
  VornClient* fe = CurrentFrontEnd();
  return fe ? (fe->SkinLoaded_CIO() ? 1 : 0) : 1;
}

// The hold count is tested first, so held output stays held even when there is no front end to
// ask.
uint8_t FrontEndDelayOutput() {
  if (ClientOutputHoldCount) return 1;
  VornClient* fe = CurrentFrontEnd();
  return fe && fe->DelayOutput_CIO() ? 1 : 0;
}

// Without a front end the count is 0 and neither array is written.
uint16_t FrontEndConfigOption(const char** names, const char** helps) {
  VornClient* fe = CurrentFrontEnd();
  return fe ? fe->ConfigOptions_CIO(names, helps) : 0;
}

Icon* FrontEndFindIcon(uint16_t icon) {
  VornClient* fe = CurrentFrontEnd();
  return fe ? fe->FindIcon_CIO(icon) : nullptr;
}

Icon* FrontEndFindIconOrNull(uint16_t icon) { return FrontEndFindIcon(icon); }

// Both out pointers must be valid, since the fallback writes them unconditionally.
void FrontEndGetIconSize(uint16_t icon, uint16_t* width, uint16_t* height) {
  VornClient* fe = CurrentFrontEnd();
  if (!fe || icon == 0xFFFF) {
    *width = ClientMap.iconWidth;
    *height = ClientMap.iconHeight;
    return;
  }
  fe->GetIconSize_CIO(icon, width, height);
}
