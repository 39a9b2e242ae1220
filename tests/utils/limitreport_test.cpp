// The one-time limit report: one line per table, however often its limit is hit.
#include <gtest/gtest.h>

#include "libvorn/utils/limitreport.h"
#include "tests/testlib/recording_debugio.h"

// What has been reported is kept outside the sink, so the test resets it first and last. Five
// calls give three lines, in order of first occurrence.
TEST(ReportLimitOnce, OneLinePerBit) {
  ResetReportedLimits();
  RecordingDebugIO log;
  ReportLimitOnce("strings", kLimitStrings, 16777215);
  ReportLimitOnce("lists", kLimitLists, 16777215);
  ReportLimitOnce("strings", kLimitStrings, 16777215);
  ReportLimitOnce("lists", kLimitLists, 16777215);
  ReportLimitOnce("procs", kLimitProcs, 65535);
  EXPECT_EQ(log.Joined(),
            "BUG: Maximum number of strings exceeded (16777215)!\n"
            "BUG: Maximum number of lists exceeded (16777215)!\n"
            "BUG: Maximum number of procs exceeded (65535)!\n");
  // After a reset the same limit is reported again, making 3 + 1 lines.
  ResetReportedLimits();
  ReportLimitOnce("procs", kLimitProcs, 65535);
  EXPECT_EQ(log.lines.size(), 4u);
  ResetReportedLimits();
}
