/*
 * Checks the login certificate of a CGI visitor, issues and revokes local certificates, and writes
 * the cookies and redirect pages that go with them. ReadCgiCertificate looks for a certificate and
 * either checks a local one against the record file or hands it to the hub, whose reply comes back
 * through CgiCertHubAnswer. A request ends in FinishRequest, which releases the shared files,
 * fires the callback and deletes the request. CertificateToKey wraps this path in a wait for
 * callers that need the key at once. Cookie lines must be written before a redirect page, because
 * the page closes the header.
 */
#include "libvorn/utils/cgicert.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/posixlayer.h"

namespace {

const char kCertName[] = "qorvacert";
const char kCompanionName[] = "sqorvacert";

// The certificate files shared by every request and logout of the process.
struct CertFiles {
  DBFile* records = nullptr;
  StringTableFile* strings = nullptr;
  // Successful opens not yet closed; the file objects are deleted when this returns to 0.
  int users = 0;
};

CertFiles& Files() {
  static CertFiles files;
  return files;
}

// With users back at 0, a late CloseCertFiles from an earlier holder does nothing.
void FreeCertFiles() {
  CertFiles& f = Files();
  delete f.records;
  delete f.strings;
  f.records = nullptr;
  f.strings = nullptr;
  f.users = 0;
}

// The running CertificateToKey, if any.
struct BlockingCall {
  // There is one slot for the whole process, so running keeps a nested call from overwriting the
  // answer of the outer one.
  bool running = false;
  bool done = false;
  char* key = nullptr;
};

BlockingCall& Blocking() {
  static BlockingCall call;
  return call;
}

// Holds the result of CertDomain, which stays valid until the next call; callers that need it
// longer copy it.
std::string& DomainBuffer() {
  static std::string buffer;
  return buffer;
}

// A text that goes into a header line: no line breaks, no attribute separators, no controls.
void AppendHeaderText(StringEditor& out, const char* text) {
  if (!text) return;
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    // Offending bytes are dropped, not escaped: "a;b" followed by a line break and "c" comes out
    // as "abc", so a value cannot begin a new header line or attribute.
    if (c == ';' || AsciiIsCntrl(c)) continue;
    out.PutByte(static_cast<char>(c));
  }
}

std::string HeaderText(const char* text) {
  StringEditor e;
  AppendHeaderText(e, text);
  const char* t = e.Terminate();
  return t ? t : "";
}

bool HasTwoDots(const std::string& text) {
  int dots = 0;
  for (char c : text) dots += c == '.';
  return dots >= 2;
}

// "domain=<domain>; " for a domain that names more than a single host or top-level name.
std::string DomainAttribute(const char* domain) {
  std::string d = HeaderText(domain);
  // With fewer than two dots, as in "localhost", the attribute is left out and the browser ties
  // the cookie to the host that set it.
  return HasTwoDots(d) ? "domain=" + d + "; " : "";
}

void CopyLimited(char* buffer, size_t size, const char* text) {
  snprintf(buffer, size, "%s", text ? text : "");
}

// Seconds from then to now, without wrapping on whatever a damaged file holds.
int64_t SecondsSince(const DBTime& then) {
  return static_cast<int64_t>(DBTime::Now()) - static_cast<int64_t>(then.value);
}

void SaturatingIncrement(uint32_t& n) {
  // A count that wrapped to 0 would lift the lock that CertLoginAccess bases on it.
  if (n != UINT32_MAX) ++n;
}

// Takes key, gender and pp from a key-data text; false without a non-empty key.
bool TakeAnswer(CgiCertRequest* r, const char* keyData) {
  if (!keyData) return false;
  ParamList p;
  p.ParseUrlParams(keyData);
  const char* key = p.Get("key", nullptr);
  if (!key || !*key) return false;
  // The values are copied into the request because the parameter list dies at the end of this
  // function, while the callback reads them later.
  CopyLimited(r->keyText, sizeof r->keyText, key);
  r->key = r->keyText;
  const char* gender = p.Get("gender", nullptr);
  if (gender) {
    CopyLimited(r->genderText, sizeof r->genderText, gender);
    r->gender = r->genderText;
  }
  const char* pp = p.Get("pp", nullptr);
  if (pp) r->pp.Append(pp);
  return true;
}

