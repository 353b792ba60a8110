// Geometry, stacking, focus and closing: a managed top-level exists as the
// client window, the X frame window that holds it and the Windows frame that
// shows both; this file keeps the three in step in both directions.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/input_device.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/gc_validate.h"
#include "gdi/screen.h"
#include "gdi/windows_device.h"
#include "core/os/deferred.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/settings.h"
#include "platform/win32/windc.h"
#include "wm/wm.h"

using namespace winflags;

namespace {

// The screen's CopyWindow while a window-manager configure runs.
void (*gSavedCopyWindow)(WindowRecord*, DDXPoint, Region*) = nullptr;
// Border width and root-relative origin of the window in gCopyWindowFor, taken just before the
// configure. ywmCopyWindow measures the move against them, so they must be set before the core
// call.
int gStartBorder = 0, gStartX = 0, gStartY = 0;
WindowRecord* gCopyWindowFor = nullptr;

// A client with index 3 gets call id 0x5A03, which lets ywmWmCommandChanged find and cancel that
// client's waiting shutdown without a handle being kept.
constexpr uint16_t kShutdownCallIdBase = 0x5A00;  // plus the client's index

WindowRecord* Root() { return WindowTable[0]; }
// A null window gives 0, which the protocol reads as None, so the end of a sibling list can go
// straight into an event.
uint32_t IdOf(const WindowRecord* w) { return w ? w->drawable.id : 0; }
// The root has no parent and so fails the test itself; its direct children pass.
bool IsTopLevel(const WindowRecord* w) { return w && w->parent && !w->parent->parent; }

// A configure's values, unpacked.
struct ConfigValues {
  // Fields the mask does not name stay 0 after Unpack, so a reader must test the mask bit before
  // it trusts a value.
  int32_t x = 0, y = 0, width = 0, height = 0, border = 0;
  uint32_t sibling = 0, stackMode = 0;
};

// The values lie without gaps in the order of the mask bits: with CWY | CWHeight, v[0] is y and
// v[1] is the height. Positions are signed and sizes unsigned 16-bit numbers, so 0xFFFF is -1 as x
// but 65535 as width.
ConfigValues Unpack(uint32_t mask, const uint32_t* v) {
  ConfigValues c;
  if (mask & CWX) c.x = static_cast<int16_t>(*v++);
  if (mask & CWY) c.y = static_cast<int16_t>(*v++);
  if (mask & CWWidth) c.width = static_cast<uint16_t>(*v++);
  if (mask & CWHeight) c.height = static_cast<uint16_t>(*v++);
  if (mask & CWBorderWidth) c.border = static_cast<uint16_t>(*v++);
  if (mask & CWSibling) c.sibling = *v++;
  if (mask & CWStackMode) c.stackMode = *v++;
  return c;
}

// The reverse of Unpack, in the same order. The array needs room for all seven values.
int Pack(uint32_t mask, const ConfigValues& c, uint32_t out[7]) {
  int n = 0;
  if (mask & CWX) out[n++] = static_cast<uint32_t>(c.x);
  if (mask & CWY) out[n++] = static_cast<uint32_t>(c.y);
  if (mask & CWWidth) out[n++] = static_cast<uint32_t>(c.width);
  if (mask & CWHeight) out[n++] = static_cast<uint32_t>(c.height);
  if (mask & CWBorderWidth) out[n++] = static_cast<uint32_t>(c.border);
  if (mask & CWSibling) out[n++] = c.sibling;
  if (mask & CWStackMode) out[n++] = c.stackMode;
  return n;
}

int Configure(WindowRecord* w, uint32_t mask, const ConfigValues& c) {
  uint32_t values[7];
  Pack(mask, c, values);
  return ConfigureWindow(w, mask, values, ServerClient);
}

// A drawable's origin is the corner inside its border, while a configure names the corner outside
// it. That is why callers subtract the border width before they pass the result on.
int RootX(const WindowRecord* w) { return w->drawable.x - Root()->drawable.x; }
int RootY(const WindowRecord* w) { return w->drawable.y - Root()->drawable.y; }

// Gives null both for a window without a record and for a record not marked as mapped, so that the
// stacking walks can step over either.
ManagedWindow* MappedRecordOf(WindowRecord* w) {
  ManagedWindow* r = ywmFindClient(IdOf(w));
  return r && (r->flags & kMwMapped) ? r : nullptr;
}

// The window of a record that stands among the root's children.
WindowRecord* TopOf(ManagedWindow* r) { return r->frame ? r->frame : r->client; }

// The client hears of its place in root coordinates, told with the border
// width it asked for, whatever border the frame left it.
void SendSyntheticConfigure(ManagedWindow* r) {
  WindowRecord* client = r->client;
  ProtocolEvent e{};
  e.set8(0, ConfigureNotify | kSendEventBit);
  e.set32(4, IdOf(client));
  e.set32(8, IdOf(client));
  // The sibling list runs from top to bottom, so nextSib is the window directly beneath, which is
  // what the event's above-sibling field holds; 0 means the client is at the bottom.
  e.set32(12, IdOf(client->nextSib));
  // The event carries the corner outside the border. Taking off the border the client asked for
  // keeps the answer consistent with the width sent at offset 24, even when the real border is 0.
  e.set16(16, static_cast<uint16_t>(RootX(client) - r->clientBorder));
  e.set16(18, static_cast<uint16_t>(RootY(client) - r->clientBorder));
  e.set16(20, client->drawable.width);
  e.set16(22, client->drawable.height);
  e.set16(24, static_cast<uint16_t>(r->clientBorder));
  e.set8(26, (client->flags & kOverrideRedirect) ? 1 : 0);
  DeliverToWindowClients(client, &e, 1, StructureNotifyMask | SubstructureNotifyMask, nullptr, 0);
}

// If Windows gives no usable work area, the size of the virtual screen stands in, counted from
// 0,0.
RECT WorkArea() {
  RECT work{0, 0, 0, 0};
  if (!SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0) || work.right <= work.left)
    work = RECT{0, 0, GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  return work;
}

// A client as large as the desktop gets smaller, as far as its size hints
// let it, so that its whole frame (with the client's border) fits the work
// area and the caption and client area are on the desktop.
void FitWorkArea(const ManagedWindow* r, const RECT& work, int32_t* width, int32_t* height, int32_t border) {
  // The size cap is switched off here, since a frame already cut to the screen would hide part of
  // the excess measured below.
  FrameBox whole{0, 0, *width, *height, 0};
  ywmAdjustFrameRect(r->style, 0, 0, &whole, true);
  // The excess is taken off the client's size, as the decorations can't shrink. With a work area
  // 1920 wide, no border and a frame 8 wider than its client, a 1920 client gives a whole of 1928,
  // an excess of 8 and a fitted width of 1912.
  int64_t overW = int64_t{whole.width} + 2 * border - (work.right - work.left);
  int64_t overH = int64_t{whole.height} + 2 * border - (work.bottom - work.top);
  if (overW <= 0 && overH <= 0) return;
  int32_t fitW = static_cast<int32_t>(std::max<int64_t>(1, *width - std::max<int64_t>(overW, 0)));
  int32_t fitH = static_cast<int32_t>(std::max<int64_t>(1, *height - std::max<int64_t>(overH, 0)));
  // The hints may raise the fitted size to the client's minimum again. The two minimums taken
  // afterwards keep the result from growing past the size passed in, so a client with a large
  // minimum can still overhang.
  ywmConstrainSize(r->sizeHints, &fitW, &fitH);
  *width = std::min(*width, fitW);
  *height = std::min(*height, fitH);
}

// Configures the client inside its frame, at its place below the caption:
// a window gravity of the client's own would otherwise move it as the frame
// is sized.
void ConfigureInFrame(ManagedWindow* r, uint32_t mask, ConfigValues c) {
  // Starting from an empty box, the insets leave the width of the left edge in x and the height of
  // the top edge with the caption in y: the client's place within the frame.
  FrameBox in{0, 0, 0, 0, 0};
  ywmFrameInsets(r->style, &in);
  c.x = in.x;
  c.y = in.y;
  Configure(r->client, mask | CWX | CWY, c);
}

// The frame is sized first and the client is then fitted to it. The client size is read back from
// the frame and not from the request, because fields the mask leaves out are 0 there.
void ConfigureFrame(ManagedWindow* r, uint32_t mask, const ConfigValues& c) {
  // The counter is saved and put back, not just lowered by one, because nested configures can have
  // raised it more than once.
  int saved = gWm.depth.wmConfigure;
  gWm.depth.wmConfigure = 0;
  // A border width in the request is dropped here: it belongs to the client, and the frame is
  // configured without one.
  Configure(r->frame, mask & ~CWBorderWidth, c);
  gWm.depth.wmConfigure = saved;
  FrameBox f{RootX(r->frame), RootY(r->frame), r->frame->drawable.width, r->frame->drawable.height, 0};
  ywmClientRectFromFrame(r, &f);
  ConfigValues cc;
  cc.width = std::max(1, f.width);
  cc.height = std::max(1, f.height);
  ConfigureInFrame(r, CWWidth | CWHeight, cc);
}

// Works out the client's new rectangle, derives the frame's from it, then configures the frame and
// after it the client inside. A rectangle here has its corner outside the border but its size
// inside it, as in the protocol.
void ConfigureClient(ManagedWindow* r, uint32_t mask, const ConfigValues& c, int sendEvent) {
  WindowRecord* client = r->client;
  // Without a frame the client is itself a child of the root, so the ordinary ConfigureNotify
  // already holds root coordinates and no synthetic one is needed.
  if (!r->frame) {
    Configure(client, mask, c);
    return;
  }
  int oldW = client->drawable.width, oldH = client->drawable.height;
  int bw = client->borderWidth;
  // What the mask leaves out comes from the present geometry, so a request for a width alone still
  // gives a complete rectangle to compute the frame from.
  FrameBox rect{(mask & CWX) ? c.x : RootX(client) - bw, (mask & CWY) ? c.y : RootY(client) - bw,
                 (mask & CWWidth) ? c.width : client->drawable.width,
                 (mask & CWHeight) ? c.height : client->drawable.height, (mask & CWBorderWidth) ? c.border : bw};
  ConfigValues f;
  uint32_t fmask = CWX | CWY | CWWidth | CWHeight;
  // A stack mode reaches the frame when it has no sibling or sibling 0. No sibling is ever put
  // into f, so fmask must not name one.
  if ((mask & CWStackMode) && (!(mask & CWSibling) || c.sibling == 0)) {
    fmask |= CWStackMode;
    f.stackMode = c.stackMode;
  }
  RECT work = WorkArea();
  // Just requests that come with sendEvent are fitted to the work area. A size that comes from the
  // Windows frame or from first placement passes as it is.
  if (sendEvent && (mask & (CWWidth | CWHeight))) FitWorkArea(r, work, &rect.width, &rect.height, rect.border);
  FrameBox outer = rect;
  ywmFrameRectFromClient(r, &outer, 0);
  // A client's own request places its frame by the client's win_gravity,
  // but never with the caption above the desktop, out of reach.
  if (sendEvent && (mask & (CWX | CWY))) {
    int32_t dx, dy;
    ywmGravityOffset(r, rect, outer, &dx, &dy);
    // For a frame without a caption the limit is INT32_MIN, so it may go above the desktop. With a
    // caption and a work area that starts at 30, a computed y of 10 becomes 30.
    int64_t top = (r->style & WS_CAPTION) == WS_CAPTION ? work.top : INT32_MIN;
    if (mask & CWX) outer.x = static_cast<int32_t>(int64_t{c.x} + dx);
    if (mask & CWY) outer.y = static_cast<int32_t>(std::max<int64_t>(int64_t{c.y} + dy, top));
  }
  f.x = outer.x;
  f.y = outer.y;
  f.width = std::max(1, outer.width);
  f.height = std::max(1, outer.height);
  int saved = gWm.depth.wmConfigure;
  gWm.depth.wmConfigure = 0;
  Configure(r->frame, fmask, f);
  gWm.depth.wmConfigure = saved;
  ConfigValues cc;
  cc.width = std::max(1, rect.width);
  cc.height = std::max(1, rect.height);
  cc.border = rect.border;
  uint32_t cmask = mask & (CWWidth | CWHeight | CWBorderWidth);
  // Fitting can change a side the client did not name: a request for a new width may also cut a
  // height that is too tall. Such a side must join the mask, or the client would keep its old size
  // in a smaller frame.
  if (rect.width != client->drawable.width) cmask |= CWWidth;
  if (rect.height != client->drawable.height) cmask |= CWHeight;
  ConfigureInFrame(r, cmask, cc);
  // When the frame moves, the client stays where it is within its parent, so a move without a
  // resize would produce no event with the new root position. A changed size is reported by the
  // core's own ConfigureNotify.
  if (client->drawable.width == oldW && client->drawable.height == oldH) SendSyntheticConfigure(r);
}

// The screen's CopyWindow during a window-manager configure: a top-level's
// pixels move with its Windows frame, so nothing is copied inside it.
void ywmCopyWindow(WindowRecord* w, DDXPoint oldOrigin, Region* region) {
  if (!gSavedCopyWindow) return;
  // Other windows still go through the saved procedure, but with an empty region, so its own work
  // is done and no pixels are copied.
  if (!IsTopLevel(w) || w != gCopyWindowFor) {
    Region* empty = miNewRegion(nullptr, 1);
    if (empty) {
      gSavedCopyWindow(w, oldOrigin, empty);
      miFreeRegion(empty);
    }
    return;
  }
  // The distance moved by the corner outside the border. If the border goes from 2 to 0 while the
  // inner origin goes from 12 to 10, this is 2 - 0 + 10 - 12 = 0: the outer corner stood still.
  int dx = gStartBorder - w->borderWidth + RootX(w) - gStartX;
  int dy = gStartBorder - w->borderWidth + RootY(w) - gStartY;
  Region* shifted = miNewRegion(nullptr, 1);
  if (!shifted) return;
  miCopyRegionContents(shifted, region);
  miOffsetRegion(shifted, dx, dy);
  // Moving the old origin along takes the frame's own movement out of the copy. For a move from 12
  // to 30 with the same border, dx is 18 and the old origin becomes 30, so source and target
  // coincide; just a border change leaves a distance.
  DDXPoint o{static_cast<int16_t>(oldOrigin.x + dx), static_cast<int16_t>(oldOrigin.y + dy)};
  gSavedCopyWindow(w, o, shifted);
  // The caller's region is changed in place, so after the call it lies at the new position.
  miCopyRegionContents(region, shifted);
  miFreeRegion(shifted);
}

// Windows z-order helpers.
void Restack(ManagedWindow* r, HWND reference, UINT flags) {
  if (!r->hostFrame) return;
  // SetWindowPos sends its messages before it returns. While the counter is raised,
  // ywmSyncStacking and ywmSyncZOrder return at once, so this change of order is not answered with
  // another.
  ++gWm.depth.stackingSync;
  ywmRestackFrames(r->hostFrame, reference, 0, 0, 0, 0, flags);
  --gWm.depth.stackingSync;
}

// Places the frame just above `below`'s frame.
void RestackAbove(ManagedWindow* r, ManagedWindow* below, UINT flags) {
  // `below` must have a host frame; ywmSyncZOrder clears neighbours without one before it calls
  // this.
  if (!r->hostFrame) return;
  ++gWm.depth.stackingSync;
  hostRestackFrame(r->hostFrame, below->hostFrame, 0, 0, 0, 0, static_cast<int>(flags), true, false);
  --gWm.depth.stackingSync;
}

void ShutdownOwnerDeferred(void* arg);

}  // namespace

