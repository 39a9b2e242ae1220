// The front-end interface: the headless front end records calls, the error sink reaches
// ErrorText, construction sets and clears the global pointers, and the forwarders' rules without
// a front end.
#include "libvorn/client/frontend.h"

#include <gtest/gtest.h>

#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "tests/testlib/headless_frontend.h"

namespace {

using vorntest::HeadlessFrontEnd;

// The second round starts from whatever the first destructor left behind, so a pointer that stayed
// set would fail the null check at the top of the loop, and construction is shown to work more
// than once in one process.
TEST(FrontEnd, ConstructionSetsAndClearsTheGlobalsTwice) {
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(nullptr, CurrentClientState);
    {
      // The inner block ends the front end's life before the null checks that follow it.
      HeadlessFrontEnd fe;
      ASSERT_NE(nullptr, CurrentClientState);
      EXPECT_EQ(&fe, CurrentClientState->frontEnd);
      EXPECT_EQ(&fe, CurrentFrontEnd());
      EXPECT_EQ(CurrentClientState->statPanels, CurrentStatPanels);
      EXPECT_EQ(CurrentClientState->console, CurrentConnection);
      EXPECT_EQ(&fe, CurrentDebugIO);
      EXPECT_EQ(2, CurrentClientState->darknessSight);
      EXPECT_EQ(1, CurrentClientState->animate);
    }
    EXPECT_EQ(nullptr, CurrentClientState);
    EXPECT_EQ(nullptr, CurrentStatPanels);
    EXPECT_EQ(nullptr, CurrentConnection);
    EXPECT_EQ(nullptr, CurrentDebugIO);
  }
}

TEST(FrontEnd, ReportLinesReachErrorText) {
  HeadlessFrontEnd fe;
  // The caller supplies the newline and BugPrintf supplies the "BUG: " prefix, so one call gives
  // exactly one recorded text.
  BugPrintf("Something %d\n", 3);
  EXPECT_EQ(std::vector<std::string>{"BUG: Something 3\n"}, fe.Texts("ErrorText"));
}

TEST(FrontEnd, ForwardersRecordCopiedArgumentsAndAnswersAsSet) {
  HeadlessFrontEnd fe;
  std::string control = "output1";
  FrontEndShowWorldText("hello", control.c_str());
  // Reassigning the string after the call proves the record holds its own copy: a kept pointer
  // could no longer read "output1" in the check of ShowWorldText below.
  control = "changed";
  FrontEndOutputToTarget(ObjValueRef(4), "hi");
  fe.answers["ConfirmUrl"] = 1;
  EXPECT_EQ(1, FrontEndConfirmUrl("qorva://x"));
  EXPECT_EQ(0, FrontEndSoftwareUpgrade("a", "b")) << "pure operations answer 0 unless set";
  EXPECT_EQ((std::vector<std::string>{"hello", "output1"}), fe.Last("ShowWorldText"));
  EXPECT_EQ((std::vector<std::string>{"2:4", "hi"}), fe.Last("OutputToTarget"));
  EXPECT_EQ(1, FrontEndSkinLoaded());
  int reentered = 0;
  // The hook calls a forwarder from inside TickDone. The list below has TickDone before
  // StatusText, so a call is recorded before its hook runs.
  fe.hooks["TickDone"] = [&] { reentered++; FrontEndStatusText("from the hook"); };
  FrontEndTickDone();
  EXPECT_EQ(1, reentered);
  EXPECT_EQ((std::vector<std::string>{"ShowWorldText", "OutputToTarget", "ConfirmUrl", "SoftwareUpgrade",
                                      "SkinLoaded", "TickDone", "StatusText"}),
            fe.Ops());
  uint16_t w, h;
  fe.iconSizes[3] = {48, 24};
  FrontEndGetIconSize(3, &w, &h);
  EXPECT_EQ(48, w);
  FrontEndGetIconSize(0xFFFF, &w, &h);
  EXPECT_EQ(32, w) << "index 0xFFFF takes the world's icon size";
}

TEST(FrontEnd, DelayOutputFollowsTheHoldCountThenTheFrontEnd) {
  EXPECT_EQ(0, FrontEndDelayOutput()) << "no front end";
  // The hold count is a global that outlives front ends, so it is set before one exists and must
  // be brought back to 0 inside the block before the front end's own answer can be seen.
  ClientOutputHoldCount = 1;
  EXPECT_EQ(1, FrontEndDelayOutput()) << "the hold count alone";
  {
    HeadlessFrontEnd fe;
    EXPECT_EQ(1, FrontEndDelayOutput());
    EXPECT_EQ(0, fe.Count("DelayOutput")) << "the hold count answers first";
    ClientOutputHoldCount = 0;
    EXPECT_EQ(0, FrontEndDelayOutput());
    // With the count at 0 the same question now reaches the front end, whose answer moves from 0
    // to 1 with this field.
    fe.delayOutput = true;
    EXPECT_EQ(1, FrontEndDelayOutput());
  }
  EXPECT_EQ(1, FrontEndSkinLoaded()) << "1 without a front end";
  EXPECT_EQ(nullptr, FrontEndFindIcon(2));
  FrontEndStatusText("dropped");   // no front end: nothing happens
  ClientEngineReset();
}

}  // namespace
