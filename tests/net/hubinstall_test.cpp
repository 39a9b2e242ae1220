// World installs against the project's hub service on 127.0.0.1: archives by transfer and from a
// loopback web server, the start file and the MyHub record, the CRC check, unsafe hub paths and
// uninstalling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/net/hubinstall.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/tlssession.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/zipfile.h"
#include "tests/net/hubreqlink.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/pythonhttpd.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/scripthttpd.h"
#include "tests/testlib/testhub.h"
#include "tests/testlib/testlib.h"

namespace {

// Keeps the answer callback of the last question so that the test can answer it.
class InstallLink : public hubtest::EventLink {
public:
  // A question that was never answered still holds its callback here, so the link frees it when
  // the test ends.
  ~InstallLink() override { delete answer; }
  int AlertUser(const char* text, const char* title, const char* const* buttons, uint16_t count,
                const char* def, ClassyCallback* cb) override {
    // A newer question replaces an unanswered one, whose callback is deleted without being fired.
    delete answer;
    answer = cb;
    // The base gets null in place of the callback, which leaves this class as its single owner;
    // passing cb on as well would give it two.
    return EventLink::AlertUser(text, title, buttons, count, def, nullptr);
  }
  void Event_DownloadProgress(const char*, uint32_t total, uint32_t done) override {
    progress.emplace_back(total, done);
  }
  // Fires the kept callback with the text of the chosen button; does nothing when no question is
  // open.
  void Answer(const char* text) {
    ClassyCallback* cb = answer;
    // Cleared before firing, so that a question asked from inside the callback can store its own,
    // and neither AlertUser nor the destructor deletes a callback that has already been fired.
    answer = nullptr;
    if (cb) cb->FireText(text);
  }
  ClassyCallback* answer = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> progress;   // (total, done) as reported
};

struct Outcome {
  bool fired = false;
  // A value that no test here expects (they look for 0, 1 or 3), so a callback that did not fire
  // can't pass for a result.
  int result = -99;
  std::string text;
};

// The callback's userData must point to an Outcome that is still alive when it fires. The text is
// copied into the Outcome, with null becoming "", so tests can read it after the callback is gone.
void RecordOutcome(ClassyCallback* cb) {
  auto* o = static_cast<Outcome*>(cb->userData);
  o->fired = true;
  o->result = cb->result;
  o->text = cb->text ? cb->text : "";
}

class ArchiveWriter : public ZipFile {
public:
  void UnzipReturn(int, const char*) override {}
  void QueryOverwrite(const char*) override { AnswerOverwrite(true, true); }
};

// A zip at path holding the files (name, contents); its CRC as the hub announces it.
uint32_t MakeArchive(const std::string& dir, const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  ArchiveWriter zip;
  // Callers reuse paths: the start file test writes case.zip once per table row. Removing the old
  // file makes each archive start empty.
  unlink(path.c_str());
  EXPECT_EQ(zip.OpenArchiveFile(path.c_str()), 0);
  EXPECT_EQ(zip.CreateArchive(), 1);
  int n = 0;
  for (const auto& f : files) {
    // Sources are named by number (src0, src1, ...) in one flat directory, so an archive name with
    // a folder, such as "game/game.qzb", needs no directory on disk.
    std::string src = dir + "/src" + std::to_string(n++);
    FILE* out = fopen(src.c_str(), "wb");
    fwrite(f.second.data(), 1, f.second.size(), out);
    fclose(out);
    EXPECT_EQ(zip.AddFile(src.c_str(), f.first.c_str()), 1);
  }
  // Must come before the CRC, which is computed from the file on disk and so needs the finished
  // archive.
  zip.Close();
  return ResourceCrcPath(0xFFFFFFFFu, path.c_str());
}

// Reads one field of the local record of an installed item. "(no entry)" means that there is no
// record at all, "(none)" that the record exists but lacks the field; the tests rely on the
// difference.
std::string MyHubField(const char* hubPath, const char* name) {
  ConfigEntry* e = GetConfig(hubPath, kConfigMyHub, kConfigAny);
  if (!e) return "(no entry)";
  ParamList p;
  p.ParseUrlParams(e->value);
  return p.Get(name, "(none)");
}

class HubInstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetHubLinkGlobals();
    // Listening once yields a free port number; closing the socket again leaves a port where
    // connections are refused.
    int fd = SocketLib::ListenTcp(&dead, "127.0.0.1");
    close(fd);
    // Both ports of the built-in hub are dead, so a link that falls back from the configured
    // address can't reach a real service.
    SetBuiltinHubForTests("127.0.0.1", std::to_string(dead).c_str(), std::to_string(dead).c_str());
    hub.PointConfigHere();
    // "My.World" becomes the directory my/world: lower case, with the dot as a separator. Tests
    // append file names directly, hence the final slash.
    worldDir = std::string(MyHubDir()) + "/my/world/";
  }
  void TearDown() override {
    SetBuiltinHubForTests(nullptr, nullptr, nullptr);
    ResetHubLinkGlobals();
  }
  // Runs one install to its end and returns what the callback recorded. The callback writes to the
  // local o, so the loop is pumped here until it has fired. On a timeout the expectation fails and
  // the untouched Outcome comes back with result -99.
  Outcome Install(InstallLink& link, const char* hubPath) {
    Outcome o;
    link.InstallWorld(hubPath, new ClassyCallback(RecordOutcome, nullptr, &o));
    EXPECT_TRUE(PumpLoop(5000, [&] { return o.fired; }));
    // Completion can come before the link has closed its connection; this gives it up to two
    // seconds to settle before the test goes on to use or destroy it.
    PumpLoop(2000, [&] { return link.Idle(); });
    return o;
  }
  // The world "My.World" (id 5) with an archive of the files.
  HubWorld* World(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string zip = dir.path() + "/w.zip";
    uint32_t crc = MakeArchive(dir.path(), zip, files);
    HubWorld* w = hub.AddWorld("My.World", 5, zip);
    w->zipCrc = crc;
    w->haveCrc = true;
    w->version = "7";
    w->type = "world";
    return w;
  }

  // Declared first, so the home directory is set up before the hub and the other members and is
  // torn down after them.
  vorntest::QorvaHome home;
  RecordingDebugIO debug;
  vorntest::TestHub hub;
  vorntest::TempDir dir;
  int dead = 0;
  std::string worldDir;
};