// ---- rectangles ----

void ywmAdjustFrameRect(uint32_t style, int dx, int dy, FrameBox* r, bool noLimit) {
  // dx and dy shift the box and also widen it by twice their amount; with 0 the box is taken as it
  // is. The sums are made in 64 bits before they are narrowed.
  RECT rc{r->x + dx, r->y + dy, static_cast<LONG>(int64_t{r->x} + dx + r->width + 2 * dx),
          static_cast<LONG>(int64_t{r->y} + dy + r->height + 2 * dy)};
  // Turns the client box into the frame box. With edges of 4 and a top of 23, a 200x200 box at
  // 100,100 becomes 208x227 at 96,77.
  AdjustWindowRect(&rc, style, FALSE);
  r->x = rc.left;
  r->y = rc.top;
  r->width = rc.right - rc.left;
  r->height = rc.bottom - rc.top;
  // Windows won't track a captioned frame narrower than this, so a very narrow client gets a frame
  // wider than it needs. This holds even when the upper limit is off.
  if ((style & WS_CAPTION) == WS_CAPTION) r->width = std::max(r->width, GetSystemMetrics(SM_CXMINTRACK));
  if (gHostSettings.noSizeLimit || noLimit) return;
  int maxW = GetSystemMetrics(SM_CXFULLSCREEN), maxH = GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION);
  // The thick frame must be tested first, because a captioned style contains WS_BORDER as well and
  // would otherwise get the smaller allowance.
  if (style & WS_THICKFRAME) {
    maxW += 2 * GetSystemMetrics(SM_CXFRAME);
    maxH += 2 * GetSystemMetrics(SM_CYFRAME) - 1;
  } else if (style & WS_BORDER) {
    maxW += 2 * GetSystemMetrics(SM_CXBORDER);
    maxH += GetSystemMetrics(SM_CYBORDER);
  }
  r->width = std::min(r->width, maxW);
  r->height = std::min(r->height, maxH);
}

