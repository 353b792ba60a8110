// The clipboard bridge's link: which selection or cut buffer it links, who
// holds the newer data, the selection events of the window manager's
// client, the automatic transfers on activation and the edit commands.
#include "host/clipboard.h"

#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/events.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "host/boxes.h"
#include "host/host_links.h"
#include "host/hostapp.h"
#include "host/settings.h"
#include "host/wndprocs.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"
#include "wm/wm.h"

// The input-method server answers the requests for its own selections.
bool XimConvertSelection(const ProtocolEvent* event, Atom property, Atom target, WindowRecord* requestor);

ClipLinkState gClipLink{};

namespace {

WindowRecord* Root() { return WindowTable[0]; }

uint32_t IdOf(const WindowRecord* w) { return w ? w->drawable.id : 0; }

bool Manual() { return gHostSettings.manualClipboard; }

Atom WinClipboard() { return WmAtoms[kAtomWIN_CLIPBOARD]; }

Atom Intern(const char* name) { return InternAtomByName(name, std::strlen(name), true); }

bool IsCutBuffer(Atom a) { return a >= XA_CUT_BUFFER0 && a <= XA_CUT_BUFFER7; }

// A pending conversion is given up after the ClipboardTimeout setting: a
// late answer must not replace what the clipboard got since.
bool PendingExpired() {
  if (!gClipLink.pending) return true;
  int64_t limit = int64_t{gProfileSettings.clipboardTimeout > 0 ? gProfileSettings.clipboardTimeout : 5} * 1000;
  int32_t waited = static_cast<int32_t>(GetTickCount() - gClipLink.pendingSince);
  if (waited >= 0 && waited <= limit) return false;
  LogPrintf("ClipLink: the owner of %s did not answer in time\n",
            AtomName(gClipLink.pendingSelection) ? AtomName(gClipLink.pendingSelection) : "?");
  gClipLink.pending = false;
  return true;
}

void SendSelectionNotify(uint32_t time, WindowRecord* requestor, Atom selection, Atom target, Atom property) {
  uint32_t id = IdOf(requestor);
  int index = static_cast<int>((id >> 22) & 0x7F);
  ClientRecord* client = index < MAXCLIENTS ? ClientTable[index] : nullptr;
  if (!client) return;
  ProtocolEvent e{};
  e.set8(0, SelectionNotify);
  e.set32(4, time);
  e.set32(8, id);
  e.set32(12, selection);
  e.set32(16, target);
  e.set32(20, property);
  OfferEventsToClient(client, &e, 1, 0, 0, nullptr);
}

// Our own writes to the clipboard come back as WM_DRAWCLIPBOARD: they are
// X's data, not a newer copy in Windows.
bool ClipboardIsOurs() {
  HWND owner = GetClipboardOwner();
  return owner && (owner == gHostApp.mainWindow || owner == gHostApp.controlWindow);
}

bool ClipboardChangedSinceDeactivation() {
  DWORD change = LastClipboardChangeTime();
  if (!change || ClipboardIsOurs()) return false;
  return static_cast<int32_t>(change - gClipLink.deactivatedAt) >= 0;
}

bool gEmptyPending = false;

// The window manager hears of a lost selection through its event queue,
// which may wait behind the deactivation: the selection table tells now.
bool XHasNewerData() {
  if (gClipLink.mode == kClipLinkSelection) {
    const SelectionRecord* s = FindSelection(gClipLink.atom);
    bool ours = !s || !s->ownerClient || s->ownerClient == ServerClient;
    if (!ours) gClipLink.owns = false;
    return !ours;
  }
  return !gClipLink.owns;
}

void ClipLinkInitCutBuffer(Atom atom) {
  if (gClipLink.mode == kClipLinkSelection) ClipLinkReleaseSelection(gClipLink.atom);
  gClipLink.mode = kClipLinkCutBuffer;
  gClipLink.atom = atom;
  gClipLink.pending = false;
  WindowRecord* root = Root();
  if (root && StoreWindowProperty(nullptr, root, atom, XA_STRING, 0, 8, true) != Success)
    LogPrintf("ClipLink: cannot store %s\n", AtomName(atom));
  gClipLink.owns = true;
}

// The type of a reply is its target, except where the conventions name
// another: toolkits read TARGETS only as ATOM.
Atom ReplyType(Atom target) {
  if (target == WmAtoms[kAtomTARGETS]) return XA_ATOM;
  if (target == WmAtoms[kAtomTIMESTAMP] || target == WmAtoms[kAtomLENGTH]) return XA_INTEGER;
  if (target == WmAtoms[kAtomMULTIPLE]) return Intern("ATOM_PAIR");
  return target;
}

}  // namespace

