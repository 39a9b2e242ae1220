// The hub's accounts, worlds and settings: reading its text file and deriving key texts, login
// tickets and world information texts from them.
#include "libvorn/net/hubdirectory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvorn/net/keyfile.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"

std::string HubCanonicalName(const char* name) {
  std::string s = name ? name : "";
  CanonicalKeyName(s.data());
  s.resize(strlen(s.c_str()));
  return s;
}

namespace {

// The hub file is read whole; a larger one is surely not an accounts file.
constexpr long kMaxFileBytes = 16L << 20;


// A decimal number that fits 32 bits with nothing after it; false otherwise.
bool ParseU32(const char* text, uint32_t* out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (!AsciiIsDigit(*p)) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xffffffffu) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseI32(const char* text, int32_t* out) {
  bool negative = text && *text == '-';
  uint32_t v = 0;
  if (!ParseU32(negative ? text + 1 : text, &v) || v > 0x7fffffffu) return false;
  *out = negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
  return true;
}

bool IsCertificate(const char* text) {
  size_t n = strlen(text);
  if (n < 2 || !AsciiIsXDigit(text[0]) || !AsciiIsXDigit(text[1])) return false;
  for (size_t i = 0; i < n; ++i)
    if (!AsciiIsXDigit(text[i])) return false;
  size_t groups = static_cast<size_t>(AsciiHexValue(text[0]) * 16 + AsciiHexValue(text[1]));
  return n == 2 + 8 * groups;
}

std::vector<std::string> SplitCommas(const char* text) {
  std::vector<std::string> out;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      if (!item.empty()) out.push_back(item);
      item.clear();
      if (*p == 0) break;
    } else if (*p != ' ') {
      item += *p;
    }
  }
  return out;
}

}  // namespace

bool ListsFriend(const HubAccount& account, const char* name) {
  std::string want = HubCanonicalName(name);
  if (want.empty()) return false;
  for (const auto& f : account.friends)
    if (HubCanonicalName(f.c_str()) == want) return true;
  return false;
}

bool IsStoredPasswordForm(const char* text) {
  if (!text || strlen(text) != 32) return false;
  for (const char* p = text; *p; ++p)
    if (!AsciiIsDigit(*p) && !(*p >= 'a' && *p <= 'f')) return false;
  return true;
}

bool HubDirectory::Load(const char* path) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    error = std::string("cannot open ") + (path ? path : "(none)");
    return false;
  }
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    if (static_cast<long>(text.size()) > kMaxFileBytes) {
      fclose(f);
      error = std::string(path) + ": file too large";
      return false;
    }
  }
  fclose(f);
  if (text.find('\0') != std::string::npos) {
    error = std::string(path) + ": not a text file";
    return false;
  }
  std::string base = path;
  size_t slash = base.rfind('/');
  base = slash == std::string::npos ? "." : base.substr(0, slash);
  return LoadText(text.c_str(), base.c_str());
}

bool HubDirectory::LoadText(const char* text, const char* baseDir) {
  HubDirectory fresh;
  std::string base = baseDir && *baseDir ? baseDir : ".";
  int lineNo = 0;
  const char* p = text ? text : "";
  while (*p) {
    const char* end = strchr(p, '\n');
    std::string line = end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
    p = end ? end + 1 : p + line.size();
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!ParseLine(line.c_str(), base, fresh)) {
      error = "line " + std::to_string(lineNo) + ": " + error;
      return false;
    }
  }
  accounts = std::move(fresh.accounts);
  worlds = std::move(fresh.worlds);
  settings = fresh.settings;
  error.clear();
  return true;
}

