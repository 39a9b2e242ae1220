/*
 * Checks how address texts are split into parts and put back together, mostly through tables of
 * cases that a loop feeds to the library. The parser may take a word as a file name, so the tests
 * of that rule run in a fixture that moves the whole process into a directory with known files.
 * Parts are heap strings held by a Url or handed to the caller. Null and empty parts are kept
 * apart throughout, because they compose to different texts.
 */
#include "libvorn/utils/url.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/paths.h"
#include "tests/testlib/testlib.h"

using vorntest::TempDir;

namespace {

// Null becomes visible text, so a missing part and an empty one compare as different, and no
// std::string is built from a null pointer.
std::string Show(const char* s) { return s ? s : "(null)"; }

// For heap strings that the caller must free: the text is copied first, and the pointer is dead
// afterwards.
std::string Take(char* s) {
  std::string r = Show(s);
  free(s);
  return r;
}

// Every parse runs with a fresh working directory holding a few files, so that the file rule
// finds exactly these and nothing else.
class UrlTest : public ::testing::Test {
protected:
  // The old directory is saved before anything can fail, so TearDown has a place to go back to.
  // The file names are chosen for the rule: dual exists with two extensions to show which one
  // wins, and C: is an ordinary directory that looks like a drive prefix.
  void SetUp() override {
    oldCwd = CurrentDirectory();
    for (const char* name : {"game.qzb", "dual.qzb", "dual.qzs", "notes.txt", "cache.rsc",
                             "dir/inner.qzb", "C:/save.qzb"})
      dir.Write(name, "x");
    ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));
  }
  // The working directory belongs to the process, so without this step later tests would look for
  // files in this test's directory.
  void TearDown() override {
    ChangeDirectory(oldCwd);
    free(oldCwd);
  }

  TempDir dir;
  char* oldCwd = nullptr;
};

// Members left out of a case keep these defaults, so {"example", true, false} is a strict parse
// that must fail. The text is a std::string because some cases are built from the temporary
// directory's path.
struct ParseCase {
  std::string text;
  bool strict = false;
  bool ok = false;
  const char* scheme = nullptr;
  const char* host = nullptr;
  const char* port = nullptr;
  const char* path = nullptr;
  uint32_t type = kUrlOther;
};

// Runs one case through the parser it names. For a text that must be refused only the return value
// is checked, so such cases need no parts.
void ExpectParse(const ParseCase& c) {
  Url url;
  bool ok = c.strict ? url.ParseStrict(c.text.c_str()) : url.Parse(c.text.c_str());
  SCOPED_TRACE((c.strict ? "strict " : "") + c.text);
  EXPECT_EQ(ok, c.ok);
  if (!c.ok) return;
  EXPECT_EQ(Show(url.scheme), Show(c.scheme));
  EXPECT_EQ(Show(url.host), Show(c.host));
  EXPECT_EQ(Show(url.port), Show(c.port));
  EXPECT_EQ(Show(url.path), Show(c.path));
  EXPECT_EQ(url.type, c.type);
}

