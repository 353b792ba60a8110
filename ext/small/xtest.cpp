// XTEST: synthetic key, button and motion input for test tools, and the
// comparison of a window's cursor.
#include <cstring>

#include "core/os/callback.h"
#include "core/os/connection.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/events.h"
#include "core/protocol/extension.h"
#include "core/protocol/input_device.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/xtest.h"
#include "gdi/screen.h"

namespace {

int gXTestMajor = -1;
constexpr uint32_t kMaxFakeInputDelayMs = 10000;

// A FakeInput with a delay holds its client's input until the delay has
// passed; the request is then read again with the delay cleared.
struct Sleeper {
  Sleeper* next;
  ClientRecord* client;
  ServerTimer* timer;
};
Sleeper* gSleepers = nullptr;
bool gWatchingClients = false;

void Wake(Sleeper* s) {
  for (Sleeper** p = &gSleepers; *p; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      break;
    }
  }
  ServerTimerFree(s->timer);
  XallocFree(s);
}

uint32_t SleepDone(ServerTimer*, uint32_t, void* arg) {
  auto* s = static_cast<Sleeper*>(arg);
  ResumeClientInput(s->client);
  // A timer may not be freed from its own callback: the record is reaped
  // at the next sleep.
  s->client = nullptr;
  return 0;
}

void ReapSleepers() {
  for (Sleeper** p = &gSleepers; *p;) {
    if (!(*p)->client) {
      Sleeper* s = *p;
      *p = s->next;
      ServerTimerFree(s->timer);
      XallocFree(s);
    } else {
      p = &(*p)->next;
    }
  }
}

void ClientStateChanged(CallbackListPtr*, void*, void* callData) {
  auto* d = static_cast<ClientStateCallbackData*>(callData);
  if (d->client->clientState != ClientStateGone) return;
  for (Sleeper* s = gSleepers; s; s = s->next) {
    if (s->client && s->client == d->client) {
      Wake(s);
      return;
    }
  }
}

bool SleepClient(ClientRecord* client, uint32_t ms) {
  ReapSleepers();
  if (!gWatchingClients) {
    if (!AttachCallback(&ClientStateCallback, ClientStateChanged, nullptr)) return false;
    gWatchingClients = true;
  }
  auto* s = static_cast<Sleeper*>(XallocZeroed(1, sizeof(Sleeper)));
  if (!s) return false;
  s->client = client;
  s->timer = ServerTimerSet(nullptr, 0, ms, SleepDone, s);
  if (!s->timer) {
    XallocFree(s);
    return false;
  }
  s->next = gSleepers;
  gSleepers = s;
  SuspendClientInput(client);
  return true;
}

}  // namespace

bool WakeDelayedClient(ClientRecord* client) {
  for (Sleeper* s = gSleepers; s; s = s->next) {
    if (s->client != client) continue;
    Wake(s);
    ResumeClientInput(client);
    return true;
  }
  return false;
}

