// Smooth movement at each move, the gliding list's tick pass, riders on carriers and the chain
// bound, and the eye's glide.
#include "libvorn/client/cglide.h"

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/utils/debugio.h"

namespace {

// Checks pixel offsets that make a thing slide from its old tile to its new one.
// ClientAtomMoveInterp sets offset, step and direction when a thing moves; GlideTick then shrinks
// the offsets of the things on the gliding list, and that of the eye, until they reach 0. Riders
// take their movement from a carrier, which CarrierScore rates. A thing moved by hand is ticked
// only after GlideListAdd, and the smooth movement flag has to be allowed for a glide to begin.
class GlideTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientEngineReset();
    SetAllowedFlags(kFlagSmoothMovement);
    ClientMap.mapFormat = 0;
    // With 32 pixels to a tile, a move of one tile starts with an offset of 32 either way.
    ClientMap.tileExtent = 32;
  }
  void TearDown() override {
    ClientEngineReset();
    ResetClientFlags();
    ResetDebugIOState();
  }
  // An appearance with a flag word (movement mode in bits 14-15) and glide size.
  uint32_t Appearance(uint32_t id, uint32_t flags, uint16_t glideSize = 0) {
    ClientAppearance* a = ClientNewAppearance(id);
    // Counts the appearance as received, so that its flags and glide size are used.
    a->state &= (uint8_t)~(kAppearancePending | kAppearanceRequested);
    a->flags = flags;
    a->glideSize = glideSize;
    return id;
  }
  ClientAtom* Mob(uint32_t id, int16_t x, int16_t y, uint32_t appearance = kClientNone) {
    ClientAtom* a = ClientSetMobAppearance(id, 1, appearance);
    // The position is written directly, past the move code, so the mob starts at rest and is on no
    // list.
    a->x = x;
    a->y = y;
    return a;
  }
  void Tick() {
    // The count goes up before the pass, so a glide ending in it is stamped with the value
    // ClientTickCount has afterwards.
    ClientTickCount++;
    GlideTick();
  }
};

TEST_F(GlideTest, MovesFromRestWhileGlidingAndTurning) {
  ClientAtom* a = Mob(1, -1, -1);
  // Made once and used for every move: it refers to the mob's own fields, which is why the results
  // can be read from a.
  GlideState g = AtomGlideState(a);
  ClientTickCount = 50;
  // Coming from -1, -1 there is no old place to glide from, so the mob simply appears at 4, 4.
  EXPECT_FALSE(ClientAtomMoveInterp(4, 4, g, kClientNone, kClientNone));
  EXPECT_EQ(4, a->x);
  EXPECT_EQ(50u, a->glideEndTick) << "a first placement sets the move time";
  EXPECT_EQ(0, a->glideX);

  ClientTickCount = 60;
  EXPECT_TRUE(ClientAtomMoveInterp(5, 4, g, kClientNone, kClientNone)) << "one step east from rest";
  // The mob already stands on the new tile and is drawn 32 pixels west of it, where it came from.
  EXPECT_EQ(-32, a->glideX);
  EXPECT_EQ(4, a->glideDir);
  EXPECT_GE(a->glideStep, 4);
  EXPECT_LE(a->glideStep, 16);
  EXPECT_EQ(0, a->glideStep % 2);
  EXPECT_EQ(ClientTickLag.ticks_per_100ms + 1, a->walkFrames);

  // Caught in mid-glide. Another step the same way starts again from -32 instead of adding up to
  // -52, and the step grows by 2, up to 16, so the mob catches up.
  a->glideX = -20;
  uint16_t step = a->glideStep;
  EXPECT_FALSE(ClientAtomMoveInterp(6, 4, g, kClientNone, kClientNone));
  EXPECT_EQ(-32, a->glideX) << "the remaining offset is dropped and replaced";
  EXPECT_EQ(std::min(step + 2, 16), a->glideStep);

  a->glideX = -20;
  ClientAtomMoveInterp(6, 5, g, kClientNone, kClientNone);
  EXPECT_EQ(0, a->glideX) << "turning north drops the offset";
  EXPECT_EQ(-32, a->glideY);
  a->glideY = -20;
  // Going back south from tile 5 to 4 adds 32 to the -20 still left, which gives 12, so the
  // picture does not jump.
  ClientAtomMoveInterp(6, 4, g, kClientNone, kClientNone);
  EXPECT_EQ(12, a->glideY) << "reversing keeps it: it glides back from where it is";
  EXPECT_EQ(2, a->glideDir);
}