// Shrinks a frame box to the area inside its decorations. Adjusting an empty rectangle yields the
// edge widths, with left and top negative. A very small frame can give a width or height below
// zero, so callers bring the result up to at least 1.
void ywmFrameInsets(uint32_t style, FrameBox* r) {
  RECT rc{0, 0, 0, 0};
  AdjustWindowRect(&rc, style, FALSE);
  int left = -rc.left, top = -rc.top;
  r->x += left;
  r->y += top;
  r->width -= left + rc.right;
  r->height -= top + rc.bottom;
}

// The border is added to the size and then cleared in the box, so a second conversion would not
// count it twice. Bits 0x1 and 0x2 of keep leave x and y as the caller set them.
void ywmFrameRectFromClient(ManagedWindow* record, FrameBox* r, int keep) {
  FrameBox a = *r;
  a.width = static_cast<int32_t>(int64_t{r->width} + 2 * int64_t{r->border});
  a.height = static_cast<int32_t>(int64_t{r->height} + 2 * int64_t{r->border});
  ywmAdjustFrameRect(record->style, 0, 0, &a, (record->flags & kMwOverride) != 0);
  if (!(keep & 0x1)) r->x = a.x;
  if (!(keep & 0x2)) r->y = a.y;
  r->width = a.width;
  r->height = a.height;
  r->border = 0;
}

// Goes back from the frame's outer size to the client's size inside its border. The position
// returned is still the corner outside that border.
void ywmClientRectFromFrame(ManagedWindow* record, FrameBox* r) {
  ywmFrameInsets(record->style, r);
  int bw = record->client ? record->client->borderWidth : 0;
  r->width -= 2 * bw;
  r->height -= 2 * bw;
}

void ywmConstrainSize(const SizeHints* h, int32_t* width, int32_t* height) {
  if (!h) return;
  // A maximum below the minimum counts as the minimum, which std::clamp needs because its bounds
  // must be in order.
  auto one = [](int32_t v, int32_t lo, int32_t hi, int32_t base, int32_t inc) {
    int64_t x = std::clamp<int64_t>(v, lo, std::max(lo, hi));
    if (inc > 1) {
      // Sizes step from the base. With base 4 and step 8, a width of 103 gives k = 12 and 100. If
      // the minimum is 101, that is too small, and rounding up instead gives 4 + 13 * 8 = 108.
      int64_t k = (x - base) / inc;
      int64_t stepped = base + k * inc;
      if (stepped < lo) stepped = base + ((lo - base + inc - 1) / inc) * inc;
      x = stepped;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(x, 1, 32767));
  };
  *width = one(*width, h->minWidth, h->maxWidth, h->baseWidth, h->widthInc);
  *height = one(*height, h->minHeight, h->maxHeight, h->baseHeight, h->heightInc);
}

