// Verb commands of a player: decoding the client's references, the checks of a verb's source and
// arguments, the mouse commands with the mouse-over record, direction keys, topics and the
// typed-argument replies. A small world of test-owned client records; verbs are assembled procs
// that note that they ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/interpworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// Clients that keep every message sent to them.
class RecordingLinks : public vorntest::LoggingLinks {
public:
  // The body is copied by its length, so zero bytes inside it survive and the record stays
  // readable after the caller's message is gone.
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    sent.push_back({index, msg->type, std::string((const char*)msg->body, msg->length)});
  }
  struct Sent {
    uint16_t index, type;
    std::string body;
  };
  std::vector<Sent> sent;
};

// One connected client with a mob, in a world whose procs write down their calls. A test builds
// verbs with Verb, puts them on the mob with OfferVerbs, sends a Command and then compares the
// records: ran holds the numbers noted by verbs, clientCalls the mouse and direction procs, topics
// a text summary of the Topic calls.
class VerbTest : public ::testing::Test {
protected:
  VerbTest() {
    // From here on the session code reaches its clients through this fixture's links, which is
    // what makes sent and kicks visible to the tests.
    InstalledSessionHooks = &links;
    AllocateList(0);   // list 0 is the world's temporary list
    client = links.Connect("player");
    mobId = world.NewMob();
    mob = MakeValue(mobId, kValMob);
    // Turf (2, 2) is the point the range cases are measured from: things put on it count as near,
    // while (9, 9) lies outside the mob's view.
    SetMobLoc(mobId, TurfAt(2, 2, 0));
    AssignValue(&Rec()->mob, mob);
    AssignValue(&Rec()->eye, mob);
    note = (uint16_t)AddString("note");
    // A verb made by Verb calls this proc with its own number, so ran shows which verbs ran and in
    // what order; -1 marks a call that came without arguments.
    world.procs.byName[note] = [this](const ProcHooks::Call& call) {
      ran.push_back(call.args.empty() ? -1 : (int)ValueNumber(call.args[0]));
      return kNullValue;
    };
    // One recorder under six names. It keeps the whole call, so a test can check the proc, src,
    // usr, the flags and the arguments.
    for (uint32_t name : {kPredefClick, kPredefMouseUp, kPredefMouseEntered, kPredefMouseExited, kPredefNorth,
                          kPredefCenter})
      world.procs.byName[name] = [this](const ProcHooks::Call& call) {
        clientCalls.push_back(call);
        return kNullValue;
      };
    world.procs.byName[kPredefTopic] = [this](const ProcHooks::Call& call) {
      // The flags are written as a single character, which reads as a digit for values 0 to 9. A
      // call with four arguments and flags 2 starts with "4 2".
      std::string seen = std::to_string(call.args.size()) + " " + (char)('0' + call.flags);
      // The params list is summed up by its entry count, because the text must be comparable
      // without walking the list.
      if (call.args.size() > 1 && call.args[1].type == kValList) seen += " params " + std::to_string(GetList(call.args[1].data)->count);
      if (call.args.size() > 2) seen += call.args[2].type == kValObj ? " obj" : " other";
      if (call.args.size() > 3) seen += std::string(" ") + GetStringText(call.args[3].data);
      topics.push_back(seen);
      return kNullValue;
    };
  }
  ~VerbTest() override {
    Link* r = Rec();
    // The node is unlinked before it is freed, so the record never points at freed memory, and the
    // value is cleared first because it lives inside the node.
    while (HeldValue* h = r->heldValues) {
      r->heldValues = h->next;
      ClearValue(&h->value);
      free(h);
    }
    // Members are destroyed after this body has run, so world and links still exist while the
    // record gives back what it holds.
    ReleaseClientViewState(r);
    ClearValue(&r->mob);
  }

  Link* Rec() { return links.GetLink(client); }

