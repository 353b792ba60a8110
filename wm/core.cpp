// The window manager's core: its records, the intake and dispatch of the
// events the core delivers to the server's own client, managing and
// unmanaging top-level windows (the X frame window and the Windows frame),
// WM_STATE, transient windows, the atom table, and start and stop.
#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/input_method_hooks.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "gdi/gc_validate.h"
#include "gdi/windows_device.h"
#include "gdi/screen.h"
#include "core/os/deferred.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/settings.h"
#include "mi/valtree.h"
#include "platform/win32/windc.h"
#include "wm/wm.h"
#include "wm/wm_links.h"

using namespace winflags;

WindowManager gWm{};
// Records without a title of their own point at this one array. ywmFreeRecord tells it by its
// address, so code that replaces a title must compare the pointer before freeing the old one.
const char kNoTitle[] = "*****";

namespace {

// The position of a name is its index in WmAtoms, so the order must follow the kAtom constants:
// WM_STATE stands where kAtomWM_STATE points.
constexpr const char* kAtomNames[kWmAtomCount] = {
    "INCR",          "TARGETS",          "WIN_CLIPBOARD",   "CLIPBOARD",          "WM_STATE",
    "WM_CHANGE_STATE", "WM_PROTOCOLS",   "WM_SAVE_YOURSELF", "WM_TAKE_FOCUS",     "WM_DELETE_WINDOW",
    "_MOTIF_WM_HINTS", "_MOTIF_WM_INFO", "_MOTIF_WM_MENU",  "_MOTIF_WM_MESSAGES", "WM_COLORMAP_WINDOWS",
    "_NET_WM_NAME",  "_NET_WM_ICON_NAME",
    "MULTIPLE",      "TIMESTAMP",        "LENGTH",          "_SUN_SELN_YIELD",    "_SUN_DRAGDROP_INTEREST",
    "ORV_RESUME_ZONE"};

// These two stay None until ywmInternAtoms has run.
Atom gUtf8String = None;
Atom gCompoundText = None;

// Deferred-call ids of this file.
constexpr uint16_t kUnparentCallId = 0x5901;
constexpr uint16_t kFreeFrameCallId = 0x5902;

// A transient chain is walked at most this far: WM_TRANSIENT_FOR comes from
// clients and may form a loop.
constexpr int kMaxTransientDepth = 64;

WindowRecord* Root() { return WindowTable[0]; }

void RunExposures(WindowRecord* w) {
  if (w && w->drawable.screen && w->drawable.screen->ExposeTree) w->drawable.screen->ExposeTree(w);
}

// Looks the id up on behalf of the server's own client. Id 0, which stands for no window, gives
// null without a lookup.
WindowRecord* LookupWindow(uint32_t id) { return id ? LookupWindowForClient(id, ServerClient) : nullptr; }

uint32_t IdOf(const WindowRecord* w) { return w ? w->drawable.id : 0; }

// Drops the top bit, which marks an event sent by a client, so sent and genuine events reach the
// same case. Where the difference matters, the case reads the bit itself.
int TypeOf(const ProtocolEvent& e) { return e.type() & 0x7F; }

// ---- event dispatch ----

void HandleEvent(const ProtocolEvent& e) {
  switch (TypeOf(e)) {
    case EnterNotify:
      if (gWm.active) ywmEnterNotify(e.get32(12), e.bytes[30], e.bytes[1]);
      break;
    case DestroyNotify:
      // The input-method hook hears of the destruction first, and also while the window manager is
      // not active.
      if (gInputMethodHooks.destroyNotify) gInputMethodHooks.destroyNotify(16, e.get32(8));
      if (gWm.active) ywmDestroyNotify(e.get32(8));
      break;
    case UnmapNotify:
      // The unmaps a client sends about itself on withdrawing (from
      // configure set) are not the window's own.
      if (gWm.active && !((e.type() & kSendEventBit) && e.bytes[12])) ywmUnmapNotify(e.get32(8));
      break;
    case MapRequest:
      if (gWm.active) ywmMapRequest(e.get32(8));
      break;
    case ConfigureRequest:
      if (gWm.active) {
        uint16_t mask = e.get16(26);
        // The values are packed in the order of their mask bits, as ConfigureWindow reads them. A
        // mask of CWY and CWHeight gives values[0] the y and values[1] the height. Seven bits need
        // at most seven slots.
        uint32_t values[7];
        int n = 0;
        // Positions are signed 16-bit numbers and must be widened with their sign: -5 arrives as
        // FFFB and becomes FFFFFFFB. Sizes are unsigned and need no such step.
        if (mask & CWX) values[n++] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(e.get16(16))));
        if (mask & CWY) values[n++] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(e.get16(18))));
        if (mask & CWWidth) values[n++] = e.get16(20);
        if (mask & CWHeight) values[n++] = e.get16(22);
        if (mask & CWBorderWidth) values[n++] = e.get16(24);
        if (mask & CWSibling) values[n++] = e.get32(12);
        if (mask & CWStackMode) values[n++] = e.bytes[1];
        ywmConfigureWindow(e.get32(8), mask & 0x7F, values, 1);
      }
      break;
    case CirculateRequest:
      if (gWm.active) ywmCirculate(e.get32(4), e.bytes[16]);
      break;
    // Property changes and the selection events below are passed on even when the window manager
    // is not active.
    case PropertyNotify: ywmPropertyNotify(e.get32(4), e.get32(8), e.bytes[16]); break;
    case SelectionClear:
      ClipLinkSelectionClear();
      break;
    case SelectionRequest:
      // The bridge offers every request to the input-method server first.
      ClipLinkSelectionRequest(&e);
      break;
    case SelectionNotify:
      ClipLinkSelectionNotify(&e);
      break;
    case ColormapNotify:
      // Byte 12 is set when the window got another colormap. Mere installing or uninstalling is
      // ignored.
      if (gWm.active && e.bytes[12]) ywmColormapNotify(e.get32(4), e.get32(8));
      break;
    case ClientMessage: {
      // The input-method server sees each client message first. A nonzero answer means it was its
      // own, and the window manager leaves it alone.
      int handled = gInputMethodHooks.serverProc ? gInputMethodHooks.serverProc(&e) : 0;
      if (!handled && gWm.active) ywmClientMessage(e.get32(4), e.get32(8), e.get32(12));
      break;
    }
    default: break;
  }
}

