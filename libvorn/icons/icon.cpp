#include "libvorn/icons/icon.h"

namespace {

uint16_t g_defaultIconWidth = 32;
uint16_t g_defaultIconHeight = 32;
bool g_defaultIconUntiled = true;

}  // namespace

void GetDefaultIconSize(uint16_t* width, uint16_t* height) {
  if (width) *width = g_defaultIconWidth;
  if (height) *height = g_defaultIconHeight;
}

void SetDefaultIconSize(uint16_t width, uint16_t height) {
  g_defaultIconWidth = width;
  g_defaultIconHeight = height;
}

bool GetDefaultIconUntiled() { return g_defaultIconUntiled; }

void SetDefaultIconUntiled(bool untiled) { g_defaultIconUntiled = untiled; }
