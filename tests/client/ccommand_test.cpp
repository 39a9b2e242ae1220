// Commands on their way to the server: the pacing by the tick lag with the queue timer, the flood
// limits and held keys, prompt answers, uploads by file and by CRC, the server's completing
// answers (41, 57, 63), the hub savefile request, and the argument encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/ccommand.h"
#include "libvorn/utils/url.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/rscid.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/servermsgwriter.h"
#include "tests/testlib/testlib.h"

namespace {

using vorntest::HeadlessFrontEnd;

// The client's hooks are plain functions without a context argument, so what they record has to
// sit at file scope. SetUp empties all three vectors; otherwise a test would see the messages and
// files of the one before.
std::vector<NetMsg> sent;
void Capture(NetMsg* m) { sent.push_back(*m); }
std::vector<uint32_t> pushed;
// Stands in for the upload itself: it notes the CRC of the file to be pushed and reports success
// without moving any bytes. The server's answer is then played by a message 41 from the test.
bool Push(uint32_t crc) {
  pushed.push_back(crc);
  return true;
}
std::vector<uint32_t> cache;
// The CRC starts from 0xFFFFFFFF, the same start value the tests pass to ResourceCrcPath, so the
// numbers in pushed can be compared with those worked out from a path.
bool CacheAdd(FILE* f, const char*, int, uint32_t* crc) {
  *crc = ResourceCrcFile(0xFFFFFFFFu, f);
  cache.push_back(*crc);
  return true;
}
bool CacheHas(uint32_t crc) { return std::find(cache.begin(), cache.end(), crc) != cache.end(); }

// The fixture replaces the sending, upload and cache hooks, so a command's whole way can be
// followed in memory: what is sent lands in sent, what is uploaded in pushed, and what still waits
// is read from the queue or WaitingCommand.
class CommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new HeadlessFrontEnd;
    ClientSendCapture = Capture;
    ClientFilePushSink = Push;
    ClientUploadCacheAdd = CacheAdd;
    ClientUploadCacheHas = CacheHas;
    sent.clear();
    pushed.clear();
    cache.clear();
    ClientWideIds = 1;
    setupVersion = 493;
    ClientTickLag = {100, 100000, 100000, 1};
  }
  void TearDown() override {
    ClientSendCapture = nullptr;
    ClientFilePushSink = nullptr;
    ClientUploadCacheAdd = nullptr;
    ClientUploadCacheHas = nullptr;
    // One test sets this flag, and left on it would make later tests refuse their file arguments.
    // The queue is emptied after the hooks are gone, so nothing from here on can reach the
    // vectors.
    ClientServerAliasRunning = 0;
    ClientCommandQueueReset();
    delete fe;
    ClientEngineReset();
    ClientWideIds = 0;
    setupVersion = 0;
    ResetDebugIOState();
  }
  // A verb command of one text argument (or none), with the given origin.
  struct Command {
    // Owns the header and the arguments that a PendingCommand merely points to. A Command must
    // therefore stay alive, and stay where it is, for as long as its pending form is in use.
    ClientCommandHeader header;
    std::vector<ArgNode> args;
    std::string text;
    PendingCommand Pending(uint8_t origin = 0, uint8_t serial = 0, uint16_t value = 0, int32_t reply = -1) {
      // The next pointers are set here and not in Verb, because they point into the vector's own
      // storage. Linking on each call keeps them right after a Command has been copied or moved.
      for (size_t i = 0; i < args.size(); i++) args[i].next = i + 1 < args.size() ? &args[i + 1] : nullptr;
      header.argc = (uint8_t)args.size();
      return PendingCommand{&header, args.empty() ? nullptr : args.data(), reply, serial, origin, value, 0};
    }
  };
  static Command Verb(uint16_t verb, std::vector<ArgNode> args = {}) {
    Command c;
    InitCommandHeader(c.header);
    c.header.kind = 2;
    c.header.verb = verb;
    c.args = std::move(args);
    return c;
  }
  // The node borrows the pointer, and its length leaves out the closing nul. The tests pass string
  // literals, which outlive the node.
  static ArgNode Text(const char* t) {
    ArgNode a{};
    a.kind = 2;
    a.text = t;
    a.textLength = (int16_t)strlen(t);
    return a;
  }
  static ArgNode Thing(uint8_t type, uint32_t data, uint8_t kind = 0) {
    ArgNode a{};
    a.kind = kind;
    a.refType = type;
    a.refData = data;
    return a;
  }
  static std::vector<uint16_t> Types() {
    std::vector<uint16_t> t;
    for (const NetMsg& m : sent) t.push_back(m.type);
    return t;
  }
  // The verbs of the messages 2 sent.
  static std::vector<uint16_t> Verbs() {
    std::vector<uint16_t> v;
    // Other message types may lie in between and are skipped. The verb is the second 16-bit field
    // of message 2, low byte first, after the two bytes of the kind.
    for (NetMsg& m : sent)
      if (m.type == 2) v.push_back((uint16_t)(m.body[2] | m.body[3] << 8));
    return v;
  }
  // The queue timer fires: the last send lies a lag back.
  static void LagPasses() {
    // Moving the time of the last send back by one microsecond more than the lag has the effect of
    // waiting without a sleep. RunCommandQueue is then called directly, in place of the timer.
    ClientLastCommandUs -= ClientTickLag.lag_us + 1;
    RunCommandQueue();
  }
  HeadlessFrontEnd* fe = nullptr;
};