  // A verb named name that notes k, with the source setting and the argument descriptors (kind,
  // range, mask), in the world's four-word form.
  uint16_t Verb(const char* name, int k, uint8_t kind, int8_t range,
                std::vector<std::tuple<uint8_t, int8_t, uint32_t>> descs = {}) {
    QzAsm a;
    // The body pushes k, calls the note proc with it and ends, so one run leaves exactly one k in
    // ran.
    a.Op("push_number", {(uint16_t)k}).Op("call_stmt", {qzref::kCallProc, note, 1, 81}).Op("end");
    AsmProc shape;
    shape.name = name;
    uint16_t id = InstallProc(a.Code(), shape);
    // The source rule and the argument descriptors are not part of the assembled shape; they are
    // written into the installed record afterwards.
    ProcRecord* p = GetProc(id);
    p->srcKind = kind;
    p->srcRange = (uint8_t)range;
    std::vector<uint32_t> words;
    // The mask is split over the first and the last word, with kind and range packed into the
    // second: {16, 127, 0x2} becomes 0x2, 0x7F10, 0, 0. The cast to uint8_t keeps the sign of a
    // negative range out of the upper bits, so -1 with kind 0 gives 0xFF00.
    for (auto [dk, dr, mask] : descs) words.insert(words.end(), {mask & 0xFFFF, dk | (uint32_t)(uint8_t)dr << 8, 0, mask >> 16});
    // 0xFFFF stands for a verb without descriptors; an empty word list is not interned.
    p->arguments = words.empty() ? 0xFFFF : (uint16_t)InternIdWords(words.data(), (uint32_t)words.size());
    return id;
  }
  // The verbs of a mob's appearance.
  void OfferVerbs(uint32_t mobRecord, std::vector<uint32_t> ids) {
    // The appearance is a fresh one that carries just the verb list, so a second call replaces the
    // former offer instead of adding to it.
    Appearance a;
    a.verbs = InternIdWords(ids.data(), (uint32_t)ids.size());
    uint32_t id = InternAppearance(&a);
    AssignAppearanceId(&GetMob(mobRecord)->appearance, id);
  }

  // Message 2 with the header and the arguments as encoded bytes.
  void Command(uint16_t kind, uint16_t id, uint8_t srcKind, uint32_t srcId, std::vector<Value> refArgs = {}) {
    NetMsg m(kMsgCommand);
    m.PutShort(kind);
    m.PutShort(id);
    m.PutByte(srcKind);
    m.PutLong(srcId);
    // The count travels as one byte, so refArgs must not hold more than 255 values.
    m.PutByte((uint8_t)refArgs.size());
    for (const Value& v : refArgs) {
      uint8_t rk;
      uint32_t rid;
      EncodeClientRef(v, &rk, &rid);
      m.PutByte(0);
      m.PutByte(rk);
      m.PutLong(rid);
    }
    // The command runs before this returns, so the tests can look at the records right away.
    RunClientCommand(&m, client);
  }

  // The order of these two members matters: world is built before links and destroyed after it.
  InterpWorld world;
  RecordingLinks links;
  uint16_t client;
  uint32_t mobId;
  Value mob;
  uint16_t note;
  std::vector<int> ran;
  std::vector<ProcHooks::Call> clientCalls;
  std::vector<std::string> topics;
};

TEST_F(VerbTest, AVerbRunsOnlyByAnIdItsSourceOffersFirstOfItsName) {
  uint16_t look = Verb("look", 1, 32, 127);
  uint16_t secret = Verb("secret", 2, 32, 127);        // a proc of the world the mob does not offer
  uint16_t otherLook = Verb("look", 3, 64, 127);       // another type's verb of the same name
  OfferVerbs(mobId, {look});
  // The client may name whatever id it likes, but what runs is decided by the verb list of the
  // source. otherLook shares the name "look" and is still refused, since the mob offers a
  // different id under that name; 0xFFF0 belongs to no proc of this world.
  struct Case {
    uint16_t id;
    std::vector<int> ran;
  } cases[] = {{look, {1}}, {secret, {}}, {otherLook, {}}, {0xFFF0, {}}};
  for (const Case& c : cases) {
    ran.clear();
    Command(2, c.id, 2, mobId);
    EXPECT_EQ(c.ran, ran) << c.id;
  }
  // A refused verb is dropped silently: the client gets no message about it.
  EXPECT_TRUE(links.sent.empty());
}

TEST_F(VerbTest, ASecondDescriptorWithoutItsArgumentIsCheckedAsNull) {
  uint32_t obj = world.NewObj();
  SetObjLoc(obj, TurfAt(2, 2, 0));
  // The obj satisfies the first descriptor, and the second one has nothing to check but null. Mask
  // 0 makes no type test and 0x80 admits null, also as part of 0x82. An obj mask of 0x2 refuses
  // it, and so does 0x1000.
  struct Case {
    uint32_t mask;
    bool runs;
  } cases[] = {{0, true}, {0x80, true}, {0x82, true}, {0x2, false}, {0x1000, false}};
  int k = 10;
  for (const Case& c : cases) {
    // k grows with each round, so a verb left over from the round before cannot pass for the new
    // one.
    uint16_t v = Verb("use", k, 32, 127, {{16, 127, 0x2}, {0, 127, c.mask}});
    OfferVerbs(mobId, {v});
    ran.clear();
    Command(2, v, 2, mobId, {MakeValue(obj, kValObj)});
    EXPECT_EQ(c.runs ? std::vector<int>{k} : std::vector<int>{}, ran) << std::hex << c.mask;
    ++k;
  }
}