// The directory an item of this type installs into.
std::string InstalledPath(const std::string& type, const char* hubPath);

struct StartCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string start;   // relative to the world directory; "" none
  std::string type;
  std::string message;
};

// Over the hub transfer: the start file is chosen, the entry recorded without the installing
// mark and the world's files unpacked (a folder of the world's name is dropped).
TEST_F(HubInstallTest, InstallsByTransferAndChoosesTheStartFile) {
  // In the first row the page wins because it lies at the top and the world file one folder down.
  // In the second both lie at the top, and the page wins though it was added later. In the third,
  // "world/" equals the last part of "My.World" and is dropped, so world/game.qze lands as
  // game.qze. The last row has no candidate, so the completion text is just the directory.
  const StartCase cases[] = {
      {"page above world file", {{"index.html", "<p>"}, {"game/game.qzb", "w"}}, "index.html",
       "world", ""},
      {"tie goes to the page", {{"game.qzb", "w"}, {"index.htm", "<p>"}}, "index.htm", "world", ""},
      {"world file only, folder dropped", {{"world/game.qze", "w"}, {"world/x.txt", "t"}},
       "game.qze", "world", ""},
      {"library without start file", {{"lib.txt", "l"}}, "", "lib", ""},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home and hub per row keep the record and files of one row from affecting the next,
    // as all rows install the same path.
    vorntest::QorvaHome caseHome;
    vorntest::TestHub caseHub;
    caseHub.PointConfigHere();
    const std::string zip = dir.path() + "/case.zip";
    HubWorld* w = caseHub.AddWorld("My.World", 5, zip);
    w->zipCrc = MakeArchive(dir.path(), zip, c.files);
    w->haveCrc = true;
    w->type = c.type;
    InstallLink link;
    Outcome o = Install(link, "My.World");
    const std::string base = InstalledPath(c.type, "My.World");
    EXPECT_EQ(o.result, 1) << o.text;
    // With an empty start this expects the bare directory address, for example the library's
    // folder with nothing after its slash.
    EXPECT_EQ(o.text, "file://" + base + c.start);
    EXPECT_EQ(MyHubField("My.World", "file"), c.start.empty() ? "(none)" : c.start);
    EXPECT_EQ(MyHubField("My.World", "installing"), "(none)");
    EXPECT_EQ(MyHubField("My.World", "id"), "5");
    if (!c.start.empty()) {
      EXPECT_TRUE(FileExists((base + c.start).c_str()));
    }
  }
}