void HandleBatch(const uint8_t* events, size_t count) {
  // While this is above zero, ywmEvents handles what comes in at once. Events caused by a handler
  // are thus finished before the next event of this batch.
  ++gWm.depth.dispatch;
  for (size_t i = 0; i < count; ++i) {
    ProtocolEvent e;
    std::memcpy(e.bytes, events + 32 * i, 32);
    HandleEvent(e);
  }
  --gWm.depth.dispatch;
}

// Takes the queue before handling it: a drain that runs inside the handling
// (a modal loop pumping messages) then finds it empty.
void DrainQueue() {
  uint8_t* queue = gWm.queue;
  size_t count = gWm.queueCount;
  gWm.queue = nullptr;
  gWm.queueCount = 0;
  if (queue) HandleBatch(queue, count);
  XallocFree(queue);
  // What the events produced for clients (selection and input-method
  // answers) leaves now: the message loop goes back to waiting without a
  // flush of its own.
  if (queue) FlushPendingOutput();
}

// ---- records ----

ManagedWindow* FindByIdWalk(uint32_t id) {
  // A record answers to two ids, its client's and its frame's. A caller that means only one of
  // them must compare r->client or r->frame afterwards.
  for (ManagedWindow* r = gWm.head; r; r = r->next)
    if (IdOf(r->client) == id || (r->frame && IdOf(r->frame) == id)) return r;
  return nullptr;
}

// ---- transients ----

// Follows WM_TRANSIENT_FOR from a transient record toward `leader`.
bool TransientWalkReaches(ManagedWindow* r, uint32_t leader) {
  for (int depth = 0; r && r->hasTransientFor && depth < kMaxTransientDepth; ++depth) {
    // An owner window that no longer exists counts as reached, while one that exists without a
    // record ends the walk with false.
    if (!LookupWindow(r->transientFor)) return true;
    ManagedWindow* o = ywmFindClient(r->transientFor);
    if (!o) return false;
    if (IdOf(o->client) == leader) return true;
    if (!(o->flags & kMwTransient)) return false;
    r = o;
  }
  return false;
}

// Rereads WM_TRANSIENT_FOR, marks both records when the owner is managed, and returns the owner's
// host frame or null.
HostWindowRecord* FindTransientOwner(ManagedWindow* r) {
  ywmReadTransientFor(r);
  if (!r->hasTransientFor) return nullptr;
  WindowRecord* owner = LookupWindow(r->transientFor);
  // An owner that is gone or override-redirect cannot lead anyone, so the window is treated as an
  // ordinary one from here on.
  if (!owner || (owner->flags & kOverrideRedirect)) {
    r->hasTransientFor = false;
    return nullptr;
  }
  ManagedWindow* o = ywmFindClient(r->transientFor);
  // Leaves out an unmanaged owner, a window naming itself, and an id that is some frame's and not
  // a client's. hasTransientFor stays set in these cases.
  if (!o || o == r || o->client != owner) return nullptr;
  r->flags |= kMwTransient;
  o->flags |= kMwHasTransients;
  return sysGetWindowHost(owner);
}

// Marks the windows that name this id directly, since the host frame that owned theirs has been
// replaced. The mark counts the next time ManageWindow rereads the record's hints.
void MarkTransientCallback(ManagedWindow* r, void* arg) {
  if (r->hasTransientFor && r->transientFor == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)))
    r->flags |= kMwRebuild;
}

void ManageWindow(uint32_t id);

void RemanageTransientCallback(ManagedWindow* r, void* arg) {
  uint32_t leader = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  // Only transients whose chain leads to the window just mapped are considered.
  if (!(r->flags & kMwTransient) || !TransientWalkReaches(r, leader)) return;
  WindowRecord* shown = r->hostFrame ? ywmShownWindow(r->hostFrame) : r->client;
  ManagedWindow* top = ywmFindClient(IdOf(ywmTransientLeader(shown ? shown : r->client)));
  // Brings back what was hidden with the leader. A window that has no state yet, or that its
  // client withdrew, stays as it is.
  if (top && top->wmState == NormalState && r->wmState >= 0 && r->wmState != WithdrawnState)
    ManageWindow(IdOf(r->client));
}

void HideTransientCallback(ManagedWindow* r, void* arg) {
  uint32_t leader = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  if (!(r->flags & kMwTransient) || !TransientWalkReaches(r, leader)) return;
  ManagedWindow* l = ywmFindClient(leader);
  int32_t state = l ? l->wmState : -1;
  // The leader's state is copied, so it must already be set when the walk starts. A leader in
  // NormalState hides nothing.
  if (state < 0 || state == NormalState || r->wmState < 0 || r->wmState == WithdrawnState) return;
  // Hidden with its leader, not withdrawn: the record stays as it is.
  ++gWm.depth.iconify;
  if (IsMapped(r->client)) UnmapWindowCore(r->client, false);
  if (r->frame && IsMapped(r->frame)) UnmapWindowCore(r->frame, false);
  --gWm.depth.iconify;
  r->flags &= ~kMwMapped;
  if (r->hostFrame && r->hostFrame != ywmRootHost()) ywmShowFrame(r->hostFrame, SW_HIDE);
  ywmSetWmState(r, state);
}

// ---- the X frame window ----

void DeferredUnparent(void* arg);

