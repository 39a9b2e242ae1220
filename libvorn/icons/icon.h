// The icon object model: animated, directional images made of named states, each a grid of
// directions by animation frames of RGBA images. The pixel operations, the file readers and
// writers and the dynamic-icon evaluator all work on these records. The header also holds the
// process-wide default icon size and untiled flag, which the world loader (and a client, from
// the server's map settings) sets and which new icons and blank frames take, and the hook record
// through which loaders reach resources.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "libvorn/utils/callback.h"

// The default icon width and height, 32 x 32 until a world sets them. Either pointer may be
// null.
void GetDefaultIconSize(uint16_t* width, uint16_t* height);
void SetDefaultIconSize(uint16_t width, uint16_t height);
// Whether new icons keep their whole image in every frame (untiled) rather than being cut into
// tiles of the default size; true until a world sets it (a world's map format clears it when it
// asks for tiled icons).
bool GetDefaultIconUntiled();
void SetDefaultIconUntiled(bool untiled);

// State flags.
constexpr uint8_t kIconStateRewind = 1;    // the animation plays forward then backward
constexpr uint8_t kIconStateMovement = 2;  // shown while the atom moves
constexpr uint8_t kIconStateTile = 4;      // one tile of a larger tiled image

// Image types of an icon (the codes of DetectImageType).
enum IconImageType : uint32_t {
  kImageLegacyIcon = 0,
  kImageIconFile = 1,
  kImageBmp = 2,
  kImagePng = 3,
  kImageJpeg = 4,
  kImageGif = 5,
  kImageIconStream = 6,
  kImageEmpty = 7,
};

// A pixel buffer: width x height 32-bit pixels, row-major from the top row, each pixel the bytes
// red, green, blue, alpha in memory (the little-endian word 0xAABBGGRR). Alpha 0 is transparent.
class RgbaImage {
 public:
  RgbaImage();  // cleared, of the default icon size
  RgbaImage(int width, int height);
  RgbaImage(const RgbaImage& other);
  RgbaImage& operator=(const RgbaImage&) = delete;
  ~RgbaImage();

  // Reallocates when the size differs or force is set, then clears every pixel. False (and an
  // empty 0 x 0 image) when the size is negative or past the pixel limit, or memory runs out.
  bool Reset(int newWidth, int newHeight, bool force = false);
  void Clear();
  // Copies the size and pixels, reusing the buffer when the pixel counts are equal; false (and
  // an empty image) when memory runs out.
  bool AssignPixels(const RgbaImage& other);
  void Swap(RgbaImage& other);
  uint32_t* Pixels() { return pixels; }
  // Takes a malloc'ed buffer of w x h pixels, freeing the old one.
  void Adopt(uint32_t* buffer, int w, int h);

  uint32_t* pixels;  // owned (malloc'ed); null only when count is 0
  int width;
  int height;
  int count;  // width x height
};

// One cell of a state.
class IconFrame : public RgbaImage {
 public:
  IconFrame();  // default icon size, cleared, dir 0, frame 0, delay 1, no hotspot
  IconFrame(int dir, int frame, float delay);
  void Set(int dir, int frame, float delay);  // a delay of 0 becomes 1
  // Copies dir, frame, delay, pixels, image id and hotspot.
  bool Assign(const IconFrame& other);

  int hotspot;       // pixel index x + y x width (y from the top); outside 0..count-1 is none
  uint32_t imageId;  // the legacy reader's image number; carried by copies
  int dir;
  int frame;
  float delay;  // in ticks of a tenth of a second

  // Frame kernels of the pixel operations.
  void Turn(float angle);
  // 1 vertical, 2 horizontal, 6 main diagonal, 7 anti-diagonal.
  void Flip(int mode);
  void Shift(int dx, int dy, bool wrap);
};

// One named state: dirs x frames cells, sorted so that entry frame x dirs + dir holds the cell
// (dir, frame). Owns its frames and its name.
class IconState {
 public:
  IconState();
  IconState(int dirs, int frames, uint8_t flags, int loop);
  IconState(const IconState& other);
  IconState& operator=(const IconState&) = delete;
  ~IconState();

  // dirs x frames blank frames, frame-major; the name is cleared and index set to -1.
  void Init(int newDirs, int newFrames, uint8_t newFlags, int newLoop);
  void Assign(const IconState& other);
  // Brings the valid cells (dir < dirs, frame < frames) to the front in (frame, dir) order;
  // returns dirs x frames.
  int SortFrames();
  // Adds blank cells for the missing slots of a larger grid, sorts, and with trim deletes the
  // cells past dirs x frames.
  void Resize(int newDirs, int newFrames, bool trim);
  void GrowFrameArray(int n);
  void SetName(const char* text);
  // The cell (dir, frame) when it exists, else null.
  IconFrame* Cell(int dir, int frame) const;
  int Length() const { return static_cast<int>(cells.size()); }
  bool IsTile() const { return (flags & kIconStateTile) != 0; }

  std::vector<IconFrame*> cells;  // owned
  int dirs;
  int frames;
  uint8_t flags;
  char* name;  // owned (malloc'ed) or null; null and "" name the default state
  int loop;    // plays; 0 forever
  int index;   // position in its icon, -1 when in none
};

struct LoadRequest;

// An icon: states, the full image size and the tiling mode. Owns its states.
class Icon {
 public:
  Icon();
  Icon(const Icon& other);
  Icon& operator=(const Icon&) = delete;
  ~Icon();

  void Assign(const Icon& other);
  void Clear();
  void Swap(Icon& other);

  // Geometry: W and H are the default icon size.
  int Width() const;
  int Height() const;
  int TilesAcross() const;
  int TilesDown() const;
  int TileCount() const;
  int PaddedWidth() const;
  int PaddedHeight() const;

