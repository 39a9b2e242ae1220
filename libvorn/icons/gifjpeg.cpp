/*
 * Turns GIF and JPEG files into sheets of 32-bit pixels, red in the low byte and alpha in the high
 * one, and writes such sheets back in either format. A GIF read gathers the records under size
 * checks, then composes the frames side by side in one sheet; a GIF write quantises the sheet,
 * builds saved images and spews them at the end. The JPEG calls run in two core functions that
 * leave by longjmp on error, while their callers own the buffers and destroy the codec object on
 * every outcome. Pixel buffers handed out belong to the caller, and the FILE stays open
 * throughout.
 */
#include "libvorn/icons/gifjpeg.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/icon_internal.h"
#include "libvorn/icons/iconpixels.h"
#include "libvorn/icons/imagelimits.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/lazylib.h"

namespace {

// giflib and libjpeg are opened on the first image of their kind read or written (lazylib.h).
#define VORN_GIF_CALLS(X) X(DGifCloseFile) X(DGifGetExtension) X(DGifGetExtensionNext) \
   X(DGifGetImageDesc) X(DGifGetLine) X(DGifGetRecordType) X(DGifOpen) X(DGifSavedExtensionToGCB) \
   X(EGifCloseFile) X(EGifOpen) X(EGifSpew) X(GifAddExtensionBlock) X(GifFreeExtensions) \
   X(GifFreeMapObject) X(GifMakeMapObject) X(GifMakeSavedImage) X(GifQuantizeBuffer)
// OpenGifReader and WriteIconGif test Gif() for null before anything else uses it. The other
// helpers run only after one of these has succeeded, so they call through it without a test.
VORN_LAZY_CALLS(GifCalls, Gif, VORN_GIF_SONAME, VORN_GIF_CALLS)
#define VORN_JPEG_CALLS(X) X(jpeg_CreateCompress) X(jpeg_CreateDecompress) \
   X(jpeg_calc_output_dimensions) X(jpeg_destroy_compress) X(jpeg_destroy_decompress) \
   X(jpeg_finish_compress) X(jpeg_finish_decompress) X(jpeg_read_header) X(jpeg_read_scanlines) \
   X(jpeg_set_defaults) X(jpeg_start_compress) X(jpeg_start_decompress) X(jpeg_std_error) \
   X(jpeg_stdio_dest) X(jpeg_stdio_src) X(jpeg_write_scanlines)
VORN_LAZY_CALLS(JpegCalls, Jpeg, VORN_JPEG_SONAME, VORN_JPEG_CALLS)

using iconinternal::CeilDiv;
using iconinternal::DefaultSize;



// ---- The giflib adapter: readers and writers over the loader's stdio FILE (its buffer and
// position stay in use; the descriptor is never handed to the library), and colour maps of any
// entry count.

int GifReadFile(GifFileType* gif, GifByteType* bytes, int count) {
  // giflib takes a count below the one asked for as a read error, so a truncated file needs no
  // extra signal here. The clamp keeps a negative count from becoming a huge size_t.
  return int(fread(bytes, 1, size_t(std::max(count, 0)), static_cast<FILE*>(gif->UserData)));
}

int GifWriteFile(GifFileType* gif, const GifByteType* bytes, int count) {
  return int(fwrite(bytes, 1, size_t(std::max(count, 0)), static_cast<FILE*>(gif->UserData)));
}

// Null when the library is unavailable or when DGifOpen rejects the signature or the screen
// descriptor, which it reads at once. The FILE has then moved past what was read.
GifFileType* OpenGifReader(FILE* file) {
  if (!Gif()) return nullptr;
  int error = 0;
  return Gif()->DGifOpen(file, GifReadFile, &error);
}

// Frees the saved images and colour maps along with the handle, so whatever is needed from them
// must be copied first. The FILE stays open because giflib was given a read function, not the file
// itself.
void CloseGifReader(GifFileType* gif) {
  int error = 0;
  Gif()->DGifCloseFile(gif, &error);
}

// A colour map of count entries rounded up to a power of two: the given colours, then black.
ColorMapObject* MakeGifColorMap(int count, const GifColorType* colours, int given) {
  // GifMakeMapObject accepts only power-of-two sizes. For 5 colours and a count of 6 the size
  // becomes 8, and entries 5 to 7 stay black.
  int size = 2;
  while (size < count && size < 256) size *= 2;
  GifColorType table[256];
  memset(table, 0, sizeof table);
  memcpy(table, colours, size_t(std::min(given, size)) * sizeof(GifColorType));
  return Gif()->GifMakeMapObject(size, table);
}

// Reads every record of an open GIF into its saved images, as the library's whole-file read
// does, but refuses an image past the limits before its raster is allocated. Rasters are kept
// in display order (interlaced images are put in order here).
bool ReadGifRecords(GifFileType* gif) {
  // Extension blocks come before the image they describe, so they collect here until the next
  // image takes them over.
  int extCount = 0;
  ExtensionBlock* extBlocks = nullptr;
  int64_t pixels = 0;
  bool ok = false;
  for (;;) {
    GifRecordType type;
    if (Gif()->DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) {
      // Only the terminator record counts as success; a file that ends without one leaves the loop
      // with ok still false.
      ok = true;
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (Gif()->DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      bool failed = false;
      // ext points at a length byte followed by that many data bytes, hence ext[0] and &ext[1]. It
      // becomes null at the end of the extension's chain of sub-blocks, which ends the loop below.
      if (ext && Gif()->GifAddExtensionBlock(&extCount, &extBlocks, code, ext[0], &ext[1]) ==
                     GIF_ERROR)
        failed = true;
      while (!failed && ext) {
        if (Gif()->DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          failed = true;
        } else if (ext && Gif()->GifAddExtensionBlock(&extCount, &extBlocks, CONTINUE_EXT_FUNC_CODE,
                                               ext[0], &ext[1]) == GIF_ERROR) {
          failed = true;
        }
      }
      if (failed) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (Gif()->DGifGetImageDesc(gif) == GIF_ERROR) break;
    // DGifGetImageDesc has just appended this entry and raised ImageCount. The array may move when
    // it grows, so the pointer is good for this round only.
    SavedImage* sp = &gif->SavedImages[gif->ImageCount - 1];
    int w = sp->ImageDesc.Width, h = sp->ImageDesc.Height;
    // The running total bounds all frames together: many small images, each allowed by itself, are
    // still refused once their sum passes kMaxIconPixels.
    pixels += int64_t(w) * h;
    if (!ImageSizeAllowed(w, h) || pixels > kMaxIconPixels) break;
    sp->RasterBits = static_cast<GifByteType*>(malloc(size_t(w) * size_t(h)));
    if (!sp->RasterBits) break;
    bool failed = false;
    if (sp->ImageDesc.Interlace) {
      // Interlaced rows arrive in four passes. With a height of 10 the file's rows land at 0, 8,
      // then 4, then 2, 6, then 1, 3, 5, 7, 9.
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && !failed; ++pass)
        for (int y = kStart[pass]; y < h && !failed; y += kStep[pass])
          failed = Gif()->DGifGetLine(gif, sp->RasterBits + size_t(y) * size_t(w), w) == GIF_ERROR;
    } else {
      failed = Gif()->DGifGetLine(gif, sp->RasterBits, w * h) == GIF_ERROR;
    }
    if (failed) break;
    // The image now owns the blocks and closing the reader frees them. The pending list must be
    // emptied, or the next image would share it and the call after the loop would free it too.
    sp->ExtensionBlockCount = extCount;
    sp->ExtensionBlocks = extBlocks;
    extCount = 0;
    extBlocks = nullptr;
  }
  // Releases blocks that no image took: those after the last image, or those pending when a record
  // failed.
  Gif()->GifFreeExtensions(&extCount, &extBlocks);
  return ok;
}

// Packs an entry as an opaque pixel: red 0x10, green 0x20, blue 0x30 give 0xFF302010. The caller
// must have checked index against ColorCount.
uint32_t MapColour(const ColorMapObject* map, int index) {
  const GifColorType& c = map->Colors[index];
  return uint32_t(c.Red) | uint32_t(c.Green) << 8 | uint32_t(c.Blue) << 16 | 0xFF000000u;
}

}  // namespace

// Probes by opening the file as a GIF, so the answer is false for any file when giflib cannot be
// loaded. The position is put back afterwards unless ftell could not tell it.
bool IsGifFile(FILE* file) {
  long at = ftell(file);
  GifFileType* gif = OpenGifReader(file);
  if (gif) CloseGifReader(gif);
  if (at >= 0) fseek(file, at, SEEK_SET);
  return gif != nullptr;
}

// Gives one row of frames as a sheet, and with an icon also appends a state for them. A GIF
// without images succeeds with null pixels, width 0 and no new state, so callers must not take
// true to mean that there is a sheet.
bool ReadIconGif(FILE* file, uint32_t** pixels, int* width, int* height, Icon* icon) {
  if (!pixels) return false;
  *pixels = nullptr;
  GifFileType* gif = OpenGifReader(file);
  if (!gif) return false;
  bool untiled = !icon || icon->untiled;
  int dw, dh;
  DefaultSize(&dw, &dh);
  int64_t fw = gif->SWidth, fh = gif->SHeight;
  // A tiled icon's cell width is made a multiple of the default width dw. Clamping first keeps the
  // int arithmetic small, and one past the side limit is enough for the check below to judge. The
  // sheet's height stays the GIF's own; only icon->height is made a multiple of dh.
  if (!untiled) fw = int64_t(CeilDiv(int(std::min<int64_t>(fw, kMaxImageSide + 1)), dw)) * dw;
  if (!ImageSizeAllowed(fw, fh) || !ReadGifRecords(gif)) {
    CloseGifReader(gif);
    return false;
  }
  const int count = gif->ImageCount;
  const int64_t sw = fw * count;
  // The width is tested first: once sw fits an int the product cannot overflow 64 bits, and the
  // cast of sw for the caller is exact.
  if (count > 0 && (sw > INT32_MAX || sw * fh > kMaxImagePixels)) {
    CloseGifReader(gif);
    return false;
  }
  // Zeroed memory makes every cell start fully transparent, which the frame composition relies on.
  uint32_t* sheet = count ? static_cast<uint32_t*>(calloc(size_t(sw) * size_t(fh), 4)) : nullptr;
  if (count && !sheet) {
    CloseGifReader(gif);
    return false;
  }
  // Each failing return lies above this point, so a refused file leaves the icon unchanged.
  IconState* state = nullptr;
  if (icon && count > 0) {
    state = new IconState(1, count, 0, 1);
    icon->width = int(fw);
    icon->height = untiled ? int(fh) : CeilDiv(int(fh), dh) * dh;
    state->index = icon->Count();
    icon->states.push_back(state);
    for (IconFrame* cell : state->cells) cell->Reset(icon->width, icon->height);
  }
  // Frames share each sheet row. With fw 32 and 3 frames sw is 96, and pixel (5, 1) of frame 2 is
  // at 96 + 64 + 5 = 165.
  auto cell = [&](int i, int64_t x, int64_t y) -> uint32_t& {
    return sheet[size_t(y) * size_t(sw) + size_t(i) * size_t(fw) + size_t(x)];
  };
  auto copyCell = [&](int from, int to) {
    for (int64_t y = 0; y < fh; ++y)
      memcpy(&cell(to, 0, y), &cell(from, 0, y), size_t(fw) * 4);
  };
  for (int i = 0; i < count; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    // An image's own colour map takes precedence over the global one. With neither, map is null
    // and the image draws nothing.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    uint32_t background = 0;
    if (map && gif->SBackGroundColor < map->ColorCount)
      background = MapColour(map, gif->SBackGroundColor);
    // 4 matches none of the disposal cases below, so after a frame without a control block the
    // next cell stays transparent. The last frame keeps it too, having no cell after it.
    int transparent = -1, disposal = 4;
    GraphicsControlBlock gcb;
    if (Gif()->DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      // GIF delays are in hundredths of a second and the cell's in tenths: 25 becomes 2. Delays
      // under 10 would round to 0, so they leave the cell's delay as it was.
      if (gcb.DelayTime > 9 && state) state->cells[size_t(i)]->delay = float(gcb.DelayTime / 10);
      transparent = gcb.TransparentColor;
      if (i < count - 1) disposal = gcb.DisposalMode;
    }
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      // The loop count takes two blocks: this one with the 11-byte identifier and a continuation
      // with the data, so an identifier in last place is ignored.
      if (block.Function != APPLICATION_EXT_FUNC_CODE || block.ByteCount != 11 ||
          memcmp(block.Bytes, "NETSCAPE2.0", 11) != 0 || e + 1 >= image.ExtensionBlockCount)
        continue;
      const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
      if (data.Function != CONTINUE_EXT_FUNC_CODE || data.ByteCount < 3 || (data.Bytes[0] & 7) != 1)
        continue;
      // The count is little-endian and tells repeats after the first showing, while loop counts
      // showings: 3 repeats give loop 4. Zero means endless in both.
      int n = data.Bytes[1] | data.Bytes[2] << 8;
      if (state) state->loop = n ? n + 1 : 0;
    }
    bool hasNext = i + 1 < count;
    // Disposal 3 restores what was there before this frame, so the copy must be made before the
    // frame is drawn.
    if (disposal == 3 && hasNext) copyCell(i, i + 1);
    // Rows are in display order; the image is clipped to its cell.
    const int64_t left = image.ImageDesc.Left, top = image.ImageDesc.Top;
    const int iw = image.ImageDesc.Width, ih = image.ImageDesc.Height;
    for (int y = 0; y < ih && image.RasterBits; ++y) {
      int64_t cy = top + y;
      if (cy >= fh) break;
      const GifByteType* row = image.RasterBits + size_t(y) * size_t(iw);
      for (int x = 0; x < iw; ++x) {
        int64_t cx = left + x;
        if (cx >= fw) break;
        int index = row[x];
        // A skipped pixel keeps what the cell inherited from the previous frame, which is how a
        // partial frame builds on an earlier one. Indices outside the map are skipped as well,
        // since MapColour does not check.
        if (index == transparent || !map || index >= map->ColorCount) continue;
        cell(i, cx, cy) = MapColour(map, index);
      }
    }
    if (!hasNext) continue;
    // These disposals leave the frame in place, so this copy comes after the drawing.
    if (disposal == 0 || disposal == 1) {
      copyCell(i, i + 1);
    } else if (disposal == 2 && transparent < 0) {
      for (int64_t y = 0; y < fh; ++y)
        for (int64_t x = 0; x < fw; ++x) cell(i + 1, x, y) = background;
    }
  }
  CloseGifReader(gif);
  *pixels = sheet;
  if (width) *width = count ? int(sw) : 0;
  if (height) *height = int(fh);
  return true;
}

