// Small process-wide values beside the console: the two flag sets whose intersection says what
// the client currently allows (sounds, accepting files and links), the input mode stamped on every
// command, the view rotation applied to directions and offsets, the per-world client savefile
// path, the named views and the connection scripts.
#pragma once

#include <cstdint>

// Bits of the flag sets.
enum ClientFlagBits : uint8_t {
  kFlagTextAnimation = 0x01,
  kFlagGraphics = 0x02,
  kFlagMusic = 0x04,
  kFlagSounds = 0x08,
  kFlagAcceptFiles = 0x10,
  kFlagAcceptLinks = 0x20,
  kFlagSmoothMovement = 0x40,
};

// What the user allows (starts 0xff), what the front end can do (starts 0x30) and their AND.
extern uint8_t userFlags;
extern uint8_t allowedFlags;
extern uint8_t effectiveFlags;
// Each changes one set and returns the new effective set.
uint8_t SetUserFlags(uint8_t bits);
uint8_t ClearUserFlags(uint8_t bits);
uint8_t SetAllowedFlags(uint8_t bits);
uint8_t ClearAllowedFlags(uint8_t bits);

// Lines that match no command go to the world as text.
extern uint8_t freeTextWorld;
void SetFreeTextWorld(bool on);

// The input mode the command queue stamps on every command.
struct ConsoleInputMode {
  uint8_t mode;
  uint16_t value;
  uint8_t serial;
};
extern ConsoleInputMode consoleInputMode;
void SetConsoleInputMode(uint8_t mode, uint16_t value, bool countIt);

// Directions and offsets turned by the map's view rotation (ClientMap.viewDir: 2 half turn, 4
// and 8 quarter turns, anything else none).
uint8_t RotateDirection(uint8_t direction);
uint8_t RotateDirectionBack(uint8_t direction);
void RotateOffset(int* x, int* y);
// The direction of the world commands .north ... .southwest (12 to 19), turned.
uint8_t WorldCommandDirection(int command);

// The input history slot `age` steps older than the newest, none above 19 or when empty.
const char* HistoryEntry(int age);

// The client savefile of the current world: KeyInfo/<key>/<world id>.sav (malloc'ed; none when
// the user directory is not set up).
char* ClientSavefilePath();

// Named secondary map views.
struct MapIcon;
struct NamedView {
  char* name;
  uint16_t width;
  uint16_t height;
  MapIcon* icons = nullptr;   // the map's icon list (malloc'ed), kept between draws
  uint32_t iconCount = 0;
};
NamedView* FindNamedView(const char* name);
NamedView* AddNamedView(const char* name, uint16_t width, uint16_t height);
// The named views in order, and the removal of one (freed).
uint32_t NamedViewCount();
NamedView* NamedViewAt(uint32_t index);
void RemoveNamedView(NamedView* view);
void FreeNamedViews();

// The map's cell-record table in place by z, then y, then x (unsigned 16-bit, ascending).
void SortCellRecords();

// Runs a connection script of the user's (else the system's) cfg directory through the client
// script, unless the client script already holds definitions; the reload form always runs it.
void RunConnectionScript(const char* fileName);
void ReloadConnectionScript(const char* fileName);

// Tests only: every value above back to its start.
void ResetClientFlags();
