// Messages to one client: the appearance description 38 decoded field by field with its
// dependencies sent first and once, a deep overlay chain, forgetting (199), the dialogs' layouts,
// the id-run writer, keys, genders and the debug text of a value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/worldwire.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/utils/streditor.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qzasm.h"

namespace {

// Checks the bytes one client receives: a test calls a sender, and the recording link keeps a copy
// of the type and body of what goes out. Bodies are then compared byte for byte or, for
// appearances, run through the client's own reader. The fixture points the global session hooks at
// the recorder before it connects a client. What the client already knows is kept with its link,
// so a test's result depends on the order of its sends, and the fixture releases that state before
// the hooks go back.
class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    (void)index;
    // Built from pointer and length, since bodies hold zero bytes that would cut a C string short.
    sent.push_back({msg->type, std::string((const char*)msg->body, msg->length)});
  }
  std::vector<std::pair<uint16_t, std::string>> sent;
};

// Decodes a body as the client does.
bool Decode(const std::string& body, WireAppearance* out) {
  // Puts recorded bytes into a fresh message, so the wire reader runs over exactly what was sent;
  // the result is that reader's own verdict.
  NetMsg m(kMsgAppearance);
  m.PutBytes(body.data(), (uint32_t)body.size());
  return ReadAppearanceMessage(&m, out);
}

class AppearanceMsgTest : public ::testing::Test {
protected:
  // Runs after the members are built; the hooks are set before the connect, so the client belongs
  // to the recorder from its start.
  AppearanceMsgTest() {
    InstalledSessionHooks = &links;
    client = links.Connect("Player One");
  }
  // The view state goes while the world that holds its appearances still exists. The hooks must
  // then leave the recorder, which is destroyed right after this body.
  ~AppearanceMsgTest() override {
    ReleaseClientViewState(links.GetLink(client));
    InstalledSessionHooks = &world.clients;
  }
  // Takes its argument by value, so interning works on the address of a private copy and the
  // caller's appearance stays as it was.
  uint32_t Intern(Appearance a) { return InternAppearance(&a); }
  // Name and layer together make the appearance distinct, so each differing call yields an id of
  // its own.
  uint32_t Layered(float layer, const char* name) {
    Appearance a;
    a.layer = layer;
    a.name = AddString(name);
    return Intern(a);
  }
  // Reads the id from the first four bytes of a body. Order and repeats are kept, so a resend
  // shows up as a second entry.
  std::vector<uint32_t> SentIds() {
    std::vector<uint32_t> ids;
    for (auto& [type, body] : links.sent)
      if (type == kMsgAppearance) ids.push_back(*(const uint32_t*)body.data());
    return ids;
  }

  // Members die in reverse order: the links go before the world they were connected in.
  MiniWorld world;
  RecordingLinks links;
  uint16_t client;
};

