// Provisional bodies of interpreter services until the interpreter defines them: no proc can be
// waiting yet, so every answer finds nobody and nothing happens. The interpreter deletes each
// body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/interp/interp_services.h"

void MedalActionReturn(int8_t result, const char* text, int32_t key) {
  (void)result, (void)text, (void)key;
}

void HubInfoExchangeReturn(const char* text, int32_t key) { (void)text, (void)key; }
