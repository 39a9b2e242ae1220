#include "libvorn/net/keytext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/md5crypt.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

// The ticket key and the salt are looked up in the configuration store: every test runs with its
// own HOME and system directory, never the real user's.
class TempHome : public ::testing::Environment {
public:
  void SetUp() override {
    env.Set("HOME", home.path().c_str());
    env.Set("QORVA_SYSTEM", sys.path().c_str());
  }
  vorntest::TempDir home, sys;
  vorntest::EnvGuard env;
};
::testing::Environment* const kTempHome = ::testing::AddGlobalTestEnvironment(new TempHome);

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Pack(const Bytes& data) {
  std::string out(KeyPackedSize(static_cast<uint32_t>(data.size())), '\0');
  uint32_t length = 0;
  EXPECT_TRUE(KeyPackToBuffer(data.data(), static_cast<uint32_t>(data.size()), out.data(),
                              static_cast<uint32_t>(out.size()), &length));
  EXPECT_EQ(length, out.size());
  return out;
}

// Unpacks through the text buffer's decoder.
bool Unpack(const std::string& text, Bytes* out, int capacity = 4096) {
  StringEditor ed;
  ed.AppendBytes(text.data(), static_cast<int>(text.size()));
  out->assign(static_cast<size_t>(capacity), 0);
  int n = -1;
  bool ok = ed.UnpackKeyText(out->data(), capacity, &n);
  out->resize(static_cast<size_t>(n));
  return ok;
}

void PutU16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AddChecks(Bytes* b) {
  b->push_back(KeyCheck1(b->data(), static_cast<int32_t>(b->size())));
  b->push_back(KeyCheck2(b->data(), static_cast<int32_t>(b->size())));
}

struct Section {
  uint16_t index;
  std::string bytes;
};

struct Fields {
  std::string header;              // as stored in the record, NUL included where there is one
  std::vector<Section> sections;   // highest index first, as an encoder writes them
  Bytes body;
  uint16_t expiry;
  uint32_t userId, passwordKey;
  uint8_t keyVersion;
};

// The unscrambled record of a version, laid out by hand from the file format.
Bytes BuildRecord(char version, const Fields& f) {
  Bytes r = B(f.header);
  r.insert(r.end(), {'d', 's', ':', ' '});
  for (const Section& s : f.sections) {
    PutU16(&r, static_cast<uint16_t>(s.index ^ kKeySectionMask));
    PutU32(&r, static_cast<uint32_t>(s.bytes.size()) ^ kKeyLengthMask);
    r.insert(r.end(), s.bytes.begin(), s.bytes.end());
  }
  PutU16(&r, kKeySectionMask);
  r.insert(r.end(), f.body.begin(), f.body.end());
  PutU16(&r, f.expiry);
  if (version > 'A') PutU32(&r, f.userId);
  if (version > 'B') PutU32(&r, f.passwordKey);
  if (version > 'C') r.push_back(f.keyVersion);
  AddChecks(&r);
  return r;
}

// The scramble key of a record: the password in the version's form, position-masked.
Bytes PasswordKey(char version, const char* plain) {
  int32_t level = version == 'E' ? kPwordCrypt : version == 'F' ? kPwordMd5 : kPwordPlain;
  char* form = nullptr;
  EXPECT_TRUE(ConvertPasswordCrypt(plain, kPwordPlain, level, &form));
  Bytes key = B(form);
  free(form);
  KeyPositionMask(key.data(), static_cast<uint16_t>(key.size()));
  return key;
}

std::string MakeKeyText(char version, const std::string& prefix, Bytes record, const Bytes& key) {
  KeyScramble(record.data(), static_cast<uint32_t>(record.size()), key.data(),
              static_cast<uint16_t>(key.size()));
  return std::string(1, version) + prefix + Pack(record);
}

Bytes Body(const KeyText& k) {
  const uint8_t* p = nullptr;
  int32_t n = -1;
  k.GetEncoded(&p, &n);
  return p ? Bytes(p, p + n) : Bytes();
}

std::string SectionText(const KeyText& k, uint16_t index) {
  int32_t n = -1;
  const uint8_t* p = k.GetSection(index, &n);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : "(none)";
}

