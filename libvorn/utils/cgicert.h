// Login certificates of the world server's CGI mode: which user key a web page request belongs
// to. The certificate comes from the CGI environment (REMOTE_USER, the query, the cookie) and is
// verified by the hub or, for certificates this server issued itself ('L' ones), against the
// certificate file; the answer goes to a callback. Also the cookie headers, the login and logout
// redirect pages and the throttle on guessing local certificates. Used by the server's CGI link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "libvorn/utils/callback.h"
#include "libvorn/utils/dbtable.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/strtab.h"

// The product's secure login page and its own web domain (with the leading dot): build settings.
#ifndef VORN_LOGIN_PAGE_URL
#define VORN_LOGIN_PAGE_URL "https://secure.qorva.example/cgi-bin/login.cgi"
#endif
#ifndef VORN_WEB_DOMAIN
#define VORN_WEB_DOMAIN ".qorva.example"
#endif
inline constexpr char kCertLoginPage[] = VORN_LOGIN_PAGE_URL;
inline constexpr char kCertWebDomain[] = VORN_WEB_DOMAIN;

// The expiry that deletes a cookie.
inline constexpr char kCertCookiePast[] = "Sat, 01-01-2000 00:00:00 GMT";

// Throttle on wrong certificates of one record: more than kCertMaxFailures failures, each within
// kCertFailureWindow seconds of the previous one, refuse the record until kCertLockSeconds have
// passed since the last failure.
inline constexpr uint32_t kCertMaxFailures = 10;
inline constexpr int32_t kCertFailureWindow = 300;
inline constexpr int32_t kCertLockSeconds = 600;

// The texts of "cgicert.str": each record's key data, stored once per distinct text.
class CgiCertStr : public StringTableEntry {
public:
  using StringTableEntry::StringTableEntry;
  StringTableFile* GetFile() override;        // the shared "cgicert.str" (null while closed)
  StringTableFile* GetGarbageFile() override; // none: the table is never shrunk
};

// One issued local certificate, a record of "cgicert.db" in the user configuration directory.
// A local certificate text is "L%.8x%.8x%.8x" of idA, idB and idA ^ idB ^ index.
//
//   offset  size  field          (all 32-bit little-endian)
//   0       4     idA            random 31-bit number; idA = idB = 0 means revoked
//   4       4     idB            random 31-bit number
//   8       4     keyData        offset of the key-data text in "cgicert.str"
//   12      4     issued         DBTime: issued or last refreshed
//   16      4     lastFailure    DBTime: last wrong certificate for this record
//   20      4     failures       wrong certificates in the current window (saturating)
//   24      4     totalFailures  all wrong certificates (saturating)
//   28      1     reserved       0
//
// The ids rebuild the certificate, so the file is a secret (created 0600).
class CgiCertRecord : public DBRecord {
public:
  static constexpr int kSize = 29;

  CgiCertRecord() { Clear(); }
  void Clear() override;
  bool ReadRecord(FILE* stream) override;
  bool WriteRecord(FILE* stream) override;
  int RecSize() override { return kSize; }
  DBFile* GetFile() override;   // the shared "cgicert.db" (null while closed)

  uint32_t idA;
  uint32_t idB;
  CgiCertStr keyData;
  DBTime issued;
  DBTime lastFailure;
  uint32_t failures;
  uint32_t totalFailures;
  uint8_t reserved;
  char certText[30];   // CertKeyText's result
};

// The answer of a verification: key, gender and "pp" text, null until the answer and for no
// user. The texts belong to the request and are valid only while the function runs.
class CgiCertCallback : public ClassyCallback {
public:
  using ClassyCallback::ClassyCallback;
  // Sets the three fields and fires: the callback is deleted afterwards unless it keeps itself.
  void Complete(const char* newKey, const char* newGender, const char* newPp);

  const char* key = nullptr;
  const char* gender = nullptr;
  const char* pp = nullptr;
};

// One verification in progress. Made with new and handed to ReadCgiCertificate, which owns it
// from then on and deletes it when it finishes (at once, or after the hub's answer).
struct CgiCertRequest {
  CgiCertRequest();
  ~CgiCertRequest();   // frees the texts and lets go of the shared files when it holds them
  CgiCertRequest(const CgiCertRequest&) = delete;
  CgiCertRequest& operator=(const CgiCertRequest&) = delete;