// Writes the frames of the icon's first state in its first direction, or the whole sheet as a
// single frame when there is no icon. One palette, quantised from the whole sheet, serves every
// frame.
bool WriteIconGif(FILE* file, const uint32_t* pixels, int width, int height, Icon* icon) {
  if (!pixels || width < 1 || height < 1 || int64_t(width) * height > kMaxIconPixels)
    return false;
  if (!Gif()) return false;
  int error = 0;
  GifFileType* gif = Gif()->EGifOpen(file, GifWriteFile, &error);
  if (!gif) return false;
  const size_t n = size_t(width) * size_t(height);
  std::vector<GifByteType> red(n), green(n), blue(n), quantised(n);
  for (size_t i = 0; i < n; ++i) {
    red[i] = GifByteType(pixels[i] & 0xFF);
    green[i] = GifByteType((pixels[i] >> 8) & 0xFF);
    blue[i] = GifByteType((pixels[i] >> 16) & 0xFF);
  }
  GifColorType colours[256];
  // Asks for at most 255 colours so that one index remains for transparency. The call lowers c to
  // the number used, and index c, the first free one, becomes the transparent index.
  int c = 255;
  if (Gif()->GifQuantizeBuffer(unsigned(width), unsigned(height), &c, red.data(), green.data(),
                        blue.data(), quantised.data(), colours) == GIF_ERROR ||
      c < 0 || c > 255) {
    Gif()->EGifCloseFile(gif, &error);
    return false;
  }
  const int transparentIndex = c;
  int dw, dh;
  DefaultSize(&dw, &dh);
  int sw = width, sh = height;
  if (icon) {
    // A size the icon does not set comes from the sheet for an untiled icon and from the default
    // tile otherwise. The clamp below keeps a frame's rows inside the sheet.
    sw = icon->width ? icon->width : icon->untiled ? width : dw;
    sh = icon->height ? icon->height : icon->untiled ? height : dh;
  }
  sw = std::min(sw, width);
  sh = std::min(sh, height);
  gif->SWidth = sw;
  gif->SHeight = sh;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = 0;
  gif->SColorMap = MakeGifColorMap(c + 1, colours, c);
  const IconState* first = icon && !icon->states.empty() ? icon->states[0] : nullptr;
  int frames = icon ? (first ? first->frames : 0) : 1;
  int dirs = first ? std::max(first->dirs, 1) : 1;
  int cellW = icon ? std::max(icon->PaddedWidth(), 1) : width;
  bool ok = gif->SColorMap != nullptr;
  for (int k = 0; k < frames && ok; ++k) {
    // Appends an empty image to gif->SavedImages and counts it, so even a half-built one is
    // released by the cleanup at the end.
    SavedImage* image = Gif()->GifMakeSavedImage(gif, nullptr);
    if (!image) {
      ok = false;
      break;
    }
    image->ImageDesc.Left = image->ImageDesc.Top = 0;
    image->ImageDesc.Width = sw;
    image->ImageDesc.Height = sh;
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = nullptr;
    image->RasterBits = static_cast<GifByteType*>(malloc(size_t(sw) * size_t(sh)));
    if (!image->RasterBits) {
      ok = false;
      break;
    }
    // The directions of one frame lie side by side, so consecutive frames are dirs cells apart:
    // with 4 directions of width 32, frame 2 starts at x = 256.
    const int64_t x0 = int64_t(k) * dirs * cellW;
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        int64_t sx = x0 + x;
        GifByteType index = GifByteType(transparentIndex);
        if (sx < width) {
          size_t at = size_t(y) * size_t(width) + size_t(sx);
          // Only alpha 0 becomes transparent, as GIF has no partial alpha; any other pixel is
          // written in its full colour.
          if ((pixels[at] >> 24) != 0) index = quantised[at];
        }
        image->RasterBits[size_t(y) * size_t(sw) + size_t(x)] = index;
      }
    }
    // Loop 1 means a single showing, which a GIF does by default, so no block is written.
    // Otherwise the reader's rule is reversed: loop 4 is stored as 3 repeats, and 0 stays 0 for
    // endless.
    if (k == 0 && first && first->loop != 1) {
      int repeats = first->loop == 0 ? 0 : first->loop - 1;
      unsigned char app[11];
      memcpy(app, "NETSCAPE2.0", 11);
      unsigned char loop[3] = {1, uint8_t(repeats & 0xFF), uint8_t((repeats >> 8) & 0xFF)};
      if (Gif()->GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                               APPLICATION_EXT_FUNC_CODE, 11, app) == GIF_ERROR ||
          Gif()->GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                               CONTINUE_EXT_FUNC_CODE, 3, loop) == GIF_ERROR)
        ok = false;
    }
    const IconFrame* source = first ? first->Cell(0, k) : nullptr;
    // Tenths become hundredths of a second, so a delay of 1 is stored as 10. The clamp fits the
    // result to the field's 16 bits.
    int delay = int((source ? source->delay : 1.0f) * 10);
    delay = std::clamp(delay, 0, 0xFFFF);
    // In the packed byte, 9 is disposal 2 shifted left by two bits plus the flag that a
    // transparent index follows. Each frame is thus cleared before the next, which suits frames
    // stored whole.
    unsigned char control[4] = {9, uint8_t(delay & 0xFF), uint8_t(delay >> 8),
                                uint8_t(transparentIndex)};
    if (Gif()->GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                             GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR)
      ok = false;
  }
  // The spew closes and frees the handle itself when it succeeds, and closing frees it
  // otherwise; neither frees the saved images or the global colour map, which go here.
  SavedImage* images = gif->SavedImages;
  // Read before the spew, because gif may no longer be touched after a successful one.
  const int imageCount = gif->ImageCount;
  ColorMapObject* map = gif->SColorMap;
  if (ok) ok = Gif()->EGifSpew(gif) == GIF_OK;
  if (!ok) {
    // When a step before the spew failed, gif still holds the map saved above. Closing frees an
    // attached map, so without this it would be freed twice.
    gif->SColorMap = nullptr;
    gif->SavedImages = nullptr;
    gif->ImageCount = 0;
    Gif()->EGifCloseFile(gif, &error);
  }
  for (int i = 0; i < imageCount; ++i) {
    free(images[i].RasterBits);
    if (images[i].ImageDesc.ColorMap) Gif()->GifFreeMapObject(images[i].ImageDesc.ColorMap);
    Gif()->GifFreeExtensions(&images[i].ExtensionBlockCount, &images[i].ExtensionBlocks);
  }
  free(images);
  if (map) Gif()->GifFreeMapObject(map);
  // The data may still sit in the stdio buffer, so a full disk can first show up at this flush.
  return ok && fflush(file) == 0 && !ferror(file);
}