namespace {

namespace xtw = xt::wire::xtest;

int XTestGetVersion(ClientRecord* client) {
  if (!xtw::GetVersion(client).sizeMatches()) return BadLength;
  return xt::wire::WriteReplyInClientOrder<xtw::ordered::GetVersionReply>(client, [&](auto& rep) {
    rep.majorVersion(2);
    rep.minorVersion(2);
  });
}

int XTestCompareCursor(ClientRecord* client) {
  xtw::CompareCursor r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = LookupWindowForClient(r.window(), client);
  if (!w) {
    client->errorValue = r.window();
    return BadWindow;
  }
  uint32_t cid = r.cursor();
  CursorRecord* cursor = nullptr;
  if (cid == static_cast<uint32_t>(xtw::Cursor::Current)) {
    cursor = CurrentSpriteCursor();
  } else if (cid != 0) {
    cursor = static_cast<CursorRecord*>(LookupResourceOfType(cid, RT_CURSOR));
    if (!cursor) {
      client->errorValue = cid;
      return BadCursor;
    }
  }
  return xt::wire::WriteReplyInClientOrder<xtw::ordered::CompareCursorReply>(client, [&](auto& rep) {
    rep.same(WindowCursor(w) == cursor ? 1 : 0);
  });
}

int XTestFakeInput(ClientRecord* client) {
  uint64_t body = uint64_t{client->reqLen} * 4;
  body = body >= 4 ? body - 4 : 0;
  if (body == 0 || body % 32 != 0) return BadLength;
  RefreshServerTime();
  if (client->reqLen != 9) return BadLength;
  uint8_t* ev = client->requestBuffer + 4;
  // The type is checked as sent: the device routines the event goes to
  // know the five device events only, and one with the send-event bit is
  // none of them.
  uint8_t type = ev[0];
  if (type < KeyPress || type > MotionNotify) {
    client->errorValue = ev[0];
    return BadValue;
  }
  ProtocolEvent e;
  std::memcpy(e.bytes, ev, 32);
  uint32_t delay = e.get32(4);
  // A client asleep holds whatever it has: its server grab too. A delay
  // past any test tool's need is refused, so that no request can freeze
  // the server for days.
  if (delay > kMaxFakeInputDelayMs) {
    client->errorValue = delay;
    return BadValue;
  }
  if (delay) {
    // Clear the delay (in the client's byte order, which is all zeroes
    // either way), put the request back and hold the client meanwhile. The
    // event goes back into the client's byte order; the length field was
    // never swapped, so it stays as it is.
    std::memset(ev + 4, 0, 4);
    if (client->swapped) {
      ProtocolEvent back{};
      EventSwapVector[type](&e, &back);
      std::memcpy(ev, back.bytes, 32);
      std::memset(ev + 4, 0, 4);
    }
    RewindCurrentRequest(client);
    client->sequence--;
    // Without a timer the event is simply not held back.
    SleepClient(client, delay);
    return Success;
  }
  InputDevice* dev = nullptr;
  uint8_t detail = e.bytes[1];
  switch (type) {
    case KeyPress:
    case KeyRelease: {
      dev = GetCoreKeyboard();
      if (!dev || !dev->keys || detail < dev->keys->curKeySyms.minKeyCode ||
          detail > dev->keys->curKeySyms.maxKeyCode) {
        client->errorValue = detail;
        return BadValue;
      }
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      dev = GetCorePointer();
      if (!dev || !dev->buttons || detail < 1 || detail > dev->buttons->numButtons) {
        client->errorValue = detail;
        return BadValue;
      }
      break;
    }
    case MotionNotify: {
      dev = GetCorePointer();
      if (!dev) return BadImplementation;
      uint32_t rootId = e.get32(8);
      WindowRecord* root;
      if (rootId == 0) {
        root = SpriteTraceRoot();
      } else {
        root = LookupWindowForClient(rootId, client);
        if (!root) {
          client->errorValue = rootId;
          return BadWindow;
        }
        if (root->parent) {
          client->errorValue = rootId;
          return BadValue;
        }
      }
      if (!root) return BadImplementation;
      int x = static_cast<int16_t>(e.get16(20)), y = static_cast<int16_t>(e.get16(22));
      if (detail == 1) {
        int hx, hy;
        ReadSpriteHotSpot(&hx, &hy);
        x += hx;
        y += hy;
      } else if (detail != 0) {
        client->errorValue = detail;
        return BadValue;
      }
      int w = root->drawable.width, h = root->drawable.height;
      if (x < 0) x = 0;
      if (x >= w) x = w - 1;
      if (y < 0) y = 0;
      if (y >= h) y = h - 1;
      ScreenRecord* screen = root->drawable.screen;
      if (root != GetSpriteRootWindow()) {
        MoveSpriteHotSpot(screen, x, y);
        return Success;
      }
      if (screen->SetCursorPosition) screen->SetCursorPosition(screen, x, y, false);
      e.set16(20, static_cast<uint16_t>(x));
      e.set16(22, static_cast<uint16_t>(y));
      break;
    }
  }
  e.set32(4, CurrentServerTime().milliseconds);
  dev->inputRoutine(&e, dev, 1);
  return client->noClientException;
}

int XTestGrabControl(ClientRecord* client) {
  xtw::GrabControl r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t impervious = r.impervious();
  if (impervious > 1) {
    client->errorValue = impervious;
    return BadValue;
  }
  return Success;
}

int DispatchXTest(ClientRecord* client) {
  switch (static_cast<xtw::MinorOpcode>(client->requestBuffer[1])) {
    case xtw::MinorOpcode::GetVersion: return XTestGetVersion(client);
    case xtw::MinorOpcode::CompareCursor: return XTestCompareCursor(client);
    case xtw::MinorOpcode::FakeInput: return XTestFakeInput(client);
    case xtw::MinorOpcode::GrabControl: return XTestGrabControl(client);
    default: break;
  }
  return BadRequest;
}

int DispatchSwappedXTest(ClientRecord* client) {
  // An event of FakeInput that no swapper knows is refused before the
  // swap, with its whole type byte as the bad value (the send-event bit
  // too), as the plain handler names it.
  uint8_t* b = client->requestBuffer;
  if (b[1] == Opcode(xt::wire::xtest::FakeInput::kOpcode))
    for (uint64_t off = 4; off + 32 <= uint64_t{client->reqLen} * 4; off += 32)
      if (!EventSwapVector[b[off] & 0x7F]) {
        client->errorValue = b[off];
        return BadValue;
      }
  return SwapExtensionRequest(client, xt::wire::xtest::kModule, DispatchXTest);
}

}  // namespace

void RegisterXTestExtension() {
  // Callback lists are made anew in every generation; within one the
  // extension may be switched off and on again, and keeps its callback.
  static uint32_t watchGeneration = 0;
  if (watchGeneration != ServerGeneration) {
    gWatchingClients = false;
    watchGeneration = ServerGeneration;
  }
  ExtensionEntry* e =
      AddExtensions("XTEST", 0, 0, DispatchXTest, DispatchSwappedXTest, ExtensionCloseDownNothing, MinorOpcodeFromRequest);
  if (!e) return;
  gXTestMajor = e->base;
  SetExtensionSecure("XTEST", gCoreSettings.secureExtensionMask & EXT_XTEST);
}
