// Reading image files of every kind the system knows (icon files, compiled icon streams, legacy
// icons, BMP, PNG, JPEG, GIF): type detection, reading into an icon with the options old worlds
// need, writing an icon back in a chosen format, the questions the world model asks about an
// image without keeping its pixels, and the legacy icon and BMP formats themselves. Files are
// stdio streams positioned at the image (a resource inside a cache file, or a file of its own).
#pragma once

#include <cstdint>
#include <cstdio>

class ClassyCallback;
class Icon;
class ReadPixelsCallback;

// The compile version of the running world, which the BMP reader's transparency rule reads; 0
// (no world) leaves the rule off. The world loader sets it.
void SetIconWorldVersion(int version);
int IconWorldVersion();

// The argument record of Icon::LoadFromFile.
struct LoadRequest {
  FILE* file = nullptr;
  Icon* target = nullptr;
  int worldVersion = 0;    // 0: current
  int delayPercent = 100;  // scales loaded delays for worlds below version 490
  ClassyCallback* callback = nullptr;  // fired on success; see Icon::LoadFromFile
  int bleed = 0;
};

// The image type (IconImageType) from the file's position: legacy icon, BMP, PNG, JPEG, GIF,
// compiled stream, in that order. None of them: type 7 and true only when the whole file is
// empty. The position is restored.
bool DetectImageType(FILE* file, uint32_t* type);
// Whether the file holds an image of a known type that is not empty. The position is restored.
bool IsImageFile(FILE* file);
// The width and height of the image (its icon size for an icon file); false when it cannot be
// read (a compiled stream included). The position is restored.
bool GetImageSize(FILE* file, int* width, int* height);
// The largest direction count of the image's states (dirs starts at 1); false when the image
// cannot be read or its type gives no directions. The position is restored.
bool GetImageMaxDirs(FILE* file, int* dirs);
// Writes a bare image as BMP (2), JPEG (4), GIF (5) or PNG (others); false for types 6 and up
// or a failed write.
bool WriteImagePixels(FILE* file, uint32_t type, const uint32_t* pixels, int width, int height);

// Legacy binary icons (read only). Version byte 2, 3 or 4, then "QZI":
//   dirs        u8          versions 3 and 4: the largest direction count (version 2: 4)
//   N           u16         palette count, at most 256
//   palette     3 x N       red, blue, green; entry 0 transparent, the rest opaque
//   S           u16         states, each:
//     dirs, frames, delay (0 means 1)   u16 each
//     flags     u8          bits 0 and 1 kept (rewind, movement)
//     L         u16         name length with its NUL (0: no name), then L bytes
//     frames    dirs x frames, frame-major: a link (u16, or u32 for version 4) whose low half
//               is an image id and whose high half a kind (0 own pixels follow, 1 the image of
//               that id, 2 mirrored left to right, 4 mirrored top to bottom); kind 0 is
//               followed by 32 x 32 palette indices of m bits (2^m >= N), least significant
//               bit first: a u16 run count R (at most 1024), then R = 0: 1024 indices; else R
//               run-length bytes and R rounded up to 8 indices
//   H           u8          version 4: hotspot flag; when H > 0, per frame a u16 (x in the low
//                           5 bits, y above, from the top) and one ignored byte
bool IsLegacyIconFile(FILE* file);
bool ReadLegacyIconDirs(FILE* file, int* dirs);
// Fills the icon (cleared on failure).
bool ReadLegacyIcon(FILE* file, Icon* icon);
// One frame of one state of a legacy icon, or without a name the sheet of all frames.
bool ReadLegacyIconFrame(FILE* file, uint32_t** pixels, int* width, int* height, const char* name,
                         int dir, int frame, int bleed);
// n bits (at most 32), least significant first, carrying the bit position and the current byte
// between calls. A read error or end of file shows in the stream's indicators.
uint32_t ReadBitsLsb(FILE* file, int n, int* bitPosition, int* currentByte);

// BMP. Written as a 14-byte file header ("BM", u32 file size, two u16 0, u32 data offset 54), a
// 40-byte information header (24 bits, no compression, 2925 pixels per metre), and bottom-up
// rows of blue, green, red padded to 4 bytes; a transparent pixel is written as 192, 192, 192.
bool IsBmpFile(FILE* file);
// With an icon, its padded frame size from the top-left of the image. False on a failed write.
bool WriteBmp(FILE* file, const uint32_t* pixels, int width, int height, const Icon* icon);
// Reads 1, 4, 8 and 24-bit images, run-length compressed 4 and 8-bit ones, and 12, 40 or 64-byte
// headers. False for anything else, a read error, or a value out of range.
bool ReadBmp(FILE* file, uint32_t** pixels, int* width, int* height);

// The pixels of one frame of one state of any image (without a name and with dir and frame both
// below 0, the whole sheet). The position is restored.
bool ReadImageFrameNow(FILE* file, uint32_t* type, uint32_t** pixels, int* width, int* height,
                       const char* name, int dir, int frame);
// The same through a request callback, which is fired when the pixels are there (at once
// unless the image is a compiled stream that has to fetch resources). Returns the pending
// callback of such a stream read while the requester is alive, else null.
ClassyCallback* ReadImageFrame(FILE* file, ReadPixelsCallback* request, const char* name, int dir,
                               int frame);