TEST_F(VerbTest, UsrLocExactRangeTakesTheMobsTurfAndRange127WhatStandsOnIt) {
  uint32_t here = world.NewObj(), there = world.NewObj();
  SetObjLoc(here, TurfAt(2, 2, 0));
  SetObjLoc(there, TurfAt(3, 2, 0));
  // The two ranges are opposites for kind 3. The obj on (2, 2) fails at -1 and passes at 127,
  // while the turf (2, 2) itself passes at -1 and fails at 127.
  struct Case {
    int range;
    Value v;
    bool allowed;
  } cases[] = {{-1, TurfAt(2, 2, 0), true}, {-1, MakeValue(here, kValObj), false},
               {127, MakeValue(here, kValObj), true}, {127, MakeValue(there, kValObj), false},
               {127, TurfAt(2, 2, 0), false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.allowed, VerbCandidateAllowed(client, c.v, 3, c.range, 0, false)) << c.range << " " << (int)c.v.type;
}

TEST_F(VerbTest, CandidateTableOverKindRangeMaskTypeAndSight) {
  uint32_t near = world.NewObj(), far = world.NewObj(), held = world.NewObj(), ghost = world.NewObj();
  SetObjLoc(near, TurfAt(2, 2, 0));   // on the mob's turf
  SetObjLoc(far, TurfAt(9, 9, 0));
  SetObjLoc(ghost, TurfAt(2, 2, 0));
  Appearance invisible;
  // ghost stands on the same turf as near, so its invisibility alone makes the two hidden cases
  // fail.
  invisible.invisibility = 101;
  AssignAppearanceId(&GetObj(ghost)->appearance, InternAppearance(&invisible));
  // held is never put on the map; this entry in the client's inventory record is what lets the
  // usr.contents case and the source default accept it.
  Rec()->inventoryObjs.push_back({held, 0xFFFF, 0});
  Value text = MakeValue(AddString("hi"), kValText), number = MakeFloatValue(3);
  Value vNear = MakeValue(near, kValObj), vFar = MakeValue(far, kValObj), vHeld = MakeValue(held, kValObj);
  Value vGhost = MakeValue(ghost, kValObj), self = MakeValue(client, kValClient);
  // A mask other than 0 is looked at first: 0x2 admits an obj, 0x4 a text, 0x8 a number, 0x80
  // null. A text, number or null that passes is done, but an obj must still satisfy kind and
  // range, which is why the far obj fails under 0x2. With isSource set, kind 0 accepts what the
  // client holds, the client itself and the turf of its own cell.
  struct Case {
    const char* what;
    Value v;
    uint16_t kind;
    int range;
    uint32_t mask;
    bool isSource;
    uint32_t sight;
    bool allowed;
  } cases[] = {
      {"view 1 near", vNear, 1, 1, 0, false, 0, true},
      {"view 1 far", vFar, 1, 1, 0, false, 0, false},
      {"view default far", vFar, 1, 125, 0, false, 0, false},
      {"view 0 of the mob", mob, 1, 0, 0, false, 0, true},
      {"blind", vNear, 1, 1, 0, false, 0x1, false},
      {"blind sees itself with SEE_SELF", mob, 1, 0, 0, false, 0x21, true},
      {"range 1 near", vNear, 5, 1, 0, false, 0, true},
      {"usr.contents holds", vHeld, 8, 127, 0, false, 0, true},
      {"usr.contents lacks", vNear, 8, 127, 0, false, 0, false},
      {"usr.contents no text", text, 8, 127, 0, false, 0, false},
      {"world", vFar, 16, 127, 0, false, 0, true},
      {"usr is the mob", mob, 32, 127, 0, false, 0, true},
      {"usr is the client", self, 32, 127, 0, false, 0, true},
      {"usr not an obj", vNear, 32, 127, 0, false, 0, false},
      {"screen lacks", vNear, 130, 127, 0, false, 0, false},
      {"unknown kind", vNear, 7, 127, 0, false, 0, false},
      {"hidden argument", vGhost, 0, 127, 0, false, 0, false},
      {"hidden in view", vGhost, 1, 2, 0, false, 0, false},
      {"source default: obj not held", vNear, 0, 127, 0, true, 0, false},
      {"source default: obj held", vHeld, 0, 127, 0, true, 0, true},
      {"source default: own client", self, 0, 127, 0, true, 0, true},
      {"source default: turf in own cell", TurfAt(2, 2, 0), 0, 127, 0, true, 0, true},
      {"source default: other turf", TurfAt(4, 2, 0), 0, 127, 0, true, 0, false},
      {"source default: text", text, 0, 127, 0, true, 0, false},
      {"mask: text", text, 1, 1, 0x4, false, 0, true},
      {"mask: text refused", text, 1, 1, 0x2, false, 0, false},
      {"mask: number", number, 1, 1, 0x8, false, 0, true},
      {"mask: obj needs 0x2", vNear, 1, 1, 0x1, false, 0, false},
      {"mask: obj then the rule", vFar, 1, 1, 0x2, false, 0, false},
      {"mask 0x1000: no type test", vNear, 1, 1, 0x1001, false, 0, true},
      {"mask: null", kNullValue, 1, 1, 0x80, false, 0, true},
      {"mask: null refused", kNullValue, 1, 1, 0x2, false, 0, false},
  };
  for (const Case& c : cases) {
    // Set for every case, so that the blindness of one row does not reach the next.
    Rec()->sightSent = c.sight;
    EXPECT_EQ(c.allowed, VerbCandidateAllowed(client, c.v, c.kind, c.range, c.mask, c.isSource)) << c.what;
  }
  // The world rule accepts this obj for the real client, so the refusal comes from index 7, which
  // has no client.
  EXPECT_FALSE(VerbCandidateAllowed(7, vNear, 16, 127, 0, false));
}

TEST_F(VerbTest, ReferencesOfTextsAndOtherKindsDecodeOnlyWhenHeld) {
  uint32_t obj = world.NewObj();
  uint32_t datum = world.NewDatum();
  Value d = MakeValue(datum, kValDatum), t = MakeValue(AddString("secret"), kValText);
  uint8_t kind;
  uint32_t id;
  EncodeClientRef(d, &kind, &id);
  EXPECT_EQ(kRefOther, kind);
  EXPECT_TRUE(IsNullValue(DecodeClientRef(client, kind, id)));
  // The string exists and the id is right, yet the reference decodes to null because the client
  // does not hold the text.
  EXPECT_TRUE(IsNullValue(DecodeClientRef(client, kRefText, t.data)));
  IncRefCount(d);
  HoldValueForClient(client, d);
  EXPECT_TRUE(ValuesEqual(d, DecodeClientRef(client, kind, id)));
  // Coordinates are packed with x in the low and y in the high 16 bits, so 3 | 4 << 16 is turf (3,
  // 4), while 30 names a cell this world lacks. A client reference gives the asking client
  // whatever its id says, here 99, and 0x40400000 is the bit pattern of the float 3.
  struct Case {
    uint8_t kind;
    uint32_t id;
    Value want;
  } cases[] = {{kRefObj, obj, MakeValue(obj, kValObj)}, {kRefObj, obj + 5, kNullValue},
               {kRefObj, 0xFFFF, kNullValue}, {kRefTurfXY, 3 | 4u << 16, TurfAt(3, 4, 0)},
               {kRefTurfXY, 30, kNullValue}, {kRefTurf, 12, MakeTurfValue(12)},
               {kRefClient, 99, MakeValue(client, kValClient)}, {kRefNumber, 0x40400000, MakeFloatValue(3)},
               {42, 1, kNullValue}};
  for (const Case& c : cases)
    EXPECT_TRUE(ValuesEqual(c.want, DecodeClientRef(client, c.kind, c.id))) << (int)c.kind << " " << c.id;
  EXPECT_TRUE(IsNullValue(DecodeClientRef(9, kRefObj, obj)));
  RecordingDebugIO debug;
  // The id needs more than 24 bits and runs into the type byte. Type 33 is 0x21, and or-ing
  // 0x21000000 with 0x01234567 gives 0x21234567, where an addition would give 0x22234567. The
  // overflow is reported, but a reference is still written.
  EncodeClientRef(MakeValue(0x1234567, kValDatum), &kind, &id);
  EXPECT_TRUE(debug.Saw("Ref_comid overflow: 33,19088743")) << debug.Joined();
  EXPECT_EQ(0x21234567u, id);
}

TEST_F(VerbTest, MouseOverTwiceEntersTwiceAndNullExitsOnce) {
  uint32_t obj = world.NewObj();
  SetObjLoc(obj, TurfAt(3, 3, 0));
  // Mouse commands count for things inside the client's rectangle. It starts at the map's edge and
  // is 11 tiles wide here, 0 to 10, so the obj at (3, 3) is in it.
  Rec()->lastCenterX = Rec()->lastCenterY = 2, Rec()->lastCenterZ = 0;
  Rec()->scanHalfW = Rec()->scanHalfH = 5;
  Command(8, 0, kRefObj, obj);
  Command(8, 0, kRefObj, obj);
  Command(8, 0, kRefNull, 0xFFFF);
  std::vector<uint32_t> names;
  for (auto& c : clientCalls) names.push_back(c.proc);
  EXPECT_EQ((std::vector<uint32_t>{kPredefMouseEntered, kPredefMouseEntered, kPredefMouseExited}), names);
  // The exit names the obj that was left, taken from the mouse-over record, since the command
  // itself carried a null reference.
  ASSERT_EQ(1u, clientCalls[2].args.size());
  EXPECT_TRUE(ValuesEqual(MakeValue(obj, kValObj), clientCalls[2].args[0]));
  EXPECT_TRUE(IsNullValue(Rec()->mouseOver[0]));
  clientCalls.clear();
  Command(5, 0, kRefNull, 0xFFFF);   // MouseUp on nothing still runs
  Command(3, 0, kRefNull, 0xFFFF);   // Click on nothing does not
  Command(3, 0, kRefObj, obj + 40);  // nor on a dead id
  ASSERT_EQ(1u, clientCalls.size());
  EXPECT_EQ(kPredefMouseUp, clientCalls[0].proc);
  EXPECT_EQ(22, clientCalls[0].flags);
}

TEST_F(VerbTest, MouseCommandsNameOnlyThingsTheClientWasShown) {
  uint32_t near = world.NewObj(), far = world.NewObj();
  SetObjLoc(near, TurfAt(3, 3, 0));
  SetObjLoc(far, TurfAt(9, 9, 0));
  // With half sizes of 2 the rectangle covers 0 to 4: (3, 3) is inside, (9, 9) is not, and the
  // click on the far obj is dropped although the obj is alive.
  Rec()->lastCenterX = Rec()->lastCenterY = 2, Rec()->lastCenterZ = 0;
  Rec()->scanHalfW = Rec()->scanHalfH = 2;
  Command(3, 0, kRefObj, near);
  Command(3, 0, kRefObj, far);
  ASSERT_EQ(1u, clientCalls.size());
  EXPECT_TRUE(ValuesEqual(MakeValue(near, kValObj), clientCalls[0].args[0]));
}

TEST_F(VerbTest, DirectionKeysCallTheDirectionProcOfTheClient) {
  // The direction travels in the id field of the command: 1 calls North and 3 calls Center, with
  // the client as src and its mob as usr.
  for (auto [dir, name] : {std::pair{1, kPredefNorth}, {3, kPredefCenter}}) {
    clientCalls.clear();
    Command(0, (uint16_t)dir, kRefNull, 0xFFFF);
    ASSERT_EQ(1u, clientCalls.size()) << dir;
    EXPECT_EQ((uint32_t)name, clientCalls[0].proc);
    EXPECT_TRUE(ValuesEqual(mob, clientCalls[0].usr));
    EXPECT_TRUE(ValuesEqual(MakeValue(client, kValClient), clientCalls[0].src));
  }
  ClearValue(&Rec()->mob);   // no mob: nothing runs
  clientCalls.clear();
  Command(0, 1, kRefNull, 0xFFFF);
  EXPECT_TRUE(clientCalls.empty());
}

TEST_F(VerbTest, ATopicWithABracketedReferencePassesFourArgumentsAndADeadOneIsParams) {
  uint32_t obj = world.NewObj();
  // A bracketed reference is a hexadecimal number with the value type in the top byte and the
  // record id below it. obj + 9 is a record that was never made.
  char live[64], dead[64];
  snprintf(live, sizeof live, "[0x%x]look&x=1", (unsigned)(kValObj << 24 | obj));
  snprintf(dead, sizeof dead, "[0x%x]look&x=1", (unsigned)(kValObj << 24 | (obj + 9)));
  HandleClientTopic(AddString(live), client, nullptr, nullptr);
  HandleClientTopic(AddString(dead), client, nullptr, nullptr);
  // With the live reference: href, the params of "look&x=1", the obj and the rest of the text;
  // with a dead one the whole text is the params ("[0x..]look" and "x").
  EXPECT_EQ((std::vector<std::string>{"4 2 params 2 obj look&x=1", "2 2 params 2"}), topics);
  // Client 42 does not exist, so no Topic runs, but the callback must still be called: a caller
  // may rely on hearing back.
  bool called = false;
  HandleClientTopic(AddString("x"), 42, [](Value, void* d) { *(bool*)d = true; }, &called);
  EXPECT_TRUE(called);
}

TEST_F(VerbTest, TypedArgumentsWithABadListIndexKickWithAProtocolError) {
  for (uint16_t type : {kMsgRefReply, kMsgCompletions}) {
    NetMsg m(type);
    // Index 3 lies past the end of the empty list. Both handlers check it before they look at the
    // rest of the message, and both answer with kick code 2.
    m.PutShort(3);   // no argument-list procs in this world
    m.PutLong(0);
    m.PutByte(0);
    m.PutLong(0xFFFF);
    m.PutByte(0);
    m.PutString("x");
    type == kMsgRefReply ? HandleTypedArgumentMatch(&m, client) : HandleTypedArgumentCompletion(&m, client);
  }
  EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{client, 2}, {client, 2}}), links.kicks);
}