TEST_F(AppearanceMsgTest, Message38FieldByFieldWithDependenciesFirstAndOnce) {
  uint32_t pointer = Layered(0, "pointer");
  // Interned with layers 5, 3 and 1, and listed below as {high, low}; the expected order {low,
  // high} therefore shows sorting by layer, not list order.
  uint32_t high = Layered(5, "high"), low = Layered(3, "low"), under = Layered(1, "under");
  // Two procs share the name "look", so v1 and v2 are different ids that compete for one verb
  // name.
  AsmProc look, look2, use;
  look.name = look2.name = "look";
  use.name = "use";
  uint32_t v1 = InstallProc({0}, look), v2 = InstallProc({0}, look2), v3 = InstallProc({0}, use);
  Appearance a;
  a.name = AddString("lamp");
  a.suffix = AddString("s");
  a.icon = 7;
  a.iconState = AddString("on");
  a.text = AddString("L");
  a.dir = 4;
  a.flags = 0x10;
  a.pointerAppearances[0] = pointer;
  a.pointers[1] = MakeFloatValue(2);
  a.pointers[2] = MakeFloatValue(300);
  a.spare = 0x1234;
  // 0xFFF0 names no installed proc, which tests that a stale verb id is dropped instead of sent.
  std::vector<uint32_t> verbs{v1, v2, v3, 0xFFF0}, overlays{high, low}, underlays{under};
  a.verbs = InternIdWords(verbs.data(), 4);
  a.overlays = InternIdWords(overlays.data(), 2);
  a.underlays = InternIdWords(underlays.data(), 1);
  // A layer of -2 is expected on the wire as -1, while the positive layers serve for the overlay
  // order.
  a.layer = -2;
  a.screenLoc = AddString("1,1");
  a.pixelX = 3, a.pixelY = -2;
  a.luminosity = 4;
  uint32_t id = Intern(a);

  SendAppearanceToClient(client, id, false, true);
  // The slot appearance, the sorted overlays and the underlay come before the appearance that
  // refers to them, so the client can resolve each id on arrival.
  EXPECT_EQ((std::vector<uint32_t>{pointer, low, high, under, id}), SentIds());
  WireAppearance w;
  // An assert, because the checks below read fields that a failed decode would leave unset.
  ASSERT_TRUE(Decode(links.sent.back().second, &w));
  EXPECT_EQ(id, w.id);
  EXPECT_EQ((std::vector<std::string>{"lamp", "s", "on", "L", "1,1"}),
            (std::vector<std::string>{w.name, w.suffix, w.iconState, w.text, w.screenLoc}));
  EXPECT_EQ(7u, w.icon);
  EXPECT_EQ(4, w.dir);
  EXPECT_EQ(0x210u, w.flags);   // 0x200: sent for a thing
  // Kind 2 with a real id is an appearance; the next slot has the same kind for the number 2, and
  // just the id 0xFFFF tells them apart.
  EXPECT_EQ(2, w.slots[0].kind);
  EXPECT_EQ(pointer, w.slots[0].id);
  EXPECT_EQ(2, w.slots[1].kind);   // the number 2 itself, with 0xFFFF behind it
  EXPECT_EQ(0xFFFFu, w.slots[1].id);
  EXPECT_EQ(255, w.slots[2].kind);   // 300 clamped
  EXPECT_EQ(0x1234u, w.spare);
  // The second "look" and the id without a proc are left out.
  EXPECT_EQ((std::vector<uint16_t>{(uint16_t)v1, (uint16_t)v3}), w.verbs);
  EXPECT_EQ((std::vector<uint32_t>{low, high}), w.overlays);
  EXPECT_EQ(std::vector<uint32_t>{under}, w.underlays);
  EXPECT_EQ(-1.0f, w.layer);
  EXPECT_EQ(0x2 | 0x8, w.extras);
  EXPECT_EQ(4, w.luminosity);
  EXPECT_EQ((std::vector<int16_t>{3, -2, 0}), (std::vector<int16_t>{w.pixelX, w.pixelY, w.pixelZ}));

  links.sent.clear();
  SendAppearanceToClient(client, id, false);   // known: nothing
  // Low went out merely as a dependency of the first send, yet it counts as known too.
  SendAppearanceToClient(client, low, false);
  EXPECT_TRUE(links.sent.empty());
  SendAppearanceToClient(client, id, true);    // forced: itself only, and no 0x200 now
  EXPECT_EQ(std::vector<uint32_t>{id}, SentIds());
  ASSERT_TRUE(Decode(links.sent.back().second, &w));
  EXPECT_EQ(0x10u, w.flags);
}

// Builds 100000 appearances, each with the previous one as its single overlay. A sender that
// called itself per level would need as many stack frames, so this guards the iterative walk.
TEST_F(AppearanceMsgTest, ADeepOverlayChainGoesOutLeavesFirstWithoutRecursion) {
  uint32_t base = Layered(0, "base"), prev = base;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) {
    Appearance a;
    a.overlays = InternIdWords(&prev, 1);
    prev = Intern(a);
    // The chain has more members than 16 bits can number, so the ids must pass 0xFFFF without
    // handing out that value, which stands for no appearance.
    ASSERT_NE(0xFFFFu, prev);
  }
  SendAppearanceToClient(client, prev, false);
  std::vector<uint32_t> ids = SentIds();
  // One message for the base and one per link of the chain, 100001 in all.
  ASSERT_EQ((size_t)depth + 1, ids.size());
  EXPECT_EQ(base, ids.front());
  EXPECT_EQ(prev, ids.back());
}

