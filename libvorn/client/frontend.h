// The forwarders through which engine code calls the front end: FrontEnd + the operation's name
// without _CIO, taking the operation's arguments. Each fetches the front end of the current client
// state. Generated ones do nothing and answer 0 without a front end; the hand-written ones below
// have rules of their own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/client/vornclient.h"

#define CIO_FWD_F(ret, Name, params) ret FrontEnd##Name params;
#define CIO_FWD_C(ret, Name, params)
#define CIO_FWD_N(ret, Name, params)
#define CIO_PURE(ret, Name, params, args, fwd) CIO_FWD_##fwd(ret, Name, params)
#define CIO_NOOP(ret, Name, params, args, fwd) CIO_FWD_##fwd(ret, Name, params)
#define CIO_ANSWER(ret, Name, params, args, fwd, v) CIO_FWD_##fwd(ret, Name, params)
#include "libvorn/client/cio_ops.def"
#undef CIO_PURE
#undef CIO_NOOP
#undef CIO_ANSWER
#undef CIO_FWD_F
#undef CIO_FWD_C
#undef CIO_FWD_N

// PagerNotice_CIO; without a front end the proxy pager gets "<close>" instead of the text.
int32_t FrontEndCommand(const char* text, uint8_t flag);
// DetachPager_CIO; without a front end the proxy pager gets "<close>".
void FrontEndDetachPager();
void FrontEndAutoReconnect();
// 1 without a front end.
uint8_t FrontEndSkinLoaded();
// 1 while the output hold count is not 0; else DelayOutput_CIO; 0 without a front end.
uint8_t FrontEndDelayOutput();
uint16_t FrontEndConfigOption(const char** names, const char** helps);
// None without a front end.
Icon* FrontEndFindIcon(uint16_t icon);
Icon* FrontEndFindIconOrNull(uint16_t icon);
// The world's icon size without a front end or for icon 0xFFFF.
void FrontEndGetIconSize(uint16_t icon, uint16_t* width, uint16_t* height);