  int Count() const { return static_cast<int>(states.size()); }
  // Inserts the state at position (appends when out of range); a state already held only gets
  // its index. Returns its position.
  int AddState(IconState* state, int position);
  // Takes the state out (not deleting it); its former position, or -1.
  int RemoveState(IconState* state);
  void GrowStateArray(int n);
  // Appends an empty state and, when TileCount > 1, TileCount empty tile slots; returns the
  // position of the first.
  int AppendStateGroup();
  // A new tiled icon of the structure of this one at a new padded size; blank pixels, delays
  // kept. The caller owns it.
  Icon* Retile(int newWidth, int newHeight) const;
  // The whole image of one frame of the group at base; false for a malformed group.
  bool AssembleTiles(int base, int frameIndex, RgbaImage* out) const;
  // Splits a whole image back into the group's tiles (the base frame only for one tile); false
  // for a malformed group.
  bool SplitTiles(int base, int frameIndex, const RgbaImage& whole);
  // The tile name "%s %d,%d" (or "%d,%d" without a base name) into an 80-byte buffer.
  static void TileName(char* buffer, const char* baseName, int x, int y);

  // Pixel operations; each returns 1 when it did its work, 0 when it had nothing to do or
  // refused.
  int BlendColor(int mode, uint32_t colour);
  int Blend(const Icon* other, int mode, int x, int y, bool sizeOnly);
  int SetIntensity(float r, float g, float b);
  int SwapColor(uint32_t oldColour, uint32_t newColour, bool matchAlpha);
  int MapColors(const float* matrix, int count, bool withAlpha);
  int Turn(float angle, bool antialias, bool sizeOnly);
  int Flip(int dir, bool sizeOnly);
  int Shift(int dir, int offset, bool wrap, bool sizeOnly);
  int DrawBox(uint32_t colour, int x1, int y1, int x2, int y2);
  int Scale(int newWidth, int newHeight, bool sizeOnly);
  int Crop(int left, int top, int right, int bottom, bool sizeOnly);
  int Insert(const Icon* newIcon, const char* name, int dir, int frame, bool moving, float delay);
  int ExtractState(const char* name, int dir, int frame, int moving);
  void BleedTransparentPixels();

  // Reading and writing any image type (imageload.cpp).
  // Clears the icon and reads the file into it; formats that give a sheet return it in pixels
  // (malloc'ed; the caller frees it). A compiled stream needs a callback: the stream's reader
  // takes it (the slot is cleared) when it starts, and fires it when the icon is complete.
  static bool ReadFile(FILE* file, Icon* icon, uint32_t** pixels, int* width, int* height,
                       ClassyCallback** callback, int bleed);
  // ReadFile, then the sheet cut into frames and the options of old worlds. On success the
  // request's callback, when it has a function, is fired (and the slot cleared); on failure it
  // stays the caller's.
  static bool LoadFromFile(LoadRequest& request);
  // Writes the icon as BMP (2), JPEG (4), GIF (5) or an icon file (0, 1, 3); an icon without
  // states writes nothing and answers true. False for other types or a failed write.
  static bool SaveToFile(FILE* file, uint32_t type, Icon* icon);

  uint32_t type;  // IconImageType; 1 by default
  std::vector<IconState*> states;
  int width;
  int height;
  bool untiled;
};

class ClassyCallback;

// What a loader needs to reach resources. Any hook may be null; the server sets only open and
// icon by id.
struct IconResourceHooks {
  typedef void (*FetchHook)(uint32_t resourceId, ClassyCallback* whenThere);
  typedef FILE* (*OpenHook)(uint32_t resourceId);
  typedef void (*CloseHook)(FILE* file);
  typedef Icon* (*IconByIdHook)(uint32_t resourceId);
  typedef int (*IconReadyHook)(uint32_t resourceId, Icon* icon);
  typedef void (*IconLoadedHook)(uint32_t resourceId, Icon* icon, void* userData);

  static void Init(IconResourceHooks* hooks, int worldVersion, int delayPercent, FetchHook fetch,
                   OpenHook open, CloseHook close, IconByIdHook iconById,
                   IconReadyHook iconReady, IconLoadedHook iconLoaded);

  FetchHook fetch = nullptr;
  OpenHook open = nullptr;
  CloseHook close = nullptr;
  IconByIdHook iconById = nullptr;
  IconReadyHook iconReady = nullptr;
  IconLoadedHook iconLoaded = nullptr;
  int worldVersion = 0;
  int delayPercent = 100;
};

// A callback that carries a copy of the resource hooks of the load it completes.
class IconContextCallback : public ClassyCallback {
 public:
  // Without hooks every hook is null, the world version 0 and the delay percentage 100.
  IconContextCallback(ClassyCallbackFunction function, ClassyCallbackCleanup* owner,
                      void* userData, const IconResourceHooks* hooks);
  IconResourceHooks hooks;
};

// The request and result of reading the pixels of one frame of an image.
class ReadPixelsCallback : public IconContextCallback {
 public:
  ReadPixelsCallback(ClassyCallbackFunction function, ClassyCallbackCleanup* owner,
                     void* userData, const IconResourceHooks* hooks);
  // Frees the pixels and the name, clears the alive byte when one is set, clears the icon.
  ~ReadPixelsCallback() override;

  Icon icon;
  char* stateName = nullptr;  // owned
  int dir = 0;
  int frame = 0;
  int imageType = 0;
  uint32_t* pixels = nullptr;  // owned (malloc'ed)
  int width = 0;
  int height = 0;
  uint8_t* alive = nullptr;  // the requester's alive byte
};
