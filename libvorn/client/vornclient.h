// VornClient, the one object through which the client engine reaches its front end: a front end
// derives from it, supplies the _CIO operations (cio_ops.def, in their order) and creates exactly
// one. It is also the process-wide error sink. The public methods are the engine's entry points
// for the front end; engine code itself reaches the front end only through the FrontEnd...
// forwarders (frontend.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/client/clientvalue.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/profileinfo.h"

class Icon;
class FileSender;
struct SkinParam;
struct SoundParams;
struct ClientState;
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

  // Stores the watch flag; when set, rebuilds the list of installed worlds ("MyHub" entries with
  // the hub's information) and passes it to UpgradeList_CIO.
  void ListInstalledWorlds(int flag);

  uint8_t IsGuest() const { return guest; }
  void SetGuest(uint8_t flag) { guest = flag ? 1 : 0; }

  ClientState* state;   // owned
  char* ownedText;      // owned; none after construction
  uint8_t guest;        // the key in use is the built-in "Guest" key
};