// ---- taking and releasing selections ----

void ClipLinkOwnSelection(const char* name) {
  if (name) {
    if (gClipLink.mode == kClipLinkSelection)
      ClipLinkReleaseSelection(gClipLink.atom);
    else if (gClipLink.mode == kClipLinkCutBuffer)
      ClipLinkXChanged(gClipLink.atom);
    Atom atom = Intern(name);
    if (!atom) return;
    gClipLink.mode = kClipLinkSelection;
    gClipLink.atom = atom;
    gClipLink.pending = false;
  }
  if (gClipLink.mode != kClipLinkSelection) return;
  WindowRecord* root = Root();
  if (!root || !ServerClient) return;
  if (TakeSelectionForClient(gClipLink.atom, root, ServerClient) != Success) {
    LogPrintf("ywmSetSelectionOwner: cannot add new owner\n");
    return;
  }
  gClipLink.owns = true;
}

void ClipLinkReleaseSelection(Atom atom) {
  // Another client's ownership is its own: only ours is given up.
  const SelectionRecord* s = FindSelection(atom);
  if (s && s->ownerClient == ServerClient && s->ownerWindow) TakeSelectionForClient(atom, nullptr, ServerClient);
  gClipLink.owns = false;
}

void SetClipboardSelectionName(const char* name) {
  if (!name || !*name || std::strcmp(name, "(None)") == 0) {
    if (gClipLink.mode == kClipLinkSelection) ClipLinkReleaseSelection(gClipLink.atom);
    gClipLink.mode = kClipLinkNone;
    gClipLink.atom = None;
    gClipLink.owns = false;
    gClipLink.pending = false;
    return;
  }
  Atom atom = Intern(name);
  if (IsCutBuffer(atom))
    ClipLinkInitCutBuffer(atom);
  else
    ClipLinkOwnSelection(name);
}

bool ClipLinkedCutBuffer(Atom property) {
  return gClipLink.mode == kClipLinkCutBuffer && !Manual() && property == gClipLink.atom && property != None;
}

void ClipLinkXChanged(Atom atom) {
  if (atom == gClipLink.atom) gClipLink.owns = false;
}

// ---- Windows to X ----

bool ClipLinkExportToProperty(WindowRecord* requestor, Atom property, Atom target) {
  if (!requestor) return false;
  if (target == Intern("TEXT")) target = ywmCompoundTextAtom();
  uint8_t* data = nullptr;
  int format = 8;
  uint32_t length = 0;
  if (gClipLink.mode == kClipLinkCutBuffer) {
    ClipConverter* c = FindClipConverter(XA_STRING);
    bool ok = c && ClipConvertFromWindows(c, requestor, &data, &format, &length, gClipLink.atom) == 0;
    if (!ok) {
      XallocFree(data);
      data = nullptr;
      format = 8;
      length = 0;
    }
    if (StoreWindowProperty(data, requestor, gClipLink.atom, XA_STRING, length, format, false) != Success) {
      XallocFree(data);
      return false;
    }
    return ok;
  }
  ClipConverter* c = FindClipConverter(target);
  if (!c || ClipConvertFromWindows(c, requestor, &data, &format, &length, property) != 0) return false;
  if (StoreWindowProperty(data, requestor, property, ReplyType(target), length, format, true) != Success) {
    XallocFree(data);
    return false;
  }
  return true;
}

void ClipLinkSelectionRequest(const ProtocolEvent* event) {
  uint32_t time = event->get32(4);
  WindowRecord* requestor = LookupWindowForClient(event->get32(12), ServerClient);
  Atom selection = event->get32(16), target = event->get32(20), property = event->get32(24);
  if (!requestor) return;
  if (XimConvertSelection(event, property, target, requestor)) return;
  if (property == None) property = WinClipboard();
  // Only the linked selection carries the clipboard: the server's other
  // selections (the window manager's) refuse.
  bool ok = gClipLink.mode == kClipLinkSelection && selection == gClipLink.atom &&
            ClipLinkExportToProperty(requestor, property, target);
  SendSelectionNotify(time, requestor, selection, target, ok ? property : None);
}

void ClipLinkSelectionClear() {
  if (!Manual()) gClipLink.owns = false;
}

// ---- X to Windows ----

bool ClipOpenForX() {
  if (!OpenClipboard(gHostApp.mainWindow)) {
    LogPrintf("ClipLink: cannot open the clipboard\n");
    return false;
  }
  gEmptyPending = true;
  gClipLink.textRank = 0;
  return true;
}