// Lets go of the files, fires the callback once and deletes the request.
void FinishRequest(CgiCertRequest* r) {
  // The files are released before the callback runs, and clearing filesOpen first keeps the
  // destructor from releasing them a second time.
  if (r->filesOpen) {
    r->filesOpen = false;
    CloseCertFiles();
  }
  CgiCertCallback* callback = r->callback;
  if (callback && !r->finished) {
    r->finished = true;
    const char* pp = nullptr;
    // A null key tells the callback of a refusal, and gender and pp are then null as well. With a
    // key, pp is at least an empty text.
    if (r->key) {
      pp = r->pp.Terminate();
      if (!pp) pp = "";
    }
    callback->Complete(r->key, r->key ? r->gender : nullptr, pp);
  }
  // key, gender and pp may point into the request, so it can go only after the callback has
  // returned.
  delete r;
}

void RefuseRequest(CgiCertRequest* r, bool script) {
  r->key = nullptr;
  r->gender = nullptr;
  // The cookie is cleared even for quiet requests, so the browser stops sending the refused
  // certificate. It must precede the redirect page, which ends the header.
  ClearCertCookie(r);
  if (!r->quiet) LoginRedirectUrl(r->out, nullptr, script);
  FinishRequest(r);
}

void SetText(char*& field, const char* text) {
  // The old text is freed first, so text must not point into the field being replaced.
  free(field);
  field = text ? StrDup(text) : nullptr;
}

// After the hub vouched for the certificate: replaces it with a local one (unless pages of the
// product's own domain share the hub's), keeping the hub's when the file is busy or broken.
void IssueAfterHubAnswer(CgiCertRequest* r) {
  DBFile* file = r->record.GetFile();
  // Without the lock the visitor still gets in: the hub's certificate goes into the cookie and the
  // key to the callback. With it, the search and the store in IssueCertificate form one step, so
  // another process that takes the lock cannot add the same key data in between.
  if (!file || !file->Lock()) {
    SetCertCookie(r);
    FinishRequest(r);
    return;
  }
  file->CheckLength(r->record, true);
  if (strcmp(CertDomain(nullptr), kCertWebDomain) != 0) {
    // This text is what the record is found by later, so the order and encoding of its parts must
    // stay the same; a change would give every visitor a new record. The domain is part of it, so
    // one key has a separate record for each domain. TakeAnswer reads the key, gender and pp back
    // from it at later logins.
    StringEditor keyData;
    keyData.Append("key=");
    keyData.AppendFormEncoded(r->key);
    if (r->gender && *r->gender) {
      keyData.Append(";gender=");
      keyData.Append(r->gender);
    }
    const char* pp = r->pp.Terminate();
    if (pp && *pp) {
      keyData.Append(";pp=");
      keyData.AppendFormEncoded(pp);
    }
    keyData.Append(";domain=");
    keyData.AppendFormEncoded(r->domain);
    const char* text = keyData.Terminate();
    const char* local = text ? IssueCertificate(r->record, text) : nullptr;
    if (local) SetText(r->cert, local);
  }
  SetCertCookie(r);
  // Unlocking comes before FinishRequest, which may delete the file object when this request is
  // its last user.
  file->Unlock();
  FinishRequest(r);
}

void BlockingAnswer(ClassyCallback* callback) {
  auto* c = static_cast<CgiCertCallback*>(callback);
  BlockingCall& call = Blocking();
  free(call.key);
  // The key belongs to the request, which is deleted soon after this returns, so the waiting
  // caller gets its own copy.
  call.key = c->key ? StrDup(c->key) : nullptr;
  call.done = true;
  CertStopWaiting();
}

}  // namespace