// ---- JPEG

namespace {

// manager must stay the first member: the callbacks get only info->err and cast that pointer back
// to JpegError to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  jpeg_progress_mgr progress;  // a read's: stops an image of too many scans
};

// libjpeg's messages go to the trace only, never to standard error.
void JpegOutputMessage(j_common_ptr info) {
  if (!TraceEnabled) return;
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  DebugPrintf("jpeg: %s\n", text);
}

// The most memory libjpeg may use for one image.
constexpr long kMaxJpegMemory = 256L * 1024 * 1024;

}  // namespace

// The error exit of both JPEG routines: back to the recovery point set before the calls.
extern "C" [[noreturn]] void JpegErrorExit(j_common_ptr info) {
  // The jump lands in the core function that called setjmp, whose frame must still be active. That
  // function then returns false, and its caller does the cleanup.
  JpegOutputMessage(info);
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// A progressive image may repeat a scan any number of times, and every scan is a pass over the
// whole image: a small file could keep the reader busy for minutes. Images of more scans than
// any encoder writes (a progressive one has about ten) are refused like a damaged file.
constexpr int kMaxJpegScans = 100;

// libjpeg's progress hook, called while it reads the scans: out at the scan past the bound.
extern "C" void JpegProgress(j_common_ptr info) {
  // The hook's type is shared with compression, where there is no input_scan_number to read.
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
    if (TraceEnabled) DebugPrintf("jpeg: more than %d scans\n", kMaxJpegScans);
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
  }
}

