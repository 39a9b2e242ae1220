// World and library installs through the hub link: the hub's information on a hub path, the
// archive by hub transfer or from a web address, unpacking into the user's MyHub directory and the
// "MyHub" record of what is installed. TessikClient::InstallWorld and UninstallWorld drive it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "libvorn/net/httpcli.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/zipfile.h"

class FileSender;
class HubInstall;
class TessikClient;

// The hub path of the system's own application; its archive is a system upgrade.
inline constexpr char kSystemAppHubPath[] = "Tessik.QORVA.MacOSX";

// The archive of one install being unpacked. A member of its install.
class HubZipFile : public ZipFile {
public:
  HubZipFile() = default;
  ~HubZipFile() override;

  // End of unpacking: records the world, finds the start file, read-me and include list, then
  // continues the install. Drops the reference on the install it held while unpacking.
  void UnzipReturn(int ok, const char* message) override { FinishInstall(ok, message); }
  void FinishInstall(int ok, const char* message);
  // Asks the user through the link; the answer goes back with AnswerOverwrite.
  void QueryOverwrite(const char* path) override;

  HubInstall* install = nullptr;   // one reference while unpacking
  std::string id, hubPath, rtime, mtime, version, type;
};

// Fetches an archive from a web address into the install's file.
class HttpDownloader : public HttpRequest {
public:
  // Sets the address and sends the body to output (borrowed: taken back at completion).
  HttpDownloader(const char* address, const char* hubInfo, FILE* output, HubInstall* install);
  ~HttpDownloader() override;
  void Event_HttpRequestCompleted() override;
  // Hands the figures on to the owner link's Event_DownloadProgress (name, total, done).
  void Event_DownloadProgress(const char* name, uint32_t total, uint32_t received) override;

  bool usable = false;   // the address was accepted and has a host
  StringEditor hubInfo;
  HubInstall* install;   // one reference held
};

// One pending install on a link's chain. Reference counted: one for the chain and one for each
// asynchronous step that will call back; destroyed when the count reaches 0.
class HubInstall : public ClassyCallbackCleanup {
public:
  HubInstall();
  // Leaves the chain, fires a completion not yet fired with 3, closes the files.
  ~HubInstall() override;
  HubInstall(const HubInstall&) = delete;
  HubInstall& operator=(const HubInstall&) = delete;

  void Retain() { ++refCount; }
  void Release();

  ClassyCallback* completion = nullptr;   // owned until fired
  TessikClient* owner = nullptr;          // null once out of the chain
  int32_t worldId = -1;
  int32_t spare = -1;
  FILE* archive = nullptr;                // receives the archive being downloaded
  FILE* unpacking = nullptr;              // the archive the zip reads
  char* hubPath = nullptr;                // owned
  std::set<std::string> libraries;        // hub paths an include list asks for
  FileSender* download = nullptr;         // one reference held
  uint8_t downloadQueued = 0;             // handed to the hub already
  int64_t expectedCrc = -1;               // of the archive being fetched; -1 unknown
  std::string current;                    // the hub path being looked up
  HubZipFile zip;
  HubInstall* next = nullptr;
  HttpDownloader* web = nullptr;
  int32_t refCount = 1;
};

// A hub path that may name a directory to install into or remove: not empty, no separator, and
// more than dots.
bool IsInstallableHubPath(const char* hubPath);

// One line of an archive's include list: leading white space skipped, then a library's hub
// path and optionally a blank and a parameter list whose "version" is the least version needed
// (0 when missing). False for an empty line or a hub path that may not name a directory.
bool ParseIncludeLine(const char* line, std::string* hubPath, long* version);

// The install steps; each acts on an install still in its link's chain.
void LookUpInstall(HubInstall* install, const char* hubPath);
void StartHttpDownload(HubInstall* install, const char* address, const char* hubInfo);
void InstallHubZipFile(HubInstall* install, const char* hubInfo);
void ContinueInstall(HubInstall* install, bool ok, const char* message);
void InstallSucceeded(HubInstall* install, const char* text);
void InstallFailed(HubInstall* install, const char* message);