// ---- Records and texts ----

StringTableFile* CgiCertStr::GetFile() { return Files().strings; }
StringTableFile* CgiCertStr::GetGarbageFile() { return nullptr; }

// Null while the files are not open, which is why users of the record test it before they load or
// lock.
DBFile* CgiCertRecord::GetFile() { return Files().records; }

void CgiCertRecord::Clear() {
  index = -1;
  locked = 0;
  idA = idB = 0;
  keyData.SetOffset(-1);
  issued.value = 0;
  lastFailure.value = 0;
  failures = totalFailures = 0;
  reserved = 0;
  certText[0] = 0;
}

// Order and widths must match WriteRecord exactly, since existing files hold records in this
// layout.
bool CgiCertRecord::ReadRecord(FILE* stream) {
  idA = ReadU32LE(stream);
  idB = ReadU32LE(stream);
  keyData.ReadOffset(stream);
  issued.value = static_cast<int32_t>(ReadU32LE(stream));
  lastFailure.value = static_cast<int32_t>(ReadU32LE(stream));
  failures = ReadU32LE(stream);
  totalFailures = ReadU32LE(stream);
  int c = fgetc(stream);
  reserved = c == EOF ? 0 : static_cast<uint8_t>(c);
  return true;   // a short record shows as end of file to ReadFromFile
}

bool CgiCertRecord::WriteRecord(FILE* stream) {
  WriteU32LE(idA, stream);
  WriteU32LE(idB, stream);
  keyData.WriteOffset(stream);
  WriteU32LE(static_cast<uint32_t>(issued.value), stream);
  WriteU32LE(static_cast<uint32_t>(lastFailure.value), stream);
  WriteU32LE(failures, stream);
  WriteU32LE(totalFailures, stream);
  // The last byte is written as 0 whatever was read into reserved. ferror also catches failures of
  // the earlier writes, whose results are not looked at one by one.
  return fputc(0, stream) != EOF && !ferror(stream);
}

void CgiCertCallback::Complete(const char* newKey, const char* newGender, const char* newPp) {
  key = newKey;
  gender = newGender;
  pp = newPp;
  // The three pointers are borrowed and hold only while the function runs. Fire may delete this
  // object, so nothing may follow it here.
  Fire();
}

CgiCertRequest::CgiCertRequest() = default;

CgiCertRequest::~CgiCertRequest() {
  // Covers a request that is deleted without passing through FinishRequest.
  if (filesOpen) CloseCertFiles();
  free(domain);
  free(cert);
}

// ---- Certificate files ----

bool OpenCertFiles() {
  CertFiles& f = Files();
  ++f.users;
  if (f.records && f.strings) return true;
  const char* p = UserConfigPath("cgicert.db");
  std::string recordPath = p ? p : "";
  p = UserConfigPath("cgicert.str");
  std::string stringPath = p ? p : "";
  if (!recordPath.empty() && !stringPath.empty()) {
    if (!f.records) f.records = new (std::nothrow) DBFile;
    if (!f.strings) f.strings = new (std::nothrow) StringTableFile;
    if (f.records && f.strings && f.records->Open(recordPath.c_str()) &&
        f.strings->OpenStringTable(stringPath.c_str())) {
      return true;
    }
  }
  // A failed open takes back its own count, so the caller must not call CloseCertFiles. When
  // nobody else holds the files, half-opened objects are dropped and the next call starts afresh.
  if (--f.users <= 0) FreeCertFiles();
  return false;
}

void CloseCertFiles() {
  CertFiles& f = Files();
  // The test for users above 0 keeps a surplus close from driving the count negative.
  if (f.users > 0 && --f.users == 0) FreeCertFiles();
}