// The first window keeps the place it came with and just marks the cascade as begun. Later ones go
// down and right of the last by about the height of the top edge.
void ywmCascade(ManagedWindow* record, int32_t* x, int32_t* y, int32_t width, int32_t height) {
  if (!gWm.cascadePlaced) {
    gWm.cascadePlaced = true;
    return;
  }
  FrameBox o{gWm.cascadeX, gWm.cascadeY, width, height, 0};
  ywmAdjustFrameRect(record->style, 0, 0, &o, false);
  // With equal right and bottom edges this comes to cascadeX plus the top edge. For a 200x200
  // client, edges of 4, a top of 23 and a last place of 104,123, the frame is 208x227 at 100,100,
  // so nx = 227 + 208 + 200 - 100 - 208 - 200 = 127 and ny = 246 - 100 = 146.
  int64_t nx = int64_t{o.height} + 2 * int64_t{gWm.cascadeX} + width - o.x - o.width - height;
  int64_t ny = 2 * int64_t{gWm.cascadeY} - o.y;
  // Each axis starts again at 0 by itself, so a tall window can return to the top while it keeps
  // moving right.
  if (nx + width >= GetSystemMetrics(SM_CXVIRTUALSCREEN)) nx = 0;
  if (height + ny >= GetSystemMetrics(SM_CYVIRTUALSCREEN)) ny = 0;
  *x = static_cast<int32_t>(nx);
  *y = static_cast<int32_t>(ny);
  // Kept for the next call; once the frame exists, ywmPlaceHostFrame replaces it with the place
  // really used.
  gWm.cascadeX = *x;
  gWm.cascadeY = *y;
}

// Gives the offset from the position a client asked for to the position of its frame. `client`
// carries the border it has now, while the record's clientBorder is the one it asked for.
void ywmGravityOffset(const ManagedWindow* r, const FrameBox& client, const FrameBox& frame, int32_t* dx,
                      int32_t* dy) {
  int64_t asked = r->clientBorder;
  int32_t g = r->winGravity;
  if (g == StaticGravity) {
    // The client's inside stays where it was asked to be.
    FrameBox in{0, 0, 0, 0, 0};
    // The inside was asked for at position plus asked border and ends up at frame plus inset plus
    // real border. With an asked border of 2, insets 4 and 23 and a real border of 0, the offsets
    // are -2 and -21.
    ywmFrameInsets(r->style, &in);
    *dx = static_cast<int32_t>(asked - in.x - client.border);
    *dy = static_cast<int32_t>(asked - in.y - client.border);
    return;
  }
  // Values outside the nine compass gravities are treated as NorthWest, which keeps the column and
  // row below within 0 to 2.
  if (g < NorthWestGravity || g > SouthEastGravity) g = NorthWestGravity;
  // The reference point stays: the left (top) edge, the middle or the right
  // (bottom) edge of the client's outer rectangle, in halves of the
  // difference between the two sizes.
  auto floorHalf = [](int64_t v) { return static_cast<int32_t>(v >= 0 ? v / 2 : -((1 - v) / 2)); };
  // The gravities are numbered row by row from 1. NorthEast is 3, so h = 2 and v = 0: a 200 wide
  // client with an asked border of 1 in a 208 wide frame gets dx = 202 - 208 = -6, and the right
  // edges meet.
  int h = (g - 1) % 3, v = (g - 1) / 3;
  *dx = floorHalf(h * (int64_t{client.width} + 2 * asked - frame.width));
  *dy = floorHalf(v * (int64_t{client.height} + 2 * asked - frame.height));
}

// ---- placement ----

namespace {

HostWindowRecord* CreateFrameWindow(HostWindowRecord* owner, int x, int y, int width, int height, uint32_t style) {
  // A tool window has no taskbar button, which suits frames without a caption; option bit 0x4
  // turns this off.
  DWORD ex = ((style & WS_CAPTION) != WS_CAPTION && !(gHostSettings.ywmOptions & 0x4)) ? WS_EX_TOOLWINDOW : 0;
  HICON large = nullptr, small = nullptr;
  if (gProfileSettings.frameIcon[0]) ywmLoadIconSpec(gProfileSettings.frameIcon, &large, &small);
  HostWindowRecord* r = hostCreateWindow(owner ? owner->window : nullptr, x, y, width, height, nullptr, style, ex,
                                         gHostApp.frameClass, large, small);
  if (!r) return nullptr;
  // The frame's device context draws root coordinates from its client area on.
  hostSetScreenOrigin(r, r->originX, r->originY);
  hostAddSystemMenuItem(r->window);
  return r;
}

}  // namespace

HostWindowRecord* ywmPlaceHostFrame(WindowRecord* client, ManagedWindow* r, HostWindowRecord* owner) {
  int bw = client->borderWidth;
  // An override-redirect window is shown exactly where it put itself: no owner, hints, cascade or
  // work area apply, and it isn't configured again.
  if (r->flags & kMwOverride) {
    return CreateFrameWindow(nullptr, RootX(client) - bw, RootY(client) - bw, client->drawable.width + 2 * bw,
                             client->drawable.height + 2 * bw, r->style);
  }
  int32_t width = client->drawable.width, height = client->drawable.height;
  ywmConstrainSize(r->sizeHints, &width, &height);
  int32_t x = r->sizeHints ? r->sizeHints->x : RootX(client);
  int32_t y = r->sizeHints ? r->sizeHints->y : RootY(client);
  // The cascade is skipped when the window has an owner or when the user chose the position, so
  // neither placement is overruled.
  if (!owner && r->inputMode != 2 && !(r->sizeHints && (r->sizeHints->flags & USPosition)) && gHostSettings.cascade)
    ywmCascade(r, &x, &y, width, height);
  RECT work = WorkArea();
  FitWorkArea(r, work, &width, &height, bw);
  FrameBox f{x, y, width, height, 0};
  ywmAdjustFrameRect(r->style, 0, 0, &f, false);
  // Right and bottom are corrected first, left and top last. If the frame is larger than the work
  // area, its upper left corner with the caption therefore stays visible. With a right edge of
  // 1920, a 208 wide frame at 1800 moves to 1712.
  if (f.x + f.width > work.right) f.x = work.right - f.width;
  if (f.y + f.height > work.bottom) f.y = work.bottom - f.height;
  f.x = std::max<int32_t>(f.x, work.left);
  f.y = std::max<int32_t>(f.y, work.top);
  f.x -= bw;
  f.y -= bw;
  f.width += 2 * bw;
  f.height += 2 * bw;
  HostWindowRecord* host = CreateFrameWindow(owner, f.x, f.y, f.width, f.height, r->style);
  if (!host) return nullptr;
  // From here on f is the area inside the Windows frame, and its corner is the client's corner
  // outside its border.
  ywmFrameInsets(r->style, &f);
  gWm.cascadeX = f.x;
  gWm.cascadeY = f.y;
  ConfigValues c;
  c.x = f.x;
  c.y = f.y;
  c.width = std::max(1, f.width - 2 * bw);
  c.height = std::max(1, f.height - 2 * bw);
  // sendEvent is 0, so the place chosen above is neither fitted again nor shifted by gravity.
  ConfigureClient(r, CWX | CWY | CWWidth | CWHeight, c, 0);
  return host;
}

