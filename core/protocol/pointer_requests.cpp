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
#include "core/wire/xproto.h"

// Forgets the window for which a motion hint was sent, if this client is the one that asked for
// hints. During a grab only the grabbing client counts, through the grab's own mask or, with
// ownerEvents, through what it selected on the hint window. Without a grab, selecting hints on
// that window is enough.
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
  xt::wire::QueryPointer r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* pointer = GetCorePointer();
  if (pointer && pointer->axes && pointer->axes->motionHintWindow) StopMotionHint(pointer, client);
  xt::wire::QueryPointerReply rep(client);
  WindowRecord* root = SpriteTraceRoot();
  rep.root(root ? root->drawable.id : 0);
  rep.rootX(static_cast<int16_t>(Sprite.hotX));
  rep.rootY(static_cast<int16_t>(Sprite.hotY));
  rep.mask(CurrentEventState());
  if (w->drawable.screen == Sprite.hotScreen) {
    rep.sameScreen(1);
    rep.winX(static_cast<int16_t>(Sprite.hotX - w->drawable.x));
    rep.winY(static_cast<int16_t>(Sprite.hotY - w->drawable.y));
    uint32_t child = 0;
    // Walks the pointer's window path from the deepest window up. Meeting w first means that the
    // pointer is in w itself, so child stays 0. With the path root, A, B and w as the root, B is
    // passed over because its parent is A, and A is the answer.
    for (int i = Sprite.traceLength - 1; i >= 0; --i) {
      if (Sprite.trace[i] == w) break;
      if (Sprite.trace[i]->parent == w) {
        child = Sprite.trace[i]->drawable.id;
        break;
      }
    }
    rep.child(child);
  }
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int HandleWarpPointer(ClientRecord* client) {
  xt::wire::WarpPointer r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* dest = nullptr;
  if (r.dstWindow()) {
    dest = CheckedLookupWindow(r.dstWindow(), client, SecurityReadAccess);
    if (!dest) return BadWindow;
  }
  ScreenRecord* screen = Sprite.physScreen;
  if (!screen) return Success;
  int x = Sprite.physX, y = Sprite.physY;
  if (r.srcWindow()) {
    WindowRecord* src = CheckedLookupWindow(r.srcWindow(), client, SecurityReadAccess);
    if (!src) return BadWindow;
    // The sums are made in 64 bits so that they cannot overflow. A source width or height of 0
    // sets no limit on that side, leaving the window's border clip as the bound.
    int64_t sx = int64_t{src->drawable.x} + r.srcX(), sy = int64_t{src->drawable.y} + r.srcY();
    uint16_t sw = r.srcWidth(), sh = r.srcHeight();
    if (src->drawable.screen != screen || x < sx || y < sy || (sw && x >= sx + sw) || (sh && y >= sy + sh) ||
        !PointInWindowBorderClip(src, x, y))
      return Success;
  }
  int64_t tx, ty;
  if (dest) {
    tx = int64_t{dest->drawable.x} + r.dstX();
    ty = int64_t{dest->drawable.y} + r.dstY();
    screen = dest->drawable.screen;
  } else {
    // With no destination window, the offsets move the pointer from where it is now.
    tx = int64_t{x} + r.dstX();
    ty = int64_t{y} + r.dstY();
  }
  if (tx < 0) tx = 0;
  if (ty < 0) ty = 0;
  if (tx >= screen->width) tx = screen->width - 1;
  if (ty >= screen->height) ty = screen->height - 1;
  int nx = static_cast<int>(tx), ny = static_cast<int>(ty);
  // On the pointer's own screen, the target is also held within the device limits, whose far edges
  // are outside, and then within the allowed shape. The order matters: an untrusted client's move
  // is judged at the position it would really reach.
  if (screen == Sprite.physScreen) {
    const Box& lim = Sprite.deviceLimits;
    if (nx < lim.x1) nx = lim.x1;
    if (nx >= lim.x2) nx = lim.x2 - 1;
    if (ny < lim.y1) ny = lim.y1;
    if (ny >= lim.y2) ny = lim.y2 - 1;
    if (Sprite.allowedShape) ClampToShape(Sprite.allowedShape, &nx, &ny);
    if (client->trustLevel != XSecurityClientTrusted && !PointerMoveAllowed(client, nx, ny)) return Success;
    if (screen->SetCursorPosition)
      screen->SetCursorPosition(screen, nx, ny, true);
    else
      SendSyntheticMotion(nx, ny);
  } else if (!Sprite.confinedToScreen && client->trustLevel == XSecurityClientTrusted) {
    // Moving to another screen is only for trusted clients, and only while the pointer is not
    // confined to its screen. Otherwise the request succeeds without effect.
    MoveSpriteHotSpot(screen, nx, ny);
  }
  return Success;
}

}  // namespace

void RegisterPointerRequests() {
  using xt::wire::Opcode;
  static const CoreRequest kTable[] = {{Opcode(xt::wire::QueryPointer::kOpcode), HandleQueryPointer, nullptr},
                                       {Opcode(xt::wire::WarpPointer::kOpcode), HandleWarpPointer, nullptr}};
  RegisterCoreRequests(kTable, 2);
}
