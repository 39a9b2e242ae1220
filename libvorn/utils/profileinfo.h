// One line of profiler results, as the world server's profiler builds them and as the client
// receives them (message 181): shared by the server's and the client's host interfaces.
#pragma once

#include <cstdint>

struct ProfileInfo {
  const char* name;     // the proc's path; owned by whoever built the array
  float self, total, real;   // seconds: own CPU time, CPU time with callees, real time
  uint32_t calls;
};