TEST_F(UrlTest, ParsesSchemesHostsAndPorts) {
  // The first colon ends the host and the rest is the port, so "h:1:2" gives port "1:2". Digits
  // alone are a port on localhost. A bare word passes the loose parser as a host but fails the
  // strict one, which accepts it once a port follows. The vorn scheme is reported as qorva, and
  // schemes come back in lower case. For mailto, http and unknown schemes the whole remainder
  // stays in host, port and path included.
  const ParseCase cases[] = {
      {"qorva://example:5000/x?y", false, true, "qorva", "example", "5000", "/x?y", kUrlWorld},
      {"VORN://example:5000/x?y", false, true, "qorva", "example", "5000", "/x?y", kUrlWorld},
      {"qorva://Author.World##local", false, true, "qorva", "Author.World", nullptr, "##local",
       kUrlWorld},
      {"qorva://:7/p", false, true, "qorva", "localhost", "7", "/p", kUrlWorld},
      {"qorva://h:1:2", false, true, "qorva", "h", "1:2", nullptr, kUrlWorld},
      {"5000", false, true, "qorva", "localhost", "5000", nullptr, kUrlWorld},
      {":5000", false, true, "qorva", "localhost", "5000", nullptr, kUrlWorld},
      {"5000", true, true, "qorva", "localhost", "5000", nullptr, kUrlWorld},
      {"example", false, true, "qorva", "example", nullptr, nullptr, kUrlWorld},
      {"example", true, false},
      {"example:80", true, true, "qorva", "example", "80", nullptr, kUrlWorld},
      {"nowhere/x", false, true, "qorva", "nowhere", nullptr, "/x", kUrlWorld},
      {"/no-such-root-dir-of-vorn/y", false, true, "qorva", nullptr, nullptr,
       "/no-such-root-dir-of-vorn/y", kUrlWorld},
      {"mirrowen://host:1/p", false, true, "mirrowen", "host", "1", "/p", kUrlClient},
      {"telnet://host.example:23", false, true, "telnet", "host.example", "23", nullptr,
       kUrlTelnet},
      {"telnet::23", false, true, "telnet", "localhost", "23", nullptr, kUrlTelnet},
      {"Telnet:", false, true, "telnet", nullptr, nullptr, nullptr, kUrlTelnet},
      {"irc:irc.example/chan", false, true, "irc", "irc.example", nullptr, "/chan", kUrlIrc},
      {"mailto:someone@example", false, true, "mailto", "someone@example", nullptr, nullptr,
       kUrlOther},
      {"http://www.example:8/a?b", false, true, "http", "www.example:8/a?b", nullptr, nullptr,
       kUrlOther},
      {"gopher://x/y", false, true, "gopher", "x/y", nullptr, nullptr, kUrlOther},
      {"", false, false},
      {"", true, false},
  };
  for (const ParseCase& c : cases) ExpectParse(c);
}

// A name is tried as it stands and with extensions, and what follows the file becomes port and
// path: "game:2000/x" finds game.qzb, port "2000" and path "/x". With both dual files present,
// plain "dual" picks dual.qzs. The type follows the extension of the file found, and a file on
// disk satisfies the strict parser too.
TEST_F(UrlTest, FileRuleFindsTheLongestPathOnDisk) {
  // The directory's name is known only at run time, so the table leaves host null for the cases
  // built on it and the loop below fills it in.
  const std::string abs = dir.path();
  const ParseCase cases[] = {
      {"game", false, true, "file", "game.qzb", nullptr, nullptr, kUrlWorldFile},
      {"game.qzb", false, true, "file", "game.qzb", nullptr, nullptr, kUrlWorldFile},
      {"game.qzb", true, true, "file", "game.qzb", nullptr, nullptr, kUrlWorldFile},
      {"game.qzb:2000", false, true, "file", "game.qzb", "2000", nullptr, kUrlWorldFile},
      {"game:2000/x", false, true, "file", "game.qzb", "2000", "/x", kUrlWorldFile},
      {"game.qzb#dest", false, true, "file", "game.qzb", nullptr, "#dest", kUrlWorldFile},
      {"dual", false, true, "file", "dual.qzs", nullptr, nullptr, kUrlScriptFile},
      {"dual.qzb", false, true, "file", "dual.qzb", nullptr, nullptr, kUrlWorldFile},
      {"cache.rsc", false, true, "file", "cache.rsc", nullptr, nullptr, kUrlResourceFile},
      {"notes.txt", false, true, "file", "notes.txt", nullptr, nullptr, kUrlFile},
      {"notes.txt#top", false, true, "file", "notes.txt", nullptr, "#top", kUrlFile},
      {"dir/inner", false, true, "file", "dir/inner.qzb", nullptr, nullptr, kUrlWorldFile},
      // A path below an existing directory names a file that may not exist yet.
      {"dir/new/deeper", false, true, "file", "dir/new/deeper", nullptr, nullptr, kUrlFile},
      {"dir/new.qzs?x", false, true, "file", "dir/new.qzs", nullptr, "?x", kUrlScriptFile},
      // A one-letter drive prefix is one component.
      {"C:/save", false, true, "file", "C:/save.qzb", nullptr, nullptr, kUrlWorldFile},
      {"file://" + abs + "/dir/a/b", false, true, "file", nullptr, nullptr, nullptr, kUrlFile},
      {"FILE://" + abs + "/game:9", false, true, "file", nullptr, "9", nullptr, kUrlWorldFile},
      // Nothing of it exists: the rest is split as host and port.
      {"file:///no-such-root-dir-of-vorn/z", false, true, "file", nullptr, nullptr,
       "/no-such-root-dir-of-vorn/z", kUrlFile},
  };
  for (const ParseCase& c : cases) {
    // The case is const, so the expected host goes into a copy. It points into the string host,
    // which therefore has to outlive the ExpectParse call.
    ParseCase expect = c;
    std::string host;
    if (c.text.rfind("file://" + abs, 0) == 0) host = abs + "/dir/a/b";
    if (c.text.rfind("FILE://" + abs, 0) == 0) host = abs + "/game.qzb";
    if (!host.empty()) expect.host = host.c_str();
    ExpectParse(expect);
  }
}