bool HubDirectory::ParseLine(const char* line, const std::string& baseDir, HubDirectory& into) {
  const char* blank = strchr(line, ' ');
  std::string keyword = blank ? std::string(line, static_cast<size_t>(blank - line)) : line;
  ParamList params;
  params.ParseSemicolonParams(blank ? blank + 1 : "");
  auto get = [&](const char* name) { return params.Get(name, ""); };
  auto number = [&](const char* name, uint32_t def, uint32_t* out) {
    const char* v = get(name);
    if (!*v) {
      *out = def;
      return true;
    }
    if (ParseU32(v, out)) return true;
    error = std::string("\"") + name + "\" is not a number";
    return false;
  };

  if (keyword == "hub") {
    HubSettings& s = into.settings;
    if (!number("version", s.hubVersion, &s.hubVersion) || !number("update", 0, &s.updateTime) ||
        !number("news1", 0, &s.news1) || !number("news2", 0, &s.news2) ||
        !number("expires", s.infoLifetime, &s.infoLifetime))
      return false;
    if (*get("gap") && !ParseI32(get("gap"), &s.versionGap)) {
      error = "\"gap\" is not a number";
      return false;
    }
    s.refusal = get("refusal");
    s.newsText = get("news");
    return true;
  }
  if (keyword == "account") {
    HubAccount a;
    a.name = get("name");
    uint32_t version = 1;
    if (!number("id", 0, &a.userId) || !number("keyversion", 1, &version)) return false;
    if (version > 255) {
      error = "\"keyversion\" is above 255";
      return false;
    }
    a.keyVersion = static_cast<uint8_t>(version);
    a.passwordForm = get("password");
    a.friends = SplitCommas(get("friends"));
    a.webId = get("webid");
    a.certificate = get("cert");
    if (into.AddAccount(std::move(a))) return true;
    error = into.error;
    return false;
  }
  if (keyword == "world") {
    HubWorld w;
    w.hubPath = get("hubpath");
    if (!number("id", 0, &w.id)) return false;
    w.title = get("title");
    w.type = get("type");
    w.version = get("version");
    w.rtime = get("rtime");
    w.mtime = get("mtime");
    w.url = get("url");
    w.login = get("login");
    w.hubPassword = get("hubpassword");
    std::string archive = get("archive");
    if (!archive.empty()) w.archive = archive[0] == '/' ? archive : baseDir + "/" + archive;
    if (into.AddWorld(std::move(w))) return true;
    error = into.error;
    return false;
  }
  error = "unknown record \"" + keyword + "\"";
  return false;
}

HubAccount* HubDirectory::AddAccount(HubAccount a) {
  a.canonical = HubCanonicalName(a.name.c_str());
  if (a.canonical.empty() || a.userId == 0 || a.userId > 0x7fffffffu) {
    error = "an account needs a name and a positive id";
    return nullptr;
  }
  if (!IsStoredPasswordForm(a.passwordForm.c_str())) {
    error = "\"password\" must be the stored form (32 lower-case hex digits)";
    return nullptr;
  }
  a.passwordKey = StringHash32(a.passwordForm.c_str());
  if (a.certificate.empty()) {
    char cert[16];
    snprintf(cert, sizeof cert, "01%08x", static_cast<unsigned>(StringHash32(a.canonical.c_str())));
    a.certificate = cert;
  } else if (!IsCertificate(a.certificate.c_str())) {
    error = "\"cert\" is not a certificate";
    return nullptr;
  }
  if (FindAccount(a.name.c_str()) || FindAccountById(a.userId)) {
    error = "account " + a.name + " is listed twice";
    return nullptr;
  }
  accounts.push_back(std::move(a));
  return &accounts.back();
}

HubWorld* HubDirectory::AddWorld(HubWorld w) {
  if (w.hubPath.empty() || w.id == 0 || w.id > 0x7fffffffu) {
    error = "a world needs a hub path and a positive id";
    return nullptr;
  }
  int mtime = 0;
  uint32_t size = 0;
  if (!w.archive.empty() && StatFile(w.archive.c_str(), &mtime, &size)) {
    w.zipLength = size;
    w.zipCrc = ResourceCrcPath(0xFFFFFFFFu, w.archive.c_str());
    w.haveCrc = true;
  }
  if (FindWorld(w.hubPath.c_str()) || FindWorldById(w.id)) {
    error = "world " + w.hubPath + " is listed twice";
    return nullptr;
  }
  worlds.push_back(std::move(w));
  return &worlds.back();
}

HubAccount* HubDirectory::FindAccount(const char* name) {
  std::string c = HubCanonicalName(name);
  if (c.empty()) return nullptr;
  for (auto& a : accounts)
    if (a.canonical == c) return &a;
  return nullptr;
}

HubAccount* HubDirectory::FindAccountById(uint32_t userId) {
  for (auto& a : accounts)
    if (a.userId == userId) return &a;
  return nullptr;
}

HubAccount* HubDirectory::FindAccountByWebId(const char* webId) {
  if (!webId || !*webId) return nullptr;
  for (auto& a : accounts)
    if (!a.webId.empty() && a.webId == webId) return &a;
  return nullptr;
}