HANDLE ClipSetData(UINT format, HANDLE data) {
  if (gEmptyPending) {
    EmptyClipboard();
    gEmptyPending = false;
  }
  return SetClipboardData(format, data);
}

void ClipCloseForX() {
  gEmptyPending = false;
  CloseClipboard();
}

bool ClipLinkPropertyToWindows(WindowRecord* window, Atom property, Atom target) {
  (void)target;
  if (!window) return false;
  if (gClipLink.mode == kClipLinkCutBuffer) property = gClipLink.atom;
  PropertyRecord* p = FindWindowProperty(window, property);
  if (!p) return false;
  // A MULTIPLE list comes back as ATOM_PAIR from owners that rewrite it.
  ClipConverter* c = FindClipConverter(p->type == Intern("ATOM_PAIR") ? WmAtoms[kAtomMULTIPLE] : p->type);
  if (!c) {
    if (p->type == WmAtoms[kAtomINCR]) LogPrintf("ClipLink: incremental transfers are not supported\n");
    return false;
  }
  uint64_t bytes = uint64_t{p->size} * (p->format / 8);
  if (bytes > kClipMaxBytes) {
    LogPrintf("ClipLink: %llu bytes are too many for the clipboard\n", static_cast<unsigned long long>(bytes));
    return false;
  }
  // The converter may change properties (MULTIPLE deletes what it read):
  // it works on a copy.
  uint8_t* copy = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
  if (!copy) return false;
  if (bytes) std::memcpy(copy, p->data, bytes);
  int format = p->format;
  uint32_t size = p->size;
  int r = c->toWindows(c, window, copy, format, size);
  XallocFree(copy);
  return r == 0;
}

namespace {

// Asks the owner of the selection for the target, the answer to come as
// WIN_CLIPBOARD on the root; `fallback` is asked next if it refuses.
void RequestFromOwner(Atom selection, Atom target, Atom fallback) {
  WindowRecord* root = Root();
  const SelectionRecord* s = FindSelection(selection);
  if (!root || !s || !s->ownerWindow || !s->ownerClient) return;
  if (target == WmAtoms[kAtomMULTIPLE]) {
    static const char* const kPairs[] = {"COMPOUND_TEXT", "STRING", "PIXMAP", "BITMAP", "COLORMAP"};
    auto* list = static_cast<uint32_t*>(Xalloc(10 * sizeof(uint32_t)));
    if (!list) return;
    for (int i = 0; i < 5; ++i) list[2 * i] = list[2 * i + 1] = Intern(kPairs[i]);
    if (StoreWindowProperty(reinterpret_cast<uint8_t*>(list), root, WinClipboard(), target, 10, 32, true) !=
        Success) {
      XallocFree(list);
      return;
    }
  }
  gClipLink.pending = true;
  gClipLink.pendingSelection = selection;
  gClipLink.pendingTarget = target;
  gClipLink.pendingFallback = fallback;
  gClipLink.pendingSince = GetTickCount();
  ProtocolEvent e{};
  e.set8(0, SelectionRequest);
  e.set32(4, CurrentServerTime().milliseconds);
  e.set32(8, s->ownerWindowId);
  e.set32(12, IdOf(root));
  e.set32(16, selection);
  e.set32(20, target);
  e.set32(24, WinClipboard());
  OfferEventsToClient(s->ownerClient, &e, 1, 0, 0, nullptr);
}

}  // namespace

void ClipLinkRequestConversion(Atom selection) {
  if (!Root() || !selection) return;
  const char* name = gHostSettings.clipboardTarget[0] ? gHostSettings.clipboardTarget : "STRING";
  Atom target = Intern(name);
  if (!target) return;
  // STRING is Latin-1, which loses any other text: the owner is asked for
  // COMPOUND_TEXT first, and for STRING only when it has no such form.
  if (target == XA_STRING)
    RequestFromOwner(selection, ywmCompoundTextAtom(), XA_STRING);
  else
    RequestFromOwner(selection, target, None);
}