namespace {

// The libjpeg calls of a write; they longjmp on error, so this frame holds no C++ object with
// a destructor. rgb is a caller's buffer of one row of 3 x width bytes.
bool WriteJpegCore(FILE* file, const uint32_t* pixels, int width, int height, uint8_t* rgb,
                   jpeg_compress_struct* info, JpegError* error) {
  // The error manager is in place before the object is created, since creation can itself fail and
  // report through it. jpeg_std_error fills in all the handlers, so the two replacements must
  // follow it.
  info->err = Jpeg()->jpeg_std_error(&error->manager);
  error->manager.error_exit = JpegErrorExit;
  error->manager.output_message = JpegOutputMessage;
  if (setjmp(error->jump)) return false;
  Jpeg()->jpeg_CreateCompress(info, JPEG_LIB_VERSION, sizeof(struct jpeg_compress_struct));
  Jpeg()->jpeg_stdio_dest(info, file);
  info->image_width = JDIMENSION(width);
  info->image_height = JDIMENSION(height);
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  // The defaults are chosen from in_color_space, which therefore has to be set before this call.
  Jpeg()->jpeg_set_defaults(info);
  Jpeg()->jpeg_start_compress(info, TRUE);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      uint32_t p = row[x];
      // JPEG has no alpha: fully transparent pixels turn light grey, and any other alpha is
      // dropped without blending.
      if ((p >> 24) == 0) p = 0xC0C0C0;
      rgb[3 * x] = uint8_t(p & 0xFF);
      rgb[3 * x + 1] = uint8_t((p >> 8) & 0xFF);
      rgb[3 * x + 2] = uint8_t((p >> 16) & 0xFF);
    }
    JSAMPROW line = rgb;
    Jpeg()->jpeg_write_scanlines(info, &line, 1);
  }
  Jpeg()->jpeg_finish_compress(info);
  return true;
}