void DestroyFrame(ManagedWindow* r) {
  WindowRecord* frame = r->frame;
  if (!frame) return;
  // The frame goes now, so the removal still queued for its id must not run later.
  CancelDeferredCalls(kUnparentCallId, DeferredUnparent, reinterpret_cast<void*>(static_cast<uintptr_t>(IdOf(frame))));
  WindowRecord* client = r->client;
  // A client that has moved to another parent by itself is left where it is.
  if (client && client->parent == frame) {
    WindowRecord* root = Root();
    // Back where the client would have put itself: the frame was placed by
    // its win_gravity, and a new frame will be placed so again.
    FrameBox in{0, 0, client->drawable.width, client->drawable.height, client->borderWidth};
    FrameBox out{0, 0, frame->drawable.width, frame->drawable.height, 0};
    int32_t dx, dy;
    ywmGravityOffset(r, in, out, &dx, &dy);
    // Takes off the offset that CreateFrame added. With the frame at root x 96 and dx = -4 the
    // client lands at 96 + 4 = 100.
    int x = frame->drawable.x - root->drawable.x - dx, y = frame->drawable.y - root->drawable.y - dy;
    // On failure the frame is kept and r->frame stays set. Destroying a window destroys its
    // children, so the client would go with it.
    if (ReparentWindowCore(client, root, x, y, ServerClient) != Success) {
      LogPrintf("ywm: Failed to deparent application window\n");
      return;
    }
  }
  r->frame = nullptr;
  // The cache may hold this record under the frame's id, which is about to become invalid. An id
  // of 0 never matches, because ywmFindClient turns 0 away first.
  if (gWm.cacheRecord == r) gWm.cacheId = 0;
  FreeResourceID(IdOf(frame), RT_NONE);
}

void DeferredUnparent(void* arg) {
  // The argument is an id and not a pointer, because the record may be gone when the call runs.
  // The test below also makes sure that the record still has this very frame.
  uint32_t frameId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  ManagedWindow* r = ywmFindClient(frameId);
  if (!r || !r->frame || IdOf(r->frame) != frameId) return;
  UnmapWindowCore(r->frame, false);
  DestroyFrame(r);
}

void DeferredFreeFrame(void* arg) {
  uint32_t frameId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  if (LookupWindow(frameId)) FreeResourceID(frameId, RT_NONE);
}

void MarkFrameWindow(WindowRecord* frame) {
  if (!frame || gSysWindowPrivateIndex < 0 || !frame->devPrivates) return;
  auto* priv = static_cast<SysWindowPrivate*>(frame->devPrivates[gSysWindowPrivateIndex]);
  if (priv) priv->flags |= 0x2;
}

void CreateFrame(WindowRecord* client, ManagedWindow* r) {
  // A frame still waiting for its deferred removal goes now.
  if (r->frame) DestroyFrame(r);
  // Still set when DestroyFrame could not move the client out. The old frame then goes on serving.
  if (r->frame) return;
  WindowRecord* root = Root();
  int bw = client->borderWidth;
  // drawable.x and y lie inside the border, so the border is taken off to get the outer corner.
  FrameBox rect{client->drawable.x - bw, client->drawable.y - bw, client->drawable.width, client->drawable.height,
                 bw};
  ywmFrameRectFromClient(r, &rect, 0x3);
  int32_t dx, dy;
  ywmGravityOffset(r, FrameBox{0, 0, client->drawable.width, client->drawable.height, bw}, rect, &dx, &dy);
  rect.x += dx;
  rect.y += dy;
  FrameBox inner = rect;
  ywmFrameInsets(r->style, &inner);
  uint32_t id = FakeClientID(0);
  uint32_t backingStore = 0;  // NotUseful
  int error = Success;
  WindowRecord* frame = CreateWindowCore(id, root, rect.x - root->drawable.x, rect.y - root->drawable.y,
                                         static_cast<unsigned>(rect.width > 0 ? rect.width : 1),
                                         static_cast<unsigned>(rect.height > 0 ? rect.height : 1), 0, 0,
                                         CWBackingStore, &backingStore, client->drawable.depth, ServerClient, 0,
                                         &error);
  if (!frame) {
    LogPrintf("ywm: Failed to create window manager parent window\n");
    return;
  }
  if (!AddResource(id, RT_WINDOW, frame)) {
    LogPrintf("ywm: Failed to add resource for window manager parent window\n");
    DestroyWindowResource(frame, 0);
    return;
  }
  // The client sits at the inner corner relative to the frame. Insets of 4 on the left and 23 on
  // top would put it at (4, 23).
  if (ReparentWindowCore(client, frame, inner.x - rect.x, inner.y - rect.y, ServerClient) != Success) {
    LogPrintf("ywm: Failed to reparent application window\n");
    FreeResourceID(id, RT_NONE);
    return;
  }
  // The client is now a child of the frame and not of the root. Without this its map and configure
  // requests would no longer be redirected to the window manager.
  if (SelectWindowEvents(frame, ServerClient, SubstructureNotifyMask | SubstructureRedirectMask) != Success)
    LogPrintf("ywm: cannot select wm window input mask\n");
  MarkFrameWindow(frame);
  r->frame = frame;
}

bool CreateHostFrame(WindowRecord* client, ManagedWindow* r, HostWindowRecord* owner) {
  HostWindowRecord* host = ywmPlaceHostFrame(client, r, (r->flags & kMwTransient) ? owner : nullptr);
  if (!host) {
    LogPrintf("ywm: cannot create MS window\n");
    return false;
  }
  r->hostFrame = host;
  // Every window below the client must draw through the new host window. Setting xWindow as well
  // lets ywmRecordOfHost find the way back from the frame to the record.
  ywmBindSubtree(client, host);
  host->xWindow = client;
  if (!(r->flags & kMwOverride)) {
    ywmSetupSystemMenu(r);
    ywmReadMotifMenu(r, 1, 1);
    ywmApplyInputMode(r);
    ywmReadWmHints(r, 1);
  }
  return true;
}

int32_t InitialState(const ManagedWindow* r) {
  // In WM_HINTS word 0 holds the flags and word 2 the initial state. Only a valid IconicState
  // counts, and anything else starts as NormalState.
  return r->hasWmHints && (r->wmHints[0] & StateHint) && r->wmHints[2] == static_cast<uint32_t>(IconicState)
             ? IconicState
             : NormalState;
}

void ZeroBorder(ManagedWindow* r) {
  // The X border goes only when the decorations bring a border or resize handles. Otherwise the
  // client keeps its own.
  if (!(r->decorations & (kDecorBorder | kDecorResizeH)) || r->client->borderWidth == 0) return;
  uint32_t zero = 0;
  ConfigureWindow(r->client, CWBorderWidth, &zero, ServerClient);
}