TEST_F(CommandTest, TwoCommandsWithinOneLag) {
  Command a = Verb(5), b = Verb(6);
  PendingCommand pa = a.Pending(), pb = b.Pending();
  SubmitCommand(pa);
  SubmitCommand(pb);
  EXPECT_EQ(std::vector<uint16_t>{5}, Verbs()) << "the first at once";
  EXPECT_EQ(1u, CommandQueueLength());
  EXPECT_NE(-1, ClientCommandTimerId) << "the queue timer is armed";
  LagPasses();
  EXPECT_EQ((std::vector<uint16_t>{5, 6}), Verbs());
  EXPECT_EQ(-1, ClientCommandTimerId) << "nothing left: the timer is cancelled";
  // Message 2's layout: kind, verb, source, argc and the encoded arguments.
  sent.clear();
  // With the last send at time 0 the lag is long over, so the next command goes out at once and
  // can be read from sent.
  ClientLastCommandUs = 0;
  Command t = Verb(9, {Text("hi"), Thing(kCvMob, 4), Thing(kCvNull, 0, 6)});
  t.header.srcType = 2;
  t.header.srcData = 7;
  PendingCommand pt = t.Pending();
  SubmitCommand(pt);
  ASSERT_EQ(1u, sent.size());
  // Ten bytes of head come first: kind 2, verb 9, source type 2, source 7 in four bytes and the
  // argument count 3. The text is its kind, the characters and a nul. The mob is 0, 2 and a
  // four-byte 4. The null argument goes out as 0, 0 and 0xFFFF; its node kind 6 does not appear.
  std::vector<uint8_t> want = {2, 0, 9, 0, 2, 7, 0, 0, 0, 3, 2, 'h', 'i', 0, 0, 2, 4, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(want, std::vector<uint8_t>(sent[0].body, sent[0].body + sent[0].length));
}

TEST_F(CommandTest, FloodLimits) {
  struct Case {
    const char* what;
    std::vector<uint16_t> queued;   // verbs waiting
    uint16_t next;
    bool kept;
  } cases[] = {
      {"a second copy waits", {7}, 7, true},
      {"a third copy is dropped", {7, 7}, 7, false},
      {"four waiting commands: a fifth is dropped", {1, 2, 3, 4}, 5, false},
      {"three waiting: a fourth waits", {1, 2, 3}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientCommandQueueReset();
    // Half the maximum lies far in the future yet leaves room for adding the lag or subtracting
    // the present time without overflow.
    ClientLastCommandUs = INT64_MAX / 2;   // every command falls within the lag
    std::vector<Command> cmds;
    for (uint16_t v : c.queued) cmds.push_back(Verb(v));
    // The pending forms are made in a second loop, once cmds has stopped growing. Growing the
    // vector moves its elements and would leave earlier header pointers dangling.
    for (Command& cmd : cmds) {
      PendingCommand p = cmd.Pending();
      SubmitCommand(p);
    }
    // Confirms that the commands meant as preparation were all queued, so the check after the next
    // one measures that one alone.
    ASSERT_EQ(c.queued.size(), CommandQueueLength());
    Command next = Verb(c.next);
    PendingCommand p = next.Pending();
    SubmitCommand(p);
    EXPECT_EQ(c.queued.size() + (c.kept ? 1 : 0), CommandQueueLength());
  }
}

TEST_F(CommandTest, KeyReleasesAndPromptAnswersAreNeverDropped) {
  Command press = Verb(1);
  // The arguments are origin, serial and value. A release has the same origin with 0x80 added
  // (0x82) and is matched to its press by the value, 65 here; the serials of the two differ.
  PendingCommand pp = press.Pending(2, 1, 65);
  SubmitCommand(pp);
  EXPECT_EQ(1u, sent.size()) << "the press goes at once";
  std::vector<Command> flood;
  // Four different verbs fill the queue to its limit without touching the limit on copies of one
  // verb.
  for (uint16_t v = 10; v < 14; v++) flood.push_back(Verb(v));
  for (Command& f : flood) {
    PendingCommand p = f.Pending();
    SubmitCommand(p);
  }
  EXPECT_EQ(4u, CommandQueueLength());
  Command release = Verb(1);
  PendingCommand pr = release.Pending(0x82, 2, 65);
  SubmitCommand(pr);
  EXPECT_EQ(5u, CommandQueueLength()) << "the release of a sent press waits despite the flood";
  Command other = Verb(20);
  PendingCommand po = other.Pending(0x82, 3, 66);
  SubmitCommand(po);
  EXPECT_EQ(5u, CommandQueueLength()) << "a release whose press was never sent is flood-checked";

  ArgNode answer = Text("yes");
  SubmitPromptAnswer(&answer, 42);
  EXPECT_EQ(6u, CommandQueueLength()) << "an answer waits behind the queue, never dropped";
  ClientCommandQueueReset();
  sent.clear();
  // The last send again counts as recent, so the answer leaving at once shows that an empty queue
  // is what matters for it, not the lag.
  ClientLastCommandUs = INT64_MAX / 2;
  SubmitPromptAnswer(&answer, 42);
  ASSERT_EQ(std::vector<uint16_t>{98}, Types()) << "an empty queue sends it at once";
  // The answer is encoded like a command argument, the text with its nul, and is followed by the
  // number of the prompt, 42, in four bytes.
  std::vector<uint8_t> want = {2, 'y', 'e', 's', 0, 42, 0, 0, 0};
  EXPECT_EQ(want, std::vector<uint8_t>(sent[0].body, sent[0].body + sent[0].length));
}

TEST_F(CommandTest, FileArgumentsAndTheUploadIndex) {
  vorntest::TempDir dir;
  std::string known = dir.Write("known.qzi", "known bytes");
  std::string fresh = dir.Write("fresh.qzi", "fresh bytes");
  uint32_t knownCrc = ResourceCrcPath(0xFFFFFFFFu, known.c_str());
  // Registering the CRC under index 4 is what makes the file known. The path plays no part in it,
  // so the client can send the index in place of the contents.
  ClientRegisterResource(4, knownCrc, 3)->flags = 0;
  ArgNode file{};
  file.kind = 3;
  file.text = known.c_str();
  file.textLength = (int16_t)known.size();
  Command k = Verb(8, {file});
  PendingCommand pk = k.Pending();
  SubmitCommand(pk);
  ASSERT_EQ(std::vector<uint16_t>{2}, Types()) << "a known file goes out at once";
  // The head takes bytes 0 to 9, so the first argument starts at byte 10: a 0 for a value, then
  // the type 5 and the low byte of the index.
  EXPECT_EQ(0, sent[0].body[10]) << "as a value";
  EXPECT_EQ(5, sent[0].body[11]) << "a resource";
  EXPECT_EQ(4, sent[0].body[12]) << "of its index";
  EXPECT_TRUE(pushed.empty());

  sent.clear();
  ClientLastCommandUs = 0;
  file.text = fresh.c_str();
  file.textLength = (int16_t)fresh.size();
  Command f = Verb(9, {file});
  PendingCommand pf = f.Pending();
  SubmitCommand(pf);
  EXPECT_TRUE(sent.empty()) << "a new file waits";
  ASSERT_EQ(1u, pushed.size()) << "pushed from the cache";
  // One command at a time can wait for its upload. The next part relies on this slot being taken.
  ASSERT_NE(nullptr, WaitingCommand());

  // A second command that would wait is dropped before anything of it is pushed.
  vorntest::RecordingDebugIO log;
  Command g = Verb(10, {file});
  PendingCommand pg = g.Pending();
  EXPECT_FALSE(AddIrqCommand(pg));
  EXPECT_TRUE(log.Saw("Unexpected call to AddIrqCommand()\n"));
  EXPECT_EQ(1u, pushed.size());

  vorntest::ServerMsgWriter w;
  // The server's answer carries the index it gave the file, 12. The waiting command gets that
  // index in place of the path and only then goes out.
  ClientMessageDispatch(&w.Begin(41).Long(12).msg);
  ASSERT_EQ(std::vector<uint16_t>{9}, Verbs()) << "41 completes the waiting command";
  EXPECT_EQ(12, sent[0].body[12]);
  EXPECT_EQ(nullptr, WaitingCommand());
}

TEST_F(CommandTest, AFailedUploadEndsTheCommandThatWaitedForIt) {
  vorntest::TempDir dir;
  std::string fresh = dir.Write("fresh.qzi", "fresh bytes");
  ArgNode file{};
  file.kind = 3;
  file.text = fresh.c_str();
  file.textLength = (int16_t)fresh.size();
  Command f = Verb(9, {file});
  PendingCommand pf = f.Pending();
  SubmitCommand(pf);
  ASSERT_NE(nullptr, WaitingCommand());
  vorntest::RecordingDebugIO log;
  ClientNet link;
  for (int round = 0; round < 2; ++round) {   // the second finds nothing waiting
    FileSender* up = new FileSender;
    // A sender that finishes with done at 0 counts as a failed upload, and the command waiting for
    // it is given up without being sent.
    up->type = 31;
    up->done = 0;
    // The test takes its own reference before the event and releases it afterwards, so the sender
    // is valid throughout the handler whatever the handler does with its reference.
    up->Retain();
    link.Event_FileSent(up);
    up->Release();
  }
  EXPECT_EQ(nullptr, WaitingCommand());
  EXPECT_TRUE(sent.empty());
  // In the second round no command is waiting. The handler has to notice that before it frees
  // anything, and this log line would show that it had not.
  EXPECT_FALSE(log.Saw("Unexpected call to WaitComFree()\n"));
}

TEST_F(CommandTest, FilesAScriptNamesAreNotRead) {
  vorntest::TempDir dir;
  std::string path = dir.Write("key.qzi", "secret");
  vorntest::RecordingDebugIO log;
  ArgNode file{};
  file.kind = 3;
  file.text = path.c_str();
  file.textLength = (int16_t)path.size();
  // While this flag is set a file argument is refused, although the path is valid and the file
  // exists. The refusal must come before the upload, so both pushed and sent stay empty.
  ClientServerAliasRunning = 1;
  Command c = Verb(8, {file});
  PendingCommand p = c.Pending();
  EXPECT_FALSE(AddIrqCommand(p));
  EXPECT_TRUE(log.Saw("Cannot open " + path + "\n"));
  EXPECT_TRUE(pushed.empty());
  EXPECT_TRUE(sent.empty());
}

TEST_F(CommandTest, QueryAnswers) {
  vorntest::RecordingDebugIO log;
  vorntest::ServerMsgWriter w;
  ArgNode query{};
  query.kind = 5;
  query.refType = kCvArgMaskCount;
  query.refData = (1u << 24) | 0x2;
  query.text = "bob the builder";
  query.textLength = 15;
  SubmitPromptAnswer(&query, 7);
  ASSERT_EQ(std::vector<uint16_t>{57}, Types()) << "the text is resolved by the server first";
  // Type 0 with 0xFFFF is the server's null: nothing matched. The player is told the first word of
  // the text, and the prompt still gets its answer so that it does not stay open.
  ClientMessageDispatch(&w.Begin(57).Byte(0).Long(0xFFFF).Long(0).msg);
  EXPECT_EQ(std::vector<std::string>{"Invalid argument: bob\n"}, fe->Texts("OutputText"));
  ASSERT_EQ((std::vector<uint16_t>{57, 98}), Types()) << "the answer goes on with null";
  std::vector<uint8_t> want = {0, 0, 0xFF, 0xFF, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(want, std::vector<uint8_t>(sent[1].body, sent[1].body + sent[1].length));

  sent.clear();
  SubmitPromptAnswer(&query, 8);
  // The same query, now resolved to type 2 with data 33. The client passes the pair on as the
  // answer to prompt 8.
  ClientMessageDispatch(&w.Begin(57).Byte(2).Long(33).Long(0).msg);
  ASSERT_EQ((std::vector<uint16_t>{57, 98}), Types());
  EXPECT_EQ(2, sent[1].body[1]) << "a mob";
  EXPECT_EQ(33, sent[1].body[2]);

  // By now both queries are answered, so no command is waiting for an expansion and the message is
  // just logged.
  ClientMessageDispatch(&w.Begin(63).Short(1).String("bob").msg);
  EXPECT_TRUE(log.Saw("Received unexpected expansion list\n"));
}

TEST_F(CommandTest, UserStringDecodeStopsAtNoNul) {
  vorntest::RecordingDebugIO log;
  // The source goes on after the two characters, so the decoder has to end the string itself. In
  // the second case a nul inside the given length yields an empty string and a log line, not a
  // shortened text.
  EXPECT_STREQ("ab", UserStringDecode("abcd", 2));
  const char text[] = {'a', 0, 'b', 'c'};
  EXPECT_STREQ("", UserStringDecode(text, 4));
  EXPECT_TRUE(log.Saw("Error in UserStringDecode (len = 4,str = 'a')\n"));
}

TEST_F(CommandTest, SavefileGoesOnlyToAWorldReachedThroughTheHub) {
  vorntest::RecordingDebugIO log;
  vorntest::ServerMsgWriter w;
  ClientLastCommandUs = 0;
  ClientMessageDispatch(&w.Begin(152).Long(3).String("").msg);
  ASSERT_EQ(std::vector<uint16_t>{98}, Types()) << "a direct connection: null";
  // The null answer is kind 0, type 0 and 0xFFFF in four bytes, then the prompt number 3. Byte 2
  // is the one that tells it from a resource, which the later checks use.
  std::vector<uint8_t> null = {0, 0, 0xFF, 0xFF, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(null, std::vector<uint8_t>(sent[0].body, sent[0].body + sent[0].length));
  EXPECT_TRUE(pushed.empty());

  // Reached through the hub: the savefile goes out, from the world's resources or pushed.
  vorntest::QorvaHome home;
  MWGlobalCon* con = CurrentConnection;
  // The connection holds its hub strings as malloc memory, hence free and strdup here and again at
  // the end. The link address below is an object made with new and is replaced with delete.
  free(con->hubPath);
  con->hubPath = strdup("Author.World");
  // A hub path the server named, without the hub's own resolution, still gives nothing.
  sent.clear();
  ClientLastCommandUs = 0;
  ClientMessageDispatch(&w.Begin(152).Long(4).String("").msg);
  ASSERT_EQ(std::vector<uint16_t>{98}, Types());
  EXPECT_EQ(0xFF, sent[0].body[2]) << "not resolved through the hub: null";
  con->hubPathResolved = strdup("Author.World");
  con->hubLogin = strdup("127.0.0.1:7000");
  con->hubIdPath = 1;
  con->worldId = 41;
  Url* link = new Url;
  link->Parse("127.0.0.1:7000");
  delete con->linkUrl;
  con->linkUrl = link;
  // The path depends on the connection fields set above, so it can be asked for only now. The
  // caller owns the returned string, which is copied and then freed.
  char* path = ClientSavefilePath();
  ASSERT_NE(nullptr, path);
  std::string file = path;
  free(path);
  // Opening a file for writing does not create its folders, so they are made first.
  ASSERT_EQ(0, system(("mkdir -p \"$(dirname '" + file + "')\"").c_str()));
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("saved state", f);
  fclose(f);
  uint32_t crc = ResourceCrcPath(0xFFFFFFFFu, file.c_str());
  sent.clear();
  ClientLastCommandUs = 0;
  ClientMessageDispatch(&w.Begin(152).Long(5).String("").msg);
  EXPECT_TRUE(sent.empty()) << "its file is pushed first";
  EXPECT_EQ(std::vector<uint32_t>{crc}, pushed);
  ClientMessageDispatch(&w.Begin(41).Long(6).msg);
  ASSERT_EQ(std::vector<uint16_t>{98}, Types());
  // The answer is kind 0, type 5 for a resource, the index 6 from message 41 and the prompt number
  // 5, each number in four bytes.
  std::vector<uint8_t> value = {0, 5, 6, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(value, std::vector<uint8_t>(sent[0].body, sent[0].body + sent[0].length)) << "the resource's index";

  sent.clear();
  // The same file is now registered under index 6, so its CRC is found and the identical answer
  // goes out without a push or a message 41.
  ClientRegisterResource(6, crc, 7)->flags = 0;
  ClientMessageDispatch(&w.Begin(152).Long(5).String("").msg);
  ASSERT_EQ(std::vector<uint16_t>{98}, Types()) << "a savefile the world has goes at once";
  EXPECT_EQ(value, std::vector<uint8_t>(sent[0].body, sent[0].body + sent[0].length));
  sent.clear();
  ClientMessageDispatch(&w.Begin(152).Long(5).String("other").msg);
  EXPECT_EQ(null[2], sent[0].body[2]) << "a named file is not given";
  free(con->hubPath);
  free(con->hubPathResolved);
  free(con->hubLogin);
  // The pointers are cleared after the frees so that the connection's later cleanup does not free
  // them again.
  con->hubPath = con->hubPathResolved = con->hubLogin = nullptr;
  con->hubIdPath = 0;
  con->worldId = 0;
}

}  // namespace
