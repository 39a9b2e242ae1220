// The world settings and view set-up messages (59, 62, 112, 113, 118, 200, 205), the screen size
// and the drawing area around the view, and the reader of server values.
#include "libvorn/client/cview.h"
#include "libvorn/client/cmsgread.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/console.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/cstat.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/url.h"

uint8_t ClientMapGeometryChanged = 0;
int16_t ClientViewFarX = 0, ClientViewFarY = 0;
int16_t ClientScreenShiftX = 0, ClientScreenShiftY = 0;
uint8_t ClientViewGeometryChanged = 0;
uint8_t ClientMapShown = 1;
uint8_t ClientMapReady = 0;
uint8_t ClientWorldViewFlags = 0x40;
uint8_t ClientDownloadFromServer = 1;
uint8_t ClientAllResources = 0;
uint32_t ClientDownloadLimit = 0;
uint8_t ClientReceivedViewDir = 1;
uint8_t ClientWorldRunFlags[2] = {0, 0};
uint8_t ClientWorldFlag = 1;
uint8_t ClientCommandsInPanels = 1;
uint32_t ClientWorldFlagWord = 0;
int16_t ClientDrawnCenterX = -1, ClientDrawnCenterY = -1;
int16_t ClientDrawnGlideX = 0, ClientDrawnGlideY = 0;