// Lives in the caller's frame, so a buffer allocated before a longjmp can still be found and
// freed.
struct JpegRead {
  uint32_t* pixels = nullptr;
  int width = 0, height = 0;
};

// Decodes into *out. On false, out->pixels may already hold a partly filled buffer, which the
// caller must free; destroying info is the caller's task in either case.
bool ReadJpegCore(FILE* file, JpegRead* out, jpeg_decompress_struct* info, JpegError* error) {
  info->err = Jpeg()->jpeg_std_error(&error->manager);
  error->manager.error_exit = JpegErrorExit;
  error->manager.output_message = JpegOutputMessage;
  if (setjmp(error->jump)) return false;
  Jpeg()->jpeg_CreateDecompress(info, JPEG_LIB_VERSION, sizeof(struct jpeg_decompress_struct));
  // The memory limit and the progress hook are set after creation, which makes info->mem and
  // clears the other fields, and before any image data is read.
  info->mem->max_memory_to_use = kMaxJpegMemory;
  memset(&error->progress, 0, sizeof error->progress);
  error->progress.progress_monitor = JpegProgress;
  info->progress = &error->progress;
  Jpeg()->jpeg_stdio_src(info, file);
  Jpeg()->jpeg_read_header(info, TRUE);
  // Works out the output size from the header alone, so an oversized image is refused before
  // decompression starts and allocates for it.
  Jpeg()->jpeg_calc_output_dimensions(info);
  if (!ImageSizeAllowed(info->output_width, info->output_height)) return false;
  Jpeg()->jpeg_start_decompress(info);
  const int w = int(info->output_width), h = int(info->output_height);
  const int components = info->output_components;
  if (!ImageSizeAllowed(w, h) || components < 1) return false;
  out->pixels = static_cast<uint32_t*>(malloc(size_t(w) * size_t(h) * 4));
  if (!out->pixels) return false;
  out->width = w;
  out->height = h;
  // The row buffer comes from libjpeg's image pool and goes with it, so an error jump cannot leak
  // it.
  JSAMPARRAY line = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                               JDIMENSION(w * components), 1);
  for (int y = 0; y < h && info->output_scanline < info->output_height; ++y) {
    Jpeg()->jpeg_read_scanlines(info, line, 1);
    uint32_t* row = out->pixels + size_t(y) * size_t(w);
    const JSAMPLE* s = line[0];
    for (int x = 0; x < w; ++x) {
      // Grey is repeated into all three channels: 0x80 gives 0xFF808080. Component counts other
      // than 1 and 3 produce pixels of value 0.
      if (components == 1) {
        uint32_t g = s[x];
        row[x] = g | g << 8 | g << 16 | 0xFF000000u;
      } else if (components == 3) {
        row[x] = uint32_t(s[3 * x]) | uint32_t(s[3 * x + 1]) << 8 | uint32_t(s[3 * x + 2]) << 16 |
                 0xFF000000u;
      } else {
        row[x] = 0;
      }
    }
  }
  Jpeg()->jpeg_finish_decompress(info);
  return true;
}

}  // namespace