void ClipLinkSelectionNotify(const ProtocolEvent* event) {
  WindowRecord* root = Root();
  WindowRecord* requestor = LookupWindowForClient(event->get32(8), ServerClient);
  Atom selection = event->get32(12), target = event->get32(16), property = event->get32(20);
  // Only the answer to the request in flight counts: anyone may send the
  // root a SelectionNotify.
  if (!root || requestor != root || PendingExpired() || selection != gClipLink.pendingSelection) return;
  gClipLink.pending = false;
  if (property == None && gClipLink.pendingFallback != None) {
    RequestFromOwner(selection, gClipLink.pendingFallback, None);
    return;
  }
  if (property == WinClipboard()) {
    if (ClipOpenForX()) {
      if (!ClipLinkPropertyToWindows(requestor, WinClipboard(), target))
        LogPrintf("ClipLink: the data of %s could not be converted\n", AtomName(selection) ? AtomName(selection) : "?");
      ClipCloseForX();
    }
    RemoveWindowProperty(requestor, WinClipboard());
  } else if (property == None && Manual()) {
    char format[256], text[512];
    if (LoadString(gHostApp.instance, 1510, format, sizeof format) <= 0)
      std::snprintf(format, sizeof format, "%s", "%s");
    FormatBounded(text, sizeof text, format, AtomName(selection) ? AtomName(selection) : "");
    HostMessageBox(gHostApp.mainWindow, text, MB_OK | MB_ICONWARNING);
  }
}

void ClipLinkImportFromX() {
  if (gClipLink.mode == kClipLinkSelection) {
    ClipLinkRequestConversion(gClipLink.atom);
  } else if (gClipLink.mode == kClipLinkCutBuffer) {
    if (!ClipOpenForX()) return;
    ClipLinkPropertyToWindows(Root(), gClipLink.atom, XA_STRING);
    ClipCloseForX();
  }
}

void ClipLinkExportToX() {
  if (gClipLink.mode == kClipLinkSelection) {
    ClipLinkOwnSelection(nullptr);
  } else if (gClipLink.mode == kClipLinkCutBuffer) {
    ClipLinkExportToProperty(Root(), gClipLink.atom, XA_STRING);
    gClipLink.owns = true;
  }
}

void ClipLinkOnDeactivate() {
  if (Manual() || gClipLink.mode == kClipLinkNone) return;
  gClipLink.deactivatedAt = GetTickCount();
  if (XHasNewerData()) ClipLinkImportFromX();
}

void ClipLinkOnActivate() {
  if (Manual() || gClipLink.mode == kClipLinkNone) return;
  if (ClipboardChangedSinceDeactivation()) ClipLinkExportToX();
}

bool ClipLinkWindowsHasData() {
  if (gClipLink.mode == kClipLinkNone) return false;
  for (ClipConverter* c = gClipConverters; c; c = c->next)
    if (c->windowsFormat >= 0 && c->available(c) == 0) return true;
  return false;
}

bool ClipLinkXHasData() {
  if (gClipLink.mode == kClipLinkSelection) {
    const SelectionRecord* s = FindSelection(gClipLink.atom);
    return s && s->ownerWindow && s->ownerClient && s->ownerClient != ServerClient;
  }
  if (gClipLink.mode == kClipLinkCutBuffer) {
    PropertyRecord* p = Root() ? FindWindowProperty(Root(), gClipLink.atom) : nullptr;
    return p && p->size;
  }
  return false;
}

// ---- start and stop ----

void RegisterClipboardConverters() {
  RegisterClipConverterTable();
  gSettingsHooks.setClipboardSelection = SetClipboardSelectionName;
  if (gHostApp.mainWindow) SetNextClipboardViewer(SetClipboardViewer(gHostApp.mainWindow));
}

void RemoveClipboardConverters() {
  if (gHostApp.mainWindow && IsWindow(gHostApp.mainWindow)) {
    ChangeClipboardChain(gHostApp.mainWindow, NextClipboardViewer());
    SetNextClipboardViewer(nullptr);
  }
  FreeClipConverters();
  FreeClipTransfers(true);
  // The selection table goes with the generation; the link starts afresh.
  gClipLink.mode = kClipLinkNone;
  gClipLink.atom = None;
  gClipLink.owns = false;
  gClipLink.pending = false;
}

// ---- the host's hooks ----

bool ClipboardBridgeOn() { return Manual() && gClipLink.mode != kClipLinkNone; }
void ClipboardBridgeActivate(int active) {
  if (active)
    ClipLinkOnActivate();
  else
    ClipLinkOnDeactivate();
}
void ClipboardDeferredConversion(LPARAM argument) { ClipLinkRequestConversion(static_cast<Atom>(argument)); }
void ClipboardCopyFromSelection(HWND) { ClipLinkImportFromX(); }
void ClipboardPasteToSelection(HWND) { ClipLinkExportToX(); }
bool ClipboardCanPaste() { return ClipLinkWindowsHasData(); }
bool ClipboardCanCopy() { return ClipLinkXHasData(); }