// A forget body is a kind byte, a four-byte id and, for objects and mobs, a two-byte serial with
// the low byte first: serial 0x0102 arrives as 02 01.
TEST_F(AppearanceMsgTest, ForgettingThingsAndMissingAppearances) {
  uint32_t obj = world.NewObj(), mob = world.NewMob();
  GetObj(obj)->serial = 0x0102;
  GetMob(mob)->serial = 7;
  SendForgetThing(client, MakeValue(obj, kValObj));
  SendForgetThing(client, MakeValue(mob, kValMob));
  // A text is no thing a client could hold, so this call adds no message; four calls give three.
  SendForgetThing(client, MakeValue(AddString("x"), kValText));
  // No appearance has this id, so the client is told to forget it, with kind 0x3a and no serial.
  SendAppearanceToClient(client, 0xABCD, false);
  std::string o("\x02", 1), m("\x03", 1), a("\x3a", 1);
  o += std::string((const char*)&obj, 4) + std::string("\x02\x01", 2);
  m += std::string((const char*)&mob, 4) + std::string("\x07\x00", 2);
  a += std::string("\xcd\xab\x00\x00", 4);
  ASSERT_EQ(3u, links.sent.size());
  EXPECT_EQ(o, links.sent[0].second);
  EXPECT_EQ(m, links.sent[1].second);
  EXPECT_EQ(a, links.sent[2].second);
  for (auto& s : links.sent) EXPECT_EQ(kMsgForget, s.first);
}

// Message 115: the client dropped the appearances; each goes out again at its next mention, and
// the record's hold on it goes with the drop. Ids the client was never sent change nothing.
TEST_F(AppearanceMsgTest, DroppedAppearancesAreSentAgainWhenNeeded) {
  uint32_t a = Layered(2, "dropped"), b = Layered(4, "kept");
  IncAppearanceRef(a);   // the test's own hold keeps it interned
  SendAppearanceToClient(client, a, false);
  SendAppearanceToClient(client, b, false);
  // Read after the send, so the count already includes the client's hold as well as the test's.
  int32_t held = GetAppearanceById(a)->refs;
  NetMsg drop(115);
  drop.PutLong(a);
  // An id this client was not sent; it sits behind a valid one and must leave the counts alone.
  drop.PutLong(0xBEEF);
  DispatchClientMessage(&drop, client);
  EXPECT_EQ(GetAppearanceById(a)->refs, held - 1);
  // The drop made a unknown again, so it goes out; b was not dropped, so the next call is silent,
  // which gives a, b, a.
  SendAppearanceToClient(client, a, false);
  SendAppearanceToClient(client, b, false);
  EXPECT_EQ(SentIds(), (std::vector<uint32_t>{a, b, a}));
  ReleaseAppearanceId(&a);
}

// Past the few appearances a client's set starts with, it takes its larger table: a hundred
// appearances each go out once, the dropped half goes out again, and the record's holds on
// every one it knows end with its view state.
TEST_F(AppearanceMsgTest, ManyKnownAppearancesAreSentOnceAndLetGoWithTheView) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 100; ++i) {
    ids.push_back(Layered((float)i, ("many " + std::to_string(i)).c_str()));
    // Without this hold an appearance could lose its last reference in the drop, and the later
    // look at its count would have nothing to read.
    IncAppearanceRef(ids.back());
  }
  for (uint32_t id : ids) SendAppearanceToClient(client, id, false);
  NetMsg drop(115);
  std::vector<uint32_t> expected = ids;
  // Takes the even positions, 50 of 100, in their original order; the sends below must then add
  // just these, 150 messages in all.
  for (size_t i = 0; i < ids.size(); i += 2) {
    drop.PutLong(ids[i]);
    expected.push_back(ids[i]);
  }
  DispatchClientMessage(&drop, client);
  for (uint32_t id : ids) {
    SendAppearanceToClient(client, id, false);
    // Holds for both halves: a kept one stays at 2, a dropped one falls to 1 and rises again with
    // its resend.
    EXPECT_EQ(GetAppearanceById(id)->refs, 2) << id;   // the test's hold and the client's
  }
  EXPECT_EQ(SentIds(), expected);
  // The fixture's destructor releases the same link once more, so a second release has to be
  // harmless.
  ReleaseClientViewState(links.GetLink(client));
  for (uint32_t id : ids) EXPECT_EQ(GetAppearanceById(id)->refs, 1) << id;
  for (uint32_t& id : ids) ReleaseAppearanceId(&id);
}

