// CGI login certificates: where the certificate is taken from, local certificates checked
// against real record files in a private HOME (layout, modes, the exact text form, revoking,
// the guessing throttle on a moved clock), the cookie lines and redirect pages byte for byte,
// logout, and hub certificates answered by the project's hub service on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "libvorn/net/msgids.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/net/nihubclient.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cgicert.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testhub.h"

namespace {

const char* const kCgiVars[] = {"REMOTE_USER",  "QUERY_STRING", "HTTP_COOKIE", "SERVER_NAME",
                                "SERVER_PORT",  "SCRIPT_NAME",  "PATH_INFO"};

const char kBobData[] = "key=Bob;gender=male;pp=x+y;domain=www.example.org";

int32_t gNow = 1700000000;
int32_t FakeNow() { return gNow; }

struct Answer {
  int fired = 0;
  bool keyNull = true;
  std::string key, gender, pp;
};

void RecordAnswer(ClassyCallback* callback) {
  auto* c = static_cast<CgiCertCallback*>(callback);
  auto* a = static_cast<Answer*>(c->userData);
  ++a->fired;
  a->keyNull = c->key == nullptr;
  a->key = c->key ? c->key : "";
  a->gender = c->gender ? c->gender : "(none)";
  a->pp = c->pp ? c->pp : "(none)";
}

// Everything printed to a memory stream.
class Capture {
public:
  Capture() { f = open_memstream(&buffer, &size); }
  ~Capture() {
    fclose(f);
    free(buffer);
  }
  std::string Text() {
    fflush(f);
    return std::string(buffer, size);
  }
  FILE* f;

private:
  char* buffer = nullptr;
  size_t size = 0;
};

std::string FileBytes(const char* name) { return vorntest::ReadFile(UserConfigPath(name)); }

std::string Hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%.8lx", static_cast<unsigned long>(v));
  return b;
}

class CgiCertTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetCgiCertState();
    for (const char* v : kCgiVars) env.Set(v, nullptr);
    env.Set("SERVER_NAME", "www.example.org");
    env.Set("SERVER_PORT", "80");
    env.Set("SCRIPT_NAME", "/world.cgi");
    gNow = 1700000000;
    DBTime::timeSource = FakeNow;
  }
  void TearDown() override {
    ResetDBTimeSource();
    ResetCgiCertState();
  }

  // A local certificate for the key data, issued straight into the files.
  std::string Issue(const char* keyData) {
    EXPECT_TRUE(OpenCertFiles());
    CgiCertRecord record;
    const char* text = IssueCertificate(record, keyData);
    std::string cert = text ? text : "";
    CloseCertFiles();
    return cert;
  }

  // Runs one verification; its answer lands in answers (the hub path answers later).
  Answer& Verify(const char* cert = nullptr, int quiet = 0, const char* domain = nullptr) {
    answers.emplace_back(new Answer);
    Answer* a = answers.back().get();
    StartCgiCertificate(new CgiCertCallback(RecordAnswer, nullptr, a), out.f, domain, cert, quiet);
    return *a;
  }

  vorntest::QorvaHome home;
  vorntest::EnvGuard env;
  RecordingDebugIO debug;
  Capture out;
  std::vector<std::unique_ptr<Answer>> answers;
};

// Two lines that expire both cookies for www.example.org.
const char kExpireBoth[] =
    "Set-cookie: qorvacert=; expires=Sat, 01-01-2000 00:00:00 GMT; domain=www.example.org; "
    "path=/\n"
    "Set-cookie: sqorvacert=; expires=Sat, 01-01-2000 00:00:00 GMT; domain=www.example.org; "
    "path=/\n";

std::string LoginPage(const std::string& link, bool script) {
  std::string page =
      "Expires: 0\nCache-Control: private\nCache-Control: no-cache\nPragma: no-cache\n"
      "Content-type: text/html\n\n<html><body>";
  if (script) {
    page += "<script>location.replace('" + link + "')</script>\n<noscript><a href=" + link +
            ";noscript=1>Proceed</a> to login.  (Turn on Java Script to bypass this step in the "
            "future.)</noscript>\n";
  } else {
    page += "<a href=" + link + ";noscript=1>Proceed</a> to login.\n";
  }
  if (link.rfind("https:", 0) == 0) {
    page += "<noscript>If your browser does not support the https protocol, you may go <a "
            "href=http:" + link.substr(6) + ";noscript=1>here</a>.</noscript>\n";
  }
  return page + "</body></html>\n";
}