// A Url can be reused: the second text has no port or path, so "1" and "/p" from the first must be
// gone. Parsing null returns false and also clears the parts and the type.
TEST_F(UrlTest, ParseReplacesEarlierResultsAndRefusesNull) {
  Url url;
  ASSERT_TRUE(url.Parse("qorva://a:1/p"));
  ASSERT_TRUE(url.Parse("irc:b"));
  EXPECT_EQ(Show(url.host), "b");
  EXPECT_EQ(url.port, nullptr);
  EXPECT_EQ(url.path, nullptr);
  EXPECT_FALSE(url.Parse(nullptr));
  EXPECT_EQ(url.scheme, nullptr);
  EXPECT_EQ(url.host, nullptr);
  EXPECT_EQ(url.type, kUrlOther);
  EXPECT_FALSE(url.ParseStrict(nullptr));
}

// With this form the scheme goes into the Url and the other parts go to the caller's variables.
// The variables start with old heap strings and a type of 99, so a part that is not replaced would
// show. A text without a path must turn "old path" into null.
TEST_F(UrlTest, PartsGoToCallerVariables) {
  Url forScheme;
  forScheme.scheme = strdup("old");
  char* host = strdup("old host");
  char* port = nullptr;
  char* path = strdup("old path");
  uint32_t type = 99;
  ASSERT_TRUE(ParseUrlParts("game:4", forScheme, &host, &port, &path, &type));
  EXPECT_EQ(Show(forScheme.scheme), "file");
  // The host went to the variable, so the Url's own host stays unset.
  EXPECT_EQ(forScheme.host, nullptr);
  EXPECT_EQ(Show(host), "game.qzb");
  EXPECT_EQ(Show(port), "4");
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(type, kUrlWorldFile);
  // The strict form refuses a bare word. The same variables are then passed again, still holding
  // whatever the earlier calls left in them.
  EXPECT_FALSE(ParseUrlPartsStrict("word", forScheme, &host, &port, &path, &type));
  EXPECT_TRUE(ParseUrlPartsStrict("word:1", forScheme, &host, &port, &path, &type));
  EXPECT_EQ(Show(host), "word");
  EXPECT_EQ(type, kUrlWorld);
  free(host);
  free(port);
  free(path);
}

