#include "libvorn/server/session/hostbans.h"

#include <arpa/inet.h>

#include <cstring>

uint32_t ParseIPv4(const char* text) {
  in_addr a{};
  if (!text || !*text || inet_pton(AF_INET, text, &a) != 1) return 0;
  uint32_t ip = ntohl(a.s_addr);
  return ip == 0x7F000001u ? 0 : ip;
}