namespace {

const char kDefaultCategory[] = "Commands";

bool MoreBytes(const NetMsg& msg, uint32_t cur) { return cur < msg.length; }

// Re-indexes the images on map cells from the old map size to the new one; an old size of 0 (no
// map yet) leaves them without an owner.
void ReindexCellImages(int32_t oldW, int32_t oldH, int32_t newW, int32_t newH) {
  for (uint32_t slot = 0; slot < ClientImageTable.count; slot++) {
    ClientImage* image = ClientImageAt(slot);
    if (!image || image->key == kClientNone || image->ownerKind != kCvCell) continue;
    uint8_t kind = 0;
    uint32_t owner = kClientNone;
    if (oldW > 0 && oldH > 0 && image->owner != kClientNone) {
      uint64_t idx = image->owner;
      uint64_t x = idx % (uint64_t)oldW, y = (idx / (uint64_t)oldW) % (uint64_t)oldH;
      uint64_t z = idx / ((uint64_t)oldW * (uint64_t)oldH);
      if (newW > 0 && newH > 0 && x < (uint64_t)newW && y < (uint64_t)newH) {
        uint64_t moved = (z * (uint64_t)newH + y) * (uint64_t)newW + x;
        if (moved < kClientNone || (moved > kClientNone && moved <= 0xFFFFFFFFu)) {
          kind = kCvCell;
          owner = (uint32_t)moved;
        }
      }
    }
    if (kind == image->ownerKind && owner == image->owner) continue;
    ClientMoveImage(image->key, image->appearance, kind, owner);
  }
}

// Carries the overlapping window cells into a window of the new size.
void ResizeWindow(uint16_t cols, uint16_t rows) {
  if (ClientWindow.cells && cols == ClientWindow.allocatedCols && rows == ClientWindow.allocatedRows) {
    ClientMap.windowWidth = (int16_t)cols;
    ClientMap.windowHeight = (int16_t)rows;
    return;
  }
  uint32_t keepCols = ClientWindow.cells ? (cols < ClientWindow.allocatedCols ? cols : ClientWindow.allocatedCols) : 0;
  uint32_t keepRows = ClientWindow.cells ? (rows < ClientWindow.allocatedRows ? rows : ClientWindow.allocatedRows) : 0;
  std::vector<ClientMapCell> kept((size_t)keepCols * keepRows);
  for (uint32_t c = 0; c < keepCols; c++)
    for (uint32_t r = 0; r < keepRows; r++)
      kept[(size_t)c * keepRows + r] = ClientWindow.cells[(size_t)c * ClientWindow.allocatedRows + r];
  if (!ClientSetMapWindowSize(cols, rows)) return;
  for (uint32_t c = 0; c < keepCols; c++)
    for (uint32_t r = 0; r < keepRows; r++)
      ClientWindow.cells[(size_t)c * rows + r] = kept[(size_t)c * keepRows + r];
}

bool FitsI16(int32_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

// ---- values ----

ClientValue ClientReadServerValue(NetMsg& msg, uint32_t& cur, const char** text) {
  if (text) *text = nullptr;
  uint8_t kind = MsgU8(msg, cur);
  switch (kind) {
    case 1: {
      uint32_t cell = 0;
      msg.GetLong(cell, cur);
      uint32_t appearance = MsgId(msg, cur);
      int32_t w = ClientMap.mapWidth, h = ClientMap.mapHeight;
      if (w > 0 && h > 0 && cell != kClientNone) {
        uint32_t x = cell % (uint32_t)w, y = (cell / (uint32_t)w) % (uint32_t)h, z = cell / ((uint32_t)w * (uint32_t)h);
        if (z <= 0xFFFF) {
          if (ClientMapCell* c = ClientCellAt((uint16_t)x, (uint16_t)y, (uint16_t)z)) {
            c->shownAppearance = ClientEffectiveAppearance(c->shownAppearance, c->appearance, 0xFFFFFFFFu);
            c->appearance = appearance;
            ClientWantAppearance(appearance);
          }
        }
      }
      return CellValueRef(cell);
    }
    case 2:
    case 3: {
      uint32_t id = MsgId(msg, cur);
      uint16_t tag = 0;
      if (ClientServerVersion > 446) msg.GetShort(tag, cur);
      uint32_t appearance = MsgId(msg, cur);
      if (kind == 2) {
        ClientPlaceObj(id, tag, appearance);
        return ObjValueRef(id);
      }
      ClientPlaceMob(id, tag, appearance);
      return ClientValueRef(id);
    }
    case 4: {
      uint32_t id = MsgId(msg, cur);
      uint32_t appearance = MsgId(msg, cur);
      ClientPlaceArea(id, appearance);
      return AreaValueRef(id);
    }
    case 6: {
      const char* s = nullptr;
      if (msg.GetStringRef(s, cur) && s) StripFmtCodes(const_cast<char*>(s));
      if (text) *text = s ? s : "";
      return FreeTextValueRef();
    }
    case 15:
      return ListValueRef();
    case 42: {
      uint32_t bits = 0;
      msg.GetLong(bits, cur);
      return MakeClientValue(kCvNumber, bits);
    }
    default:
      return NullValueRef();
  }
}

// ---- geometry ----

void ClientComputeScreenSize() {
  ClientMapInfo& m = ClientMap;
  if (m.mapFormat == 1) {
    int32_t t = m.iconWidth ? m.iconWidth : 32, u = m.iconHeight ? m.iconHeight : 32;
    int32_t n = m.viewWidth + m.viewHeight;
    int32_t T = (int16_t)(t * n / 2);
    int32_t H = (int16_t)((t / 2) * n / 2 + (t / 2 < u ? u - t / 2 : 0));
    m.screenWidth = (int16_t)((t + T - 1) / t);
    m.screenHeight = (int16_t)((u + H - 1) / u);
  } else if (m.viewDir & 0x0c) {
    m.screenWidth = m.viewHeight;
    m.screenHeight = m.viewWidth;
  } else {
    m.screenWidth = m.viewWidth;
    m.screenHeight = m.viewHeight;
  }
}

void ClientUpdateViewGeometry() {
  ClientMapInfo& m = ClientMap;
  ClientMapGeometryChanged = 0;
  bool shown = ClientMapShown && m.mapWidth != 0 && m.viewWidth > 0 && m.viewHeight > 0;
  ScreenObjectSet* set = CurrentScreenObjects();
  if (set) ScreenComposeTiles(set, m.screenWidth, m.screenHeight, shown);
  int32_t objW = set ? set->main.width : 0, objH = set ? set->main.height : 0;
  int32_t objL = set ? set->main.left : 0, objB = set ? set->main.bottom : 0;
  int32_t drawW = objW, drawH = objH, left = objL, bottom = objB;
  if (drawW < left + m.viewWidth) drawW = left + m.viewWidth;
  if (drawH < bottom + m.viewHeight) drawH = bottom + m.viewHeight;
  if (drawW || drawH) {
    drawW += m.borderLeft + m.borderRight;
    drawH += m.borderBottom + m.borderTop;
    left += m.borderLeft;
    bottom += m.borderBottom;
  }
  m.drawWidth = (int16_t)drawW;
  m.drawHeight = (int16_t)drawH;
  m.viewLeft = (int16_t)left;
  m.viewBottom = (int16_t)bottom;
  m.centerX = (int16_t)(m.viewWidth / 2 + left);
  m.centerY = (int16_t)(m.viewHeight / 2 + bottom);
  ClientViewFarX = (int16_t)(left + m.screenWidth);
  ClientViewFarY = (int16_t)(bottom + m.screenHeight);
  ClientScreenShiftX = (int16_t)(objW + left - objL);
  ClientScreenShiftY = (int16_t)(objH + bottom - objB);
  ClientViewGeometryChanged = 1;
  if (!set || !set->changed) return;
  set->changed = 0;
  FrontEndSetMapView(nullptr, shown ? 1 : 0, (int16_t)objW, (int16_t)objH, (int16_t)objL, (int16_t)objB,
                     m.screenWidth, m.screenHeight, m.viewWidth, m.viewHeight);
  if (!ClientMapShown) return;
  for (uint32_t i = 0; i < NamedViewCount();) {
    NamedView* view = NamedViewAt(i);
    int16_t w = (int16_t)view->width, h = (int16_t)view->height;
    bool extent = w > 0 && h > 0;
    FrontEndSetMapView(view->name, extent ? 1 : 0, w, h, 0, 0, w, h, w, h);
    if (extent) i++;
    else RemoveNamedView(view);
  }
}

void ClientResetDrawnViewCenter() {
  ClientDrawnCenterX = ClientDrawnCenterY = -1;
  ClientDrawnGlideX = ClientDrawnGlideY = 0;
}

void ClientResetViewSetup() {
  ClientMapGeometryChanged = 0;
  ClientViewFarX = ClientViewFarY = 0;
  ClientScreenShiftX = ClientScreenShiftY = 0;
  ClientViewGeometryChanged = 0;
  ClientMapShown = 1;
  ClientMapReady = 0;
  ClientWorldViewFlags = 0x40;
  ClientDownloadFromServer = 1;
  ClientAllResources = 0;
  ClientDownloadLimit = 0;
  ClientReceivedViewDir = 1;
  ClientWorldRunFlags[0] = ClientWorldRunFlags[1] = 0;
  ClientWorldFlag = 1;
  ClientCommandsInPanels = 1;
  ClientWorldFlagWord = 0;
  ClientResetDrawnViewCenter();
}

const char* ClientDefaultVerbCategory() {
  return CurrentClientState ? CurrentClientState->verbPanelName : kDefaultCategory;
}

// ---- handlers ----

void ClientMsgIconSize(NetMsg* msg) {
  uint32_t cur = 0;
  uint16_t w = MsgU16(*msg, cur), h = MsgU16(*msg, cur), word = MsgU16(*msg, cur);
  ClientMapInfo& m = ClientMap;
  if (!w) w = 32;
  if (!h) h = 32;
  m.iconWidth = w;
  m.iconHeight = h;
  m.mapFormat = word & 0x7FFF;
  m.mapFormatFlag = (word & 0x8000) ? 0 : 1;
  if (m.mapFormat == 1 || m.mapFormat == 2) {
    m.tileHeight = m.tileExtent = w;
  } else {
    m.tileHeight = h;
    m.tileExtent = w > h ? w : h;
  }
  SetDefaultIconSize(w, h);
  SetDefaultIconUntiled(m.mapFormatFlag != 0);
  FrontEndSetIconSize(w, h, m.mapFormat);
}

void ClientMsgMapGeometry(NetMsg* msg) {
  uint32_t cur = 0;
  uint16_t mapW = MsgU16(*msg, cur), mapH = MsgU16(*msg, cur);
  uint16_t winW = MsgU16(*msg, cur), winH = MsgU16(*msg, cur);
  uint16_t gridW = MsgU16(*msg, cur), gridH = MsgU16(*msg, cur);
  int32_t viewW = gridW, viewH = gridH;
  int32_t bl = 1, bb = 1, br = 1, bt = 1;
  if (MoreBytes(*msg, cur)) {
    viewW = MsgU16(*msg, cur);
    viewH = MsgU16(*msg, cur);
    if (MoreBytes(*msg, cur)) {
      bl = MsgU16(*msg, cur);
      bb = MsgU16(*msg, cur);
      br = MsgU16(*msg, cur);
      bt = MsgU16(*msg, cur);
    }
  }
  // Everything is checked before anything changes: a refused message leaves the old geometry.
  bool bad = mapW > 0x7FFF || mapH > 0x7FFF || viewW > kMaxViewSide || viewH > kMaxViewSide || bl > kMaxViewBorder ||
             bb > kMaxViewBorder || br > kMaxViewBorder || bt > kMaxViewBorder ||
             (size_t)winW * winH > kMaxGridCells || ((size_t)gridW + 2) * ((size_t)gridH + 2) > kMaxGridCells ||
             !FitsI16(winW) || !FitsI16(winH) || !FitsI16(gridW) || !FitsI16(gridH);
  if (!bad) {
    int32_t sides[] = {viewW + bl + br, viewH + bb + bt};
    for (int32_t s : sides) bad = bad || !FitsI16(s);
  }
  if (bad) {
    BugPrintf("Map geometry refused (map %u x %u, window %u x %u, grid %u x %u, view %d x %d, borders %d %d %d %d)\n",
              (unsigned)mapW, (unsigned)mapH, (unsigned)winW, (unsigned)winH, (unsigned)gridW, (unsigned)gridH,
              (int)viewW, (int)viewH, (int)bl, (int)bb, (int)br, (int)bt);
    return;
  }
  ClientMapInfo& m = ClientMap;
  if (mapW != (uint16_t)m.mapWidth || mapH != (uint16_t)m.mapHeight) {
    int32_t oldW = m.mapWidth, oldH = m.mapHeight;
    m.mapWidth = (int16_t)mapW;
    m.mapHeight = (int16_t)mapH;
    ClientViewGeometryChanged = 1;
    ReindexCellImages(oldW, oldH, mapW, mapH);
  }
  m.objGridWidth = m.mobGridWidth = (int16_t)gridW;
  m.objGridHeight = m.mobGridHeight = (int16_t)gridH;
  ResizeWindow(winW, winH);
  m.viewWidth = (int16_t)viewW;
  m.viewHeight = (int16_t)viewH;
  m.borderLeft = (int16_t)bl;
  m.borderBottom = (int16_t)bb;
  m.borderRight = (int16_t)br;
  m.borderTop = (int16_t)bt;
  if (m.viewWidth > m.mapWidth) m.viewWidth = m.mapWidth;
  if (m.viewHeight > m.mapHeight) m.viewHeight = m.mapHeight;
  if ((m.eyeX != -1 && ClientServerVersion > 457) || ClientServerVersion > 462) ClientMapReady = 0;
  ClientComputeScreenSize();
  ClientUpdateViewGeometry();
}

void ClientMsgViewDir(NetMsg* msg) {
  uint32_t cur = 0;
  uint8_t dir = MsgU8(*msg, cur);
  ClientReceivedViewDir = dir;
  ClientMap.viewDir = CardinalFacing(ClientMap.viewDir, dir);
  ClientRedrawFlag = 1;
  ClientComputeScreenSize();
  ClientUpdateViewGeometry();
}

void ClientMsgScreenList(NetMsg* msg) {
  ScreenObjectSet* set = CurrentScreenObjects();
  uint32_t cur = 0;
  while (cur + 3 <= msg->length && !msg->error) {
    uint8_t kind = MsgU8(*msg, cur);
    uint16_t end = MsgU16(*msg, cur);
    uint32_t stop = end < msg->length ? end : msg->length;
    if (kind == 1 || kind == 2 || kind == 3) {
      ClientValueNode** tail = set ? ClientValueNodeTail(&set->screenList) : nullptr;
      while (cur < stop && !msg->error) {
        if (kind == 1) {
          uint32_t start = 0;
          msg->GetLong(start, cur);
          uint16_t count = MsgU16(*msg, cur);
          if (set) {
            RemoveListRange(&set->screenList, start, count);
            tail = ClientValueNodeTail(&set->screenList);
          }
          continue;
        }
        ClientValue v = ClientReadServerValue(*msg, cur, nullptr);
        if (kind == 3 || !set) continue;
        if (v.type != kCvMob && v.type != kCvObj && v.type != kCvArea) v.type = kCvNull;
        if (ClientValueNode* node = NewClientValueNode(v)) {
          *tail = node;
          tail = &node->next;
        }
      }
    }
    // Whatever the kind, the next section starts at this one's end offset (never backwards).
    if (stop > cur) cur = stop;
  }
  ClientUpdateViewGeometry();
  ClientRedrawFlag = 1;
}

void ClientMsgWorldSettings(NetMsg* msg) {
  uint32_t cur = 0;
  NetMsg& m = *msg;
  ClientWorldRunFlags[0] = MsgU8(m, cur);
  ClientWorldRunFlags[1] = MsgU8(m, cur);
  MsgU8(m, cur);
  uint8_t worldFlag = 1, altPrefix = 0, inPanels = 1;
  bool verbPanel = true, mapShown = true, freeText = false;
  if (MoreBytes(m, cur)) {
    worldFlag = MsgU8(m, cur);
    altPrefix = MsgU8(m, cur);
    inPanels = MsgU8(m, cur);
    ClientDownloadFromServer = MsgU8(m, cur) ? 0 : 1;
    ClientAllResources = MsgU8(m, cur);
    ClientDownloadLimit = MsgId(m, cur);
  }
  ClientWorldFlagWord = 0;
  if (MoreBytes(m, cur)) {
    uint32_t flags = 0;
    m.GetLong(flags, cur);
    ClientWorldFlagWord = flags;
    verbPanel = !(flags & (1u << 28));
    mapShown = !(flags & (1u << 20));
    freeText = flags & (1u << 14);
  }
  if ((uint8_t)mapShown != ClientMapShown) {
    ClientMapShown = mapShown ? 1 : 0;
    ClientUpdateViewGeometry();
  }
  MWGlobalCon* c = CurrentConnection;
  if (MoreBytes(m, cur)) {
    setupVersion = MsgU16(m, cur);
    MsgU16(m, cur);
    uint8_t admin = MsgU8(m, cur), debug = MsgU8(m, cur);
    if (c) {
      c->worldFlags[0] = admin;
      c->worldFlags[1] = debug;
    }
    const char* address = nullptr;
    m.GetStringRef(address, cur);
    if (address && *address) {
      const Url* link = c ? (c->linkUrl ? c->linkUrl : c->address) : nullptr;
      if (link && link->host && *link->host && strcmp(link->host, "127.0.0.1") != 0) {
        FetchSupplementalCache(address);
      } else {
        ClientDownloadFromServer = 1;
        ClientAllResources = 0;
      }
    }
  }
  const char* category = kDefaultCategory;
  if (MoreBytes(m, cur)) {
    m.GetStringRef(category, cur);
    if (!category) category = "";
    if (!*category && MsgU8(m, cur)) category = nullptr;
  }
  if (CurrentClientState) {
    free(CurrentClientState->verbPanelName);
    CurrentClientState->verbPanelName = category ? StrDup(category) : nullptr;
  }
  if (MoreBytes(m, cur)) ClientWorldViewFlags = MsgU8(m, cur);
  ClientWorldFlag = worldFlag;
  ClientCommandsInPanels = inPanels;
  if (CurrentStatPanels) CurrentStatPanels->SetCommandsInPanels(inPanels);
  ClientAddRefreshFlags(0x01);
  FrontEndSetDebugMode(c ? c->worldFlags[1] : 0);
  FrontEndSetAdminMode(c ? c->worldFlags[0] : 0);
  FrontEndShowVerbPanel(verbPanel ? 1 : 0);
  FrontEndSetWorldFlag(worldFlag);
  SetAltPrefix(altPrefix != 0);
  SetFreeTextWorld(freeText);
}

void ClientMsgPlayerMob(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t mob = MsgId(*msg, cur);
  ConsolePlayerMob(mob);
  ClientAddRefreshFlags(0x04);
  ClientRedrawFlag = 1;
  ClientMarkStateDirtyFlag();
  ClientIdLists[kIdListInventory].Free();
}

void ClientMsgMapReady(NetMsg*) { ClientMapReady = 1; }