bool ParseLocalCert(const char* cert, uint32_t* a, uint32_t* b, uint32_t* c) {
  if (!cert || cert[0] != 'L') return false;
  // A local certificate is "L" and exactly 24 hex digits: digits 0 to 7 fill the first part, 8 to
  // 15 the second and 16 to 23 the third. Character 25 must be the end, so longer texts fail.
  uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 24; ++i) {
    int v = AsciiHexValue(static_cast<unsigned char>(cert[1 + i]));
    if (v < 0) return false;   // also stops at the NUL of a short text
    parts[i / 8] = parts[i / 8] << 4 | static_cast<uint32_t>(v);
  }
  if (cert[25] != 0) return false;
  *a = parts[0];
  *b = parts[1];
  *c = parts[2];
  return true;
}

const char* CertKeyText(CgiCertRecord& record) {
  // The third number hides the record's index under the two ids, so the lookup needs no search.
  // Ids 5 and 3 at index 2 give 5^3^2 = 4, and CertLoginAccess gets back 5^3^4 = 2.
  uint32_t c = record.idA ^ record.idB ^ static_cast<uint32_t>(record.index);
  snprintf(record.certText, sizeof record.certText, "L%.8lx%.8lx%.8lx",
           static_cast<unsigned long>(record.idA), static_cast<unsigned long>(record.idB),
           static_cast<unsigned long>(c));
  return record.certText;
}

bool CertLoginAccess(CgiCertRecord& record, const char* cert) {
  uint32_t a, b, c;
  // Two zero ids mark a revoked record, so a certificate carrying them must be turned away before
  // it can match one.
  if (!ParseLocalCert(cert, &a, &b, &c) || (a == 0 && b == 0)) return false;
  uint32_t at = a ^ b ^ c;
  if (at > static_cast<uint32_t>(INT32_MAX) || !record.GetFile()) return false;
  if (!record.LoadAt(static_cast<int>(at))) return false;
  if (record.idA == a && record.idB == b) {
    // During the lock even the right ids are refused. Such attempts do not touch lastFailure, so
    // only wrong ids prolong the lock.
    if (record.failures > kCertMaxFailures) {
      if (SecondsSince(record.lastFailure) < kCertLockSeconds) return false;
      BugPrintf("Logins to '%s' resuming\n", record.keyData.TextOrEmpty());
      record.failures = 0;
      record.Save();
    }
    RefreshCert(record);
    return true;
  }
  // Wrong ids count against the record at the slot they point to. Failures are forgotten once the
  // last one is older than the window, while totalFailures keeps growing.
  if (SecondsSince(record.lastFailure) > kCertFailureWindow) record.failures = 0;
  SaturatingIncrement(record.failures);
  SaturatingIncrement(record.totalFailures);
  record.lastFailure.SetNow();
  record.Save();
  if (record.failures > kCertMaxFailures) {
    BugPrintf("Temporarily disabling login access to '%s'\n", record.keyData.TextOrEmpty());
  }
  return false;
}

bool RefreshCert(CgiCertRecord& record) {
  if (record.idA != 0 || record.idB != 0) {
    // A certificate dated within about the last two days is left alone, which spares a write at
    // each login. An older one gets a new date but keeps its ids, so cookies already handed out
    // stay valid.
    if (record.issued.DaysUntil() >= -2) return true;
  } else {
    // 31 bits each, as certificates always had; never both 0, which means revoked.
    do {
      record.idA = SecureRandomU32() & 0x7fffffffu;
      record.idB = SecureRandomU32() & 0x7fffffffu;
    } while (record.idA == 0 && record.idB == 0);
  }
  record.issued.SetNow();
  return record.Store();
}

const char* IssueCertificate(CgiCertRecord& record, const char* keyData) {
  CgiCertStr wanted;
  // The text must be stored before the search, as a new record refers to it by its offset.
  if (wanted.Set(keyData) < 0) return nullptr;
  record.Clear();
  bool found = false;
  // The scan also finds revoked records with the same key data. RefreshCert then draws new ids for
  // them, so the slot is used again while the old certificates stay dead.
  while (record.LoadNext()) {
    if (record.keyData.SameAs(wanted)) {
      found = true;
      break;
    }
  }
  if (!found) {
    record.Clear();
    record.keyData.SetOffset(wanted.offset);
  }
  // Ids that did not reach the file would open nothing, and uses of them would count as
  // failures against whatever record later takes that slot.
  if (!RefreshCert(record) || record.IsNew()) return nullptr;
  return CertKeyText(record);
}