bool WriteIconJpeg(FILE* file, const uint32_t* pixels, int width, int height, Icon* icon) {
  if (!pixels || width < 1 || height < 1 || !Jpeg()) return false;
  uint32_t* region = nullptr;
  if (icon) {
    int pw = icon->PaddedWidth(), ph = icon->PaddedHeight();
    // Only one cell of a larger sheet is written: with a padded size of 32 x 32, a 96 x 32 sheet
    // is cut to its 32 x 32 region. The copy replaces the caller's pixels for the rest of the call
    // and is freed at the end.
    if (pw > 0 && ph > 0 && (pw < width || ph < height)) {
      int w = std::min(pw, width), h = std::min(ph, height);
      region = CopyRgbaRegion(pixels, width, height, w, h, nullptr);
      if (!region) return false;
      pixels = region;
      width = w;
      height = h;
    }
  }
  uint8_t* rgb = static_cast<uint8_t*>(malloc(size_t(width) * 3));
  jpeg_compress_struct info;
  // Zeroing lets the destroy call below run even if the object was never created, as when the row
  // buffer could not be allocated.
  memset(&info, 0, sizeof info);
  JpegError error;
  bool ok = rgb && WriteJpegCore(file, pixels, width, height, rgb, &info, &error);
  Jpeg()->jpeg_destroy_compress(&info);
  free(rgb);
  free(region);
  if (fflush(file) != 0 || ferror(file)) ok = false;
  return ok;
}

bool ReadIconJpeg(FILE* file, uint32_t** pixels, int* width, int* height) {
  if (!pixels) return false;
  *pixels = nullptr;
  if (!Jpeg()) return false;
  jpeg_decompress_struct info;
  memset(&info, 0, sizeof info);
  JpegError error;
  JpegRead out;
  bool ok = ReadJpegCore(file, &out, &info, &error);
  Jpeg()->jpeg_destroy_decompress(&info);
  if (!ok) {
    free(out.pixels);
    return false;
  }
  *pixels = out.pixels;
  if (width) *width = out.width;
  if (height) *height = out.height;
  return true;
}

// Checks just the two bytes that start a JPEG, without loading libjpeg, so a true result does not
// promise that ReadIconJpeg will succeed. A file shorter than two bytes gives false.
bool IsJpegFile(FILE* file) {
  long at = ftell(file);
  unsigned char magic[2];
  bool ok = fread(magic, 1, 2, file) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
  if (at >= 0) fseek(file, at, SEEK_SET);
  return ok;
}
