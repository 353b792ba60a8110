// QueryPointer and WarpPointer, and the end of a client's motion hint.
#include "core/protocol/event_delivery.h"
#include "core/protocol/grab.h"
#include "core/protocol/handlers.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/screen.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"

void StopMotionHint(InputDevice* device, ClientRecord* client) {
  if (!device || !device->axes) return;
  WindowRecord* hint = device->axes->motionHintWindow;
  GrabRecord* grab = device->grab;
  bool stop;
  if (grab) {
    stop = GrabClientIndex(grab) == client->index &&
           ((grab->eventMask & PointerMotionHintMask) ||
            (grab->ownerEvents && hint && (EventMaskOfClient(hint, client) & PointerMotionHintMask)));
  } else {
    stop = hint && (EventMaskOfClient(hint, client) & PointerMotionHintMask);
  }
  if (stop) device->axes->motionHintWindow = nullptr;
}

namespace {

int HandleQueryPointer(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* pointer = GetCorePointer();
  if (pointer && pointer->axes && pointer->axes->motionHintWindow) StopMotionHint(pointer, client);
  uint8_t rep[32];
  BeginReply(rep, client, 0);
  WindowRecord* root = SpriteTraceRoot();
  PutLE32(rep + 8, root ? root->drawable.id : 0);
  PutLE16(rep + 16, static_cast<uint16_t>(Sprite.hotX));
  PutLE16(rep + 18, static_cast<uint16_t>(Sprite.hotY));
  PutLE16(rep + 24, CurrentEventState());
  if (w->drawable.screen == Sprite.hotScreen) {
    rep[1] = 1;
    PutLE16(rep + 20, static_cast<uint16_t>(Sprite.hotX - w->drawable.x));
    PutLE16(rep + 22, static_cast<uint16_t>(Sprite.hotY - w->drawable.y));
    uint32_t child = 0;
    for (int i = Sprite.traceLength - 1; i >= 0; --i) {
      if (Sprite.trace[i] == w) break;
      if (Sprite.trace[i]->parent == w) {
        child = Sprite.trace[i]->drawable.id;
        break;
      }
    }
    PutLE32(rep + 12, child);
  }
  WriteReplyToClient(client, 32, rep);
  return Success;
}

int HandleWarpPointer(ClientRecord* client) {
  if (client->reqLen != 6) return BadLength;
  Req r(client);
  WindowRecord* dest = nullptr;
  if (r.u32(8)) {
    dest = CheckedLookupWindow(r.u32(8), client, SecurityReadAccess);
    if (!dest) return BadWindow;
  }
  ScreenRecord* screen = Sprite.physScreen;
  if (!screen) return Success;
  int x = Sprite.physX, y = Sprite.physY;
  if (r.u32(4)) {
    WindowRecord* src = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
    if (!src) return BadWindow;
    int64_t sx = int64_t{src->drawable.x} + r.i16(12), sy = int64_t{src->drawable.y} + r.i16(14);
    uint16_t sw = r.u16(16), sh = r.u16(18);
    if (src->drawable.screen != screen || x < sx || y < sy || (sw && x >= sx + sw) || (sh && y >= sy + sh) ||
        !PointInWindowBorderClip(src, x, y))
      return Success;
  }
  int64_t tx, ty;
  if (dest) {
    tx = int64_t{dest->drawable.x} + r.i16(20);
    ty = int64_t{dest->drawable.y} + r.i16(22);
    screen = dest->drawable.screen;
  } else {
    tx = int64_t{x} + r.i16(20);
    ty = int64_t{y} + r.i16(22);
  }
  if (tx < 0) tx = 0;
  if (ty < 0) ty = 0;
  if (tx >= screen->width) tx = screen->width - 1;
  if (ty >= screen->height) ty = screen->height - 1;
  int nx = static_cast<int>(tx), ny = static_cast<int>(ty);
  if (screen == Sprite.physScreen) {
    const Box& lim = Sprite.deviceLimits;
    if (nx < lim.x1) nx = lim.x1;
    if (nx >= lim.x2) nx = lim.x2 - 1;
    if (ny < lim.y1) ny = lim.y1;
    if (ny >= lim.y2) ny = lim.y2 - 1;
    if (Sprite.allowedShape) ClampToShape(Sprite.allowedShape, &nx, &ny);
    if (client->trustLevel != XSecurityClientTrusted && !SecurityPointerMoveAllowed(client, nx, ny)) return Success;
    if (screen->SetCursorPosition)
      screen->SetCursorPosition(screen, nx, ny, true);
    else
      SendSyntheticMotion(nx, ny);
  } else if (!Sprite.confinedToScreen && client->trustLevel == XSecurityClientTrusted) {
    MoveSpriteHotSpot(screen, nx, ny);
  }
  return Success;
}

}  // namespace

void RegisterPointerRequests() {
  static const CoreRequest kTable[] = {{38, HandleQueryPointer, nullptr}, {41, HandleWarpPointer, nullptr}};
  RegisterCoreRequests(kTable, 2);
}