  CgiCertCallback* callback = nullptr;   // fired once at the end
  bool filesOpen = false;                // holds a use of the shared files
  bool fromQuery = false;                // the certificate came from the query string
  bool hubCookie = false;                // from the cookie, and a hub certificate
  char* domain = nullptr;                // malloc'ed
  char* cert = nullptr;                  // malloc'ed
  const char* expiry = nullptr;          // null, or expiryText
  char expiryText[50] = {};
  CgiCertRecord record;
  FILE* out = nullptr;                   // the CGI output; null prints nothing
  const char* key = nullptr;             // keyText, or the REMOTE_USER value
  const char* gender = nullptr;          // genderText
  char keyText[31] = {};
  char genderText[20] = {};
  StringEditor pp;
  int quiet = 0;                         // no login page on failure
  bool finished = false;
};

// Starts verifying the certificate cert (null: take it from the CGI environment) for domain (null:
// CertDomain of SERVER_NAME). Takes request; the callback (may be null) fires exactly once, with
// key null when no user was found; failures print the login page to out unless quiet.
void ReadCgiCertificate(CgiCertRequest* request, FILE* out, CgiCertCallback* callback,
                        const char* domain, const char* cert, int quiet);
// The same on a new request.
void StartCgiCertificate(CgiCertCallback* callback, FILE* out, const char* domain,
                         const char* cert, int quiet);
// The blocking form: runs the select loop until the answer is there. The key malloc'ed (the
// caller frees it), null for no user or when a call is already running.
char* CertificateToKey(FILE* out, const char* domain, const char* cert, int quiet);

// The hub's answer for request (result above 0: text holds the key data). Called by the hub
// link (RequestHubCertificate's reply); finishes the request.
void CgiCertHubAnswer(CgiCertRequest* request, int8_t result, const char* text);
// Sends request->cert and request->domain to the hub; CgiCertHubAnswer follows exactly once,
// perhaps before this returns. Lives with the server's hub link (net/nihubclient).
void RequestHubCertificate(CgiCertRequest* request);
// The select loop as the blocking form needs it, with the same owner: one wait without a time
// limit (SocketLib::WaitForIO), and the end of the current wait (SocketLib::StopWaiting).
void CertWaitForIO();
void CertStopWaiting();

// Expires both cookies, revokes the local certificate of the cookie and prints the logout
// redirect page (back to returnUrl when given).
void CgiLogout(FILE* out, const char* returnUrl, bool autoReroute, const char* domain);
// The login redirect page, back to returnUrl or else to the current page of the CGI environment.
void LoginRedirectUrl(FILE* out, const char* returnUrl, bool script);
// The URL of the CGI environment's request: scheme, SERVER_NAME, the port unless it is the
// scheme's, SCRIPT_NAME and PATH_INFO, then "?" and QUERY_STRING when withQuery and it is set.
std::string CgiRequestUrl(bool withQuery);
// Headers and a page that sends the browser to link. The link is written into HTML and script
// as it is: callers pass only form-encoded parts after a fixed base.
void PrintRedirectPage(FILE* out, const char* link, const char* title, bool script);
// The Set-cookie header(s) of the request's certificate: one line, two when it is empty.
// Carriage returns, line feeds, ';' and other control characters of the texts are left out.
void SetCertCookie(CgiCertRequest* request);
void ClearCertCookie(CgiCertRequest* request);
// text, or SERVER_NAME when null or empty, lower-cased; any name under the product's web domain
// gives that domain. One static buffer, valid until the next call.
const char* CertDomain(const char* text);

// A use of the shared certificate files, opening them on first use; false (the use taken back)
// when they cannot be opened. Every true result is matched by one CloseCertFiles.
bool OpenCertFiles();
void CloseCertFiles();
// Parses a local certificate: exactly 'L' and 24 hex digits. False for anything else.
bool ParseLocalCert(const char* cert, uint32_t* a, uint32_t* b, uint32_t* c);
// Checks a local certificate against its record (loaded into record) with the guessing throttle;
// counts and saves a failure for a wrong certificate of an existing record.
bool CertLoginAccess(CgiCertRecord& record, const char* cert);
// Draws ids for a new or revoked record, renews an issue time older than about 2 days, and
// stores the record when it changed. False when that store failed.
bool RefreshCert(CgiCertRecord& record);
// The certificate of the key data: the record already holding it, else a new one. The text is
// in record.certText; null when the record could not be stored.
const char* IssueCertificate(CgiCertRecord& record, const char* keyData);
const char* CertKeyText(CgiCertRecord& record);
// Ids 0 (the certificate no longer opens) and saved.
void RevokeCertificate(CgiCertRecord& record);

// Tests: closes the shared files whatever their use count, and forgets the domain buffer and a
// running CertificateToKey.
void ResetCgiCertState();
