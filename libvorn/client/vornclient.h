// VornClient, the one object through which the client engine reaches its front end: a front end
// derives from it, supplies the _CIO operations (cio_ops.def, in their order) and creates exactly
// one. It is also the process-wide error sink. The public methods are the engine's entry points
// for the front end; engine code itself reaches the front end only through the FrontEnd...
// forwarders (frontend.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "libvorn/client/clientvalue.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/profileinfo.h"

class Icon;
class FileSender;
struct SkinParam;
struct SoundParams;
struct ClientState;
struct MapIcon;
class StatPanelSet;


// The usage sweep's mark function: the front end calls it for every value it still shows.
typedef void (*ClientMarkFn)(uint8_t type, uint32_t id);

class VornClient : public DebugIO {
public:
  // Installs the sink, creates the client state (which sets the global pointers), then becomes
  // the state's front end.
  VornClient();
  // Detaches and deletes the client state (clearing the pointers), frees the owned text, and
  // uninstalls the sink while it is still this object.
  ~VornClient() override;

  // Hands the line unchanged to ErrorText_CIO.
  void DebugIO_Event(const char* text) override;

#define CIO_PURE(ret, Name, params, args, fwd) virtual ret Name##_CIO params = 0;
#define CIO_NOOP(ret, Name, params, args, fwd) virtual ret Name##_CIO params;
#define CIO_ANSWER(ret, Name, params, args, fwd, v) virtual ret Name##_CIO params { return v; }
#include "libvorn/client/cio_ops.def"
#undef CIO_PURE
#undef CIO_NOOP
#undef CIO_ANSWER

  // ---- lifecycle and tick ----
  void StartClient();
  void Tick();
  void ResetWorld();
  void BeginShutdown();
  void Cleanup();
  // Calls ShutdownRequested_CIO when the flag goes from 0 to set; then stores it.
  void SetShutdownClient(int flag);
  int IsShuttingDown();
  void RunHeldMessages();

  // ---- console and typed input ----
  int Input(const char* text, int32_t option1, int32_t option2);
  int TypeLine(const char* text, int32_t option1, int32_t option2);
  void Complete(const char* text, int32_t position);
  void CompleteArgument(const char* text, int32_t position);
  void CompleteInFrontEnd(const char* text);
  void Help(const char* text);
  void SetInputMode(uint8_t mode, int32_t value, uint8_t flag);
  void HoldPrompt();
  void ReleasePrompt();
  const char* PromptContext();
  // The history line that many entries back; none above 19.
  const char* HistoryLine(int index);
  int AtAddressPrompt();
  int InWorld();
  const char* InputPrefix();
  void SetInputPrefix(const char* text);
  int HasAltPrefix();
  void SetAltPrefix(int on);
  int HasSayPrefix();
  void SetSayPrefix(int on);
  // The names laid out in columns of the width (malloc'ed; the caller frees it).
  char* FormatColumns(const char* const* names, int count, int width);
  void Configure(const char* option, const char* value);
  int RunMacro(const char* name);
  const char* CommandHelp(const char* text);
  void ReloadScript(const char* file);

  // ---- connections ----
  void OpenUrl(const char* url);
  void OpenUrlCommand(const char* url);
  void AcceptUrl(const char* url);
  uint32_t ImportResources(const char* path);
  int StartLocalServer(const char* worldPath, int32_t port);
  int LocationHidden();
  int RecentWorld(uint32_t index, const char** url, const char** title, const char** keyName);

  // ---- keys ----
  uint16_t FindKey(const char* name);
  // The guest flag becomes whether the name is exactly "Guest"; then the console opens the key.
  int OpenKey(const char* name, const char* password, void* data);
  // Adds the built-in Guest key to the key file when the store has none, then opens it with the
  // guest password. Both values are "qorva" settings ("guest-key", "guest-password").
  int OpenGuestKey();
  uint32_t KeyNames(const char** names, uint32_t maximum);
  int32_t KeyPasswordLevel(const char* name);
  int RemoveKey(const char* name);
  int FetchKey(const char* name, const char* password, const char* text, int download, void* data);