TEST(UrlHttp, SplitsHostPortAndPath) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme = nullptr;
    const char* host = nullptr;
    const char* port = nullptr;
    const char* path = nullptr;
  };
  const Case cases[] = {
      {"http://www.example:8080/a/b?c#d", true, "http", "www.example", "8080", "/a/b?c#d"},
      {"HTTPS://secure.example", true, "https", "secure.example", nullptr, nullptr},
      {"http://h?q", true, "http", "h", nullptr, "?q"},
      {"http://h:/x", true, "http", "h", "", "/x"},
      {"http://", true, "http", "", nullptr, nullptr},
      {"ftp://h/x", false},
      {"www.example", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.text));
    Url url;
    // Fills scheme, host, port and path first, so a part left over from an earlier parse would
    // fail the checks, also when the second text is refused.
    ASSERT_TRUE(url.ParseHttp("https://earlier:1/x"));
    EXPECT_EQ(url.ParseHttp(c.text), c.ok);
    EXPECT_EQ(Show(url.scheme), Show(c.scheme));
    EXPECT_EQ(Show(url.host), Show(c.host));
    EXPECT_EQ(Show(url.port), Show(c.port));
    EXPECT_EQ(Show(url.path), Show(c.path));
    EXPECT_EQ(url.type, kUrlOther);
  }
  // The general parser keeps the same kind of address in one piece, so callers who need its port
  // or path must use ParseHttp.
  Url viaParse;
  ASSERT_TRUE(viaParse.Parse("http://www.example:8080/a"));
  EXPECT_EQ(Show(viaParse.host), "www.example:8080/a");
}

