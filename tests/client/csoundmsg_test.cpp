// Message 109 in the server's order, and sounds that wait for their files per channel.
#include "libvorn/client/csoundmsg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/soundparams.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

// Calls the base first, so that Count("PlaySound") keeps working, and then copies the parameters
// so a test can look at them after the dispatch.
struct SoundFrontEnd : vorntest::HeadlessFrontEnd {
  void PlaySound_CIO(const SoundParams* sound) override {
    HeadlessFrontEnd::PlaySound_CIO(sound);
    last = *sound;
  }
  SoundParams last{};
};

class SoundTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new SoundFrontEnd;
    // With these flags at 0 an arrived sound would not be played, so the tests need a bit set
    // here.
    effectiveFlags = 0x08;
  }
  void TearDown() override {
    delete fe;
    ClientEngineReset();
    effectiveFlags = 0;
    // 0xffff stands for no waiting sound. The two slots are global, so a sound left waiting would
    // otherwise reach the next test.
    ClientPendingSound[0] = ClientPendingSound[1] = 0xffff;
    ResetDebugIOState();
  }
  // The entry's flags are what decide between playing and waiting: 0 counts as arrived, the
  // downloading bit as still on its way. A test can therefore let a file arrive by setting them to
  // 0.
  ClientResource* Entry(uint32_t index, bool arrived) {
    ClientResource* e = ClientRegisterResource(index, 0x1000 + index, 2);
    if (e) e->flags = arrived ? 0 : kIconEntryDownloading;
    return e;
  }
  SoundFrontEnd* fe = nullptr;
  vorntest::ServerMsgWriter w;
};

// The message carries a float as the four bytes of its bit pattern, so it is written with Long();
// memcpy reads the bits without converting the value.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

TEST_F(SoundTest, ServerOrderAndOptionalGroups) {
  ASSERT_NE(nullptr, Entry(4, true));
  // The byte 0x01 | 0x04 after the volume says which optional groups follow. The body ends after
  // two echo values, the first of them not a number, so the two ways to keep a default are both
  // covered.
  w.Begin(109).Long(4).Byte(1).Byte(1).Byte(2).Short(100).Byte(0x01 | 0x04).Short(64).Long(Bits(2.0f)).Byte(3).Byte(4)
      .Byte(5).Long(Bits(NAN)).Long(Bits(0.5f));
  ClientMessageDispatch(&w.msg);
  ASSERT_EQ(1, fe->Count("PlaySound"));
  SoundParams& p = fe->last;
  EXPECT_EQ(4u, p.file);
  EXPECT_EQ(1, p.repeat);
  EXPECT_EQ(1, p.wait);
  EXPECT_EQ(2, p.channel);
  EXPECT_EQ(100, p.volume);
  EXPECT_EQ(64, p.pan);
  EXPECT_EQ(2.0f, p.frequency);
  EXPECT_EQ(3, p.priority);
  EXPECT_EQ(5, p.envPreset);
  EXPECT_EQ(kSoundEchoDefaults[0], p.echo[0]) << "not a number keeps the default";
  EXPECT_EQ(0.5f, p.echo[1]);
  EXPECT_EQ(kSoundEchoDefaults[2], p.echo[2]) << "a missing one keeps the default";
  EXPECT_EQ(kSoundGivenEcho, p.given);
}

TEST_F(SoundTest, AWaitingSoundIsReplacedPerChannel) {
  Entry(2, false);
  Entry(3, false);
  Entry(5, false);
  ClientMessageDispatch(&w.Begin(109).Long(2).Byte(0).Byte(0).Byte(0).Short(255).msg);
  ClientMessageDispatch(&w.Begin(109).Long(5).Byte(0).Byte(0).Byte(1).Short(255).msg);
  // Channel 0 already has file 2 waiting, and file 3 takes its place; file 5 on channel 1 is not
  // touched.
  ClientMessageDispatch(&w.Begin(109).Long(3).Byte(0).Byte(0).Byte(0).Short(255).msg);
  EXPECT_EQ(3u, ClientPendingSound[0]);
  EXPECT_EQ(5u, ClientPendingSound[1]);
  EXPECT_EQ(0, fe->Count("PlaySound"));
  // Without the sound and music bits an arrived file does not play; a stop always goes out.
  Entry(6, true);
  effectiveFlags = 0;
  ClientMessageDispatch(&w.Begin(109).Long(6).Byte(0).Byte(0).Byte(0).Short(255).msg);
  EXPECT_EQ(0, fe->Count("PlaySound"));
  // File 0xffff is a stop. It reaches the front end although the flags are 0, so a running sound
  // can be ended after sounds are switched off.
  ClientMessageDispatch(&w.Begin(109).Long(0xffff).Byte(0).Byte(0).Byte(0).Short(0).msg);
  EXPECT_EQ(1, fe->Count("PlaySound"));
  EXPECT_EQ(0xffffu, ClientPendingSound[0]) << "a new sound of the channel drops the waiting one";
}

// The waiting sounds play again once their files have come, with the default settings (channel
// 1's repeating); one whose file is still on its way waits on.
TEST_F(SoundTest, WaitingSoundsReplayWhenTheirFilesArrive) {
  Entry(3, false);
  ClientResource* music = Entry(5, false);
  ClientMessageDispatch(&w.Begin(109).Long(3).Byte(0).Byte(0).Byte(0).Short(255).msg);
  ClientMessageDispatch(&w.Begin(109).Long(5).Byte(0).Byte(0).Byte(1).Short(40).msg);
  // Marks the file as arrived without playing anything; the replay call below does that.
  music->flags = 0;
  ReplayPendingSounds();
  ASSERT_EQ(1, fe->Count("PlaySound"));
  EXPECT_EQ(5u, fe->last.file);
  EXPECT_EQ(1, fe->last.channel);
  EXPECT_EQ(1, fe->last.repeat);
  // A slot holds a file index and nothing else, so the message's volume of 40 is lost and the
  // replay uses 255.
  EXPECT_EQ(255, fe->last.volume) << "the default volume, not the message's";
  EXPECT_EQ(0xffffu, ClientPendingSound[1]);
  // File 3 is still downloading, so its slot must survive the replay for a later call.
  EXPECT_EQ(3u, ClientPendingSound[0]);
}

}  // namespace