// Ids are written through a last value and a count that the caller keeps between calls. Two equal
// ids stay plain; from the third on, the repeats become a marker and one count byte. {5,5,5,6} is
// 5, marker, 1, 6, or 4+4+1+4 = 13 bytes.
TEST_F(AppearanceMsgTest, RunsOfEqualIds) {
  struct Case {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> words;   // u32 each; a marker is followed by its count byte (shown as a word)
  } cases[] = {
      {{5, 5, 6}, {5, 5, 6}},
      {{5, 5, 5, 6}, {5, 0xFFFFFFFF, 1, 6}},
      {{5, 5, 5, 5}, {5, 0xFFFFFFFF, 2}},
      {{0xFFFF, 1}, {0xFFFF, 1}},
  };
  for (const Case& c : cases) {
    NetMsg m(20);
    // 0xFFFF is the starting value yet may also be a first id; the zero count must keep it from
    // passing for a repeat, as the last case checks.
    uint32_t last = 0xFFFF, count = 0;
    for (uint32_t id : c.ids) PutRunLengthId(&m, id, &last, &count);
    NetMsg want(20);
    for (size_t i = 0; i < c.words.size(); ++i) {
      // Only the word right after a marker is one byte wide; the others take four.
      bool countByte = i > 0 && c.words[i - 1] == 0xFFFFFFFF;
      countByte ? want.PutByte((uint8_t)c.words[i]) : want.PutLong(c.words[i]);
    }
    EXPECT_EQ(std::string((const char*)want.body, want.length), std::string((const char*)m.body, m.length))
        << c.ids.size();
  }
  // 255 repeats end a run: the next equal id starts a new one.
  NetMsg m(20);
  uint32_t last = 0xFFFF, count = 0;
  for (int i = 0; i < 258; ++i) PutRunLengthId(&m, 9, &last, &count);
  // Two groups of a four-byte id, a four-byte marker and a count byte; the first count byte thus
  // sits at offset 8.
  EXPECT_EQ(4u + 5 + 4 + 5, m.length);
  EXPECT_EQ(254, m.body[8]);
}

// The login text is cut in place at its first bar and the rest is compared exactly: "x|Male" fails
// on case, and "a|b|male" leaves "b|male", which is no gender, so both come out neuter.
TEST_F(AppearanceMsgTest, GendersKeysAndDebugText) {
  struct Case {
    const char* login;
    uint32_t gender;
    const char* left;
  } cases[] = {{"joe|male", kPredefMale, "joe"}, {"ann|female", kPredefFemale, "ann"}, {"we|plural", kPredefPlural, "we"},
               {"x|Male", kPredefNeuter, "x"}, {"plain", kPredefNeuter, "plain"}, {"a|b|male", kPredefNeuter, "a"}};
  for (const Case& c : cases) {
    // A writable copy, since the call puts a terminator into the buffer; the string's own size
    // does not follow, hence the comparison through c_str.
    std::string buf = c.login;
    EXPECT_EQ(c.gender, GenderFromLoginText(buf.data())) << c.login;
    EXPECT_STREQ(c.left, buf.c_str());
  }
  Link* r = links.GetLink(client);
  Value self = MakeValue(client, kValClient);
  EXPECT_EQ(r->key, KeyOfValue(self));
  EXPECT_EQ(r->ckey, CanonicalKeyOfValue(self));
  EXPECT_STREQ("playerone", GetStringText(CanonicalKeyOfValue(MakeValue(AddString("Player One"), kValText))));
  // A number has no key, and the answer is the id 0xFFFF rather than an error.
  EXPECT_EQ(0xFFFFu, KeyOfValue(MakeFloatValue(1)));
  EXPECT_EQ(client, FindClientByCKey(r->ckey));
  EXPECT_EQ(0xFFFF, FindClientByCKey(0));
  EXPECT_EQ(0xFFFF, FindClientByCKey(AddString("nobody")));

  StringEditor out;
  DescribeValueWithLink(MakeValue(AddString("<b>&"), kValText), &out);
  EXPECT_STREQ("&lt;b&gt;&amp;", out.Terminate());
  StringEditor none;
  DescribeValueWithLink(kNullValue, &none);
  EXPECT_STREQ("null", none.Terminate());
  StringEditor linked;
  DescribeValueWithLink(self, &linked);
  // Compares the 35 characters of the opening tag and leaves the link's text open.
  EXPECT_EQ(0, strncmp(linked.Terminate(), "<a href=qorva://?[0x5000000]_debug>", 35)) << linked.Terminate();
}