TEST(UrlPath, SplitsPathQueryAndFragment) {
  struct Case {
    const char* path;
    const char* pathPart;
    const char* query;
    const char* fragment;
    // What PathText gives: path and query behind a leading slash, without the fragment.
    const char* pathText;
  };
  // One '#' starts the query just as '?' does, and two start the fragment: "/world#a=1" has query
  // "a=1", "/world##b=2" has fragment "b=2". After a query, one further '#' is enough, and extra
  // ones are dropped, so "###b" gives "b". A path that starts with none of '/', '?' and '#' yields
  // no parts, though the call still succeeds. "/" gives an empty path part, while "##local" gives
  // none.
  const Case cases[] = {
      {"/world?a=1#b=2", "world", "a=1", "b=2", "/world?a=1"},
      {"/world#a=1", "world", "a=1", nullptr, "/world?a=1"},
      {"/world##b=2", "world", nullptr, "b=2", "/world"},
      {"/world?a=1###b", "world", "a=1", "b", "/world?a=1"},
      {"/world#a#b", "world", "a", "b", "/world?a"},
      {"##local", nullptr, nullptr, "local", "/"},
      {"#dest", nullptr, "dest", nullptr, "/?dest"},
      {"?q", nullptr, "q", nullptr, "/?q"},
      {"/", "", nullptr, nullptr, "/"},
      {"/a/b/", "a/b/", nullptr, nullptr, "/a/b/"},
      {"x?y", nullptr, nullptr, nullptr, "/"},
      {"##", nullptr, nullptr, "", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Url url;
    // Parts of an earlier path must not survive into the new split.
    url.path = strdup("/old?oq##of");
    ASSERT_TRUE(url.ParsePath());
    // Asks for the text before the path changes, so that a text remembered from the old path would
    // show up in the check further down. The Url keeps this string, so it is not freed here.
    EXPECT_EQ(Show(url.PathText()), "/old?oq");
    free(url.path);
    url.path = strdup(c.path);
    ASSERT_TRUE(url.ParsePath());
    EXPECT_EQ(Show(url.pathPart), Show(c.pathPart));
    EXPECT_EQ(Show(url.query), Show(c.query));
    EXPECT_EQ(Show(url.fragment), Show(c.fragment));
    EXPECT_EQ(Show(url.PathText()), c.pathText);

    // Composing from the parts alone and splitting again gives the same parts.
    free(url.path);
    // The pointer was just freed, and a null path makes ComposePath work from the parts.
    url.path = nullptr;
    Url again;
    again.path = url.ComposePath();
    // This must hold even for "x?y", which left no parts at all, so ComposePath has to return a
    // string and not null in that case.
    ASSERT_TRUE(again.ParsePath());
    EXPECT_EQ(Show(again.pathPart), Show(c.pathPart));
    EXPECT_EQ(Show(again.query), Show(c.query));
    EXPECT_EQ(Show(again.fragment), Show(c.fragment));
  }
  Url none;
  EXPECT_FALSE(none.ParsePath());
}

// The query and fragment come from ParsePath, so it runs before the parameter lists are built.
// Values are decoded on the way: "x%20y" is read back as "x y". Without a path there is neither
// query nor fragment, and both calls return false.
TEST(UrlPath, ParamListsFollowQueryAndFragment) {
  Url url;
  ASSERT_TRUE(url.Parse("qorva://h/w?a=1&b=x%20y##c=3"));
  ASSERT_TRUE(url.ParsePath());
  ASSERT_TRUE(url.ParseQueryParams());
  ASSERT_TRUE(url.ParseQueryParams());  // again: no duplicate pairs
  EXPECT_EQ(url.queryParams.count, 2);
  EXPECT_EQ(Show(url.queryParams.Get("b", nullptr)), "x y");
  ASSERT_TRUE(url.ParseFragmentParams());
  EXPECT_EQ(url.fragmentParams.GetInt("c", 0), 3);
  Url bare;
  ASSERT_TRUE(bare.Parse("qorva://h"));
  bare.ParsePath();
  EXPECT_FALSE(bare.ParseQueryParams());
  EXPECT_FALSE(bare.ParseFragmentParams());
}

TEST(UrlCompose, BuildsTextFromParts) {
  struct Case {
    const char* text;
    const char* composed;
  };
  const Case cases[] = {
      {"qorva://example:5000/x?y", "qorva://example:5000/x?y"},
      {"mailto:someone@example", "mailto://someone@example"},
      {"irc:irc.example", "irc://irc.example"},
      {"5000", "qorva://localhost:5000"},
  };
  for (const Case& c : cases) {
    Url url;
    ASSERT_TRUE(url.Parse(c.text));
    EXPECT_EQ(Take(url.Compose()), c.composed) << c.text;
  }

  Url parts;
  parts.scheme = strdup("qorva");
  parts.host = strdup("Author.World");
  parts.query = strdup("a=1");
  parts.fragment = strdup("local");
  EXPECT_EQ(Take(parts.Compose()), "qorva://Author.World?a=1##local");
  // Compose leaves the path it built from the parts in the Url. It starts with "?" because there
  // is no path part to put a slash before.
  EXPECT_EQ(Show(parts.path), "?a=1##local");

  EXPECT_EQ(Take(BuildUrlText("http", "h", "80", "/p")), "http://h:80/p");
  // An empty scheme is dropped together with its "://", but an empty port still writes its colon.
  // Only a null port leaves the colon out.
  EXPECT_EQ(Take(BuildUrlText("", "h", "", nullptr)), "h:");
  EXPECT_EQ(Take(BuildUrlText(nullptr, nullptr, nullptr, nullptr)), "");

  Url source;
  ASSERT_TRUE(source.Parse("qorva://h:1/w?q##f"));
  // These three calls fill the split parts, the parameter list and the remembered path text, so
  // the checks can tell which of them a clone takes along.
  source.ParsePath();
  source.ParseQueryParams();
  source.PathText();
  Url* copy = source.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Take(copy->Compose()), "qorva://h:1/w?q##f");
  EXPECT_EQ(Show(copy->pathPart), "w");
  EXPECT_EQ(Show(copy->fragment), "f");
  EXPECT_EQ(copy->type, kUrlWorld);
  // The clone has the split parts but starts without parameters or path text. The caller owns it
  // and deletes it.
  EXPECT_EQ(copy->queryParams.count, 0);
  EXPECT_EQ(copy->pathText, nullptr);
  delete copy;
}

TEST(UrlJoin, JoinsPathsKeepingTheBaseQuery) {
  struct Case {
    const char* base;
    const char* relative;
    const char* joined;
  };
  // Slashes at the end of the base are dropped before joining: "/a//" and "/b" give "/a/b". The
  // base's query or fragment wins, and the relative one is used only if the base has none. Two
  // nulls give null, while two empty texts give an empty string.
  const Case cases[] = {
      {"/a/?x=1", "/b?y=2", "/a/b?x=1"},
      {"/a//", "/b", "/a/b"},
      {"/a", nullptr, "/a"},
      {nullptr, "/b?y=2", "/b?y=2"},
      {"?x", "/b?y", "/b?x"},
      {"/a##f", "/b##g", "/a/b##f"},
      {"/a", "?y", "/a?y"},
      {"", "", ""},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Take(JoinUrlPaths(c.base, c.relative)), Show(c.joined))
        << Show(c.base) << " + " << Show(c.relative);
}