HubWorld* HubDirectory::FindWorld(const char* hubPath) {
  if (!hubPath || !*hubPath) return nullptr;
  for (auto& w : worlds)
    if (StrCaseCmpNull(w.hubPath.c_str(), hubPath) == 0) return &w;
  return nullptr;
}

HubWorld* HubDirectory::FindWorldById(uint32_t id) {
  for (auto& w : worlds)
    if (w.id == id) return &w;
  return nullptr;
}

std::string MintLoginTicket(const char* name, uint16_t expiryDay) {
  // Layout (keytext.h): 0, L = n - 8, the name with its NUL (L bytes), issue day u16 LE, expiry
  // day u16 LE, check1 over bytes 1..n-3, check2 over bytes 1..n-2; bytes 1..n-1 scrambled.
  size_t l = strlen(name ? name : "") + 1;
  if (l > 255) return std::string();   // L is one byte
  std::string t(l + 8, '\0');
  auto* b = reinterpret_cast<uint8_t*>(t.data());
  int32_t n = static_cast<int32_t>(t.size());
  b[1] = static_cast<uint8_t>(l);
  memcpy(b + 2, name ? name : "", l - 1);
  uint16_t issue = DayNumber();
  b[2 + l] = static_cast<uint8_t>(issue);
  b[3 + l] = static_cast<uint8_t>(issue >> 8);
  b[4 + l] = static_cast<uint8_t>(expiryDay);
  b[5 + l] = static_cast<uint8_t>(expiryDay >> 8);
  b[n - 2] = KeyCheck1(b + 1, n - 3);
  b[n - 1] = KeyCheck2(b + 1, n - 2);
  KeyScrambleTicket(b + 1, static_cast<int16_t>(n - 1), SystemTicketKey(), sizeof kDefaultTicketKey);
  return t;
}

bool HubDirectory::MintKeyText(const HubAccount& account, std::string* out) const {
  std::string ticket = MintLoginTicket(account.name.c_str(), 0);
  if (ticket.empty()) return false;
  KeyText key;
  key.cryptLevel = kPwordMd5;
  key.SetPassword(account.passwordForm.c_str(), kPwordMd5);
  key.userId = account.userId;
  key.passwordKey = account.passwordKey;
  key.keyVersion = account.keyVersion;
  key.expiryDay = 0;
  if (!key.SetSection(1, static_cast<int32_t>(account.certificate.size()),
                      reinterpret_cast<const uint8_t*>(account.certificate.data())))
    return false;
  key.record = static_cast<uint8_t*>(malloc(ticket.size()));
  if (!key.record) return false;
  memcpy(key.record, ticket.data(), ticket.size());
  key.recordLength = static_cast<uint32_t>(ticket.size());
  int32_t length = 0;
  const char* text = key.Encode(&length);
  if (!text) return false;
  out->assign(text, static_cast<size_t>(length));
  return true;
}

std::string HubDirectory::WorldInfo(const HubWorld& w, uint32_t now) const {
  StringEditor e;
  auto field = [&](const char* name, const std::string& value, bool always) {
    if (value.empty() && !always) return;
    if (e.length > 0) e.AppendChar(';');
    e.Append(name);
    e.AppendChar('=');
    e.AppendFormEncoded(value.c_str());
  };
  field("id", std::to_string(w.id), true);
  field("hubpath", w.hubPath, true);
  field("title", w.title.empty() ? w.hubPath : w.title, true);
  field("type", w.type, false);
  field("login", w.login, false);
  field("version", w.version, false);
  field("rtime", w.rtime, false);
  field("mtime", w.mtime, false);
  if (w.haveCrc) field("zipcrc", std::to_string(w.zipCrc), true);
  if (w.zipLength) field("ziplen", std::to_string(w.zipLength), true);
  field("expires", std::to_string(static_cast<uint64_t>(now) + settings.infoLifetime), true);
  const char* t = e.Terminate();
  return t ? std::string(t) : std::string();
}

uint32_t HubDirectory::UpdateTime() const {
  if (settings.updateTime) return settings.updateTime;
  uint32_t newest = 0;
  for (const auto& w : worlds) {
    uint32_t m = 0;
    if (ParseU32(w.mtime.c_str(), &m) && m > newest) newest = m;
  }
  return newest;
}