// Brings a window under management or shows it again. A new window gets a record and both frames.
// A known one has its hints reread only after it was withdrawn or its override-redirect changed.
// In the end all go through the same mapping steps. If no host frame can be made, the window is
// mapped bare.
void ManageWindow(uint32_t id) {
  int32_t initial = NormalState;
  bool isNew = false;
  WindowRecord* w = LookupWindow(id);
  if (!w || !w->parent) return;
  bool override = (w->flags & kOverrideRedirect) != 0;
  ManagedWindow* r = ywmFindClient(id);
  if (r && r->client != w) return;  // a frame window: the window manager's own
  HostWindowRecord* owner = nullptr;
  if (r) {
    bool recOverride = (r->flags & kMwOverride) != 0;
    if (!(recOverride == override && (r->wmState < 0 || r->wmState != WithdrawnState))) {
      // Taken before the hints are reread, to see below whether the Windows frame still fits.
      uint32_t oldFunctions = r->functions, oldDecor = r->decorations, oldMenu = r->menuFunctions;
      uint32_t oldTransient = r->flags & kMwTransient;
      r->flags = override ? (r->flags | kMwOverride) : (r->flags & ~kMwOverride);
      ywmReadProtocols(r);
      owner = FindTransientOwner(r);
      ywmReadMotifHints(r);
      if (!override) ywmReadMotifMenu(r, 1, 0);
      bool changed = (r->flags & kMwRebuild) || oldFunctions != r->functions || oldDecor != r->decorations ||
                     oldMenu != r->menuFunctions || oldTransient != (r->flags & kMwTransient);
      if (changed) {
        isNew = true;
        ZeroBorder(r);
        ywmReleaseFrame(r);
        // The style must be known before CreateFrame, which takes the insets from it.
        r->style = ywmComputeFrameStyle(r);
        ywmReadSizeHints(w, r, 0);
        if (!override) {
          CreateFrame(w, r);
          if (!r->frame) LogPrintf("ywm: Cannot create window manager parent window\n");
        }
        if (!CreateHostFrame(w, r, owner)) {
          WindowRecord* frame = r->frame;
          // The client has to leave the frame before the record goes, as nothing else knows of the
          // frame.
          if (frame) DestroyFrame(r);
          ywmFreeRecord(r);
          r = nullptr;
        } else if (!override) {
          initial = InitialState(r);
          r->flags &= ~kMwRebuild;
          ForEachManagedWindow(MarkTransientCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        }
      } else {
        // The Windows frame still fits and is kept. Only the X frame, which the withdrawal took
        // away, is made again.
        ywmReadSizeHints(w, r, 0);
        if (!override) {
          CreateFrame(w, r);
          if (!r->frame) LogPrintf("ywm: Cannot create window manager parent window\n");
        }
        ywmBindSubtree(w, r->hostFrame);
        if (!override) {
          ywmApplyInputMode(r);
          ywmReadWmHints(r, 1);
          initial = InitialState(r);
        }
      }
    }
  } else {
    r = ywmAppendRecord();
    if (!r) {
      LogPrintf("cannot allocate ywm structure\n");
    } else {
      isNew = true;
      r->client = w;
      r->ignoreHintPosition = 1;
      // Kept before ZeroBorder may set the window's own border to 0.
      r->clientBorder = w->borderWidth;
      if (override) r->flags |= kMwOverride;
      owner = FindTransientOwner(r);
      ywmReadMotifHints(r);
      if (!override) ywmReadMotifMenu(r, 1, 0);
      ZeroBorder(r);
      // Selected before the protocols, title and icon name are read, so that a change made after
      // the reading arrives as a PropertyNotify.
      if (SelectWindowEvents(w, ServerClient, StructureNotifyMask | PropertyChangeMask | ColormapChangeMask) !=
          Success)
        LogPrintf("ywm: cannot select input mask\n");
      if (!override) {
        ywmReadProtocols(r);
        ywmReadMotifMessages(r);
        ywmReadTitle(r);
        ywmReadIconName(r);
      }
      r->style = ywmComputeFrameStyle(r);
      // Read before CreateFrame, which places the frame by the record's gravity.
      ywmReadWinGravity(r);
      if (!override) CreateFrame(w, r);
      ywmReadSizeHints(w, r, 1);
      if (CreateHostFrame(w, r, owner)) {
        if (!override) {
          initial = InitialState(r);
          ywmWmColormapWindows(r);
        }
        ywmReadDragDropInterest(r);
      } else {
        if (r->frame) DestroyFrame(r);
        ywmFreeRecord(r);
        r = nullptr;
      }
    }
  }
  if (!r) {
    MapWindowCore(w, ServerClient);
    return;
  }
  // Step by step as a map of a managed window goes.
  int32_t remembered = r->wmState < 0 ? 0 : r->wmState;
  if (r->hasTransientFor) {
    ManagedWindow* o = ywmFindClient(r->transientFor);
    // A transient of an iconic owner only takes the state and is not mapped. Mapping the owner
    // brings it back through RemanageTransientCallback.
    if (o && o != r && o->wmState == IconicState) {
      ywmSetWmState(r, IconicState);
      return;
    }
  }
  HostWindowRecord* host = r->hostFrame;
  // Set while ywmSyncIconicState follows a restore made in Windows. The frame is then already
  // where the user put it, so it is neither raised nor given the focus.
  bool restoring = host && (host->flags & HWR_RESTORING);
  WindowRecord* top = r->frame ? r->frame : w;
  // These four counters tell the code called from here that the changes are the window manager's
  // own. Each must come down again, so nothing may return before the last decrement.
  ++gWm.depth.wmConfigure;
  ++gWm.depth.stackingSync;
  ++gWm.depth.geometrySync;
  ++gWm.depth.managing;
  if (!override && !restoring) {
    uint32_t above = 0;
    ConfigureWindow(top, CWStackMode, &above, ServerClient);
  }
  // The maps' exposures wait for the frame to be shown: its first paint
  // then goes out with them, one Expose for the window.
  miHoldExposures(true);
  if (initial != IconicState) {
    MapWindowCore(w, ServerClient);
    // The client is mapped first but is not visible until its frame is, so both appear in one
    // step.
    if (r->frame) MapWindowCore(r->frame, ServerClient);
    r->flags |= kMwMapped;
  }
  // WS_CAPTION is made of two bits, so testing for nonzero would also accept a frame with only a
  // border.
  if (host && (r->style & WS_CAPTION) == WS_CAPTION) {
    bool iconicText = initial == IconicState && r->iconName && r->iconName[0];
    ywmSetFrameTitle(host, iconicText ? r->iconName : r->title, iconicText ? r->iconNameType : r->titleType);
  }
  ywmSetWmState(r, initial);
  --gWm.depth.geometrySync;
  // A frame that was iconic is still minimised here. Its geometry is synced further down, once it
  // has been shown.
  if (!isNew && remembered != IconicState) ywmSyncFrameGeometry(w);
  if (!restoring) {
    // Lowered for this one call, which then sees the depth ManageWindow was entered with, and
    // raised again before the frame is shown.
    --gWm.depth.stackingSync;
    ywmSyncZOrder(top);
    ++gWm.depth.stackingSync;
  }
  if (host && w->drawable.cls != InputOnly) {
    // Neither command activates the window. Taking the focus is left to the setting tested next.
    ywmShowFrame(host, initial == IconicState ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
    if (gHostSettings.activateNewFrames && !override && initial == NormalState && !restoring) {
      HostWindowRecord* target = host;
      // While a system modal window is up, the focus goes to its frame and not to the new one.
      if (gWm.systemModal)
        if (ManagedWindow* m = ywmFindClient(gWm.modalWindow); m && m->hostFrame) target = m->hostFrame;
      SetForegroundWindow(target->window);
      SetFocus(target->window);
    }
  }
  if (!isNew && remembered == IconicState && initial == NormalState) ywmSyncFrameGeometry(w);
  --gWm.depth.wmConfigure;
  --gWm.depth.stackingSync;
  --gWm.depth.managing;
  miHoldExposures(false);
  // The record may have gone while the frame was shown (its client died);
  // what was held still goes out.
  bool gone = ywmFindClient(id) != r;
  // When the record has gone, top may have been freed with it, so the whole root is exposed
  // instead.
  RunExposures(gone ? Root() : top->parent);
  if (gone) return;
  if (initial == IconicState && r->iconWindow) ywmShowIconWindow(w, r->iconWindow, r);
  ywmSyncStacking(nullptr);
}

// Stopping: the client goes back to the root at its frame's place, then the
// record goes as if the window had been destroyed.
void Unmanage(ManagedWindow* r) {
  // Read now, because the record may be freed before the id is last needed.
  uint32_t id = IdOf(r->client);
  if (r->frame) DestroyFrame(r);
  ywmDestroyNotify(id);
  // ywmStop repeats until the list is empty, so a record that ywmDestroyNotify left behind has to
  // go here.
  if (gWm.head == r) ywmFreeRecord(r);
}

// Runs the frame removals still queued: their ids mean nothing in the next
// generation.
void RunPendingFrameFrees() {
  void* ids[64];
  for (;;) {
    int n = 0;
    // Collects the arguments first, since cancelling changes the list being walked. A hundred
    // calls are taken as 64, then 36, and the third pass finds none and returns.
    for (DeferredCall* c = DeferredCalls; c && n < 64; c = c->next)
      if (c->id == kFreeFrameCallId && c->function == DeferredFreeFrame) ids[n++] = c->argument;
    if (n == 0) return;
    for (int i = 0; i < n; ++i) CancelDeferredCalls(kFreeFrameCallId, DeferredFreeFrame, ids[i]);
    for (int i = 0; i < n; ++i) DeferredFreeFrame(ids[i]);
  }
}

}  // namespace

// ---- atoms ----

void ywmInternAtoms() {
  for (int i = 0; i < kWmAtomCount; ++i) WmAtoms[i] = InternAtomByName(kAtomNames[i], std::strlen(kAtomNames[i]), true);
  // The length is given by hand here and must change with the name.
  gUtf8String = InternAtomByName("UTF8_STRING", 11, true);
  gCompoundText = InternAtomByName("COMPOUND_TEXT", 13, true);
}

Atom ywmUtf8StringAtom() { return gUtf8String; }
Atom ywmCompoundTextAtom() { return gCompoundText; }

// ---- events ----

void ywmEvents(int count, const void* events, int queue) {
  // With queue 0 the other arguments are not looked at: the call only empties the queue.
  if (!queue) {
    DrainQueue();
    return;
  }
  if (count <= 0 || !events) return;
  auto* bytes = static_cast<const uint8_t*>(events);
  size_t n = static_cast<size_t>(count);
  bool now = gWm.depth.dispatch > 0 || (gHostSettings.ywmOptions & 0x1);
  for (size_t i = 0; i < n && !now; ++i) {
    int t = bytes[32 * i] & 0x7F;
    // One such event makes the whole batch run now. A queued UnmapNotify would be handled after
    // depth.iconify had dropped again, and an iconified window would be taken for a withdrawn one.
    if (t == DestroyNotify || t == UnmapNotify) now = true;
  }
  if (now) {
    HandleBatch(bytes, n);
    return;
  }
  // With 2 events queued and 1 more the buffer grows to 96 bytes, and the new event goes in at
  // byte 64.
  uint64_t total = uint64_t{gWm.queueCount} + n;
  auto* grown = static_cast<uint8_t*>(XallocResize(gWm.queue, static_cast<size_t>(total * 32)));
  if (!grown) {
    // Without memory for the queue the batch is handled at once, so no event is lost.
    HandleBatch(bytes, n);
    return;
  }
  bool wasEmpty = gWm.queueCount == 0;
  std::memcpy(grown + 32 * gWm.queueCount, bytes, 32 * n);
  gWm.queue = grown;
  gWm.queueCount = static_cast<size_t>(total);
  // Only a batch that finds the queue empty posts. If that post fails the queue must be emptied
  // here: the later batches would find it filled and never post.
  if (wasEmpty && !PostServerMessage(gHostApp.mainWindow, WM_USER, 3, 0)) {
    LogPrintf("ywmEvents: fail to PostMessage\n");
    DrainQueue();
  }
}

// ---- records ----

ManagedWindow* ywmFindClient(uint32_t id) {
  if (!id) return nullptr;
  // Remembers the last record found, under whichever of its two ids was asked for. DestroyFrame
  // and ywmUnlinkRecord must clear it, or a stale record would be returned.
  if (gWm.cacheId == id && gWm.cacheRecord) return gWm.cacheRecord;
  ManagedWindow* r = FindByIdWalk(id);
  if (r) {
    gWm.cacheId = id;
    gWm.cacheRecord = r;
  }
  return r;
}

void ForEachManagedWindow(void (*fn)(ManagedWindow*, void*), void* argument) {
  // Keeps ywmMapRequest and ywmUnmapNotify, when a callback reaches them, from starting a walk of
  // their own over the transients.
  ++gWm.depth.listWalk;
  for (ManagedWindow* r = gWm.head; r;) {
    // Read before the call, which may free r.
    ManagedWindow* next = r->next;
    fn(r, argument);
    r = next;
    // A record freed by the call may have taken its successor with it (an
    // icon-window record): the walk ends rather than follow a freed link.
    bool linked = false;
    for (ManagedWindow* s = gWm.head; s && r; s = s->next)
      if (s == r) linked = true;
    if (r && !linked) break;
  }
  --gWm.depth.listWalk;
}

ManagedWindow* ywmAppendRecord() {
  auto* r = static_cast<ManagedWindow*>(XallocZeroed(1, sizeof(ManagedWindow)));
  if (!r) return nullptr;
  r->title = const_cast<char*>(kNoTitle);
  // No WM_STATE has been written yet. 0 would not do, because that is WithdrawnState.
  r->wmState = -1;
  r->colormapIndex = -1;
  r->prev = gWm.tail;
  if (gWm.tail)
    gWm.tail->next = r;
  else
    gWm.head = r;
  gWm.tail = r;
  return r;
}

// Frees the record itself but none of the memory it points to, which ywmFreeRecord releases
// beforehand.
void ywmUnlinkRecord(ManagedWindow* r) {
  if (r->prev)
    r->prev->next = r->next;
  else
    gWm.head = r->next;
  if (r->next)
    r->next->prev = r->prev;
  else
    gWm.tail = r->prev;
  if (gWm.cacheRecord == r) {
    gWm.cacheRecord = nullptr;
    gWm.cacheId = 0;
  }
  XallocFree(r);
}

void ywmFreeRecord(ManagedWindow* r) {
  if (!r) return;
  if (r->title != kNoTitle) XallocFree(r->title);
  XallocFree(r->iconName);
  XallocFree(r->sizeHints);
  XallocFree(r->colormapWindows);
  // IdOf reads the window, so r->client must still be valid or null when a record is freed.
  if (gWm.focusedClient && gWm.focusedClient == IdOf(r->client)) gWm.focusedClient = 0;
  ywmUnlinkRecord(r);
}

int ywmRestampWindow(WindowRecord* w, void* host) {
  sysSetWindowHost(w, static_cast<HostWindowRecord*>(host));
  // A new serial number makes each graphics context be validated again before it next draws, and
  // so pick up the new host window.
  w->drawable.serialNumber = NextSerialNumber();
  return 1;
}

void ywmBindSubtree(WindowRecord* w, HostWindowRecord* host) {
  if (w) WalkWindowTree(w, ywmRestampWindow, host);
}

HostWindowRecord* ywmRootHost() { return gHostApp.root; }

WindowRecord* ywmShownWindow(HostWindowRecord* host) { return host ? host->xWindow : nullptr; }

ManagedWindow* ywmRecordOfHost(HostWindowRecord* host) {
  WindowRecord* w = ywmShownWindow(host);
  return w ? ywmFindClient(IdOf(w)) : nullptr;
}

PropertyRecord* ywmProperty(WindowRecord* w, Atom name, int format) {
  if (!w || !name) return nullptr;
  PropertyRecord* p = FindWindowProperty(w, name);
  // Format 0 accepts any format. The type of the property is not checked here.
  if (!p || (format && p->format != format)) return nullptr;
  return p;
}

void ywmReleaseFrame(ManagedWindow* r) {
  bool keep = false;
  if (r->iconWindow) {
    ManagedWindow* ir = ywmFindClient(IdOf(r->iconWindow));
    if (ir) {
      ywmRestoreFromIconWindow(ir);
      // The record is the icon window's own: its owner forgets it, and below it gets iconHost back
      // instead of losing a frame. Otherwise the icon window's record is freed, and so a walk over
      // the list may lose its next record.
      if (ir == r) {
        if (ManagedWindow* o = r->iconOwner ? ywmFindClient(IdOf(r->iconOwner)) : nullptr) o->iconWindow = nullptr;
        keep = true;
      } else {
        ywmFreeRecord(ir);
      }
    }
  }
  r->iconWindow = nullptr;
  HostWindowRecord* host = r->hostFrame;
  if (!keep && host && host != ywmRootHost()) {
    // Cleared before the frame is destroyed, since Windows sends messages during the destruction
    // and they must not find it through the record.
    r->hostFrame = nullptr;
    if (gWm.focusedClient == IdOf(r->client)) gWm.focusedClient = 0;
    hostDestroyFrame(host);
  }
  if (keep) r->hostFrame = r->iconHost;
  // The windows go back to the root's host, so none is left pointing at the destroyed one. The
  // lookup by id skips a client that no longer exists.
  if (r->client && LookupWindow(IdOf(r->client))) ywmBindSubtree(r->client, ywmRootHost());
}

// ---- managing ----

void ywmMapRequest(uint32_t id) {
  ManageWindow(id);
  ManagedWindow* r = ywmFindClient(id);
  // Transients follow only when the client really was mapped, and not from within a walk that is
  // already going on.
  if (r && r->client && IsMapped(r->client) && (r->flags & kMwHasTransients) && !gWm.depth.listWalk)
    ForEachManagedWindow(RemanageTransientCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

void ywmUnmapNotify(uint32_t id) {
  ManagedWindow* r = ywmFindClient(id);
  if (!r) return;
  r->flags &= ~kMwMapped;
  // Unmapped because it was iconified, not because the client withdrew it: the frames and the
  // state are left to the code that raised the counter.
  if (gWm.depth.iconify) return;
  // The X frame is removed later. If the client maps the window again before that, CreateFrame
  // removes the old frame itself and cancels this call.
  if (id == IdOf(r->client) && r->frame)
    QueueDeferredCall(0, kUnparentCallId, DeferredUnparent, reinterpret_cast<void*>(static_cast<uintptr_t>(IdOf(r->frame))));
  ywmSetWmState(r, WithdrawnState);
  if (r->hostFrame && r->hostFrame != ywmRootHost()) {
    if (r->iconWindow)
      if (ManagedWindow* ir = ywmFindClient(IdOf(r->iconWindow))) ywmRestoreFromIconWindow(ir);
    ywmEndModality(r);
    r->inputMode = 0;
    ywmShowFrame(r->hostFrame, SW_HIDE);
  }
  // Comes after the state was set, because HideTransientCallback does nothing while the leader is
  // still in NormalState.
  if ((r->flags & kMwHasTransients) && !gWm.depth.listWalk)
    ForEachManagedWindow(HideTransientCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

void ywmDestroyNotify(uint32_t id) {
  ManagedWindow* r = ywmFindClient(id);
  if (!r) return;
  if (id == IdOf(r->client) && r->frame)
    QueueDeferredCall(0, kFreeFrameCallId, DeferredFreeFrame, reinterpret_cast<void*>(static_cast<uintptr_t>(IdOf(r->frame))));
  ywmUnmapNotify(id);
  // Hiding the frame and the transients may already have freed the record.
  if (ywmFindClient(id) != r) return;
  ywmReleaseFrame(r);
  ywmFreeRecord(r);
}

void ywmSetWmState(ManagedWindow* r, int32_t state) {
  WindowRecord* w = r ? LookupWindow(IdOf(r->client)) : nullptr;
  if (!w || (w->flags & kOverrideRedirect)) return;
  // The state alone is not enough: if the property has been removed, it is written again.
  if (r->wmState == state && ywmProperty(w, WmAtoms[kAtomWM_STATE], 32)) return;
  // A successful store takes the block over, so it is freed here only on failure.
  auto* block = static_cast<uint32_t*>(Xalloc(2 * sizeof(uint32_t)));
  if (!block) {
    LogPrintf("ywmSetWmState: cannot alloc state property\n");
    return;
  }
  block[0] = static_cast<uint32_t>(state);
  block[1] = IdOf(r->iconWindow);
  Atom a = WmAtoms[kAtomWM_STATE];
  if (StoreWindowProperty(reinterpret_cast<uint8_t*>(block), w, a, a, 2, 32, true) != Success) {
    XallocFree(block);
    LogPrintf("ywmSetWmState: cannot alloc state property\n");
    return;
  }
  // Set only after the property is stored, so that the record never claims a state that clients
  // cannot read.
  r->wmState = state;
}

int ywmWindowState(uint32_t id) {
  ManagedWindow* r = ywmFindClient(id);
  // -1 means either that the window is not managed or that it has no state yet.
  return r ? r->wmState : -1;
}

void ywmSyncIconicState(HostWindowRecord* host, int shown) {
  // Showing a frame minimised while it is managed reports it restored
  // first: the manage itself decides the state.
  if (!gWm.active || gWm.depth.managing) return;
  ManagedWindow* r = ywmRecordOfHost(host);
  if (!r) return;
  // Windows has restored the frame, and the X side follows by being mapped again.
  if (shown) {
    if (r->wmState == NormalState) return;
    uint32_t id = IdOf(r->client);
    // The frame shows an icon window. It is swapped back first, and the window to map is the
    // icon's owner.
    if (r->style & kMwIconRecordStyle) {
      ywmRestoreFromIconWindow(r);
      if (!r->iconOwner) return;
      id = IdOf(r->iconOwner);
    } else {
      if (r->flags & kMwOverride) return;
      if (r->hasTransientFor)
        if (ManagedWindow* o = ywmFindClient(r->transientFor); o && o != r && o->wmState == IconicState) {
          // A transient must not come up while its owner is iconic, so the frame Windows has just
          // shown is hidden again.
          ShowWindow(host->window, SW_HIDE);
          return;
        }
    }
    // Tells ManageWindow that Windows did the restoring. The flag is held for this one call only.
    host->flags |= HWR_RESTORING;
    ywmMapRequest(id);
    host->flags &= ~HWR_RESTORING;
    return;
  }
  if ((r->flags & kMwOverride) || r->wmState == WithdrawnState) return;
  ywmSetWmState(r, IconicState);
  ywmShowTitleForState(r, IconicState);
  // Lets ywmUnmapNotify see that the unmaps below belong to iconifying, so that it does not
  // withdraw the window.
  ++gWm.depth.iconify;
  if (r->frame && IsMapped(r->frame)) UnmapWindowCore(r->frame, false);
  if (r->client && IsMapped(r->client)) UnmapWindowCore(r->client, false);
  --gWm.depth.iconify;
  r->flags &= ~kMwMapped;
  if (r->iconWindow) ywmShowIconWindow(r->client, r->iconWindow, r);
  if ((r->flags & kMwHasTransients) && !gWm.depth.listWalk)
    ForEachManagedWindow(HideTransientCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(IdOf(r->client))));
}

void ywmSetSubtreeHostWindow(WindowRecord* w, WindowRecord* newParent) {
  if (!w || !newParent) return;
  HostWindowRecord* to = sysGetWindowHost(newParent);
  if (to && to != sysGetWindowHost(w)) ywmBindSubtree(w, to);
}

int ywmShowFrame(HostWindowRecord* host, int command) {
  if (!host || !host->window) return 0;
  // SW_SHOWNOACTIVATE would bring a maximised window back to its normal size, while SW_SHOWNA
  // shows it as it is.
  if (command == SW_SHOWNOACTIVATE && IsZoomed(host->window)) command = SW_SHOWNA;
  sysBumpPaintSerial();
  // What X exposes while Windows shows or hides the frame (a hidden frame
  // is unmapped) goes out once Windows has marked what it uncovers.
  miHoldExposures(true);
  int result = ShowWindow(host->window, command);
  if (miHoldExposures(false)) RunExposures(Root());
  // Paints the minimised frame at once and does not wait for the message loop.
  if (command == SW_SHOWMINNOACTIVE) return UpdateWindow(host->window);
  return result;
}

bool ywmIsWithdrawn(HostWindowRecord* host) {
  ManagedWindow* r = ywmRecordOfHost(host);
  return r && r->wmState == WithdrawnState;
}

bool ywmIsManaged(WindowRecord* w) { return w && ywmFindClient(IdOf(w)); }

// ---- selections ----

void ywmSetSelectionOwner(Atom selection) {
  WindowRecord* root = Root();
  if (!root || !selection) return;
  if (TakeSelectionForClient(selection, root, ServerClient) != Success)
    LogPrintf("ywmSetSelectionOwner: cannot add new owner\n");
}

namespace {

// The manager selection of screen 0, announced to the root's clients as
// the ICCCM asks of a window manager.
void OwnManagerSelection() {
  WindowRecord* root = Root();
  Atom wmS0 = InternAtomByName("WM_S0", 5, true);
  Atom manager = InternAtomByName("MANAGER", 7, true);
  if (!root || !wmS0 || !manager) return;
  ywmSetSelectionOwner(wmS0);
  ProtocolEvent e{};
  // The layout the ICCCM gives this message: format 32, type MANAGER, then a time, the selection
  // and the window that owns it.
  e.set8(0, ClientMessage);
  e.set8(1, 32);
  e.set32(4, IdOf(root));
  e.set32(8, manager);
  e.set32(12, CurrentServerTime().milliseconds);
  e.set32(16, wmS0);
  e.set32(20, IdOf(root));
  DeliverToWindowClients(root, &e, 1, StructureNotifyMask, nullptr, 0);
}

}  // namespace

// ---- start and stop ----

void ywmStart() {
  ywmInternAtoms();
  RegisterClipboardConverters();
  SetClipboardSelectionName(gProfileSettings.clipboardSelection);
  if (gInputMethodHooks.serverInit) gInputMethodHooks.serverInit();
  // Atoms, clipboard and input method are set up in either mode. Only what follows needs the
  // multi-window mode.
  if (!gHostSettings.multiWindow) return;
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  if (dc) {
    gWm.displayDC = sysCreateHostDCState(ywmRootHost(), dc);
    // The DC belongs to its state once there is one. Without it the DC is given back here.
    if (!gWm.displayDC) DeleteDC(dc);
  }
  gWm.started = true;
  ywmBecomeWindowManager();
}

bool ywmBecomeWindowManager() {
  WindowRecord* root = Root();
  if (!root || !ServerClient) return false;
  // Adds to what the server's client already selects on the root. The X server allows one client
  // to redirect, so this fails when another window manager has it.
  uint32_t mask = EventMaskOfClient(root, ServerClient) | SubstructureRedirectMask;
  if (SelectWindowEvents(root, ServerClient, mask) != Success) return false;
  gWm.active = true;
  gWm.cascadePlaced = false;
  root->drawable.serialNumber = NextSerialNumber();
  gMultiWindowMode = true;
  if (gHostSettings.motifHints) {
    auto* sizes = static_cast<uint32_t*>(Xalloc(6 * sizeof(uint32_t)));
    if (sizes) {
      // Increments of 1: clients divide by them.
      const uint32_t v[6] = {32, 32, 32, 32, 1, 1};
      std::memcpy(sizes, v, sizeof v);
      if (StoreWindowProperty(reinterpret_cast<uint8_t*>(sizes), root, XA_WM_ICON_SIZE, XA_WM_ICON_SIZE, 6, 32,
                              true) != Success)
        XallocFree(sizes);
    }
  }
  OwnManagerSelection();
  return true;
}

void ywmShutdown() {
  if (gWm.displayDC) {
    // Read before the state that holds it is freed.
    HDC dc = gWm.displayDC->hdc;
    sysFreeDCState(gWm.displayDC);
    gWm.displayDC = nullptr;
    if (dc) DeleteDC(dc);
  }
  RemoveClipboardConverters();
  if (gInputMethodHooks.serverFree) gInputMethodHooks.serverFree();
  gWm.started = false;
  if (gWm.active) ywmStop();
  // Events still queued belong to a generation that is over.
  XallocFree(gWm.queue);
  gWm.queue = nullptr;
  gWm.queueCount = 0;
}

void ywmStop() {
  WindowRecord* root = Root();
  if (root && ServerClient) {
    uint32_t mask = EventMaskOfClient(root, ServerClient) & ~SubstructureRedirectMask;
    SelectWindowEvents(root, ServerClient, mask);
    RemoveWindowProperty(root, XA_WM_ICON_SIZE);
  }
  ywmFreeMotifInfoWorker();
  // Each record goes by itself here, so unmanaging a leader must not walk the list to hide its
  // transients.
  ++gWm.depth.listWalk;
  while (gWm.head) Unmanage(gWm.head);
  --gWm.depth.listWalk;
  // What the unmanaging queued goes now, with the generation.
  CancelDeferredCalls(kUnparentCallId, nullptr, nullptr);
  // These calls are run and not just cancelled, because the frames they name still have to be
  // freed.
  RunPendingFrameFrees();
  // Cleared only now, so that the unmap and destroy events raised above still reached their
  // handlers.
  gWm.active = false;
  gMultiWindowMode = false;
  gWm.systemModal = false;
  gWm.modalWindow = 0;
  gWm.focusedClient = 0;
}

void ResetWindowManagerForTest() {
  while (gWm.head) ywmUnlinkRecord(gWm.head);
  XallocFree(gWm.queue);
  // Puts every counter, flag and cached id back to zero along with the queue and the list.
  gWm = WindowManager{};
  gWm.stackFlags = 0x10001;
  gMultiWindowMode = false;
  FrameFollowDepth = 0;
  ywmResetGeometryState();
  ywmResetHintsState();
}