void RevokeCertificate(CgiCertRecord& record) {
  // The key data stays in the record. Every certificate made from this record carries the same
  // ids, so a logout in one browser ends the visitor's logins in the others too.
  record.idA = 0;
  record.idB = 0;
  record.Save();
}

// ---- Verification ----

void ReadCgiCertificate(CgiCertRequest* r, FILE* out, CgiCertCallback* callback,
                        const char* domain, const char* cert, int quiet) {
  // The request is null when StartCgiCertificate could not allocate it. The callback must still
  // fire, or CertificateToKey would wait forever.
  if (!r) {
    if (callback) callback->Complete(nullptr, nullptr, nullptr);
    return;
  }
  r->out = out;
  r->callback = callback;
  SetText(r->domain, domain);
  SetText(r->cert, cert);
  r->quiet = quiet;

  // A certificate passed by the caller goes first, then the web server's own login, then the query
  // string, and the cookie last.
  if (!r->cert || !*r->cert) {
    const char* user = getenv("REMOTE_USER");
    if (user && *user) {
      // This key points into the environment, not into keyText, and no certificate file is opened
      // for it.
      r->key = user;   // the web server authenticated the visitor itself
      FinishRequest(r);
      return;
    }
    ParamList query;
    query.ParseUrlParams(getenv("QUERY_STRING"));
    const char* found = query.Get(kCertName, nullptr);
    if (found && *found) {
      SetText(r->cert, found);
      const char* expiry = query.Get("qorvacertexp", nullptr);
      if (expiry && *expiry) {
        CopyLimited(r->expiryText, sizeof r->expiryText, expiry);
        r->expiry = r->expiryText;
      }
      r->fromQuery = true;
    } else {
      ParamList cookies;
      cookies.ParseSemicolonParams(getenv("HTTP_COOKIE"));
      found = cookies.Get(kCertName, nullptr);
      if (found && *found) {
        SetText(r->cert, found);
        // Remembered for a refusal by the hub: only a visitor who came with such a cookie is then
        // redirected by script.
        r->hubCookie = found[0] != 'L';
      }
    }
    if (!r->cert || !*r->cert) {
      if (!quiet) LoginRedirectUrl(out, nullptr, true);
      FinishRequest(r);
      return;
    }
  }

  if (!r->domain || !*r->domain) {
    const char* d = CertDomain(nullptr);
    if (!*d) {
      BugPrintf("Unable to determine certification domain\n");
      FinishRequest(r);
      return;
    }
    SetText(r->domain, d);
  }
  if (!OpenCertFiles()) {
    FinishRequest(r);
    return;
  }
  // From here on the request owns one use of the files, which FinishRequest or the destructor
  // gives back.
  r->filesOpen = true;

  if (r->cert[0] != 'L') {
    RequestHubCertificate(r);   // the request lives on until the hub answers
    return;
  }
  if (CertLoginAccess(r->record, r->cert)) {
    const char* keyData = r->record.keyData.Text();
    // Matching ids are not enough: stored key data without a key is refused like a wrong
    // certificate.
    if (TakeAnswer(r, keyData)) {
      FinishRequest(r);
      return;
    }
    BugPrintf("Invalid qorvacert key data (%s)\n", keyData ? keyData : "");
  }
  RefuseRequest(r, true);
}

void StartCgiCertificate(CgiCertCallback* callback, FILE* out, const char* domain,
                         const char* cert, int quiet) {
  ReadCgiCertificate(new (std::nothrow) CgiCertRequest, out, callback, domain, cert, quiet);
}