TEST_F(GlideTest, SwitchesModesAndOverflow) {
  ClientAtom* a = Mob(1, 4, 4);
  GlideState g = AtomGlideState(a);
  // Bit 0x40 of this word is the gliding switch. With it off the direction is still recorded, but
  // no offset is set.
  ClientWorldViewFlags = 0;
  ClientAtomMoveInterp(5, 4, g, kClientNone, kClientNone);
  EXPECT_EQ(0, a->glideX) << "the world's gliding switch off";
  EXPECT_EQ(4, a->glideDir);
  ClientWorldViewFlags = 0x40;

  // 0x8000 puts 2 into bits 14-15, and 6 is the glide size. In this mode offsets add up, so two
  // steps east give -32 - 32 = -64.
  uint32_t rider = Appearance(7, 0x8000, 6);
  ClientAtomMoveInterp(6, 4, g, rider, kClientNone);
  ClientAtomMoveInterp(7, 4, g, rider, kClientNone);
  EXPECT_EQ(-64, a->glideX) << "movement mode 2 keeps the offset past one cell";
  EXPECT_EQ(6, a->glideStep) << "the glide size replaces the step";

  // From 7 to 5000 is 4993 tiles, or 159776 pixels, far more than a 16-bit offset can hold. The
  // glide is given up instead of wrapping round to a wrong place.
  ClientAtomMoveInterp(5000, 4, g, rider, kClientNone);
  EXPECT_EQ(0, a->glideX) << "an offset beyond 16 bits becomes 0";
  EXPECT_EQ(0, a->walkFrames);

  ClearAllowedFlags(kFlagSmoothMovement);
  // Without the flag the position still changes; only the offset is left out.
  ClientAtomMoveInterp(5001, 4, g, kClientNone, kClientNone);
  EXPECT_EQ(5001, a->x);
  EXPECT_EQ(0, a->glideX);
  uint32_t noGlide = Appearance(8, 0x400);
  // Allowed again before the move, so that appearance flag 0x400 alone can be what stops the
  // glide.
  SetAllowedFlags(kFlagSmoothMovement);
  ClientAtomMoveInterp(5002, 4, g, noGlide, kClientNone);
  EXPECT_EQ(0, a->glideX) << "the no-glide flag";
}

TEST_F(GlideTest, TickShrinksGlidesAndEndsThem) {
  struct Case {
    int16_t gx, gy;
    std::vector<int16_t> xs;   // glide x after each tick
  };
  const Case cases[] = {
      {32, 0, {28, 24, 20, 16, 12, 8, 4, 0}},
      {32, 32, {29, 26}},        // 4 * 32 / 45.25 + 0.5 = 3 per axis
      {64, 0, {0}},              // two tiles: stops at once
  };
  for (const Case& c : cases) {
    // The diagonal row ends at 26 with its mob still gliding and listed, so the next row needs a
    // clean list. The flag is allowed again after the reset.
    ClientEngineReset();
    SetAllowedFlags(kFlagSmoothMovement);
    ClientAtom* a = Mob(1, 5, 5, Appearance(3, 0));
    a->glideX = c.gx;
    a->glideY = c.gy;
    a->glideStep = 4;
    GlideListAdd(ClientValueRef(1));
    for (int16_t x : c.xs) {
      Tick();
      // Straight on, 32 loses 4 a tick and needs eight ticks. On the diagonal the 4 is spread
      // along a length of 45.25, and 3.33 is cut to 3 for each axis, giving 29 and then 26.
      EXPECT_EQ(x, a->glideX) << c.gx << "," << c.gy;
      if (c.gy) {
        EXPECT_EQ(x, a->glideY);
      }
    }
    if (a->glideX == 0) {
      EXPECT_EQ(0u, GlideListCount()) << "off the list once at rest";
      EXPECT_EQ(ClientTickCount, a->glideEndTick);
    }
  }
}

TEST_F(GlideTest, WalkFramesKeepAThingListedAfterItsGlide) {
  ClientAtom* a = Mob(1, 5, 5, Appearance(3, 0));
  a->glideX = 4;
  a->glideStep = 4;
  // The offset is used up in the first tick, but walkFrames is not yet 0 and keeps the mob listed
  // until the second.
  a->walkFrames = 2;
  GlideListAdd(ClientValueRef(1));
  Tick();
  EXPECT_EQ(1u, GlideListCount());
  Tick();
  EXPECT_EQ(0u, GlideListCount());
}