// ---- the window manager's configure ----

int ywmConfigureWindow(uint32_t id, uint32_t mask, const uint32_t* values, int sendEvent) {
  // MoveWindow in ywmSyncFrameGeometry reports the new size back while it runs. Without this test
  // that report would configure the window a second time from its own move. A result of -1 means
  // nothing was done.
  if (gWm.depth.geometrySync) return -1;
  WindowRecord* w = id ? LookupWindowForClient(id, ServerClient) : nullptr;
  if (!w || !values) return -1;
  mask &= 0x7F;
  ConfigValues c = Unpack(mask, values);
  ManagedWindow* r = ywmFindClient(id);
  WindowRecord* top = r ? TopOf(r) : w;
  if (r) {
    // The asked border is stored before the next line may clear it, since gravity and the
    // synthetic event need the client's figure and not the real one.
    if (sendEvent && (mask & CWBorderWidth)) r->clientBorder = c.border;
    if ((mask & CWBorderWidth) && (r->decorations & (kDecorBorder | kDecorResizeH))) c.border = 0;
    // Leaves a note for ywmSyncZOrder: the mode in the low 16 bits, 0x10000 for a sibling, 0x20000
    // if the window was topmost before and 0x40000 if it was lowest. 0x10001 stands for no
    // stacking request. Raising the lowest of several windows without a sibling gives 0x40000.
    uint32_t s = (mask & CWStackMode) ? (c.stackMode & 0xFFFF) | ((mask & CWSibling) ? 0x10000u : 0u) : 0x10001u;
    if (top->parent && top->parent->firstChild == top) s |= 0x20000;
    if (top->parent && top->parent->lastChild == top) s |= 0x40000;
    gWm.stackFlags = s;
    if ((mask & (CWWidth | CWHeight)) && !(r->flags & kMwOverride)) {
      int32_t width = (mask & CWWidth) ? c.width : w->drawable.width;
      int32_t height = (mask & CWHeight) ? c.height : w->drawable.height;
      // A zero size bypasses the hints, which would otherwise turn it into at least 1.
      if (width && height) {
        // Hints speak of the client, so a frame size is converted inwards, constrained and
        // converted back. With edges of 4 and a width step of 8 from base 0, a frame 215 wide
        // holds 207, which becomes 200 and gives a frame of 208.
        if (w == r->frame) {
          FrameBox f{0, 0, width, height, 0};
          ywmClientRectFromFrame(r, &f);
          ywmConstrainSize(r->sizeHints, &f.width, &f.height);
          f.border = r->client->borderWidth;
          ywmFrameRectFromClient(r, &f, 0x3);
          width = f.width;
          height = f.height;
        } else {
          ywmConstrainSize(r->sizeHints, &width, &height);
        }
        if (mask & CWWidth) c.width = width;
        if (mask & CWHeight) c.height = height;
      }
    }
  }
  ++gWm.depth.wmConfigure;
  ScreenRecord* screen = w->drawable.screen;
  // A configure can run inside another one, so the outer call's values are kept on the stack and
  // put back afterwards.
  auto* savedCopy = gSavedCopyWindow;
  WindowRecord* savedFor = gCopyWindowFor;
  int savedB = gStartBorder, savedX = gStartX, savedY = gStartY;
  bool installed = false;
  // The wrapped bit keeps a nested call from saving ywmCopyWindow as the original, which would
  // make it call itself without end. Whoever installed the wrapper also removes it.
  if (screen && screen->CopyWindow && !(screen->wrappedSlots & kWrappedCopyWindowByWm)) {
    gSavedCopyWindow = screen->CopyWindow;
    screen->CopyWindow = ywmCopyWindow;
    screen->wrappedSlots |= kWrappedCopyWindowByWm;
    installed = true;
  }
  gCopyWindowFor = top;
  gStartBorder = top->borderWidth;
  gStartX = RootX(top);
  gStartY = RootY(top);
  int oldW = w->drawable.width, oldH = w->drawable.height, oldX = RootX(w), oldY = RootY(w);
  Region* oldBorder = nullptr;
  if (top->borderWidth || (top->optional && top->optional->boundingShape)) {
    oldBorder = miNewRegion(nullptr, 1);
    if (oldBorder) miRegionSubtract(oldBorder, &top->borderClip, &top->winSize);
  }
  if (!r)
    Configure(w, mask, c);
  else if (w == r->frame)
    ConfigureFrame(r, mask, c);
  else
    ConfigureClient(r, mask, c, sendEvent);
  if (installed) {
    // The screen gets its procedure back before gSavedCopyWindow is overwritten, because that
    // variable holds the pointer.
    screen->CopyWindow = gSavedCopyWindow;
    screen->wrappedSlots &= ~kWrappedCopyWindowByWm;
  }
  gSavedCopyWindow = savedCopy;
  gCopyWindowFor = savedFor;
  gStartBorder = savedB;
  gStartX = savedX;
  gStartY = savedY;
  // Later stacking changes that don't come through here must not be read with this request's mode,
  // so the note returns to "nothing asked".
  gWm.stackFlags = 0x10001;
  if (oldBorder) {
    // The border's newly uncovered part is exposed.
    Region* now = miNewRegion(nullptr, 1);
    if (now) {
      miRegionSubtract(now, &top->borderClip, &top->winSize);
      miOffsetRegion(oldBorder, RootX(top) - gStartX, RootY(top) - gStartY);
      miRegionSubtract(now, now, oldBorder);
      if (miRegionHasArea(now)) {
        Region* work = miNewRegion(nullptr, 1);
        if (work) {
          ExposureCollection ec{now, work};
          CollectWindowExposures(top, &ec);
          miFreeRegion(work);
        }
      }
      miFreeRegion(now);
    }
    miFreeRegion(oldBorder);
  }
  --gWm.depth.wmConfigure;
  if (top->parent && screen && screen->ExposeTree) screen->ExposeTree(top->parent);
  // An unmanaged window has no Windows frame to bring in step, so it ends here; so does one whose
  // id no longer resolves after the configure.
  if (!r || !LookupWindowForClient(id, ServerClient)) return 0;
  bool mapped = IsMapped(r->client);
  if ((mask & CWStackMode) && mapped) ywmSyncStacking(nullptr);
  bool changed = w->drawable.width != oldW || w->drawable.height != oldH || RootX(w) != oldX || RootY(w) != oldY;
  // The frame follows moves too: the device does it as it moves the window,
  // and doing it here as well costs nothing when it already happened.
  if (changed && mapped) ywmSyncFrameGeometry(r->client);
  return 0;
}