void CgiCertHubAnswer(CgiCertRequest* r, int8_t result, const char* text) {
  if (!r) return;
  // A success must name the key: an answer without one vouches for nobody.
  if (result > 0 && TakeAnswer(r, text)) {
    IssueAfterHubAnswer(r);
    return;
  }
  RefuseRequest(r, r->hubCookie);
}

// Returns a malloc'ed copy that the caller frees, or null when the visitor is refused, a call is
// already running or memory is short.
char* CertificateToKey(FILE* out, const char* domain, const char* cert, int quiet) {
  BlockingCall& call = Blocking();
  if (call.running) {
    BugPrintf("CertificateToKey() doubly called!\n");
    return nullptr;
  }
  call.running = true;
  // Must be reset before the start, because a local certificate is answered before
  // StartCgiCertificate returns; the wait loop then never runs.
  call.done = false;
  call.key = nullptr;
  auto* callback = new (std::nothrow) CgiCertCallback(BlockingAnswer, nullptr, nullptr);
  if (!callback) {
    call.running = false;
    return nullptr;
  }
  StartCgiCertificate(callback, out, domain, cert, quiet);
  while (!call.done) CertWaitForIO();
  char* key = call.key;
  call.key = nullptr;
  call.running = false;
  return key;
}

// ---- Cookies and pages ----

void SetCertCookie(CgiCertRequest* r) {
  if (!r || !r->out) return;
  const char* cert = r->cert ? r->cert : "";
  // An empty certificate means removal: the expiry lies in the past and the companion cookie is
  // removed along with the main one.
  bool empty = *cert == 0;
  std::string attributes;
  const char* expiry = empty ? kCertCookiePast : r->expiry;
  std::string expiryText = HeaderText(expiry);
  if (!expiryText.empty()) attributes = "expires=" + expiryText + "; ";
  attributes += DomainAttribute(r->domain);
  fprintf(r->out, "Set-cookie: %s=%s; %spath=/\n", kCertName, HeaderText(cert).c_str(),
          attributes.c_str());
  if (empty) fprintf(r->out, "Set-cookie: %s=; %spath=/\n", kCompanionName, attributes.c_str());
}

void ClearCertCookie(CgiCertRequest* r) {
  if (!r) return;
  // The empty text, rather than null, is an owned string, and SetCertCookie takes it as the order
  // to remove both cookies.
  SetText(r->cert, "");
  r->expiry = nullptr;
  SetCertCookie(r);
}

void CgiLogout(FILE* out, const char* returnUrl, bool autoReroute, const char* domain) {
  // The domain is copied out of the shared buffer of CertDomain.
  std::string d = domain && *domain ? domain : CertDomain(nullptr);
  if (!d.empty() && out) {
    std::string attribute = DomainAttribute(d.c_str());
    for (const char* name : {kCertName, kCompanionName}) {
      fprintf(out, "Set-cookie: %s=; expires=%s; %spath=/\n", name, kCertCookiePast,
              attribute.c_str());
    }
  }
  ParamList cookies;
  cookies.ParseSemicolonParams(getenv("HTTP_COOKIE"));
  const char* cert = cookies.Get(kCertName, nullptr);
  if (!cert || !*cert) cert = cookies.Get(kCompanionName, nullptr);
  if (cert && *cert && OpenCertFiles()) {
    {
      CgiCertRecord record;
      // Only a certificate that passes the check may revoke its record; a wrong one counts as a
      // failed login. One issued by the hub does not parse as local, so for it just the cookies
      // go.
      if (CertLoginAccess(record, cert)) RevokeCertificate(record);
    }
    CloseCertFiles();
  }
  bool back = returnUrl && *returnUrl;
  StringEditor link;
  // With a return address the link carries login=0 and the address; without one it carries login=1
  // alone.
  link.Format("%s?login=%d", kCertLoginPage, back ? 0 : 1);
  if (back) {
    link.Append(";url=");
    link.AppendFormEncoded(returnUrl);
  }
  if (autoReroute) link.Append(";auto_reroute=1");
  const char* text = link.Terminate();
  PrintRedirectPage(out, text ? text : kCertLoginPage, "logout", true);
}