TEST_F(GlideTest, RiderFollowsItsCarrier) {
  uint32_t riderLook = Appearance(10, 0x8000), carrierLook = Appearance(11, 0);
  ClientAtom* carrier = Mob(2, 5, 5, carrierLook);
  ClientAtom* rider = Mob(1, 5, 5, riderLook);
  carrier->glideX = -32;
  carrier->glideStep = 4;
  rider->carrier = ClientValueRef(2);
  rider->carrierByServer = 1;
  // The rider is listed ahead of its carrier, yet it must show the carrier's new offset, -28, in
  // the same tick.
  GlideListAdd(ClientValueRef(1));
  GlideListAdd(ClientValueRef(2));
  Tick();
  EXPECT_EQ(-28, carrier->glideX);
  EXPECT_EQ(-28, rider->glideX) << "the rider moves with its carrier though its own offset was 0";
  Tick();
  EXPECT_EQ(-24, rider->glideX);
}

TEST_F(GlideTest, CarrierChainsStopAfterAHundredLinks) {
  uint32_t riderLook = Appearance(10, 0x8000), plainLook = Appearance(11, 0);
  ClientAtom* thing = Mob(1, 6, 5, riderLook);
  ClientAtom* candidate = Mob(2, 5, 5, riderLook);
  // A candidate at rest scores 0, so it needs an offset for the chain to be looked at.
  candidate->glideX = -8;
  // A chain of riders behind the candidate, ending at a plain carrier.
  auto chain = [&](uint32_t links) {
    ClientAtom* at = candidate;
    for (uint32_t i = 0; i < links; i++) {
      at->carrier = ClientValueRef(3 + i);
      // Mobs 3 and up become links, and only the last gets the plain look that ends the chain.
      // Calling this again uses the same ids: mob 52 ends the chain of 50 but becomes a rider in
      // the chain of 150.
      at = Mob(3 + i, 5, 5, i + 1 == links ? plainLook : riderLook);
    }
  };
  chain(50);
  EXPECT_EQ(3, CarrierScore(ClientValueRef(1), ClientValueRef(2))) << "the chain ends at a thing that is no rider";
  chain(150);
  EXPECT_EQ(2, CarrierScore(ClientValueRef(1), ClientValueRef(2))) << "past 100 links the preliminary score stands";
  // The candidate would be carried by the very thing it is to carry, so it is turned down.
  candidate->carrier = ClientValueRef(1);
  EXPECT_EQ(0, CarrierScore(ClientValueRef(1), ClientValueRef(2))) << "no cycles";
  candidate->carrier = NullValueRef();
  candidate->glideX = 0;
  EXPECT_EQ(0, CarrierScore(ClientValueRef(1), ClientValueRef(2))) << "a carrier must glide";
  (void)thing;
}

TEST_F(GlideTest, EyeGlideAndReset) {
  ClientEyeGlideX = 32;
  ClientEyeGlideStep = 4;
  Tick();
  EXPECT_EQ(28, ClientEyeGlideX);
  // More than two tiles of 32 pixels, so the offset goes to 0 in one tick instead of shrinking by
  // 4.
  ClientEyeGlideX = 100;
  Tick();
  EXPECT_EQ(0, ClientEyeGlideX) << "two tiles or more stop at once";
  EXPECT_EQ(ClientTickCount, ClientViewGlideEndTick);

  ClientAtom* a = Mob(1, 5, 5);
  a->glideX = 12;
  GlideListAdd(ClientValueRef(1));
  // These are set to other values first, so that the reset can be seen. The drawn centre goes to
  // -1, not 0.
  ClientMap.viewGlideX = 3;
  ClientDrawnCenterX = 4;
  GlideListReset();
  EXPECT_EQ(0, a->glideX);
  EXPECT_EQ(0u, GlideListCount());
  EXPECT_EQ(0, ClientMap.viewGlideX);
  EXPECT_EQ(-1, ClientDrawnCenterX);

  GlideListAdd(ClientValueRef(1));
  ClientEyeGlideX = 8;
  // Goes further than GlideListReset is shown to: besides emptying the list, it clears the eye's
  // offset.
  ClientResetMapState();
  EXPECT_EQ(0u, GlideListCount()) << "the end of a connection forgets the glides";
  EXPECT_EQ(0, ClientEyeGlideX);
}

}  // namespace
