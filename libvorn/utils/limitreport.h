// The one-time report of a full table: the compiled and run-time tables (strings, lists, procs,
// atoms, appearances, savefiles, the world's resource list) each stop growing at their limit and
// say so once per process, whichever subsystem the table belongs to.
#pragma once

#include <cstdint>

// One bit per table in the process-wide mask of reported limits. Every caller takes its bit from
// here, so that no two tables share one.
enum LimitBit : uint16_t {
  kLimitMapCells = 1,
  kLimitInternalArrays = 2,
  kLimitStrings = 4,
  kLimitObjs = 8,
  kLimitMobs = 16,
  kLimitAreas = 32,
  kLimitUserTypes = 64,
  kLimitProcs = 128,
  kLimitLists = 256,
  kLimitSavefiles = 512,
  kLimitImages = 1024,
  kLimitAtomicImages = 2048,
  kLimitFlashImages = 4096,
  kLimitRscEntries = 8192,
};

// The first call with a bit sets it in the mask and reports "Maximum number of %s exceeded (%u)!\n"
// with the table's name and limit through BugPrintf; later calls with that bit do nothing.
void ReportLimitOnce(const char* name, uint16_t bit, uint32_t limit);
// For tests: forgets which limits were reported.
void ResetReportedLimits();