std::string CgiRequestUrl(bool withQuery) {
  auto env = [](const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
  };
  std::string port = env("SERVER_PORT");
  std::string here;
  if (port == "80") {
    here = "http://" + std::string(env("SERVER_NAME"));
  } else if (port == "443") {
    here = "https://" + std::string(env("SERVER_NAME"));
  } else {
    here = "http://" + std::string(env("SERVER_NAME"));
    if (!port.empty()) here += ":" + port;
  }
  here += env("SCRIPT_NAME");
  here += env("PATH_INFO");
  const char* query = env("QUERY_STRING");
  if (withQuery && *query) here += "?" + std::string(query);
  return here;
}

void LoginRedirectUrl(FILE* out, const char* returnUrl, bool script) {
  StringEditor link;
  link.Format("%s?login=1;url=", kCertLoginPage);
  // The address is encoded because its own "?", "=" and ";" would otherwise be read as parts of
  // the login link.
  if (returnUrl) link.AppendFormEncoded(returnUrl);
  else link.AppendFormEncoded(CgiRequestUrl(true).c_str());
  const char* text = link.Terminate();
  PrintRedirectPage(out, text ? text : kCertLoginPage, "login", script);
}

void PrintRedirectPage(FILE* out, const char* link, const char* title, bool script) {
  if (!out) return;
  if (!link) link = "";
  if (!title) title = "";
  // The empty line in this text ends the header, so cookies printed after it would show up as page
  // content.
  fputs("Expires: 0\nCache-Control: private\nCache-Control: no-cache\nPragma: no-cache\n"
        "Content-type: text/html\n\n<html><body>",
        out);
  if (script) {
    // location.replace keeps this page out of the browser's history, so the back button does not
    // land on it and redirect again.
    fprintf(out, "<script>location.replace('%s')</script>\n", link);
    fprintf(out,
            "<noscript><a href=%s;noscript=1>Proceed</a> to %s.  (Turn on Java Script to bypass "
            "this step in the future.)</noscript>\n",
            link, title);
  } else {
    fprintf(out, "<a href=%s;noscript=1>Proceed</a> to %s.\n", link, title);
  }
  // Skipping the 6 characters of "https:" leaves the part from "//" on, which is then offered with
  // "http:" in front.
  if (strncmp(link, "https:", 6) == 0) {
    fprintf(out,
            "<noscript>If your browser does not support the https protocol, you may go <a "
            "href=http:%s;noscript=1>here</a>.</noscript>\n",
            link + 6);
  }
  fputs("</body></html>\n", out);
}

const char* CertDomain(const char* text) {
  if (!text || !*text) text = getenv("SERVER_NAME");
  std::string& buffer = DomainBuffer();
  // The buffer is emptied before text is read, so text must not be the result of an earlier call.
  // Without a server name the result is an empty string, never null.
  buffer.clear();
  for (const char* p = text ? text : ""; *p; ++p) {
    buffer += static_cast<char>(AsciiToLower(static_cast<unsigned char>(*p)));
  }
  const std::string web = kCertWebDomain;   // with its leading dot
  // The comparison includes the leading dot, so a host that merely ends in the same letters does
  // not match. Hosts below the domain and the bare domain itself all become the one dotted form,
  // and so share a cookie domain.
  bool under = buffer.size() >= web.size() &&
               buffer.compare(buffer.size() - web.size(), web.size(), web) == 0;
  if (under || buffer == web.substr(1)) buffer = web;
  return buffer.c_str();
}

void ResetCgiCertState() {
  // Drops the files whatever the user count says, so no request may still be using them.
  FreeCertFiles();
  DomainBuffer().clear();
  BlockingCall& call = Blocking();
  free(call.key);
  call = BlockingCall();
}