// Takes the area inside the Windows frame and asks for a client that fills it, border included.
// Size hints still apply, so the client can come out smaller than offered and the frame then has
// to follow it.
int ywmConfigureFromFrame(HostWindowRecord* host, int x, int y, int width, int height) {
  ManagedWindow* r = ywmRecordOfHost(host);
  if (!r || !r->client || (r->style & kMwIconRecordStyle)) return 0;
  int bw = r->client->borderWidth;
  uint32_t values[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                        static_cast<uint32_t>(std::max(1, width - 2 * bw)),
                        static_cast<uint32_t>(std::max(1, height - 2 * bw))};
  // While this is raised, ywmSyncFrameGeometry queues its move instead of calling MoveWindow in
  // the middle of the frame's own size change.
  ++gWm.depth.configureFromFrame;
  ++FrameFollowDepth;
  int result = ywmConfigureWindow(IdOf(r->client), CWX | CWY | CWWidth | CWHeight, values, 0);
  --FrameFollowDepth;
  --gWm.depth.configureFromFrame;
  return result;
}

int ywmMoveClientToFrame(HostWindowRecord* host, int x, int y) {
  WindowRecord* w = ywmShownWindow(host);
  ManagedWindow* r = ywmRecordOfHost(host);
  if (!w || !r || (r->style & kMwIconRecordStyle)) return 0;
  if (host->dcState) sysSelectGCClip(host->dcState, nullptr);
  sysBumpPaintSerial();
  // x and y name the corner inside the border, and a configure wants the one outside it.
  uint32_t values[2] = {static_cast<uint32_t>(x - w->borderWidth), static_cast<uint32_t>(y - w->borderWidth)};
  ++FrameFollowDepth;
  int result = ywmConfigureWindow(IdOf(w), CWX | CWY, values, 0);
  --FrameFollowDepth;
  return result;
}

void ywmSyncFrameGeometry(WindowRecord* w) {
  ManagedWindow* r = w ? ywmFindClient(IdOf(w)) : nullptr;
  if (!r || !r->hostFrame || r->hostFrame == ywmRootHost() || (r->style & kMwIconRecordStyle)) return;
  bool override = (r->flags & kMwOverride) != 0;
  // A withdrawn or iconic window has no frame on show to move. Override windows are exempt from
  // this state test.
  if (!override && (r->wmState < 0 || r->wmState == IconicState)) return;
  int bw = w->borderWidth;
  FrameBox f{RootX(w) - bw, RootY(w) - bw, w->drawable.width + 2 * bw, w->drawable.height + 2 * bw, 0};
  // A client's box lacks the Windows decorations and gets them here; any other window shown in the
  // frame is taken at its own size.
  if (w == r->client) ywmAdjustFrameRect(r->style, 0, 0, &f, override);
  HostWindowRecord* host = r->hostFrame;
  // A minimized window reports the place of its icon, so comparing or moving it here would mix
  // that up with the restored place.
  if (IsIconic(host->window)) return;
  RECT now;
  // If the frame is already right, nothing is sent to Windows. This also ends the exchange in
  // which each side follows the other.
  if (GetWindowRect(host->window, &now) && now.left == f.x && now.top == f.y && now.right - now.left == f.width &&
      now.bottom - now.top == f.height)
    return;
  ++gWm.depth.geometrySync;
  sysBumpPaintSerial();
  // While the frame reports a size of its own, the move waits for the end.
  if (gWm.depth.configureFromFrame) {
    hostDeferMove(host, f.x, f.y, f.width, f.height);
  } else {
    // An older queued move would otherwise run later and take the frame back to a place that no
    // longer holds.
    hostCancelDeferredMove(host);
    MoveWindow(host->window, f.x, f.y, f.width, f.height, TRUE);
  }
  --gWm.depth.geometrySync;
}

void ywmFrameMetricsChanged(HostWindowRecord* host, int /*frameWidth*/, int top) {
  WindowRecord* w = ywmShownWindow(host);
  if (!w) return;
  if (host->dcState) sysSelectGCClip(host->dcState, nullptr);
  uint32_t y = static_cast<uint32_t>(top);
  // Goes to the core directly, so neither size hints nor gravity act on this shift. The origin set
  // next must come after it, because it reads the new position.
  ConfigureWindow(w, CWY, &y, ServerClient);
  hostSetScreenOrigin(host, RootX(w), RootY(w));
  if (ManagedWindow* r = ywmFindClient(IdOf(w))) ywmReadSizeHints(w, r, 1);
}

// ---- stacking ----

void ywmSyncStacking(void*) {
  // Makes the X order follow the order in which the host windows are listed. Each listed window is
  // compared with the highest mapped child not yet matched. With A B C in X and B A C in the list,
  // B is put above A, then A and C match, so one move is enough.
  if (gWm.depth.stackingSync || !gWm.active) return;
  WindowRecord* root = Root();
  if (!root) return;
  WindowRecord* cursor = root->firstChild;
  while (cursor && !MappedRecordOf(cursor)) cursor = cursor->nextSib;
  for (HostWindowRecord* h = NextServerHostWindow(nullptr); h; h = NextServerHostWindow(h)) {
    ManagedWindow* r = ywmRecordOfHost(h);
    if (!r || !(r->flags & kMwMapped) || (r->style & kMwIconRecordStyle)) continue;
    WindowRecord* w = TopOf(r);
    if (!w->parent || w->parent != root) continue;
    if (w == cursor) {
      cursor = cursor->nextSib;
      while (cursor && !MappedRecordOf(cursor)) cursor = cursor->nextSib;
      continue;
    }
    ++gWm.depth.stackingSync;
    if (cursor) {
      // Values follow the order of the mask bits: the sibling first, then mode 0, which is Above.
      uint32_t v[2] = {IdOf(cursor), 0};
      ConfigureWindow(w, CWSibling | CWStackMode, v, ServerClient);
    } else {
      // With no unmatched child left, the window goes to the bottom, below those already placed.
      uint32_t below = 1;
      ConfigureWindow(w, CWStackMode, &below, ServerClient);
    }
    --gWm.depth.stackingSync;
  }
}

