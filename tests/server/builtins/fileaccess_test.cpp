/*
 * Tests which file paths the server may use at each safety level, and the code that reads and
 * appends through that check. The fixture builds a directory tree with a work directory, a home
 * directory and links leading out of both, makes the work directory current, and installs a host
 * that records each question to the supervisor and answers as told. Grants, the Life() settings
 * and the current directory are process-wide, so the fixture resets them around each test. The
 * last test covers view sizes and view arguments, which involve no files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// A host whose supervisor answers as told and keeps every question.
class AskingServer : public sessiontest::RecordingServer {
public:
  bool QuerySupervisor_SIO(const char* question, const char* title) override {
    // Title and question are joined into one string, so the expected texts below begin with
    // "Safety check: ".
    questions.push_back(std::string(title) + ": " + question);
    return answer;
  }
  bool answer = false;
  std::vector<std::string> questions;
};

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class FileAccessTest : public ::testing::Test {
protected:
  FileAccessTest() {
    // The check reports canonical paths, so the root must be canonical too. If the temporary
    // directory itself lay behind a link, the expected paths would not match.
    root = Real(tmp.path());
    // Parents come before their children, as mkdir creates a single level.
    for (const char* d : {"work", "work/sub", "home", "outside"}) mkdir((root + "/" + d).c_str(), 0700);
    tmp.Write("work/a.txt", "a");
    tmp.Write("home/h.txt", "h");
    tmp.Write("outside/secret.txt", "s");
    // Three links lead out of the work directory: to a file, to a directory, and to a target that
    // does not exist.
    EXPECT_EQ(0, symlink((root + "/outside/secret.txt").c_str(), (root + "/work/lnk").c_str()));
    EXPECT_EQ(0, symlink((root + "/outside").c_str(), (root + "/work/dlnk").c_str()));
    EXPECT_EQ(0, symlink((root + "/outside/none.txt").c_str(), (root + "/work/dangling").c_str()));
    char* cwd = getcwd(nullptr, 0);
    saved = cwd;
    free(cwd);
    EXPECT_EQ(0, chdir((root + "/work").c_str()));
    // These fields are released with free(), so they need memory from strdup and not a pointer
    // into a std::string.
    Life().workDir = strdup((root + "/work").c_str());
    Life().homeDir = strdup((root + "/home").c_str());
    Life().noLogDates = true;
    env.Set("HOME", (root + "/home").c_str());
    ClearFileGrants();
  }
  ~FileAccessTest() override {
    host.context = nullptr;   // the world's context is the MiniWorld's to free
    // Leave the tree first: this body runs before the member tmp is destroyed, and the current
    // directory should not lie inside it by then.
    EXPECT_EQ(0, chdir(saved.c_str()));
    free(Life().workDir);
    free(Life().homeDir);
    Life().workDir = Life().homeDir = nullptr;
    Life().safety = kSafetyUndecided;
    Life().noLogDates = false;
    ClearFileGrants();
  }
  static std::string Real(const std::string& p) {
    // Given a null buffer, realpath allocates the result. On failure it returns null, the path is
    // then used as it is, and free(null) does nothing.
    char* r = realpath(p.c_str(), nullptr);
    std::string out = r ? r : p;
    free(r);
    return out;
  }
  // Joins the errors with "|" and clears them, so an empty string means that nothing was reported
  // since the last call.
  std::string Errors() {
    std::string e;
    for (const std::string& s : w.procs.runtimeErrors) e += (e.empty() ? "" : "|") + s;
    w.procs.runtimeErrors.clear();
    return e;
  }

  TempDir tmp;
  std::string root, saved;
  EnvGuard env;
  MiniWorld w;
  AskingServer host;
};

TEST_F(FileAccessTest, PathsAreCheckedAndOpenedInTheirCanonicalForm) {
  std::string longName;
  for (int i = 0; i < 6; ++i) longName += (i ? "/" : "") + std::string(99, (char)('a' + i));   // 599 characters
  const char* R = "<root>";
  // At kSafetySafe the work and home directories are open and anything else needs a yes from the
  // supervisor. At kSafetyUltrasafe even the work directory needs one, and at kSafetyTrusted
  // nothing is asked. Links are followed before the decision, so "lnk" is judged as the file
  // outside. A path that cannot be resolved is refused without a question, even when the answer
  // would be yes.
  struct Case {
    ServerSafetyLevel mode;
    int kind;
    std::string path;
    bool answer;
    bool allowed;
    std::string canonical, question;   // "<root>" stands for the tree's real path
  } cases[] = {
      {kSafetySafe, kFileRead, "a.txt", false, true, "<root>/work/a.txt", ""},
      {kSafetySafe, kFileWrite, "new/b.txt", false, true, "<root>/work/new/b.txt", ""},
      {kSafetySafe, kFileRead, "sub/../a.txt", false, true, "<root>/work/a.txt", ""},
      {kSafetySafe, kFileRead, "<root>/work/sub/../../work/a.txt", false, true, "<root>/work/a.txt", ""},
      {kSafetySafe, kFileRead, "~/h.txt", false, true, "<root>/home/h.txt", ""},
      {kSafetySafe, kFileRead, "../outside/secret.txt", false, false, "",
       "Allow access to '<root>/outside/secret.txt' for reading?"},
      {kSafetySafe, kFileRead, "lnk", false, false, "", "Allow access to '<root>/outside/secret.txt' for reading?"},
      {kSafetySafe, kFileWrite, "dlnk/new.txt", false, false, "",
       "Allow access to '<root>/outside/new.txt' for reading and writing?"},
      {kSafetySafe, kFileDelete, "dlnk/secret.txt", false, false, "",
       "Delete '<root>/outside/secret.txt'?  This operation cannot be undone!"},
      {kSafetySafe, kFileWrite, "dlnk/new.txt", true, true, "<root>/outside/new.txt",
       "Allow access to '<root>/outside/new.txt' for reading and writing?"},
      {kSafetySafe, kFileWrite, "nosuch/../x.txt", true, false, "", ""},   // a ".." that does not exist
      {kSafetySafe, kFileWrite, "dangling", true, false, "", ""},
      {kSafetyUltrasafe, kFileRead, "a.txt", false, false, "", "Allow access to '<root>/work/a.txt' for reading?"},
      {kSafetyTrusted, kFileRead, "../outside/secret.txt", false, true, "<root>/outside/secret.txt", ""},
      {kSafetyTrusted, kFileWrite, "lnk", false, true, "<root>/outside/secret.txt", ""},
  };
  auto expand = [&](std::string s) {
    for (size_t at; (at = s.find(R)) != std::string::npos;) s.replace(at, 6, root);
    return s;
  };
  for (const Case& c : cases) {
    Life().safety = c.mode;
    host.answer = c.answer;
    host.questions.clear();
    // A yes is remembered as a grant. Without clearing it, the row that allows dlnk/new.txt could
    // answer for a later one.
    ClearFileGrants();
    std::string path = expand(c.path), canonical;
    EXPECT_EQ(c.allowed, CheckFileAccess(path.c_str(), c.kind, &canonical)) << c.path;
    if (c.allowed) {
      EXPECT_EQ(expand(c.canonical), canonical) << c.path;
    }
    std::vector<std::string> want;
    if (!c.question.empty()) want.push_back("Safety check: " + expand(c.question));
    EXPECT_EQ(want, host.questions) << c.path;
    // The error quotes the path as the caller gave it, not its canonical form: for "lnk" the
    // question names the file outside, but the error says 'lnk'.
    EXPECT_EQ(c.allowed ? "" : "Safety violation: tried to access '" + path + "' outside of current directory.",
              Errors()) << c.path;
  }
  // A null path is refused in every mode, without a question or an error.
  for (ServerSafetyLevel mode : {kSafetyTrusted, kSafetySafe, kSafetyUltrasafe}) {
    Life().safety = mode;
    host.questions.clear();
    EXPECT_FALSE(CheckFileAccess(nullptr, kFileRead));
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ("", Errors());
  }
  // A long path is shown by its last 147 characters.
  Life().safety = kSafetySafe;
  host.questions.clear();
  host.answer = false;
  std::string far = "../outside/" + longName;
  EXPECT_FALSE(CheckFileAccess(far.c_str(), kFileRead));
  ASSERT_EQ(1u, host.questions.size());
  std::string full = root + "/outside/" + longName;
  // The three dots and the 147 characters kept make 150 in total.
  EXPECT_EQ("Safety check: Allow access to '..." + full.substr(full.size() - 147) + "' for reading?", host.questions[0]);
  // Drops the violation reported by the refusal above.
  Errors();
}

TEST_F(FileAccessTest, GrantsFollowTheirKindAndStayOutOfWorldValues) {
  Life().safety = kSafetySafe;
  std::string secret = root + "/outside/secret.txt", other = root + "/outside/other.txt";
  host.answer = true;
  ASSERT_TRUE(CheckFileAccess(secret.c_str(), kFileWrite));
  ASSERT_EQ(1u, host.questions.size());
  // From here on a new question would be answered with no, so a true result can only come from the
  // grant.
  host.answer = false;
  // A write grant also allows reading and deleting, without a question.
  EXPECT_TRUE(CheckFileAccess(secret.c_str(), kFileRead));
  EXPECT_TRUE(CheckFileAccess(secret.c_str(), kFileDelete));
  EXPECT_TRUE(CheckFileAccess("../outside/secret.txt", kFileWrite));   // the same canonical path
  EXPECT_EQ(1u, host.questions.size());
  // A read grant does not allow writing.
  host.answer = true;
  ASSERT_TRUE(CheckFileAccess(other.c_str(), kFileRead));
  host.answer = false;
  EXPECT_TRUE(CheckFileAccess(other.c_str(), kFileRead));
  EXPECT_FALSE(CheckFileAccess(other.c_str(), kFileWrite));
  // One question for the write grant, one for the read grant, and one for the write that the read
  // grant did not cover.
  EXPECT_EQ(3u, host.questions.size());
  Errors();
  // No list of the world holds a grant's text.
  for (uint32_t id = 0; id < World().lists.Count(); ++id)
    if (ListRecord* l = World().lists.Get(id))
      for (uint32_t i = 0; i < l->count; ++i)
        if (l->items[i].type == kValText) {
          EXPECT_EQ(std::string::npos, std::string(GetStringText(l->items[i].data)).find("outside"));
        }
  // 0xFFFF is the answer for a text that is not in the string table. Neither the plain path nor
  // the path with "+w" may appear there.
  EXPECT_EQ(0xFFFFu, FindString((secret + "+w").c_str()));
  EXPECT_EQ(0xFFFFu, FindString(secret.c_str()));
}

TEST_F(FileAccessTest, AppendedTextLosesItsMacroCodesAndTheWorldLogReachesTheServerLog) {
  Life().safety = kSafetySafe;
  // A macro code is the byte FF plus the byte after it, and both are dropped. FF 12 at the very
  // end also suppresses the line break. The literals are split because a hex escape takes in as
  // many hex digits as follow: "\x01b" would be one character.
  struct Case {
    std::string text;
    bool lineBreak;
    std::string written;
  } cases[] = {
      {"plain", true, "plain\n"},
      {"plain", false, "plain"},
      {"a\xFF\x01" "b\xFF\x05" "c", true, "abc\n"},
      {"no break\xFF\x12", true, "no break"},
      {"mid\xFF\x12" "dle", true, "middle\n"},   // only a code at the very end cancels the break
      {"cut\xFF", true, "cut\n"},
  };
  for (const Case& c : cases) {
    // The function appends, so the file from the previous row has to go first. In the first round
    // there is none yet, and the failing call does no harm.
    unlink((root + "/work/log/out.txt").c_str());
    EXPECT_TRUE(AppendTextToFile(c.text.c_str(), w.Text("log/out.txt"), c.lineBreak));   // the folder is made
    EXPECT_EQ(c.written, ReadAll(root + "/work/log/out.txt")) << c.text;
  }
  host.answer = false;
  EXPECT_FALSE(AppendTextToFile("x", w.Text("../outside/x.txt"), true));
  Errors();
  // world.log << "x" goes to the server log.
  Value log = ReadBuiltinVar(Value{kValWorld, {0, 0, 0}, 0}, kPredefLog);
  EXPECT_EQ(kValFile, log.type);
  host.err.clear();
  BeginTextMessage("to the log", "");
  OutputToTarget(log);
  EXPECT_EQ("to the log\n", host.err);   // the text message carries its line end
  // A file value gets the message's text appended.
  BeginTextMessage("line", "");
  OutputToTarget(MakeValue(w.Text("sub/f.txt"), kValFile));
  EXPECT_EQ("line\n", ReadAll(root + "/work/sub/f.txt"));
  // A value file opens for writing only under a write check.
  FILE* f = OpenValueFile(MakeValue(w.Text("sub/f.txt"), kValText), "rt");
  ASSERT_NE(nullptr, f);
  fclose(f);
  host.questions.clear();
  // Mode "a" leads to a write check, so the refused open asks for reading and writing, while "rt"
  // on a file in the work directory passed above without being refused.
  EXPECT_EQ(nullptr, OpenValueFile(MakeValue(w.Text("../outside/secret.txt"), kValText), "a"));
  ASSERT_EQ(1u, host.questions.size());
  EXPECT_NE(std::string::npos, host.questions[0].find("for reading and writing?"));
  Errors();
}

TEST_F(FileAccessTest, ViewSizesAndViewArguments) {
  // A number n gives a square of 2n + 1 tiles: 3 gives 7, -1 gives 0, and 200 would give 401 but
  // is capped at 255. A text gives width and height separately.
  struct Size {
    Value v;
    int width, height;
    const char* error;
  } sizes[] = {{MakeFloatValue(-1), 0, 0, ""},   {MakeFloatValue(3), 7, 7, ""},
               {MakeFloatValue(200), 255, 255, ""}, {MakeValue(w.Text("11x7"), kValText), 11, 7, ""},
               {MakeValue(w.Text("11 by 7"), kValText), -9, -9, "invalid view size"},
               {Value{kValObj, {0, 0, 0}, 1}, -9, -9, "invalid view size"}};
  for (const Size& s : sizes) {
    // -9 is a marker: after an invalid size both variables must still hold it, which shows that
    // they were left untouched.
    int width = -9, height = -9;
    ViewSizeOfValue(s.v, &width, &height);
    EXPECT_EQ(s.width, width);
    EXPECT_EQ(s.height, height);
    EXPECT_EQ(s.error, Errors());
  }
  Value usr = MakeValue(w.NewMob(), kValMob), obj = MakeValue(w.NewObj(), kValObj);
  // The two arguments may come in either order. A missing centre becomes usr and a missing size
  // becomes the default.
  struct Args {
    Value first, second, centre;
    int width;
  } args[] = {
      {kNullValue, kNullValue, usr, kDefaultViewSize},
      {kNullValue, MakeFloatValue(2), usr, 5},
      {kNullValue, obj, obj, kDefaultViewSize},
      {MakeFloatValue(1), kNullValue, usr, 3},
      {obj, kNullValue, obj, kDefaultViewSize},
      {MakeFloatValue(1), obj, obj, 3},
      {obj, MakeFloatValue(2), obj, 5},
  };
  for (const Args& a : args) {
    ProcInstance proc;
    proc.usr = usr;
    Value stack[2] = {a.first, a.second};
    // ViewArguments takes both values off the stack and releases them, so each needs a reference
    // of its own; otherwise the rows would lose objects that later rows still use.
    IncRefCount(a.first);   // the stack's references
    IncRefCount(a.second);
    ExecContext c;
    c.proc = &proc;
    c.stack = stack;
    c.stackTop = 2;
    Value centre = kNullValue;
    int width = 0, height = 0;
    ViewArguments(&c, &centre, &width, &height);
    EXPECT_EQ(0, c.stackTop);
    EXPECT_TRUE(ValuesEqual(a.centre, centre));
    EXPECT_EQ(a.width, width);
    EXPECT_EQ(a.width, height);
    // The centre is handed back with a reference that the caller has to release.
    DecRefCount(centre);
  }
}

}  // namespace