TEST(UrlPrefixes, ClassifyAddressTexts) {
  struct Case {
    const char* text;
    bool web, world, known;
  };
  const Case cases[] = {
      {"http://h", true, false, true},    {"https:x", true, false, true},
      {"file:/x", true, false, true},     {"mailto:a@b", true, false, true},
      {"qorva://h", false, true, true},   {"telnet:h", false, true, true},
      {"irc:h", false, true, true},       {"HTTP://h", false, false, false},
      {"qorva:h", false, false, false},   {"vorn://h", false, false, false},
      {"", false, false, true},           {nullptr, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.text));
    EXPECT_EQ(IsWebUrl(c.text), c.web);
    EXPECT_EQ(IsWorldUrl(c.text), c.world);
    EXPECT_EQ(IsKnownUrl(c.text), c.known);
  }
}

TEST(UrlHubPage, WritesTheEntryLinkWhenThereIsRoom) {
  // One byte less than the smallest size that is accepted. The fill shows that the refusal really
  // writes an empty string into the buffer.
  char small[89];
  memset(small, 'z', sizeof small);
  EXPECT_STREQ(HubPageUrl(12, -1, small, sizeof small), "");

  char page[90];
  // The page's address is taken from the result, not spelled out here. It is copied into a
  // std::string because the later calls overwrite the buffer.
  std::string base = HubPageUrl(12, -1, page, sizeof page);
  // Guards the subtraction below: sizes are unsigned, so a shorter text would wrap round to a huge
  // length.
  ASSERT_GT(base.size(), strlen("?hub=12"));
  base.resize(base.size() - strlen("?hub=12"));
  EXPECT_EQ(HubPageUrl(12, -1, page, sizeof page), base + "?hub=12");
  // A channel of -1 means none and -2 asks for dlsub. INT32_MIN below is written out as a channel,
  // so being negative is not what makes a value special.
  EXPECT_EQ(HubPageUrl(12, -2, page, sizeof page), base + "?hub=12;dlsub=1");
  EXPECT_EQ(HubPageUrl(12, 7, page, sizeof page), base + "?hub=12;channel=7");
  // The widest numbers still fit within the 90 bytes.
  EXPECT_EQ(HubPageUrl(INT32_MIN, INT32_MIN, page, sizeof page),
            base + "?hub=-2147483648;channel=-2147483648");
}

TEST(UrlHtmlEscape, CopiesWithinCapacity) {
  struct Case {
    const char* text;
    int capacity;
    const char* expect;
  };
  // The capacity includes the terminating zero, and an entity is copied whole or not at all.
  // "a&lt;" takes 5 bytes and the zero, so it fits in 6. For "&&" in 7, the first entity uses 5
  // and the second has no room.
  const Case cases[] = {
      {"a<b", 100, "a&lt;b"},
      {"abc", 4, "abc"},
      {"abc", 3, "ab"},
      {"a<b", 6, "a&lt;"},
      {"a<b", 5, "a"},   // "a&lt" would leave the entity unfinished
      {"<", 1, ""},
      {"&&", 7, "&amp;"},
      {nullptr, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.text) + " in " + std::to_string(c.capacity));
    // Larger than the biggest capacity in the table, 100, so there are bytes behind the limit to
    // check in each case.
    char buffer[128];
    memset(buffer, 'z', sizeof buffer);
    EXPECT_STREQ(HtmlEscapeCopy(c.text, buffer, c.capacity), c.expect);
    for (int i = c.capacity; i < static_cast<int>(sizeof buffer); ++i)
      ASSERT_EQ(buffer[i], 'z') << "byte " << i << " written past the capacity";
  }
  // With a capacity of 0 there is no room even for the terminating zero, so nothing may be
  // written.
  char one = 'z';
  HtmlEscapeCopy("x", &one, 0);
  EXPECT_EQ(one, 'z');
}

}  // namespace