TEST(KeyPackTest, LinesAndGroups) {
  std::string ones;   // the group of three 0x01 bytes, fifteen times
  for (int i = 0; i < 15; ++i) ones += "!$0 ";
  struct Case {
    const char* what;
    Bytes data;
    std::string expect;
  } cases[] = {
      {"empty", {}, "`\n"},
      {"one zero byte", {0}, "_    \n`\n"},
      {"one byte, missing ones as zero", {0x61}, "_  08\n`\n"},
      {"one group", {1, 2, 3}, "]#(0 \n`\n"},
      {"full line", Bytes(45, 1), "3" + ones + "\n`\n"},
      {"full line and one byte", Bytes(46, 1), "3" + ones + "\n_  0 \n`\n"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Pack(c.data), c.expect) << c.what;
    StringEditor ed;
    ed.AppendKeyPacked(c.data.data(), static_cast<int>(c.data.size()));
    EXPECT_EQ(std::string(ed.Terminate()), c.expect) << c.what;
  }
}

TEST(KeyPackTest, RoundTripsEverySize) {
  srand(7);
  for (size_t n : {0, 1, 2, 3, 4, 44, 45, 46, 89, 90, 91, 300}) {
    Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rand());
    Bytes back;
    EXPECT_TRUE(Unpack(Pack(data), &back)) << n;
    EXPECT_EQ(back, data) << n;
  }
}

TEST(KeyPackTest, UnpackEndsAndErrors) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {"empty text", "", true, {}},
      {"blank line ends", " ignored\n", true, {}},
      {"backquote ends", "`", true, {}},
      {"group then blank line", "]#(0 \n anything", true, {1, 2, 3}},
      {"group then end of text", "]#(0 \n", true, {1, 2, 3}},
      {"count above 95", "a", false, {}},
      {"line feed as count", "\n", false, {}},
      {"end inside a group", "_  0", false, {}},
      {"end before the line feed", "_  08", false, {0x61}},
      {"no line feed after groups", "_  08x", false, {0x61}},
      {"backquote as a zero digit", "_``08\n", true, {0x61}},
  };
  for (const Case& c : cases) {
    Bytes got;
    EXPECT_EQ(Unpack(c.text, &got), c.ok) << c.what;
    EXPECT_EQ(got, c.bytes) << c.what;
  }
}

TEST(KeyPackTest, BoundedOutputs) {
  // The buffer packer drops what does not fit and says so.
  char small[5];
  uint32_t used = 1;
  const uint8_t data[] = {1, 2, 3};
  EXPECT_FALSE(KeyPackToBuffer(data, 3, small, sizeof small, &used));
  EXPECT_EQ(used, sizeof small);
  EXPECT_EQ(std::string(small + 1, 4), "]#(0");

  // The editor's unpacker stops storing at the capacity.
  Bytes got;
  EXPECT_FALSE(Unpack("]#(0 \n", &got, 2));
  EXPECT_EQ(got, (Bytes{1, 2}));
}

TEST(KeyPrimitivesTest, ScramblerMasksChecks) {
  Bytes data{1, 2, 3};
  const uint8_t key[] = {10, 20};
  KeyScramble(data.data(), 3, key, 2);
  EXPECT_EQ(data, (Bytes{16, 25, 13}));   // from the last byte: 10+3, 20+5, 10+6
  KeyUnscramble(data.data(), 3, key, 2);
  EXPECT_EQ(data, (Bytes{1, 2, 3}));

  KeyScramble(data.data(), 3, key, 0);
  KeyScrambleTicket(data.data(), -1, key, 2);
  EXPECT_EQ(data, (Bytes{1, 2, 3})) << "no key, or a negative ticket length, changes nothing";
  KeyScrambleTicket(data.data(), 3, key, 2);
  EXPECT_EQ(data, (Bytes{16, 25, 13}));
  KeyUnscrambleTicket(data.data(), 3, key, 2);
  EXPECT_EQ(data, (Bytes{1, 2, 3}));

  EXPECT_EQ(KeyCheck1(data.data(), 3), 0);
  EXPECT_EQ(KeyCheck2(data.data(), 3), 6);
  const uint8_t wrap[] = {0xff, 0x02};
  EXPECT_EQ(KeyCheck1(wrap, 2), 0xfd);
  EXPECT_EQ(KeyCheck2(wrap, 2), 0x01);
  EXPECT_EQ(KeyCheck2(wrap, 0), 0);

  Bytes zeros(300, 0);
  KeyPositionMask(zeros.data(), 300);
  EXPECT_EQ(zeros[2], 2);
  EXPECT_EQ(zeros[257], 1) << "positions count modulo 256";
  KeyPositionUnmask(zeros.data(), 300);
  EXPECT_EQ(zeros, Bytes(300, 0));

  char world[] = "aaaa";
  BuildWorldKey(world, 258);   // the length counts modulo 256: two bytes
  EXPECT_STREQ(world, "abaa");
}