// The opposite direction to ywmSyncStacking: moves the Windows frame to where the X window now
// stands, guided by the mode ywmConfigureWindow left in gWm.stackFlags.
void ywmSyncZOrder(WindowRecord* w) {
  if (!w || gWm.depth.stackingSync || !IsTopLevel(w) || !IsMapped(w)) return;
  ManagedWindow* r = ywmFindClient(IdOf(w));
  if (!r || !r->hostFrame || r->hostFrame == ywmRootHost()) return;
  UINT flags = SWP_NOMOVE | SWP_NOSIZE;
  if (gWm.depth.managing || (r->style & kMwIconRecordStyle)) flags |= SWP_NOACTIVATE;
  UINT activate = ((r->flags & kMwOverride) || !gHostSettings.activationRule) ? SWP_NOACTIVATE : 0;
  uint32_t s = gWm.stackFlags;
  // The same two position bits as in stackFlags, but taken after the change. A difference between
  // s and p shows that a conditional mode really moved the window.
  uint32_t p = (w->parent->firstChild == w ? 0x20000u : 0u) | (w->parent->lastChild == w ? 0x40000u : 0u);
  ManagedWindow* above = nullptr;
  for (WindowRecord* o = w->prevSib; o && !above; o = o->prevSib) above = MappedRecordOf(o);
  ManagedWindow* below = nullptr;
  for (WindowRecord* o = w->nextSib; o && !below; o = o->nextSib) below = MappedRecordOf(o);
  // A nearest neighbour without a host frame counts as none; no farther one is looked for.
  if (above && !above->hostFrame) above = nullptr;
  if (below && !below->hostFrame) below = nullptr;
  uint32_t mode = s & 0xFFFF;
  bool sibling = (s & 0x10000) != 0;
  ManagedWindow* modal = gWm.systemModal ? ywmFindClient(gWm.modalWindow) : nullptr;
  bool outsideModal = modal && modal != r && !ywmIsInModalChain(r->client);
  // Cases that end at the bottom: Below without a sibling, BottomIf when the window gained or lost
  // the lowest place, and Opposite when it is now lowest. A BottomIf request that moved a middle
  // window down has 0x40000 in p but not in s.
  if ((s & 0x1FFFF) == 1 || (mode == 3 && ((s ^ p) & 0x40000)) || (mode == 4 && (p & 0x40000))) {
    // HWND_BOTTOM puts the frame below the windows of other programs too; with neighbourStacking
    // it goes just behind its X neighbour instead.
    if (gProfileSettings.neighbourStacking) {
      if (above) Restack(r, above->hostFrame->window, flags | SWP_NOACTIVATE);
    } else {
      Restack(r, HWND_BOTTOM, flags | SWP_NOACTIVATE);
    }
  } else if ((s & 0x1FFFF) == 0 || (mode == 2 && ((s ^ p) & 0x20000)) || (mode == 4 && (p & 0x20000))) {
    // While a system modal window is up, a window outside its chain rises no further than directly
    // behind it and isn't activated.
    if (outsideModal && modal->hostFrame) {
      Restack(r, modal->hostFrame->window, flags | SWP_NOACTIVATE);
    } else if (gProfileSettings.neighbourStacking) {
      if (below) RestackAbove(r, below, flags | activate);
    } else {
      Restack(r, HWND_TOP, flags | activate);
    }
  } else if (mode == 1 && sibling) {
    // This also serves the resting value 0x10001, so a restack without a request of its own places
    // the frame by its neighbours: behind the upper one if there is one, else above the lower one.
    if (above)
      Restack(r, above->hostFrame->window, flags | SWP_NOACTIVATE);
    else if (below)
      RestackAbove(r, below, flags | activate);
  } else if (mode == 0 && sibling) {
    // For Above the lower neighbour is tried first, the reverse of the Below case. If that
    // neighbour is the modal window, the frame goes behind it.
    if (below) {
      if (modal && below == modal && outsideModal)
        Restack(r, below->hostFrame->window, flags | SWP_NOACTIVATE);
      else
        RestackAbove(r, below, flags | activate);
    } else if (above) {
      Restack(r, above->hostFrame->window, flags | SWP_NOACTIVATE);
    }
  }
}

