#include "libvorn/utils/limitreport.h"

#include "libvorn/utils/debugio.h"

static uint16_t reportedLimits = 0;

void ReportLimitOnce(const char* name, uint16_t bit, uint32_t limit) {
  if (reportedLimits & bit) return;
  reportedLimits |= bit;
  BugPrintf("Maximum number of %s exceeded (%u)!\n", name ? name : "", static_cast<unsigned>(limit));
}

void ResetReportedLimits() { reportedLimits = 0; }