TEST(KeyPrimitivesTest, PasswordForms) {
  std::string crypt = UnixCrypt("pw", "Kw");
  std::string md5 = Md5Hex(("pw" + crypt).c_str());
  struct Case {
    const char* text;
    int32_t from, to;
    const char* expect;   // null: the conversion fails
  } cases[] = {
      {"pw", 0, 0, "pw"},           {"pw", 1, 1, "pw"},
      {"pw", 2, 2, "pw"},           {"pw", 0, 1, crypt.c_str()},
      {"pw", 0, 2, md5.c_str()},    {"pw", 2, 1, nullptr},
      {"pw", 1, 2, nullptr},        {"pw", 1, 0, nullptr},
      {"pw", 2, 0, nullptr},        {"pw", 3, 3, nullptr},
      {"pw", 0, 3, nullptr},        {nullptr, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    char* got = reinterpret_cast<char*>(1);
    EXPECT_EQ(ConvertPasswordCrypt(c.text, c.from, c.to, &got), c.expect != nullptr)
        << c.from << "->" << c.to;
    if (c.expect) {
      EXPECT_STREQ(got, c.expect) << c.from << "->" << c.to;
    } else {
      EXPECT_EQ(got, nullptr) << c.from << "->" << c.to;
    }
    free(got);
  }
  EXPECT_EQ(crypt.size(), 13u);
  EXPECT_EQ(crypt.substr(0, 2), PasswordCryptSalt());
}

const char kHeader[] = "server: s1\nfriends: ann,bo";

Fields SampleFields() {
  Fields f;
  f.header = std::string(kHeader, sizeof kHeader);   // with its NUL
  f.sections = {{3, "third"}, {1, "01A1B2C3D4"}};
  f.body = {0, 4, 'b', 'o', 'b', 0, 9, 0, 8, 0, 1, 2};
  f.expiry = 0;
  f.userId = 0x01020304;
  f.passwordKey = 0xA1B2C3D4;
  f.keyVersion = 7;
  return f;
}

TEST(KeyTextTest, EveryVersionReadsAndEncodes) {
  for (char version : {'A', 'B', 'C', 'D', 'E', 'F'}) {
    SCOPED_TRACE(std::string("version ") + version);
    Fields f = SampleFields();
    std::string text = MakeKeyText(version, "z", BuildRecord(version, f), PasswordKey(version, "secret"));

    KeyText k;
    ASSERT_TRUE(k.ParseText(text.data(), static_cast<int32_t>(text.size())));
    EXPECT_EQ(k.version, version);
    EXPECT_EQ(k.needsPassword, 'Y');
    EXPECT_EQ(k.cryptLevel, version == 'E' ? 1 : version == 'F' ? 2 : 0);
    ASSERT_TRUE(k.Unlock("secret", kPwordPlain));
    ASSERT_TRUE(k.ParseSections());
    EXPECT_STREQ(k.header, kHeader);
    EXPECT_EQ(SectionText(k, 1), "01A1B2C3D4");
    EXPECT_EQ(SectionText(k, 2), "(none)");
    EXPECT_EQ(SectionText(k, 3), "third");
    EXPECT_EQ(SectionText(k, 4), "(none)");
    EXPECT_EQ(Body(k), f.body);
    EXPECT_EQ(k.expiryDay, 0);
    EXPECT_EQ(k.userId, version > 'A' ? f.userId : 0xffffffffu);
    EXPECT_EQ(k.passwordKey, version > 'B' ? f.passwordKey : 0u);
    EXPECT_EQ(k.keyVersion, version > 'C' ? f.keyVersion : 0);

    // An empty slot between sections is left out of the encoding.
    ASSERT_TRUE(k.SetSection(2, 0, reinterpret_cast<const uint8_t*>("x")));
    int32_t length = -1;
    const char* encoded = k.Encode(&length);
    ASSERT_NE(encoded, nullptr);
    ASSERT_EQ(length, static_cast<int32_t>(strlen(encoded)));
    if (version >= 'D') {
      // The encoder writes exactly the hand-made layout.
      EXPECT_EQ(std::string(encoded, length), text);
      continue;
    }
    // Older versions come back as 'D' with the same content.
    EXPECT_EQ(encoded[0], 'D');
    KeyText again;
    ASSERT_TRUE(again.ParseText(encoded, length));
    ASSERT_TRUE(again.Unlock("secret", kPwordPlain));
    ASSERT_TRUE(again.ParseSections());
    EXPECT_STREQ(again.header, kHeader);
    EXPECT_EQ(SectionText(again, 3), "third");
    EXPECT_EQ(SectionText(again, 1), "01A1B2C3D4");
    EXPECT_EQ(Body(again), f.body);
    EXPECT_EQ(again.userId, k.userId);
    EXPECT_EQ(again.passwordKey, k.passwordKey);
  }
}

TEST(KeyTextTest, WrongPasswordIsRefusedAndRecordKept) {
  for (char version : {'D', 'E', 'F'}) {
    SCOPED_TRACE(std::string("version ") + version);
    std::string text =
        MakeKeyText(version, "z", BuildRecord(version, SampleFields()), PasswordKey(version, "right"));
    KeyText k;
    ASSERT_TRUE(k.ParseText(text.data(), static_cast<int32_t>(text.size())));
    Bytes before(k.record, k.record + k.recordLength);
    EXPECT_FALSE(k.Unlock("wrong", kPwordPlain));
    EXPECT_FALSE(k.Unlock("", kPwordPlain));
    EXPECT_EQ(Bytes(k.record, k.record + k.recordLength), before);
    EXPECT_TRUE(k.Unlock("right", kPwordPlain));
  }
}

TEST(KeyTextTest, PadAndFlag) {
  Bytes plain = BuildRecord('F', SampleFields());
  struct Case {
    const char* what;
    std::string text;
    bool parses;
    char flag;
  } cases[] = {
      {"flag N after pad y", MakeKeyText('F', "yN", plain, {}), true, 'N'},
      {"flag and one filler after pad x", MakeKeyText('F', "xN?", plain, {}), true, 'N'},
      {"pad z: no flag, needs a password", MakeKeyText('F', "z", plain, {}), true, 'Y'},
      {"pad above z", MakeKeyText('F', "{", plain, {}), true, 'Y'},
      {"text ends after the pad", "Fy", true, 0},
      {"version G", "Gz`\n", false, 'Y'},
      {"version @", "@z`\n", false, 'Y'},
  };
  for (const Case& c : cases) {
    KeyText k;
    EXPECT_EQ(k.ParseText(c.text.data(), static_cast<int32_t>(c.text.size())), c.parses) << c.what;
    EXPECT_EQ(k.needsPassword, c.flag) << c.what;
  }
  // A key that needs no password opens with the empty one in its own form.
  std::string text = MakeKeyText('F', "yN", plain, {});
  KeyText k;
  ASSERT_TRUE(k.ParseText(text.data(), static_cast<int32_t>(text.size())));
  EXPECT_TRUE(k.Unlock("", kPwordMd5));
  EXPECT_TRUE(k.ParseSections());
  EXPECT_EQ(k.userId, 0x01020304u);
}

TEST(KeyTextTest, DamagedRecordsAreRefused) {
  auto record = [](const std::string& front, size_t trailer) {
    Bytes r = B(front);
    r.insert(r.end(), trailer, 1);   // no NUL, so "friends: " finds none
    AddChecks(&r);
    return r;
  };
  std::string dsOver = "ds: ";
  dsOver += std::string{static_cast<char>(1 ^ (kKeySectionMask & 0xff)),
                        static_cast<char>(kKeySectionMask >> 8)};
  uint32_t tooLong = 200 ^ kKeyLengthMask;
  for (int i = 0; i < 4; ++i) dsOver += static_cast<char>(tooLong >> (8 * i));
  struct Case {
    const char* what;
    Bytes record;
    bool ok;
  } cases[] = {
      {"plain body", record("body", 11), true},
      {"server line without line feed", record("server: x", 11), false},
      {"friends without NUL", record("friends: x", 11), false},
      {"section longer than the record", record(dsOver, 11), false},
      {"section list cut in its index", record("ds: \x01", 0), false},
      {"extra block past the end", record(std::string("save: \x00\x40", 8), 11), false},
      {"record shorter than its trailer", record("", 5), false},
  };
  for (const Case& c : cases) {
    std::string text = MakeKeyText('D', "z", c.record, {});
    KeyText k;
    ASSERT_TRUE(k.ParseText(text.data(), static_cast<int32_t>(text.size()))) << c.what;
    ASSERT_TRUE(k.Unlock("", kPwordPlain)) << c.what;
    Bytes before(k.record, k.record + k.recordLength);
    EXPECT_EQ(k.ParseSections(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(Bytes(k.record, k.record + k.recordLength), before) << c.what;
    }
  }

  // A skipped extra block, and an expiry day that sets the days left.
  Bytes r = B(std::string("nave: \x00\x03xyzBODY", 15));
  PutU16(&r, static_cast<uint16_t>(DayNumber() + 3));
  r.insert(r.end(), 9, 0);
  AddChecks(&r);
  std::string text = MakeKeyText('D', "z", r, {});
  KeyText k;
  ASSERT_TRUE(k.ParseText(text.data(), static_cast<int32_t>(text.size())));
  ASSERT_TRUE(k.Unlock(nullptr, kPwordPlain)) << "no password: the stored (none) one";
  ASSERT_TRUE(k.ParseSections());
  EXPECT_EQ(Body(k), B("BODY"));
  EXPECT_EQ(k.header, nullptr);
  EXPECT_EQ(k.daysLeft, 3);
}

TEST(KeyTextTest, HeaderLineAloneSurvivesEncoding) {
  Fields f = SampleFields();
  f.header = "server: only\n";
  std::string text = MakeKeyText('D', "z", BuildRecord('D', f), {});
  KeyText k;
  ASSERT_TRUE(k.ParseText(text.data(), static_cast<int32_t>(text.size())));
  ASSERT_TRUE(k.Unlock("", kPwordPlain));
  ASSERT_TRUE(k.ParseSections());
  int32_t length = 0;
  const char* encoded = k.Encode(&length);
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(std::string(encoded, length), text);
}

TEST(KeyTextTest, PasswordsAndLimits) {
  KeyText k;
  k.cryptLevel = kPwordMd5;
  k.SetPassword("pw", kPwordPlain);
  int32_t level = -1;
  char* stored = k.GetPassword(&level);
  char* expect = nullptr;
  ASSERT_TRUE(ConvertPasswordCrypt("pw", kPwordPlain, kPwordMd5, &expect));
  EXPECT_STREQ(stored, expect);
  EXPECT_EQ(level, kPwordMd5);
  free(stored);
  free(expect);

  // A level-2 password cannot be brought to level 1: the stored one stays.
  k.cryptLevel = kPwordCrypt;
  k.SetPassword(nullptr, kPwordPlain);
  EXPECT_EQ(k.passwordLevel, kPwordMd5);

  KeyText plain;
  plain.SetPassword("pw", kPwordPlain);
  EXPECT_EQ(plain.GetPassword(&level), nullptr) << "a plain password is never handed out";
  EXPECT_EQ(level, kPwordPlain);

  // A long password whose masked bytes hold NULs comes back whole.
  std::string longPassword(300, 'd');   // 'd' + 156 wraps to 0
  KeyText masked;
  masked.cryptLevel = kPwordCrypt;
  masked.SetPassword(longPassword.c_str(), kPwordCrypt);
  stored = masked.GetPassword(&level);
  EXPECT_EQ(std::string(stored), longPassword);
  free(stored);

  // Records beyond 65535 bytes are neither built nor read.
  KeyText big;
  big.recordLength = 70000;
  big.record = static_cast<uint8_t*>(calloc(big.recordLength, 1));
  int32_t length = -1;
  EXPECT_EQ(big.Encode(&length), nullptr);
  EXPECT_EQ(length, 0);
  std::string huge = "Dz" + Pack(Bytes(70000, 1));
  EXPECT_FALSE(big.ParseText(huge.data(), static_cast<int32_t>(huge.size())));
  EXPECT_EQ(big.recordLength, kKeyRecordMax);

  KeyText unknown;
  unknown.cryptLevel = 5;
  EXPECT_EQ(unknown.Encode(&length), nullptr);
  EXPECT_FALSE(unknown.SetSection(0xffff, 1, reinterpret_cast<const uint8_t*>("x")));
}

// A ticket laid out by hand, scrambled first with the world's key and then the system key.
Bytes MakeTicket(const std::string& field, uint16_t issue, uint16_t expiry, const Bytes& worldKey) {
  Bytes t{0, static_cast<uint8_t>(field.size())};
  t.insert(t.end(), field.begin(), field.end());
  PutU16(&t, issue);
  PutU16(&t, expiry);
  t.push_back(KeyCheck1(t.data() + 1, static_cast<int32_t>(t.size() - 1)));
  t.push_back(KeyCheck2(t.data() + 1, static_cast<int32_t>(t.size() - 1)));
  int16_t n = static_cast<int16_t>(t.size() - 1);
  if (!worldKey.empty())
    KeyScrambleTicket(t.data() + 1, n, worldKey.data(), static_cast<uint8_t>(worldKey.size()));
  KeyScrambleTicket(t.data() + 1, n, SystemTicketKey(), 8);
  return t;
}

TEST(KeyTicketTest, DecodeOpensGoodTickets) {
  char worldText[] = "example.world";
  BuildWorldKey(worldText, static_cast<int32_t>(strlen(worldText)));
  Bytes worldKey = B(worldText);
  uint16_t today = DayNumber();
  struct Case {
    const char* what;
    std::string field;
    uint16_t expiry;
    Bytes key;
    int32_t daysLeft;
  } cases[] = {
      {"world key, expiring", std::string("bob\0more", 8), static_cast<uint16_t>(today + 4),
       worldKey, 4},
      {"no world key, never expiring", std::string("Ann Lee\0", 8), 0, {}, 0},
  };
  for (const Case& c : cases) {
    Bytes ticket = MakeTicket(c.field, static_cast<uint16_t>(today - 1), c.expiry, c.key);
    Bytes kept = ticket;
    KeyText k;
    ASSERT_TRUE(k.Decode(ticket.data(), static_cast<int32_t>(ticket.size()), c.key.data(),
                         static_cast<int32_t>(c.key.size())))
        << c.what;
    EXPECT_STREQ(k.ticketText, c.field.c_str()) << c.what;
    EXPECT_EQ(k.ticketIssueDay, static_cast<uint32_t>(today - 1)) << c.what;
    EXPECT_EQ(k.ticketExpiryDay, c.expiry) << c.what;
    EXPECT_EQ(k.ticketDaysLeft, c.daysLeft) << c.what;
    EXPECT_EQ(ticket, kept) << "the caller's bytes stay as they were";
  }
}

TEST(KeyTicketTest, DecodeRefusesBadTickets) {
  const std::string name("bob\0", 4);
  Bytes good = MakeTicket(name, 100, 0, {});
  Bytes wrongLength = good;   // length byte off by one, check bytes made to match again
  {
    Bytes plain{0, 5};
    plain.insert(plain.end(), name.begin(), name.end());
    PutU16(&plain, 100);
    PutU16(&plain, 0);
    plain.push_back(KeyCheck1(plain.data() + 1, static_cast<int32_t>(plain.size() - 1)));
    plain.push_back(KeyCheck2(plain.data() + 1, static_cast<int32_t>(plain.size() - 1)));
    KeyScrambleTicket(plain.data() + 1, static_cast<int16_t>(plain.size() - 1), SystemTicketKey(), 8);
    wrongLength = plain;
  }
  Bytes badMarker = good, badCheck1 = good, badCheck2 = good;
  badMarker[0] = 1;
  badCheck1[good.size() - 2] ^= 1;
  badCheck2[good.size() - 1] ^= 1;
  Bytes huge(40000, 0);
  const uint8_t worldKey[] = {1, 2, 3};
  struct Case {
    const char* what;
    Bytes ticket;
    const uint8_t* key;
    int32_t keyLength;
  } cases[] = {
      {"empty", {}, nullptr, 0},
      {"shorter than the fixed part", Bytes(good.begin(), good.begin() + 8), nullptr, 0},
      {"first byte not 0", badMarker, nullptr, 0},
      {"length byte not n - 8", wrongLength, nullptr, 0},
      {"check byte 1", badCheck1, nullptr, 0},
      {"check byte 2", badCheck2, nullptr, 0},
      {"name without its NUL", MakeTicket("bobby", 100, 0, {}), nullptr, 0},
      {"wrong world key", good, worldKey, 3},
      {"longer than a ticket can be", huge, nullptr, 0},
  };
  for (const Case& c : cases) {
    KeyText k;
    EXPECT_FALSE(k.Decode(c.ticket.data(), static_cast<int32_t>(c.ticket.size()), c.key,
                          c.keyLength))
        << c.what;
    EXPECT_EQ(k.ticketText, nullptr) << c.what;
  }
  KeyText k;
  EXPECT_TRUE(k.Decode(good.data(), static_cast<int32_t>(good.size()), nullptr, 0));
}

TEST(KeyCertTest, ParseHubCertPicksDigits) {
  RecordingDebugIO sink;
  struct Case {
    const char* cert;
    uint32_t v, expect;
  } cases[] = {
      {nullptr, 0x1234, 0x1234},
      {"01", 0x1234, 0x1234},
      {"0213579bdf02468ace", 0, 0x11111111},    // value 0: the first digit everywhere
      {"0113579bdf", 0x000000ff, 0x1111111f},  // s = 255 -> digit 7; s = 15 -> digit 0
      {"0213579bdf02468ace", 0x000000ff, 0x1111111e},  // 16 digits: s = 255 -> digit 15
      {"01zzzzzzzz", 0x12345678, 0},           // non-hex digits count as 0
      {"02abc", 0x55, 0x55},                   // shorter than its count says
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseHubCert(c.cert, c.v), c.expect) << (c.cert ? c.cert : "(null)");
  EXPECT_EQ(sink.Joined(), "Invalid cert 02abc\n");
}

// The ticket key and the salt are the owner's settings; the built-in values stand otherwise.
class KeySettingsTest : public ::testing::Test {
protected:
  void UserSettings(const std::string& text) {
    home.Write(".qorva/cfg/qorva.txt", text);
    TheConfig().DropKind(kConfigQorva);
  }
  vorntest::QorvaHome qh;
  vorntest::TempDir& home = qh.home;
  vorntest::TempDir world;
};

TEST_F(KeySettingsTest, OwnerSettingsReplaceTheDefaults) {
  Bytes builtin(kDefaultTicketKey, kDefaultTicketKey + 8);
  EXPECT_EQ(Bytes(SystemTicketKey(), SystemTicketKey() + 8), builtin);
  EXPECT_STREQ(PasswordCryptSalt(), "Kw");

  // A world's own files are not asked.
  TheConfig().SetWorldDir(world.path().c_str());
  world.Write("cfg/qorva.txt", "ticket-key 0000000000000000\ncrypt-salt zz\n");
  TheConfig().DropKind(kConfigQorva);
  EXPECT_EQ(Bytes(SystemTicketKey(), SystemTicketKey() + 8), builtin);
  EXPECT_STREQ(PasswordCryptSalt(), "Kw");

  struct Case {
    const char* settings;
    Bytes key;
    const char* salt;
  } cases[] = {
      {"ticket-key 0102030405060a0B\ncrypt-salt ab\n", {1, 2, 3, 4, 5, 6, 10, 11}, "ab"},
      {"ticket-key 01020304\ncrypt-salt a\n", builtin, "Kw"},
      {"ticket-key 010203040506070g\ncrypt-salt abc\n", builtin, "ab"},
  };
  for (const Case& c : cases) {
    UserSettings(c.settings);
    EXPECT_EQ(Bytes(SystemTicketKey(), SystemTicketKey() + 8), c.key) << c.settings;
    EXPECT_STREQ(PasswordCryptSalt(), c.salt) << c.settings;
  }

  // Passwords and tickets follow the settings.
  UserSettings("ticket-key 1111111111111111\ncrypt-salt ab\n");
  char* form = nullptr;
  ASSERT_TRUE(ConvertPasswordCrypt("pw", kPwordPlain, kPwordCrypt, &form));
  EXPECT_STREQ(form, UnixCrypt("pw", "ab"));
  free(form);
  Bytes ticket = MakeTicket(std::string("bob\0", 4), 1, 0, {});
  KeyText k;
  EXPECT_TRUE(k.Decode(ticket.data(), static_cast<int32_t>(ticket.size()), nullptr, 0));
  UserSettings("");
  EXPECT_FALSE(k.Decode(ticket.data(), static_cast<int32_t>(ticket.size()), nullptr, 0));
}

}  // namespace