void ywmRestackFrames(HostWindowRecord* frame, HWND reference, int x, int y, int width, int height, int flags) {
  if (!frame || !frame->window) return;
  // Position and size are masked out, so x, y, width and height have no effect and the call
  // changes the order alone.
  UINT f = static_cast<UINT>(flags) | SWP_NOMOVE | SWP_NOSIZE;
  if (reference == HWND_TOP) {
    HWND found = nullptr;
    EnumWindows(FindTopCaptionedProc, reinterpret_cast<LPARAM>(&found));
    if (found == frame->window) return;
    // The frame goes after the found window, and the found one after the
    // frame: the frame ends on top of the ordinary windows.
    SetWindowPos(frame->window, found ? found : HWND_NOTOPMOST, x, y, width, height, f);
    // The first call put the frame behind the found window; this one swaps the two without
    // activating the found one.
    if (found) SetWindowPos(found, frame->window, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return;
  }
  if (reference == frame->window) return;
  SetWindowPos(frame->window, reference, x, y, width, height, f);
}

void ywmCirculate(uint32_t parentId, int direction) {
  WindowRecord* parent = parentId ? LookupWindowForClient(parentId, ServerClient) : nullptr;
  if (!parent) return;
  CirculateWindowCore(parent, direction ? 1 : 0, ServerClient);
  ywmSyncStacking(nullptr);
}

// ---- focus ----

bool ywmHasFocus(ManagedWindow* r) { return r && r->client && gWm.focusedClient == IdOf(r->client); }

void ywmFrameFocus(HostWindowRecord* host, int gained) {
  // focusSync is raised while ywmFocusToHost moves the Windows focus, so the messages that causes
  // are not taken for a choice by the user.
  if (gWm.depth.focusSync || !gWm.active) return;
  ManagedWindow* r = ywmRecordOfHost(host);
  if (!r || (r->flags & kMwOverride) || (r->style & kMwIconRecordStyle)) return;
  WindowRecord* w = r->client;
  if (gained) {
    // Recorded before the input test below, so ywmHasFocus also holds for a client that takes the
    // focus by itself.
    gWm.focusedClient = IdOf(w);
    if (r->protocols & kProtoTakeFocus) ywmSendProtocolMessage(w, WmAtoms[kAtomWM_PROTOCOLS], WmAtoms[kAtomWM_TAKE_FOCUS]);
    // Without the input flag the server doesn't set the focus. A client that has take-focus but no
    // input flag gets the message alone and decides for itself.
    if (!(r->flags & kMwInput)) return;
  } else {
    // If the gain of B arrives before the loss of A, the loss must not clear B's focus.
    if (gWm.focusedClient != IdOf(w)) return;
    gWm.focusedClient = 0;
  }
  InputDevice* keyboard = GetCoreKeyboard();
  // The focus can't go to a window that isn't viewable, so a gain stops here. A loss goes on,
  // because it sets the focus to None and needs no visible window.
  if (!keyboard || !IsRealized(w)) {
    if (gained) return;
  }
  if (!keyboard) return;
  ++gWm.depth.focusSync;
  SetInputFocusCore(ServerClient, keyboard, gained ? IdOf(w) : 0, 0, 0, false);
  --gWm.depth.focusSync;
}

void ywmFocusFrame(HostWindowRecord* host) {
  HWND focus = GetFocus();
  // If this thread's focus is in a window that isn't the server's, such as a dialog, it is left
  // there.
  if (focus && !IsServerWindow(focus)) return;
  if (!host) {
    SetFocus(nullptr);
    return;
  }
  if (!host->window || host == ywmRootHost()) return;
  SetForegroundWindow(host->window);
  SetFocus(host->window);
}

void ywmFocusToHost(WindowRecord* window, bool on) {
  if (gWm.displayDC) {
    HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    if (dc) sysReplaceScreenDC(gWm.displayDC, dc);
  }
  if (gWm.depth.focusSync || !gWm.active) return;
  // Raised around the call because SetFocus sends its messages before it returns, and
  // ywmFrameFocus would otherwise answer them.
  ++gWm.depth.focusSync;
  ywmFocusFrame(on && window ? sysGetWindowHost(window) : nullptr);
  --gWm.depth.focusSync;
}

void ywmGetMinMaxInfo(HostWindowRecord* host, void* info) {
  auto* mm = static_cast<MINMAXINFO*>(info);
  ManagedWindow* r = ywmRecordOfHost(host);
  // Without hints the structure keeps the limits Windows filled in.
  if (!mm || !r || !r->sizeHints || (r->flags & kMwOverride)) return;
  const SizeHints* h = r->sizeHints;
  mm->ptMinTrackSize = POINT{h->minWidth, h->minHeight};
  // A maximum below the minimum is raised to it, as in ywmConstrainSize.
  mm->ptMaxTrackSize = POINT{std::max(h->maxWidth, h->minWidth), std::max(h->maxHeight, h->minHeight)};
}

// ---- protocol messages and closing ----

void ywmSendProtocolMessage(WindowRecord* window, Atom type, uint32_t data) {
  if (!window) return;
  ClientRecord* owner = ClientForResourceID(IdOf(window), nullptr);
  // The server's own windows have no client to read the message, so nothing is sent for them.
  if (!owner || owner == ServerClient) return;
  ProtocolEvent e{};
  e.set8(0, ClientMessage);
  e.set8(1, 32);
  e.set32(4, IdOf(window));
  e.set32(8, type);
  e.set32(12, data);
  // The fields follow the WM_PROTOCOLS layout: format 32, the message type, the protocol atom,
  // then the time, which a client needs to answer WM_TAKE_FOCUS properly.
  e.set32(16, CurrentServerTime().milliseconds);
  OfferEventsToClient(owner, &e, 1, 0, 0, nullptr);
}

namespace {

// The deferred shutdown names the window, not the client: a client that
// has gone meanwhile is not looked for in its old slot.
void ShutdownOwnerDeferred(void* arg) {
  // The id travels in the pointer value itself, so there is nothing to allocate or free if the
  // call is cancelled.
  uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  if (!LookupWindowForClient(id, ServerClient)) return;
  ClientRecord* owner = ClientForResourceID(id, nullptr);
  if (owner && owner != ServerClient && !owner->clientGone) ShutdownClient(owner);
}

}  // namespace

void ywmCloseFrame(HostWindowRecord* host) {
  ManagedWindow* r = ywmRecordOfHost(host);
  if (!r) return;
  // Closing an icon window means closing the window it stands for.
  if ((r->style & kMwIconRecordStyle) && r->iconOwner) {
    r = ywmFindClient(IdOf(r->iconOwner));
    if (!r) return;
  }
  WindowRecord* w = r->client;
  ClientRecord* owner = ClientForResourceID(IdOf(w), nullptr);
  if (!owner || owner == ServerClient) return;
  Atom protocols = WmAtoms[kAtomWM_PROTOCOLS];
  // The gentlest way the client supports comes first: asked to delete its window, it stays
  // connected; asked to save, it gets time; with neither, its connection is shut down at once.
  if (r->protocols & kProtoDeleteWindow) {
    ywmSendProtocolMessage(w, protocols, WmAtoms[kAtomWM_DELETE_WINDOW]);
  } else if (r->protocols & kProtoSaveYourself) {
    ywmSendProtocolMessage(w, protocols, WmAtoms[kAtomWM_SAVE_YOURSELF]);
    // The shutdown waits for the set delay, or 10 seconds if none is set. ywmWmCommandChanged can
    // bring it forward.
    QueueDeferredCall(gHostSettings.closeDelayMs > 0 ? gHostSettings.closeDelayMs : 10000,
                      static_cast<uint16_t>(kShutdownCallIdBase + owner->index), ShutdownOwnerDeferred,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(IdOf(w))));
  } else {
    ShutdownClient(owner);
  }
}

// A client answers WM_SAVE_YOURSELF by writing WM_COMMAND, so the change of this property means
// that it has finished saving.
void ywmWmCommandChanged(uint32_t id) {
  WindowRecord* w = id ? LookupWindowForClient(id, ServerClient) : nullptr;
  if (!w || !ywmProperty(w, XA_WM_COMMAND, 8)) return;
  ClientRecord* owner = ClientForResourceID(id, nullptr);
  if (!owner || owner == ServerClient) return;
  // A cancelled call shows that a save was pending. At other times the property may change freely
  // and the client keeps running.
  if (CancelDeferredCalls(static_cast<uint16_t>(kShutdownCallIdBase + owner->index), ShutdownOwnerDeferred, nullptr))
    ShutdownClient(owner);
}

// With no saved procedure ywmCopyWindow returns at once. The start values need no reset, since
// each configure sets them before use.
void ywmResetGeometryState() {
  gSavedCopyWindow = nullptr;
  gCopyWindowFor = nullptr;
}
