// MWConnection: the client's connection to one world reached by an address. It keeps the address
// the user asked for, the location it reports and the link address actually opened, counts hops,
// keeps the world's information and makes and stores the client auth key with which the world
// link logs in again without the hub. The console (MWGlobalCon) is its one subclass and supplies
// the connection events.
#pragma once

#include <cstdint>

#include "libvorn/utils/callback.h"

class StringEditor;
class Url;

class MWConnection : public ClassyCallbackCleanup {
public:
  MWConnection();
  ~MWConnection() override;
  MWConnection(const MWConnection&) = delete;
  MWConnection& operator=(const MWConnection&) = delete;

  // ---- Connection events (the console's) ----
  virtual void WorldConnected() = 0;
  virtual void TelnetConnected() = 0;
  virtual void IrcConnected() = 0;
  virtual void ConnectFailed(const char* message) = 0;
  virtual void LinkOffered(const char* address, Url* url) = 0;
  virtual void LocationChanged() = 0;

  // Every field to its start value (publicity 3, the number after hubWorldId 1).
  void Clear();
  // Starts a connection to an address (the caller keeps url): keeps or replaces the asked-for
  // address and the location, joins the link path to the previous one and opens the link, unless
  // a hub login must come first or the hop limit is reached.
  void Connect(Url* url);
  // Asks the hub for a world address without a port (through the hub link).
  void LookupHubPath(Url* url);
  void ParseHubReply(int code, const char* text);
  // The link closed or failed: fields reset, then ConnectFailed(message).
  void Close(const char* message);
  // While a link is being opened: marks the connection connected (no retry), drops the hub
  // link's first download and closes with the message (none = "").
  void Abort(const char* message);
  // A link is up: the event of its kind.
  void Connected();
  // The world's information (message 114 or the hub's); a hub path asks the hub for its id.
  void SetWorldInfo(const char* newTitle, const char* text1, const char* newChannel,
                    const char* text2, uint32_t newWorldId, const char* newHubPath,
                    uint32_t number1, uint32_t newHubWorldId, uint32_t number2, uint32_t number3,
                    uint32_t number4, uint32_t number5, const char* text3, uint32_t newInfoVersion,
                    uint32_t number6);
  // The location's title from the hub configuration, else its text.
  void RefreshTitle();
  // A world offered an address (message 121).
  void OfferLink(const char* text, Url* url);
  // Parses and connects to an address the hub gave; one that does not parse closes the
  // connection with "Broken URL.\n".
  void ConnectTo(const char* text);
  // Whether worldId may name the user's hub files of this world: the hub gave it for the hub path
  // through which this connection was resolved, the link went to the address the hub gave for
  // that path, and it is neither 0 nor -1.
  bool HubWorldIdUsable() const;
  // The address reported as the location; cached until the next call; none when not reported.
  const char* LocationText();
  // The composed asked-for address, cached until the next call; none without one.
  const char* ComposedAddress();
  bool HasPrivateLocation();
  // Ends a wait for the hub link; opens the link when still connecting.
  void ResumeAfterHubLogin();
  // The client auth key: a new id (unless keepId and one exists) and password, stored in the
  // cauth and sauth kinds. False when the key name cannot be built.
  bool StoreAuthKey(uint32_t* id, char** password, bool keepId);
  // With password: the current id and password (a new password for an id made before this
  // session when create is set). Without: the stored id of this address when the server takes
  // auth keys (a new one when none is stored), else 0. False when the name cannot be built.
  // *password stays owned by the connection.
  bool ReadAuthKey(uint32_t* id, const char** password, bool create);

  Url* address;
  Url* location;
  Url* linkUrl;
  uint8_t awaitingHub;
  uint8_t retryAllowed;
  uint8_t connecting;
  uint8_t connected;
  uint8_t directTried;
  uint8_t installedTried;
  int32_t hopCount;
  uint8_t closingByRequest;
  char* installPath;
  // World information, in SetWorldInfo's order (its infoVersion and the set-up message's
  // setupVersion are the process-wide values of client_services.h).
  char* title;
  char* infoText1;
  char* channel;
  char* infoText2;
  uint32_t worldId;
  char* hubPath;
  uint32_t infoNumber1;
  uint32_t hubWorldId;
  uint32_t infoNumber2;
  uint32_t infoNumber3;
  uint32_t infoNumber4;
  uint32_t infoNumber5;
  char* infoText3;
  uint32_t infoNumber6;
  int32_t publicity;
  uint8_t worldFlags[2];
  uint8_t authKeysEnabled;
  uint8_t linkOffersAllowed;
  uint8_t offerDuringConnect;
  uint8_t sentInput;
  uint8_t reconnectWanted;
  uint8_t linkWorked;
  char* locationCache;
  char* addressCache;
  char* hubPathResolved;   // the hub path whose lookup resolved this connection
  char* hubLogin;          // the address the hub gave for it
  uint32_t hubLoginWorldId;
  uint8_t hubIdPath;       // worldId came from the hub for hubPath
  uint32_t authKeyId;
  char* authPassword;   // cleared before it is freed
  uint8_t authKeyNew;
};

// The connection waiting for a hub answer, none when none.
extern MWConnection* ActiveLookup;
// Set while a direct connection waits for the hub link (key about to expire).
extern uint8_t HubLoginWait;
// Appends the client auth key name of the connection's address: the open key's canonical name,
// "@", the host form-encoded and ":" + port form-encoded when there is a port. False (with a
// "BUG: " line) without an address.
bool GenCauthKey(MWConnection* connection, StringEditor* text);
// Tests only: the once-per-process sweep of old cauth entries runs again.
void ResetCauthSweep();