// Seven senders are called but five messages expected. Client 9 does not exist, so that call
// fails; the graphical note to a telnet client reports success and sends nothing.
TEST_F(AppearanceMsgTest, DialogLayouts) {
  const char* names[] = {"a", "b"};
  const char* buttons[] = {"Yes", "No", ""};
  EXPECT_TRUE(SendChoicePrompt(client, 9, "pick", names, 2, "end"));
  EXPECT_TRUE(SendInputPrompt(client, "q", "t", "d", 0x38844, 1, 0, 12));
  EXPECT_TRUE(SendAlert(client, 3, "sure?", "title", buttons));
  EXPECT_TRUE(SendQuery(client, "w", "ignored", 4, true));
  EXPECT_TRUE(SendTextByte(client, "x", 5));
  EXPECT_FALSE(SendFlagMessage(9, 1, 1));
  links.GetLink(client)->isTelnet = 1;
  EXPECT_TRUE(SendGraphicalNote(client, 1, "only graphical"));
  using S = std::string;
  // Lengths are given because the layouts are full of zero bytes. The choice prompt, for one, is 4
  // for the number, 5 for "pick", 2 for the count, 2+2 for the names and 4 for "end", so 19.
  std::vector<std::pair<uint16_t, S>> want = {
      {kMsgChoicePrompt, S("\x09\0\0\0pick\0\x02\0a\0b\0end\0", 19)},
      {kMsgInputPrompt, S("q\0t\0d\0\x44\x88\x03\0\x01\0\x0c\0\0\0", 16)},
      {kMsgAlert, S("\x03\0\0\0sure?\0title\0\x03\0Yes\0No\0\0", 26)},
      {kMsgQuery, S("w\0\0\x04\0\0\0\x01", 8)},
      {kMsgWinShow, S("x\0\x05", 3)},
  };
  EXPECT_EQ(want, links.sent);
}

// Both builders fill a message and return false for parts they cannot express. In the bodies an
// object is kind 2 plus its id, and a serial follows only where it is not 0.
TEST_F(AppearanceMsgTest, FlicksAndMissilesOfTheirParts) {
  uint32_t mob = world.NewMob(), obj = world.NewObj();
  GetMob(mob)->serial = 0;
  GetObj(obj)->serial = 5;
  // The missile's target needs a place, since its coordinates are part of the message.
  SetObjLoc(obj, TurfAt(3, 4, 0));
  auto body = [](NetMsg& m) { return std::string((const char*)m.body, m.length); };
  auto u32 = [](uint32_t v) { return std::string((const char*)&v, 4); };
  NetMsg a(108);
  ASSERT_TRUE(BuildFlickMessage(&a, MakeValue(AddString("wave"), kValText), MakeValue(mob, kValMob)));
  // A text icon state on a mob of serial 0: the target's icon resource, and no serial.
  EXPECT_EQ(std::string("\0wave\0\0", 7) + u32(mob) + u32(0xFFFF), body(a));
  NetMsg b(108);
  ASSERT_TRUE(BuildFlickMessage(&b, MakeValue(9, kValResource), MakeValue(obj, kValObj)));
  EXPECT_EQ(std::string("\x01", 1) + u32(9) + std::string("\x02", 1) + u32(obj) + std::string("\x05\0", 2), body(b));
  NetMsg c(108);
  // One check per argument: a number is neither an icon nor a target.
  EXPECT_FALSE(BuildFlickMessage(&c, MakeFloatValue(1), MakeValue(obj, kValObj)));
  EXPECT_FALSE(BuildFlickMessage(&c, MakeValue(9, kValResource), MakeFloatValue(1)));
  NetMsg d(37);
  EXPECT_FALSE(BuildMissileMessage(&d, 1, MakeValue(mob, kValMob), MakeValue(obj, kValObj)));   // the mob is nowhere
  SetMobLoc(mob, TurfAt(1, 2, 0));
  NetMsg e(37);
  ASSERT_TRUE(BuildMissileMessage(&e, 1, MakeValue(mob, kValMob), MakeValue(obj, kValObj)));
  // Icon 1, the start turf 1,2 as two-byte numbers, then the target's kind and id and its turf
  // 3,4.
  EXPECT_EQ(u32(1) + std::string("\x01\0\x02\0\x02", 5) + u32(obj) + std::string("\x03\0\x04\0", 4), body(e));
}

}  // namespace