TEST_F(HubInstallTest, InstallsFromTheWebAndLinksTheReadMe) {
  const std::string zip = dir.path() + "/web.zip";
  // The returned CRC is not needed here: it is computed below from the same bytes that the server
  // sends.
  MakeArchive(dir.path(), zip, {{"index.html", "<p>"}, {"readme.txt", "hi"}});
  std::string bytes;
  {
    FILE* f = fopen(zip.c_str(), "rb");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  vorntest::ScriptHttpServer server(vorntest::ServeBody(bytes));
  // Added without an archive path; the address set on the next line is what the install has to
  // use.
  HubWorld* w = hub.AddWorld("My.World", 5);
  w->url = server.Url("/w.zip");
  // Same starting value as in MakeArchive, so the sum over memory and the sum over a file are
  // interchangeable.
  w->zipCrc = ResourceCrc(0xFFFFFFFFu, bytes.data(), static_cast<int>(bytes.size()));
  w->haveCrc = true;
  InstallLink link;
  Outcome o = Install(link, "My.World");
  EXPECT_EQ(o.result, 1) << o.text;
  EXPECT_EQ(o.text, "file://" + worldDir + "index.html");
  // Comparing the whole list also proves that exactly one line was printed.
  EXPECT_EQ(link.Events("print"),
            std::vector<std::string>{"print My.World: <a href='file://" + worldDir +
                                     "readme.txt'>read me</a>!\n"});
  EXPECT_EQ(MyHubField("My.World", "installing"), "(none)");
}

// An archive at an "https" address comes over TLS from a server the configuration trusts.
TEST_F(HubInstallTest, InstallsFromAnHttpsAddressOverTls) {
  vorntest::TlsFiles files;
  ASSERT_TRUE(files.ok()) << "the openssl tool could not make the test certificates";
  // The server's certificate comes from a test authority, so the client has to be told to trust it
  // before the install starts.
  SetConfig(kTlsCaFileSetting, files.Path("ca.pem").c_str(), kConfigQorva, kConfigAny, false);
  vorntest::TempDir site;
  const std::string zip = site.path() + "/w.zip";
  uint32_t crc = MakeArchive(site.path(), zip, {{"index.html", "<p>"}});
  vorntest::PythonTlsServer server(site.path(), files, "local");
  ASSERT_GT(server.port(), 0);
  HubWorld* w = hub.AddWorld("My.World", 5);
  w->url = server.Url("/w.zip", "https://localhost");
  w->zipCrc = crc;
  w->haveCrc = true;
  InstallLink link;
  Outcome o = Install(link, "My.World");
  TheConfig().Delete(kTlsCaFileSetting, kConfigQorva, kConfigAny);
  EXPECT_EQ(o.result, 1) << o.text;
  EXPECT_EQ(o.text, "file://" + worldDir + "index.html");
}

// The link hears a web download's progress as (total, done): the archive's size, and the bytes
// that have arrived so far.
TEST_F(HubInstallTest, WebDownloadProgressGivesTheArchiveSizeAndTheBytesSoFar) {
  // The archive must be big enough to arrive in several pieces, and repetitive data would compress
  // to almost nothing. The generator wraps at 32 bits and its top byte is used, as the low bits of
  // such a sequence repeat quickly; from 777 the first byte is 162. The size check below confirms
  // that packing did not shrink the noise.
  std::string noise(20000, '\0');
  uint32_t x = 777;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::string zip = dir.path() + "/big.zip";
  MakeArchive(dir.path(), zip, {{"index.html", "<p>"}, {"noise.bin", noise}});
  const std::string bytes = vorntest::ReadFile(zip);
  ASSERT_GT(bytes.size(), noise.size());
  vorntest::ScriptHttpServer server(vorntest::ServeBody(bytes));
  HubWorld* w = hub.AddWorld("My.World", 5);
  w->url = server.Url("/big.zip");
  w->zipCrc = ResourceCrc(0xFFFFFFFFu, bytes.data(), static_cast<int>(bytes.size()));
  w->haveCrc = true;
  InstallLink link;
  ASSERT_EQ(Install(link, "My.World").result, 1);
  // With a single report the checks on growing counts would prove nothing.
  ASSERT_GE(link.progress.size(), 2u);
  uint32_t last = 0;
  for (const auto& [total, done] : link.progress) {
    EXPECT_EQ(total, bytes.size());
    // Starting from 0, this demands that the first report already counts some bytes and that no
    // report repeats or goes back.
    EXPECT_GT(done, last);
    last = done;
  }
  EXPECT_EQ(last, bytes.size());
}

// A damaged archive (its CRC is not the hub's) is refused before anything is unpacked, and
// nothing is recorded.
TEST_F(HubInstallTest, ArchiveWithTheWrongCrcIsRefused) {
  HubWorld* w = World({{"index.html", "<p>"}});
  // Flips one bit of the announced CRC and leaves the archive intact, so the comparison is the one
  // thing that can refuse it.
  w->zipCrc ^= 1;
  InstallLink link;
  Outcome o = Install(link, "My.World");
  EXPECT_EQ(o.result, 0);
  EXPECT_NE(o.text.find("checksum"), std::string::npos) << o.text;
  EXPECT_EQ(MyHubField("My.World", "id"), "(no entry)");
  EXPECT_FALSE(FileExists((worldDir + "index.html").c_str()));
}

// Failures end the install once with their message and leave no entry marked installing.
TEST_F(HubInstallTest, FailuresCompleteOnceAndLeaveNothingHalfInstalled) {
  struct Case {
    const char* name;
    const char* hubPath;
    std::string url;     // the world's download address ("" archive by transfer)
    std::string expect;  // start of the message
  };
  // The expected texts are beginnings. The row for the server that is down leaves the reason open,
  // while the silent one must name the timeout.
  const Case cases[] = {
      {"only dots", "...", "", "Invalid hub info for ...: "},
      {"empty", "", "", "Invalid hub info for : "},
      {"separator", "a/b", "", "Invalid hub info for a/b: "},
      {"address not http", "My.World", "ftp://127.0.0.1/w.zip", "Download URL is not in a valid format"},
      {"web server down", "My.World", "", "Failed to download data"},
      {"web server silent", "My.World", "", "Failed to download data (timed out).\n"},
  };
  World({{"index.html", "<p>"}});
  int silentPort = 0;
  // This socket listens but nobody accepts or answers: the system completes the connection, and
  // the client then waits for a reply until its read timeout.
  int silent = SocketLib::ListenTcp(&silentPort, "127.0.0.1");
  ASSERT_GE(silent, 0);
  // Shortened to 0.3 seconds so that the silent server's row fails well within the five seconds
  // that Install waits.
  SetConfig(kHttpReadTimeoutSetting, "0.3", kConfigQorva, kConfigAny, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubWorld* w = hub.directory().FindWorld("My.World");
    ASSERT_NE(w, nullptr);
    const std::string name = c.name;
    // The two port numbers are known only at run time, so these rows get their address here by
    // name instead of from the table.
    w->url = name == "web server down"     ? "http://127.0.0.1:" + std::to_string(dead) + "/w.zip"
             : name == "web server silent" ? "http://127.0.0.1:" + std::to_string(silentPort) + "/w.zip"
                                           : c.url;
    // Drops the locally stored hub entry, which could otherwise carry the download address of the
    // row before.
    DeleteConfig("My.World", kConfigHub);
    InstallLink link;
    Outcome o = Install(link, c.hubPath);
    EXPECT_EQ(o.result, 0);
    // rfind with position 0 can match only at the start, so this is a test for the beginning of
    // the text.
    EXPECT_EQ(o.text.rfind(c.expect, 0), 0u) << o.text;
    EXPECT_EQ(MyHubField("My.World", "id"), "(no entry)");
  }
  TheConfig().Delete(kHttpReadTimeoutSetting, kConfigQorva, kConfigAny);
  SocketLib::CloseDescriptor(silent);
}

// An include list installs each listed library that has no entry yet, one after another, before
// the world completes; a library already recorded is not fetched again.
TEST_F(HubInstallTest, IncludeListInstallsMissingLibrariesFirst) {
  // The list also covers leading spaces and a blank line between entries. It asks for at least
  // version 2 of My.Lib, and the hub offers 3.
  World({{"index.html", "<p>"}, {"include.txt", "  My.Lib version=2\n\nOld.Lib\n"}});
  const std::string libZip = dir.path() + "/lib.zip";
  uint32_t libCrc = MakeArchive(dir.path(), libZip, {{"code.txt", "c"}});
  HubWorld* lib = hub.AddWorld("My.Lib", 8, libZip);
  lib->zipCrc = libCrc;
  lib->haveCrc = true;
  lib->type = "lib";
  lib->version = "3";
  // Old.Lib has a local record but is not added to the hub, so an attempt to fetch it would have
  // nothing to find.
  SetConfigEntry("Old.Lib", "id=9;hubpath=Old.Lib;version=1;type=lib", kConfigMyHub, kConfigUser);
  InstallLink link;
  Outcome o = Install(link, "My.World");
  EXPECT_EQ(o.result, 1) << o.text;
  EXPECT_EQ(o.text, "file://" + worldDir + "index.html");
  // The record takes the version the hub announced, 3, and not the 2 named in the include list.
  EXPECT_EQ(MyHubField("My.Lib", "version"), "3");
  EXPECT_EQ(MyHubField("My.Lib", "installing"), "(none)");
  EXPECT_TRUE(FileExists((InstalledPath("lib", "My.Lib") + "code.txt").c_str()));
  EXPECT_EQ(MyHubField("Old.Lib", "version"), "1");
}

// A link that goes away with an install under way completes it with 3, once.
TEST_F(HubInstallTest, LinkDestroyedMidInstallCompletesWithThree) {
  World({{"index.html", "<p>"}});
  Outcome o;
  {
    InstallLink link;
    link.InstallWorld("My.World", new ClassyCallback(RecordOutcome, nullptr, &o));
    // No loop pass has run since the install was started, so it is surely still under way when the
    // scope ends and destroys the link.
    EXPECT_FALSE(o.fired);
  }
  EXPECT_TRUE(o.fired);
  EXPECT_EQ(o.result, 3);
  // Runs the loop once more with the link gone, so that anything still registered for it would
  // show up here.
  PumpLoop(200);
}

TEST_F(HubInstallTest, SecondInstallOfAPendingPathIsIgnored) {
  World({{"index.html", "<p>"}});
  InstallLink link;
  Outcome first, second;
  link.InstallWorld("My.World", new ClassyCallback(RecordOutcome, nullptr, &first));
  link.InstallWorld("My.World", new ClassyCallback(RecordOutcome, nullptr, &second));
  ASSERT_TRUE(PumpLoop(5000, [&] { return first.fired; }));
  // Pumping on until the link is idle gives a late completion of the second request the chance to
  // appear before it is ruled out.
  PumpLoop(2000, [&] { return link.Idle(); });
  EXPECT_EQ(first.result, 1);
  EXPECT_FALSE(second.fired);
}

// Uninstalling asks first; only "Yes" removes the directory and the entry. Unsafe or unknown
// paths are reported as not installed and remove nothing.
TEST_F(HubInstallTest, UninstallAsksThenRemovesTheWorld) {
  World({{"index.html", "<p>"}});
  InstallLink link;
  ASSERT_EQ(Install(link, "My.World").result, 1);
  ASSERT_TRUE(FileExists((worldDir + "index.html").c_str()));

  // Plants a record for "...", so that its refusal must come from the path itself and not from a
  // missing entry. "Not.There" covers the missing entry.
  SetConfigEntry("...", "id=1;type=world", kConfigMyHub, kConfigUser);
  for (const char* path : {"Not.There", "..."}) {
    link.events.clear();
    link.UninstallWorld(path);
    EXPECT_EQ(link.Events("alert"), std::vector<std::string>{std::string("alert Uninstalling ") +
                                                             path + "|" + path +
                                                             " is not installed."});
  }
  EXPECT_TRUE(FileExists((worldDir + "index.html").c_str()));

  link.events.clear();
  link.UninstallWorld("My.World");
  EXPECT_EQ(link.Events("alert"),
            std::vector<std::string>{"alert Uninstalling My.World|Are you sure you want to remove "
                                     "My.World from your computer?"});
  link.Answer("No");
  EXPECT_TRUE(FileExists((worldDir + "index.html").c_str()));
  // Answer used up the first question's callback, so the uninstall has to be asked for again.
  link.UninstallWorld("My.World");
  // Lower case on purpose: the answer counts as a yes in this spelling too.
  link.Answer("yes");
  EXPECT_FALSE(FileExists((worldDir + "index.html").c_str()));
  EXPECT_EQ(MyHubField("My.World", "id"), "(no entry)");
}

TEST(IncludeLineTest, ReadsTheLibraryAndItsLeastVersion) {
  struct Case {
    const char* line;
    bool ok;
    const char* lib;
    long version;
  };
  // A line without a version gives 0, and other parameters before it are skipped. Refused lines
  // still fill in both outputs: "... version=9" returns false with "..." and 9.
  const Case cases[] = {
      {"  My.Lib version=2\n", true, "My.Lib", 2},
      {"My.Lib\n", true, "My.Lib", 0},
      {"My.Lib other=1;version=4", true, "My.Lib", 4},
      {"   \n", false, "", 0},
      {"... version=9", false, "...", 9},
      {"a/b", false, "a/b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string lib;
    // Starts at a value no row expects, so the rows that want 0 pass only if the parser really
    // wrote it.
    long version = -5;
    EXPECT_EQ(ParseIncludeLine(c.line, &lib, &version), c.ok);
    EXPECT_EQ(lib, c.lib);
    EXPECT_EQ(version, c.version);
  }
}

// An empty file name yields the item's directory, to which callers append names directly. The
// result is copied into a string because the editor's buffer ends with this function; a null text
// becomes "".
std::string InstalledPath(const std::string& type, const char* hubPath) {
  StringEditor e;
  InstalledWorldPath(type.c_str(), hubPath, "", e);
  const char* t = e.Terminate();
  return t ? t : "";
}

}  // namespace