TEST_F(VerbTest, TypedArgumentsMatchTheWorldAndAnswerWith57And63) {
  uint32_t obj = world.NewObj();
  // AssignAppearanceId drops the id it finds in the field, so the field must hold 0xFFFF, no
  // appearance, before the first assignment.
  GetObj(obj)->appearance = 0xFFFF;
  // This entry makes index 0 valid, with 0xFFFF in place of a proc.
  World().argProcs.push_back(0xFFFF);
  Appearance named;
  named.name = AddString("lamp");
  AssignAppearanceId(&GetObj(obj)->appearance, InternAppearance(&named));
  for (uint16_t type : {kMsgRefReply, kMsgCompletions}) {
    NetMsg m(type);
    m.PutShort(0);
    m.PutLong(0);
    m.PutByte(kRefNull);
    m.PutLong(0xFFFF);
    m.PutByte(0);
    // A match needs the full name, a completion just its beginning.
    m.PutString(type == kMsgRefReply ? "lamp" : "la");
    type == kMsgRefReply ? HandleTypedArgumentMatch(&m, client) : HandleTypedArgumentCompletion(&m, client);
  }
  ASSERT_EQ(2u, links.sent.size());
  EXPECT_EQ(kMsgRefReply, links.sent[0].type);
  // Nine bytes: a 1, the obj's id as its four bytes lie in memory, and four bytes of 0xFF.
  EXPECT_EQ(std::string("\x01", 1) + std::string((const char*)&obj, 4) + std::string("\xff\xff\xff\xff", 4),
            links.sent[0].body);
  EXPECT_EQ(kMsgCompletions, links.sent[1].type);
  // The length 7 must be given, two bytes, four letters and the closing zero; without it the
  // string would end at its second byte.
  EXPECT_EQ(std::string("\x01\x00lamp\x00", 7), links.sent[1].body);
  // The match is held for the client: its reference now decodes.
  EXPECT_NE(nullptr, Rec()->heldValues);
  // Emptied again so that the entry pushed above does not stay in World().
  World().argProcs.clear();
}

// Fields past the end of a message read as zero instead of failing, so what a short command does
// depends on whether its header was complete.
TEST_F(VerbTest, ACommandThatEndsEarlyReadsZerosAndRunsNothing) {
  uint16_t look = Verb("look", 1, 32, 127);
  OfferVerbs(mobId, {look});
  NetMsg m(kMsgCommand);
  m.PutShort(2);
  RunClientCommand(&m, client);   // the id and the source read 0: no source, nothing runs
  NetMsg junk(kMsgCommand);
  junk.PutShort(2);
  junk.PutShort(look);
  junk.PutByte(kRefMob);
  junk.PutLong(mobId);
  junk.PutByte(200);   // 200 arguments announced, none there
  RunClientCommand(&junk, client);
  EXPECT_EQ(std::vector<int>{1}, ran);   // the second still runs, with null arguments
}

}  // namespace