// The login link back to http://www.example.org/world.cgi (and a query).
std::string BackHere(const std::string& encodedQuery = "") {
  return std::string(kCertLoginPage) + "?login=1;url=http%3a%2f%2fwww.example.org%2fworld.cgi" +
         encodedQuery;
}

// ---- Where the certificate comes from ----

TEST_F(CgiCertTest, RemoteUserThenQueryThenCookie) {
  std::string bob = Issue(kBobData);
  std::string carol = Issue("key=Carol;domain=www.example.org");
  ASSERT_EQ(bob.size(), 25u);
  ASSERT_NE(bob, carol);
  struct Case {
    const char* name;
    const char* remoteUser;
    std::string query, cookie;
    const char* key;   // null: no user
    std::string printed;
  } cases[] = {
      {"web server's user wins", "webuser", "qorvacert=" + carol, "qorvacert=" + bob, "webuser", ""},
      {"query before cookie", nullptr, "a=1&qorvacert=" + carol, "qorvacert=" + bob, "Carol", ""},
      {"empty query value falls to cookie", "", "qorvacert=", "x=1; qorvacert=" + bob, "Bob", ""},
      {"cookie alone", nullptr, "", "qorvacert=" + bob, "Bob", ""},
      {"companion cookie is not read", nullptr, "", "sqorvacert=" + bob, nullptr,
       LoginPage(BackHere(), true)},
      {"nothing at all", nullptr, "", "", nullptr, LoginPage(BackHere(), true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture page;
    env.Set("REMOTE_USER", c.remoteUser);
    env.Set("QUERY_STRING", c.query.c_str());
    env.Set("HTTP_COOKIE", c.cookie.c_str());
    Answer a;
    StartCgiCertificate(new CgiCertCallback(RecordAnswer, nullptr, &a), page.f, nullptr, nullptr, 0);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(a.keyNull, c.key == nullptr);
    if (c.key) {
      EXPECT_EQ(a.key, c.key);
    }
    // A local certificate that opens prints no cookie header at all.
    EXPECT_EQ(page.Text(), c.printed);
  }
  // The login page carries the query of the current page after an encoded '?'.
  env.Set("REMOTE_USER", nullptr);
  env.Set("HTTP_COOKIE", nullptr);
  env.Set("QUERY_STRING", "topic=a b");
  Verify();
  EXPECT_EQ(out.Text(), LoginPage(BackHere("%3ftopic%3da+b"), true));
  EXPECT_EQ(debug.BugCount(), 0) << debug.Joined();
}

TEST_F(CgiCertTest, LocalCertificateAnswersWithoutTheHub) {
  vorntest::TestHub hub;
  hub.PointConfigHere();
  hub.service().recordRequests = true;
  std::string bob = Issue(kBobData);
  env.Set("HTTP_COOKIE", ("qorvacert=" + bob).c_str());
  Answer& a = Verify();
  ASSERT_EQ(a.fired, 1);
  EXPECT_EQ(a.key, "Bob");
  EXPECT_EQ(a.gender, "male");
  EXPECT_EQ(a.pp, "x y");
  PumpLoop(30);
  EXPECT_TRUE(hub.service().requests.empty());
  EXPECT_EQ(hub.service().LinkCount(), 0);
  EXPECT_EQ(out.Text(), "");
  // Quiet failures print nothing either.
  env.Set("HTTP_COOKIE", nullptr);
  Answer& none = Verify(nullptr, 1);
  EXPECT_EQ(none.fired, 1);
  EXPECT_TRUE(none.keyNull);
  EXPECT_EQ(out.Text(), "");
}

// A certificate file that cannot be opened fails every certificate quietly: no page, no cookie.
TEST_F(CgiCertTest, UnopenableFilesFailWithoutAPage) {
  ASSERT_EQ(mkdir(UserConfigPath("cgicert.db"), 0700), 0);
  for (const char* cert : {"L0123456789abcdef01234567", "HUB-TOKEN"}) {
    SCOPED_TRACE(cert);
    Answer& a = Verify(cert);
    EXPECT_EQ(a.fired, 1);
    EXPECT_TRUE(a.keyNull);
  }
  EXPECT_EQ(out.Text(), "");
  EXPECT_FALSE(OpenCertFiles());
}

// ---- Local certificates and their files ----

TEST_F(CgiCertTest, IssuedRecordLayoutModesAndReissue) {
  std::string bob = Issue(kBobData);
  std::string db = FileBytes("cgicert.db");
  std::string str = FileBytes("cgicert.str");
  ASSERT_EQ(db.size(), 29u);
  EXPECT_EQ(str, std::string(kBobData) + '\0');
  int pos = 0;
  uint32_t idA = UnpackU32LE(db.data(), &pos);
  uint32_t idB = UnpackU32LE(db.data(), &pos);
  EXPECT_EQ(UnpackU32LE(db.data(), &pos), 0u);   // the key data's offset
  EXPECT_EQ(UnpackU32LE(db.data(), &pos), static_cast<uint32_t>(gNow));
  for (int field = 0; field < 3; ++field) EXPECT_EQ(UnpackU32LE(db.data(), &pos), 0u);
  EXPECT_EQ(db[28], 0);
  EXPECT_LT(idA, 0x80000000u);
  EXPECT_LT(idB, 0x80000000u);
  EXPECT_EQ(bob, "L" + Hex8(idA) + Hex8(idB) + Hex8(idA ^ idB));
  for (const char* name : {"cgicert.db", "cgicert.str"}) {
    struct stat st;
    ASSERT_EQ(stat(UserConfigPath(name), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  // The same key data gives the same record and certificate; another one a second record,
  // whose index is folded into the third group.
  EXPECT_EQ(Issue(kBobData), bob);
  std::string carol = Issue("key=Carol;domain=www.example.org");
  ASSERT_EQ(FileBytes("cgicert.db").size(), 58u);
  uint32_t a = strtoul(carol.substr(1, 8).c_str(), nullptr, 16);
  uint32_t b = strtoul(carol.substr(9, 8).c_str(), nullptr, 16);
  EXPECT_EQ(carol.substr(17), Hex8(a ^ b ^ 1u));

  // Revoked, the old text opens nothing; issuing again draws new ids in the same record.
  ASSERT_TRUE(OpenCertFiles());
  {
    CgiCertRecord record;
    ASSERT_TRUE(CertLoginAccess(record, bob.c_str()));
    RevokeCertificate(record);
    CgiCertRecord again;
    EXPECT_FALSE(CertLoginAccess(again, bob.c_str()));
  }
  CloseCertFiles();
  std::string renewed = Issue(kBobData);
  EXPECT_NE(renewed, bob);
  EXPECT_EQ(FileBytes("cgicert.db").size(), 58u);
}

TEST_F(CgiCertTest, RefreshRenewsOnlyOlderIssueTimes) {
  std::string bob = Issue(kBobData);
  int32_t issued = gNow;
  auto storedIssue = [] {
    std::string db = FileBytes("cgicert.db");
    int pos = 12;
    return static_cast<int32_t>(UnpackU32LE(db.data(), &pos));
  };
  struct Case {
    int32_t later;
    int32_t expect;
  } cases[] = {
      {2 * 86400, issued},                    // two days: kept
      {2 * 86400 + 43199, issued},            // still rounds to two days
      {3 * 86400, issued + 3 * 86400},        // renewed to now
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.later);
    gNow = issued + c.later;
    env.Set("HTTP_COOKIE", ("qorvacert=" + bob).c_str());
    EXPECT_EQ(Verify().key, "Bob");
    EXPECT_EQ(storedIssue(), c.expect);
  }
}

// Anything but 'L' and exactly 24 hex digits is refused before any record is read or counted.
TEST_F(CgiCertTest, LocalTextsOutsideTheExactFormAreRefusedUntouched) {
  std::string bob = Issue(kBobData);
  std::string upper = bob;
  for (char& ch : upper) ch = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(ch)));
  std::string before = FileBytes("cgicert.db");
  const std::string cases[] = {
      bob.substr(0, 24),              // one digit short
      bob + "0",                      // one digit more
      bob + " ",                      // trailing blank
      "L" + std::string(24, '0'),     // both ids 0
      "L+" + bob.substr(2),           // a sign inside a group
      "L 0000000" + bob.substr(9),    // a blank inside a group
      "Lzzzzzzzz" + bob.substr(9),
      "L",
  };
  for (const auto& cert : cases) {
    SCOPED_TRACE(cert);
    Capture page;
    Answer a;
    StartCgiCertificate(new CgiCertCallback(RecordAnswer, nullptr, &a), page.f, nullptr,
                        cert.c_str(), 0);
    EXPECT_EQ(a.fired, 1);
    EXPECT_TRUE(a.keyNull);
    EXPECT_EQ(page.Text(), kExpireBoth + LoginPage(BackHere(), true));
    EXPECT_EQ(FileBytes("cgicert.db"), before);
  }
  // Upper-case digits are the same certificate.
  EXPECT_EQ(Verify(upper.c_str()).key, "Bob");
  // An index past the file, or one whose key data is broken, is refused too.
  uint32_t a = strtoul(bob.substr(1, 8).c_str(), nullptr, 16);
  uint32_t b = strtoul(bob.substr(9, 8).c_str(), nullptr, 16);
  std::string far = "L" + Hex8(a) + Hex8(b) + Hex8(a ^ b ^ 7u);
  EXPECT_TRUE(Verify(far.c_str()).keyNull);
  std::string broken = Issue("gender=male");
  EXPECT_TRUE(Verify(broken.c_str()).keyNull);
  EXPECT_TRUE(debug.Saw("Invalid qorvacert key data (gender=male)\n"));
}

// ---- The guessing throttle ----

TEST_F(CgiCertTest, ElevenQuickFailuresLockTheRecordForTenMinutes) {
  std::string bob = Issue(kBobData);
  // idA and the third group both changed in their lowest bit: the same record, wrong ids.
  uint32_t a = strtoul(bob.substr(1, 8).c_str(), nullptr, 16);
  uint32_t b = strtoul(bob.substr(9, 8).c_str(), nullptr, 16);
  uint32_t c = strtoul(bob.substr(17, 8).c_str(), nullptr, 16);
  std::string wrong = "L" + Hex8(a ^ 1u) + Hex8(b) + Hex8(c ^ 1u);
  ASSERT_NE(wrong, bob);

  for (int i = 1; i <= 11; ++i) {
    SCOPED_TRACE(i);
    gNow += 299;
    EXPECT_TRUE(Verify(wrong.c_str(), 1).keyNull);
    EXPECT_EQ(debug.Saw("Temporarily disabling login access to '" + std::string(kBobData) + "'"),
              i == 11);
  }
  std::string db = FileBytes("cgicert.db");
  int pos = 16;
  EXPECT_EQ(static_cast<int32_t>(UnpackU32LE(db.data(), &pos)), gNow);
  EXPECT_EQ(UnpackU32LE(db.data(), &pos), 11u);
  EXPECT_EQ(UnpackU32LE(db.data(), &pos), 11u);

  int32_t last = gNow;
  gNow = last + 599;
  EXPECT_TRUE(Verify(bob.c_str(), 1).keyNull);
  EXPECT_FALSE(debug.Saw("resuming"));
  gNow = last + 600;
  EXPECT_EQ(Verify(bob.c_str(), 1).key, "Bob");
  EXPECT_TRUE(debug.Saw("Logins to '" + std::string(kBobData) + "' resuming\n"));
  db = FileBytes("cgicert.db");
  pos = 20;
  EXPECT_EQ(UnpackU32LE(db.data(), &pos), 0u);
  EXPECT_EQ(UnpackU32LE(db.data(), &pos), 11u);   // the total stays

  // A pause of more than 300 seconds starts the count again: ten more, a pause, one more.
  debug.Clear();
  for (int i = 0; i < 10; ++i) Verify(wrong.c_str(), 1);
  gNow += 301;
  Verify(wrong.c_str(), 1);
  EXPECT_FALSE(debug.Saw("Temporarily disabling"));
  EXPECT_EQ(Verify(bob.c_str(), 1).key, "Bob");
}

TEST_F(CgiCertTest, StoredCountersSaturateAndStoredTimesDecide) {
  std::string bob = Issue(kBobData);
  std::string wrong = "L" + bob.substr(9, 8) + bob.substr(1, 8) + bob.substr(17);   // ids swapped
  // Rewrites the failure fields of record 0 in place.
  auto store = [](int32_t lastFailure, uint32_t failures, uint32_t total) {
    FILE* f = fopen(UserConfigPath("cgicert.db"), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, 16, SEEK_SET);
    WriteU32LE(static_cast<uint32_t>(lastFailure), f);
    WriteU32LE(failures, f);
    WriteU32LE(total, f);
    fclose(f);
  };
  auto counters = [] {
    std::string db = FileBytes("cgicert.db");
    int pos = 20;
    uint32_t f = UnpackU32LE(db.data(), &pos);
    return std::make_pair(f, UnpackU32LE(db.data(), &pos));
  };
  store(gNow - 10, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_TRUE(Verify(wrong.c_str(), 1).keyNull);
  EXPECT_EQ(counters(), std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_TRUE(Verify(bob.c_str(), 1).keyNull);   // locked
  // A lock whose last failure lies 601 seconds back is over.
  store(gNow - 601, 50, 50);
  EXPECT_EQ(Verify(bob.c_str(), 1).key, "Bob");
  EXPECT_EQ(counters().first, 0u);
  // A last failure stored far in the future or the past does not wrap the arithmetic.
  store(INT32_MIN, 11, 11);
  EXPECT_EQ(Verify(bob.c_str(), 1).key, "Bob");
  store(INT32_MAX, 11, 11);
  EXPECT_TRUE(Verify(bob.c_str(), 1).keyNull);
}

// ---- Cookie lines and pages ----

TEST_F(CgiCertTest, CookieLines) {
  struct Case {
    const char* domain;
    const char* cert;
    const char* expiry;
    std::string lines;
  } cases[] = {
      {"localhost", "Labc", nullptr, "Set-cookie: qorvacert=Labc; path=/\n"},
      {"example.org", "Labc", nullptr, "Set-cookie: qorvacert=Labc; path=/\n"},
      {"www.example.org", "Labc", "Fri, 01-Jan-2038 00:00:00 GMT",
       "Set-cookie: qorvacert=Labc; expires=Fri, 01-Jan-2038 00:00:00 GMT; "
       "domain=www.example.org; path=/\n"},
      {"localhost", "", "Fri, 01-Jan-2038 00:00:00 GMT",
       "Set-cookie: qorvacert=; expires=Sat, 01-01-2000 00:00:00 GMT; path=/\n"
       "Set-cookie: sqorvacert=; expires=Sat, 01-01-2000 00:00:00 GMT; path=/\n"},
      {"www.example.org", "", nullptr, kExpireBoth},
      // Texts from the query cannot add attributes or header lines.
      {"localhost", "Lab;c\r\nX: y", "never; domain=evil.example\nSet-cookie: a=b",
       "Set-cookie: qorvacert=LabcX: y; expires=never domain=evil.exampleSet-cookie: a=b; "
       "path=/\n"},
      {"a.b;c.d\n", "L\x01\x7f" "1", nullptr,
       "Set-cookie: qorvacert=L1; domain=a.bc.d; path=/\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Capture lines;
    CgiCertRequest r;
    r.out = lines.f;
    r.domain = strdup(c.domain);
    r.cert = strdup(c.cert);
    if (c.expiry) {
      snprintf(r.expiryText, sizeof r.expiryText, "%s", c.expiry);
      r.expiry = r.expiryText;
    }
    SetCertCookie(&r);
    EXPECT_EQ(lines.Text(), c.lines);
  }
}

TEST_F(CgiCertTest, LoginLinksFollowTheServerPort) {
  env.Set("SCRIPT_NAME", "/cgi/w.cgi");
  env.Set("PATH_INFO", "/room");
  struct Case {
    const char* port;
    const char* query;
    std::string encoded;
  } cases[] = {
      {"8080", "", "http%3a%2f%2fwww.example.org%3a8080%2fcgi%2fw.cgi%2froom"},
      {"443", "a=1", "https%3a%2f%2fwww.example.org%2fcgi%2fw.cgi%2froom%3fa%3d1"},
      {"80", "", "http%3a%2f%2fwww.example.org%2fcgi%2fw.cgi%2froom"},
      {"", "", "http%3a%2f%2fwww.example.org%2fcgi%2fw.cgi%2froom"},
      {nullptr, "", "http%3a%2f%2fwww.example.org%2fcgi%2fw.cgi%2froom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port ? c.port : "(unset)");
    env.Set("SERVER_PORT", c.port);
    env.Set("QUERY_STRING", c.query);
    Capture page;
    LoginRedirectUrl(page.f, nullptr, false);
    EXPECT_EQ(page.Text(), LoginPage(std::string(kCertLoginPage) + "?login=1;url=" + c.encoded,
                                     false));
  }
  // A given return address is form-encoded, so nothing of it can leave the attribute or script.
  Capture page;
  LoginRedirectUrl(page.f, "http://x.example/a b?c='d'<e>", true);
  EXPECT_EQ(page.Text(),
            LoginPage(std::string(kCertLoginPage) +
                          "?login=1;url=http%3a%2f%2fx.example%2fa+b%3fc%3d%27d%27%3ce%3e",
                      true));
  // A plain http link has no https fallback line.
  Capture plain;
  PrintRedirectPage(plain.f, "http://h/p", "t", false);
  EXPECT_EQ(plain.Text(),
            "Expires: 0\nCache-Control: private\nCache-Control: no-cache\nPragma: no-cache\n"
            "Content-type: text/html\n\n<html><body><a href=http://h/p;noscript=1>Proceed</a> "
            "to t.\n</body></html>\n");
}

TEST_F(CgiCertTest, CertificationDomain) {
  struct Case {
    const char* text;
    const char* serverName;
    const char* domain;
  } cases[] = {
      {nullptr, "WWW.Example.ORG", "www.example.org"},
      {"", "Host.example.org", "host.example.org"},
      {"Other.Example.Net", "www.example.org", "other.example.net"},
      {nullptr, "WWW.QORVA.example", ".qorva.example"},
      {"qorva.example", nullptr, ".qorva.example"},
      {"evilqorva.example", nullptr, "evilqorva.example"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    env.Set("SERVER_NAME", c.serverName);
    EXPECT_STREQ(CertDomain(c.text), c.domain);
  }
  // Without any domain a certificate cannot be checked: reported, no page.
  ASSERT_STREQ(kCertWebDomain, ".qorva.example");
  Answer& a = Verify("Lanything");
  EXPECT_EQ(a.fired, 1);
  EXPECT_TRUE(a.keyNull);
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(debug.Saw("BUG: Unable to determine certification domain\n"));
}

TEST_F(CgiCertTest, LogoutExpiresCookiesRevokesAndRedirects) {
  std::string bob = Issue(kBobData);
  struct Case {
    const char* cookie;   // with the certificate appended
    const char* returnUrl;
    bool reroute;
    const char* domain;
    std::string headers, link;
  } cases[] = {
      {"qorvacert=", nullptr, false, nullptr, kExpireBoth, "?login=1"},
      {"qorvacert=; sqorvacert=", "http://www.example.org/back?x=1", true, "localhost",
       "Set-cookie: qorvacert=; expires=Sat, 01-01-2000 00:00:00 GMT; path=/\n"
       "Set-cookie: sqorvacert=; expires=Sat, 01-01-2000 00:00:00 GMT; path=/\n",
       "?login=0;url=http%3a%2f%2fwww.example.org%2fback%3fx%3d1;auto_reroute=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::string cert = Issue(kBobData);
    env.Set("HTTP_COOKIE", (c.cookie + cert).c_str());
    Capture page;
    CgiLogout(page.f, c.returnUrl, c.reroute, c.domain);
    std::string link = std::string(kCertLoginPage) + c.link;
    std::string expected = LoginPage(link, true);
    expected.replace(expected.find("to login."), 9, "to logout.");
    EXPECT_EQ(page.Text(), c.headers + expected);
    // The certificate of the cookie opens nothing any more.
    env.Set("HTTP_COOKIE", nullptr);
    EXPECT_TRUE(Verify(cert.c_str(), 1).keyNull);
  }
  EXPECT_NE(Issue(kBobData), bob);
}

// ---- Hub certificates ----

class CgiCertHubTest : public CgiCertTest {
protected:
  void SetUp() override {
    CgiCertTest::SetUp();
    ResetHubLinkGlobals();
    int port = 0;
    int fd = SocketLib::ListenTcp(&port, "127.0.0.1");
    close(fd);   // nothing listens there: no test can reach a real hub
    SetBuiltinHubForTests("127.0.0.1", std::to_string(port).c_str(),
                          std::to_string(port).c_str());
    hub.PointConfigHere();
    hub.service().recordRequests = true;
    hub.service().requestHook = [this](HubServiceLink&, const HubRequestFields& q, HubReply& r) {
      if (q.type != kHubReqCert) return false;
      if (onRequest) onRequest();
      r.result = hubResult;
      r.text = hubText;
      return true;
    };
  }
  void TearDown() override {
    ResetNonInteractiveHubClient();
    SetBuiltinHubForTests(nullptr, nullptr, nullptr);
    ResetHubLinkGlobals();
    CgiCertTest::TearDown();
  }
  bool Answered(const Answer& a) { return PumpLoop(3000, [&] { return a.fired > 0; }); }

  // Whether another open file description could take the certificate file's lock now.
  bool FileLockFree() {
    FILE* f = fopen(UserConfigPath("cgicert.db"), "rb");
    if (!f) return true;
    bool free = TryLockFileExclusive(f);
    fclose(f);
    return free;
  }

  vorntest::TestHub hub;
  int8_t hubResult = 1;
  std::string hubText = "key=Carol;gender=female;pp=a b";
  std::function<void()> onRequest;
};

TEST_F(CgiCertHubTest, HubAnswerIssuesALocalCertificateThatThenStandsAlone) {
  env.Set("QUERY_STRING", "qorvacert=HUB-TOKEN&qorvacertexp=Fri, 01-Jan-2038 00:00:00 GMT");
  Answer& a = Verify();
  EXPECT_EQ(a.fired, 0);   // waits for the hub
  ASSERT_TRUE(Answered(a));
  EXPECT_EQ(a.key, "Carol");
  EXPECT_EQ(a.gender, "female");
  EXPECT_EQ(a.pp, "a b");
  ASSERT_EQ(hub.service().requests.size(), 1u);
  EXPECT_EQ(hub.service().requests[0].texts,
            (std::vector<std::string>{"HUB-TOKEN", "www.example.org"}));

  std::string printed = out.Text();
  const std::string head = "Set-cookie: qorvacert=L";
  ASSERT_EQ(printed.rfind(head, 0), 0u) << printed;
  std::string local = printed.substr(head.size() - 1, 25);
  EXPECT_EQ(printed, "Set-cookie: qorvacert=" + local +
                         "; expires=Fri, 01-Jan-2038 00:00:00 GMT; domain=www.example.org; "
                         "path=/\n");
  EXPECT_EQ(FileBytes("cgicert.str"),
            std::string("key=Carol;gender=female;pp=a+b;domain=www.example.org") + '\0');
  EXPECT_TRUE(FileLockFree());

  // The new certificate opens locally, without asking the hub again.
  env.Set("QUERY_STRING", nullptr);
  env.Set("HTTP_COOKIE", ("qorvacert=" + local).c_str());
  EXPECT_EQ(Verify().key, "Carol");
  EXPECT_EQ(hub.service().requests.size(), 1u);
}

TEST_F(CgiCertHubTest, RefusalsClearTheCookiesAndShowTheLogin) {
  struct Case {
    const char* name;
    int8_t result;
    const char* text;
    bool fromCookie;   // else from the query
  } cases[] = {
      {"refused, cookie", 0, "No such certificate.", true},
      {"refused, query", 0, "", false},
      {"success without a key", 1, "gender=male;pp=x", true},
      {"success with an empty key", 1, "key=;gender=male", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hubResult = c.result;
    hubText = c.text;
    env.Set(c.fromCookie ? "HTTP_COOKIE" : "QUERY_STRING", "qorvacert=HUB-TOKEN");
    env.Set(c.fromCookie ? "QUERY_STRING" : "HTTP_COOKIE", nullptr);
    Capture page;
    Answer a;
    StartCgiCertificate(new CgiCertCallback(RecordAnswer, nullptr, &a), page.f, nullptr, nullptr,
                        0);
    ASSERT_TRUE(Answered(a));
    EXPECT_TRUE(a.keyNull);
    // The script form only for a hub certificate that came from the cookie.
    std::string query = c.fromCookie ? "" : "%3fqorvacert%3dHUB-TOKEN";
    EXPECT_EQ(page.Text(), kExpireBoth + LoginPage(BackHere(query), c.fromCookie));
  }
  EXPECT_EQ(FileBytes("cgicert.db"), "");   // nothing issued
}

TEST_F(CgiCertHubTest, HubCertificateKeptOnTheOwnDomainOrABusyFile) {
  struct Case {
    const char* name;
    const char* serverName;
    bool holdLock;
    std::string domainAttribute;
  } cases[] = {
      {"the product's own domain", "www.qorva.example", false, "domain=.qorva.example; "},
      {"the file locked elsewhere", "www.example.org", true, "domain=www.example.org; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.Set("SERVER_NAME", c.serverName);
    env.Set("HTTP_COOKIE", "qorvacert=HUB-TOKEN");
    Capture page;
    FILE* holder = nullptr;
    if (c.holdLock) {
      ASSERT_TRUE(OpenCertFiles());   // the file exists
      CloseCertFiles();
      holder = fopen(UserConfigPath("cgicert.db"), "rb");
      ASSERT_TRUE(holder && TryLockFileExclusive(holder));
    }
    Answer a;
    StartCgiCertificate(new CgiCertCallback(RecordAnswer, nullptr, &a), page.f, nullptr, nullptr,
                        0);
    ASSERT_TRUE(Answered(a));
    EXPECT_EQ(a.key, "Carol");
    EXPECT_EQ(page.Text(), "Set-cookie: qorvacert=HUB-TOKEN; " + c.domainAttribute + "path=/\n");
    if (holder) fclose(holder);
    EXPECT_TRUE(FileLockFree());
    EXPECT_EQ(FileBytes("cgicert.db"), "");
  }
}

// A certificate file that cannot grow: the hub's certificate stays in the cookie and no local
// certificate names a record that was never stored; once the file can grow again the next one
// takes that slot and opens.
TEST_F(CgiCertHubTest, AFileThatCannotGrowKeepsTheHubCertificate) {
  // Records of short key data, so that the string table can take the new text while the record
  // file, already longer, cannot take another record.
  for (const char* keyData : {"a", "b", "c"}) ASSERT_FALSE(Issue(keyData).empty());
  const std::string db = FileBytes("cgicert.db");
  ASSERT_EQ(db.size(), 87u);
  env.Set("HTTP_COOKIE", "qorvacert=HUB-TOKEN");
  int status = vorntest::InChildWithFileLimit(db.size(), [&] {
    Answer& a = Verify();
    ASSERT_TRUE(Answered(a));
    EXPECT_EQ(a.key, "Carol");
    EXPECT_EQ(out.Text(), "Set-cookie: qorvacert=HUB-TOKEN; domain=www.example.org; path=/\n");
    EXPECT_EQ(FileBytes("cgicert.db"), db);
    EXPECT_TRUE(FileLockFree());

    ASSERT_TRUE(OpenCertFiles());
    CgiCertRecord record;
    EXPECT_EQ(IssueCertificate(record, "d"), nullptr);
    EXPECT_TRUE(record.IsNew());
    CloseCertFiles();
    EXPECT_EQ(FileBytes("cgicert.db"), db);
  });
  EXPECT_EQ(status, 0);

  std::string carol = Issue("key=Carol;gender=female;pp=a+b;domain=www.example.org");
  ASSERT_FALSE(carol.empty());
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(ParseLocalCert(carol.c_str(), &a, &b, &c));
  EXPECT_EQ(a ^ b ^ c, 3u);
  env.Set("HTTP_COOKIE", ("qorvacert=" + carol).c_str());
  EXPECT_EQ(Verify().key, "Carol");
}

TEST_F(CgiCertHubTest, BlockingFormWaitsForTheHubAndRefusesNesting) {
  char* nested = reinterpret_cast<char*>(1);
  onRequest = [&] { nested = CertificateToKey(nullptr, nullptr, "Lnested", 1); };
  char* key = CertificateToKey(out.f, nullptr, "HUB-TOKEN", 1);
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key, "Carol");
  free(key);
  EXPECT_EQ(nested, nullptr);
  EXPECT_TRUE(debug.Saw("BUG: CertificateToKey() doubly called!\n"));
  // A refused certificate gives null, and the next call runs normally.
  onRequest = nullptr;
  hubResult = 0;
  EXPECT_EQ(CertificateToKey(out.f, nullptr, "HUB-TOKEN", 1), nullptr);
  // Without a hub the request fails at once instead of waiting.
  SetConfigValue("hub-address", "none", kConfigQorva);
  SaveConfig();
  EXPECT_EQ(CertificateToKey(out.f, nullptr, "HUB-TOKEN", 1), nullptr);
}

}  // namespace