  // ---- hub and pager ----
  int PagerRelay(const char* text, const char* second, uint8_t flag);
  int ConnectProxyPager();
  void HubRemoveKey(const char* key);        // key list action 1
  void HubAddKey(const char* key);           // action 0
  void HubKeyListAction3(const char* key);   // action 3
  void HubKeyListAction2(const char* key);   // action 2
  void RefreshPager();
  // Compiles the text's macros and hands the page to the hub link, each recipient's canonical key
  // name once; 0 when the text does not compile.
  int SendPage(const char* text, const char* const* names, int count, int location, uint8_t hubFlag,
               const char* further);
  int HasProxyPager();
  void UninstallWorld(const char* text);
  void SetPagerEnabled(int flag);
  // With html, CR is dropped, LF becomes "<br>", "<li>" becomes "- " and other tags go.
  int SendPagerText(const char* text, int html);
  int LeavePager();

  // ---- file transfers ----
  void CancelDownloads();
  void CancelAllDownloads();
  void AcceptTransfer(uint8_t flag, FileSender* transfer);
  void CancelUpload();
  void SaveDownload(const char* path, uint8_t flag, FileSender* transfer);

  // ---- resources and media ----
  int LoadResource(uint16_t resource);
  void UnloadIcons();
  void SetResourcePrefix(const char* text);
  uint8_t ClearUserMedia(uint8_t mask);
  uint8_t SetUserMedia(uint8_t mask);
  uint8_t ClearFrontEndMedia(uint8_t mask);
  uint8_t SetFrontEndMedia(uint8_t mask);

  // ---- world queries and actions ----
  ClientValue ThingLocation(ClientValue v);
  ClientValue PlayerMob();
  int SamePlace(ClientValue a, ClientValue b);
  StatPanelSet* StatPanels();
  const char* ThingDescription(ClientValue v);
  const char* ValueText(ClientValue v);
  int Walk(uint8_t direction);
  int Step(uint8_t direction);
  uint8_t ThingDirBits(ClientValue v);
  uint8_t ThingFlagBit(ClientValue v);
  int MousePointerOf(ClientValue v, uint8_t which, uint8_t* kind, uint32_t* image);
  int32_t MouseDragAction(ClientValue value, ClientValue second, const char* textA, ClientValue third,
                          const char* textB, int32_t n1, int32_t n2, int32_t n3, const char* parameters,
                          const char* textC, const char* textD);
  int32_t MouseDropAction(ClientValue value, ClientValue second, const char* textA, ClientValue third,
                          const char* textB, int32_t n1, int32_t n2, int32_t n3, const char* parameters,
                          const char* textC, const char* textD);
  int32_t MouseOverAction(ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1, int32_t n2,
                          int32_t n3, const char* parameters, const char* textB);
  int32_t MouseDownAction(ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1, int32_t n2,
                          int32_t n3, const char* parameters, const char* textB);
  int32_t MouseUpAction(ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1, int32_t n2,
                        int32_t n3, const char* parameters, const char* textB);
  int32_t DoubleClickAction(ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1, int32_t n2,
                            int32_t n3, const char* parameters, const char* textB);
  int32_t ClickAction(ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1, int32_t n2,
                      int32_t n3, const char* parameters, const char* textB);
  const char* CommandText(const char* verb, const char* text);
  const char* CommandWithValue(const char* verb, ClientValue v);
  const char* VerbText(const char* verb);
  void UpdateMapView();
  int DrawMap(const char* map, MapIcon** entries, uint32_t* count, int32_t rebuild, int32_t textMode);
  // The image ids of the thing's drawing items in layer order (at most maximum); their count.
  uint32_t DrawItemsInLayerOrder(ClientValue v, uint32_t* ids, uint32_t maximum);
  uint32_t UsableCommands(const char** names, const char** categories, uint32_t maximum);
  uint32_t CommandsFor(ClientValue v, const char** names, const char** categories, uint32_t maximum);
  uint32_t PanelCommands(const char** names, const char** categories, uint32_t maximum);

  void SendProfileCommand(const char* text, uint8_t flag);
  void Nothing() {}
  int AlwaysFalse() { return 0; }

  // Stores the watch flag; when set, rebuilds the list of installed worlds ("MyHub" entries with
  // the hub's information) and passes it to UpgradeList_CIO.
  void ListInstalledWorlds(int flag);

  uint8_t IsGuest() const { return guest; }
  void SetGuest(uint8_t flag) { guest = flag ? 1 : 0; }

  ClientState* state;   // owned
  char* ownedText;      // owned; none after construction
  uint8_t guest;        // the key in use is the built-in "Guest" key
};

// A pager text from HTML: CR dropped, LF as "<br>", "<li>" as "- ", every other tag removed.
std::string PagerTextFromHtml(const char* html);
