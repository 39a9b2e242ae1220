// The hub service's directory: its accounts (and what their keys are minted from), its worlds and
// its own settings, read from the hub's text file, plus the texts the hub derives from them: key
// texts, login tickets and world information lines. HubService (hubservice.h) answers requests
// from it; the vornhub program loads it from the file named on its command line.
//
// The file, one record per line; blank lines and lines starting with '#' are skipped, a record is
// a keyword, one blank and a parameter text of name=value pairs joined by ';' (values
// form-encoded: '+' is a blank, %xx a byte):
//
//   hub version=493;gap=0;update=0;news1=0;news2=0;refusal=TEXT;news=TEXT;expires=86400
//   account name=NAME;id=N;password=FORM;keyversion=N;friends=A,B;webid=TOKEN;cert=HEX
//   world hubpath=PATH;id=N;title=T;type=T;version=V;rtime=T;mtime=T;archive=FILE;url=URL;
//         hubpassword=FORM
//
// hub      all optional: the version sent in the handshake, the version gap (2 or more tells
//          programs they are too old), the update time of the world information (0: the
//          newest world mtime), the two news times, a refusal text (set: every connection is
//          refused with it), the news text, and how long (seconds) programs may cache world
//          information.
// account  name, id (a positive user id) and password are required. The password is kept only
//          in its stored form: 32 lower-case hex digits, the MD5 form of the key codec (print it
//          with "vornhub --password-form"). keyversion (0-255, default 1) is the key version the
//          hub announces; friends a comma-separated list of account names; webid a web login
//          token that logs this account in; cert the key's certificate (2 hex digits N, then N
//          groups of 8), a fixed one derived from the account when absent.
// world    hubpath and id (positive) are required. The archive is sent by file transfer (a path
//          relative to the file's directory); url sends programs to a web address instead.
//          zipcrc and ziplen are taken from the archive when it exists. hubpassword is the form
//          of the world's hub password ("vornhub --hub-password-form" prints it): a scores or
//          medal request for the world that brings another proof is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HubAccount {
  std::string name;           // as written in the file
  std::string canonical;      // CanonicalKeyName form, for lookups
  uint32_t userId = 0;
  std::string passwordForm;   // stored (level 2) form; never the plain password
  uint32_t passwordKey = 0;   // StringHash32 of passwordForm: the key of the password proof
  uint8_t keyVersion = 1;
  std::vector<std::string> friends;
  std::string webId;
  std::string certificate;

  // What the hub learnt while it runs (never written back): the pager registration.
  uint8_t pagerMode = 0;      // 0 off, 1 on, 2 private
  uint32_t pagerPort = 0;
  std::string pagerHost;      // the address the pager state came from
  uint8_t reachLevel = 0;
  std::string awayText;
  uint32_t guild = 0;
};

// The CanonicalKeyName form of a name (null: empty), the hub's lookup form of keys.
std::string HubCanonicalName(const char* name);

struct HubWorld {
  std::string hubPath;
  uint32_t id = 0;
  std::string title, type, version, rtime, mtime;
  std::string archive;        // full path, or empty
  std::string url;            // download address instead of a transfer, or empty
  std::string login;          // the address a live copy of the world is played at, or empty
  std::string hubPassword;    // the world's hub-password form ("X" and 32 hex digits), or empty
  uint32_t zipCrc = 0;
  bool haveCrc = false;
  uint32_t zipLength = 0;
};

struct HubSettings {
  uint32_t hubVersion = 493;
  int32_t versionGap = 0;
  uint32_t updateTime = 0;    // 0: the newest world mtime
  uint32_t news1 = 0, news2 = 0;
  std::string refusal;
  std::string newsText;
  uint32_t infoLifetime = 86400;
};

class HubDirectory {
public:
  // Reads the file; false (the directory as before) with ErrorText naming the line.
  bool Load(const char* path);
  // The same for a text already in memory; relative archive paths are taken from baseDir.
  bool LoadText(const char* text, const char* baseDir);
  const char* ErrorText() const { return error.c_str(); }

  // Adds an entry after completing what follows from its fields: an account's canonical name,
  // password key and (when empty) certificate; a world's archive CRC and length. Null (nothing
  // added, ErrorText set) for a missing or invalid field or a name or id already taken.
  // Pointers into the lists stay valid until the next addition.
  HubAccount* AddAccount(HubAccount account);
  HubWorld* AddWorld(HubWorld world);

  // Lookups; null when there is no such entry. Account names compare in canonical form, hub
  // paths ignoring case.
  HubAccount* FindAccount(const char* name);
  HubAccount* FindAccountById(uint32_t userId);
  HubAccount* FindAccountByWebId(const char* webId);
  HubWorld* FindWorld(const char* hubPath);
  HubWorld* FindWorldById(uint32_t id);

  // The account's key text, minted now (issue day today, no expiry), scrambled with its stored
  // password form; false when the key codec refuses it.
  bool MintKeyText(const HubAccount& account, std::string* out) const;
  // The world's information as a parameter text with "expires" = now + the info lifetime.
  std::string WorldInfo(const HubWorld& world, uint32_t now) const;
  // The update time of the world information sent in the handshake.
  uint32_t UpdateTime() const;

  std::vector<HubAccount> accounts;
  std::vector<HubWorld> worlds;
  HubSettings settings;

private:
  bool ParseLine(const char* line, const std::string& baseDir, HubDirectory& into);
  std::string error;
};

// Whether the account lists name among its friends (names compare in canonical form).
bool ListsFriend(const HubAccount& account, const char* name);
// Whether a text is a stored (level 2) password form: exactly 32 lower-case hex digits.
bool IsStoredPasswordForm(const char* text);
// A login ticket for name (issued today, expiry day as given, 0 none), scrambled for every world
// with the system ticket key only. Empty for a name that does not fit a ticket.
std::string MintLoginTicket(const char* name, uint16_t expiryDay);
