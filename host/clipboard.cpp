// The clipboard bridge's link: which selection or cut buffer it links, who
// holds the newer data, the selection events of the window manager's
// client, the automatic transfers on activation and the edit commands.
#include "core/protocol/clients.h"
#include "host/clipboard.h"

#include <algorithm>
#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/events.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_method_hooks.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "host/boxes.h"
#include "host/host_links.h"
#include "host/hostapp.h"
#include "host/settings.h"
#include "host/wm_atoms.h"
#include "host/wndprocs.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"

// The input-method server answers the requests for its own selections.

ClipLinkState gClipLink{};

namespace {

WindowRecord* Root() { return WindowTable[0]; }

uint32_t IdOf(const WindowRecord* w) { return w ? w->drawable.id : 0; }

bool Manual() { return gHostSettings.manualClipboard; }

Atom WinClipboard() { return WmAtoms[kAtomWIN_CLIPBOARD]; }

Atom Intern(const char* name) { return InternAtomByName(name, std::strlen(name), true); }

const char* NameOf(Atom a) { return AtomName(a) ? AtomName(a) : "?"; }

bool IsCutBuffer(Atom a) { return a >= XA_CUT_BUFFER0 && a <= XA_CUT_BUFFER7; }

bool IsLinked(Atom a) {
  if (gClipLink.mode != kClipLinkSelection || a == None) return false;
  for (int i = 0; i < gClipLink.linked; ++i)
    if (gClipLink.atoms[i] == a) return true;
  return false;
}

Atom CutBuffer() { return gClipLink.mode == kClipLinkCutBuffer ? gClipLink.atoms[0] : None; }

void Unlink() {
  gClipLink.mode = kClipLinkNone;
  gClipLink.linked = 0;
  for (Atom& a : gClipLink.atoms) a = None;
  gClipLink.owns = false;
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

bool OwnedByX(const SelectionRecord* s) { return s && s->ownerWindow && s->ownerClient && s->ownerClient != ServerClient; }

// The linked selection an X client changed last, or None when the server
// owns them all.
Atom NewestXSelection() {
  Atom best = None;
  const SelectionRecord* bestRecord = nullptr;
  for (int i = 0; i < gClipLink.linked; ++i) {
    const SelectionRecord* s = FindSelection(gClipLink.atoms[i]);
    if (!OwnedByX(s)) continue;
    bool newer = !bestRecord || s->lastChangeMonths > bestRecord->lastChangeMonths ||
                 (s->lastChangeMonths == bestRecord->lastChangeMonths &&
                  static_cast<int32_t>(s->lastChangeMilliseconds - bestRecord->lastChangeMilliseconds) > 0);
    if (newer) {
      best = gClipLink.atoms[i];
      bestRecord = s;
    }
  }
  return best;
}

// The window manager hears of a lost selection through its event queue,
// which may wait behind the deactivation: the selection table tells now.
bool XHasNewerData() {
  if (gClipLink.mode == kClipLinkSelection) {
    bool x = NewestXSelection() != None;
    if (x) gClipLink.owns = false;
    return x;
  }
  return !gClipLink.owns;
}

void ClipLinkInitCutBuffer(Atom atom) {
  if (gClipLink.mode == kClipLinkSelection)
    for (int i = 0; i < gClipLink.linked; ++i) ClipLinkReleaseSelection(gClipLink.atoms[i]);
  Unlink();
  gClipLink.mode = kClipLinkCutBuffer;
  gClipLink.atoms[0] = atom;
  gClipLink.linked = 1;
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
    // A list ("PRIMARY,CLIPBOARD") links each selection it names.
    Atom atoms[kClipMaxLinked];
    int n = 0;
    for (const char* p = name; *p && n < kClipMaxLinked;) {
      size_t len = std::strcspn(p, ", ");
      Atom a = len ? InternAtomByName(p, len, true) : None;
      bool seen = false;
      for (int i = 0; i < n; ++i) seen = seen || atoms[i] == a;
      if (a != None && !IsCutBuffer(a) && !seen) atoms[n++] = a;
      p += len;
      p += std::strspn(p, ", ");
    }
    if (gClipLink.mode == kClipLinkSelection)
      for (int i = 0; i < gClipLink.linked; ++i) ClipLinkReleaseSelection(gClipLink.atoms[i]);
    else if (gClipLink.mode == kClipLinkCutBuffer)
      ClipLinkXChanged(CutBuffer());
    Unlink();
    if (!n) return;
    gClipLink.mode = kClipLinkSelection;
    for (int i = 0; i < n; ++i) gClipLink.atoms[i] = atoms[i];
    gClipLink.linked = n;
  }
  if (gClipLink.mode != kClipLinkSelection) return;
  WindowRecord* root = Root();
  if (!root || !ServerClient) return;
  for (int i = 0; i < gClipLink.linked; ++i)
    if (TakeSelectionForClient(gClipLink.atoms[i], root, ServerClient) != Success) {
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
  ClipLinkEndTransfer();
  if (!name || !*name || std::strcmp(name, "(None)") == 0) {
    if (gClipLink.mode == kClipLinkSelection)
      for (int i = 0; i < gClipLink.linked; ++i) ClipLinkReleaseSelection(gClipLink.atoms[i]);
    Unlink();
    return;
  }
  Atom atom = InternAtomByName(name, std::strcspn(name, ", "), true);
  if (IsCutBuffer(atom))
    ClipLinkInitCutBuffer(atom);
  else
    ClipLinkOwnSelection(name);
}

bool ClipLinkedCutBuffer(Atom property) {
  return gClipLink.mode == kClipLinkCutBuffer && !Manual() && property == CutBuffer() && property != None;
}

void ClipLinkXChanged(Atom atom) {
  if (gClipLink.mode == kClipLinkCutBuffer && atom == CutBuffer()) gClipLink.owns = false;
}

// ---- Windows to X ----

bool ClipLinkExportToProperty(WindowRecord* requestor, Atom property, Atom target) {
  if (!requestor) return false;
  if (target == Intern("TEXT")) target = WmCompoundTextAtom();
  uint8_t* data = nullptr;
  int format = 8;
  uint32_t length = 0;
  if (gClipLink.mode == kClipLinkCutBuffer) {
    ClipConverter* c = FindClipConverter(XA_STRING);
    bool ok = c && ClipConvertFromWindows(c, requestor, &data, &format, &length, CutBuffer()) == 0;
    if (!ok) {
      XallocFree(data);
      data = nullptr;
      format = 8;
      length = 0;
    }
    if (StoreWindowProperty(data, requestor, CutBuffer(), XA_STRING, length, format, false) != Success) {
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
  if (gInputMethodHooks.convertSelection && gInputMethodHooks.convertSelection(event, property, target, requestor))
    return;
  if (property == None) property = WinClipboard();
  // Only the linked selections carry the clipboard: the server's other
  // selections (the window manager's) refuse.
  gClipLink.serving = selection;
  bool ok = IsLinked(selection) && ClipLinkExportToProperty(requestor, property, target);
  gClipLink.serving = None;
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

bool ClipLinkDataToWindows(WindowRecord* window, Atom type, int format, const uint8_t* data, uint32_t size) {
  // A MULTIPLE list comes back as ATOM_PAIR from owners that rewrite it;
  // text typed TEXT is COMPOUND_TEXT, as GetProperty reads it.
  if (type == Intern("ATOM_PAIR")) type = WmAtoms[kAtomMULTIPLE];
  if (type == Intern("TEXT")) type = WmCompoundTextAtom();
  ClipConverter* c = FindClipConverter(type);
  if (!c) {
    LogPrintf("ClipLink: no conversion of %s to the clipboard\n", NameOf(type));
    return false;
  }
  uint64_t bytes = uint64_t{size} * (format / 8);
  if (bytes > kClipMaxBytes) {
    LogPrintf("ClipLink: %llu bytes are too many for the clipboard\n", static_cast<unsigned long long>(bytes));
    return false;
  }
  // The converter may change properties (MULTIPLE deletes what it read):
  // it works on a copy.
  uint8_t* copy = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
  if (!copy) return false;
  if (bytes) std::memcpy(copy, data, bytes);
  int r = c->toWindows(c, window, copy, format, size);
  XallocFree(copy);
  return r == 0;
}

bool ClipLinkPropertyToWindows(WindowRecord* window, Atom property, Atom target) {
  (void)target;
  if (!window) return false;
  if (gClipLink.mode == kClipLinkCutBuffer) property = CutBuffer();
  PropertyRecord* p = FindWindowProperty(window, property);
  if (!p) return false;
  return ClipLinkDataToWindows(window, p->type, p->format, p->data, p->size);
}

namespace {

// ---- a transfer from an X owner ----
// One conversion is asked of an X owner at a time. Its answer comes as
// WIN_CLIPBOARD on the root, in one piece or (INCR) in pieces that the
// owner writes there one after another, each once the last was deleted.
// Whatever reaches WIN_CLIPBOARD outside a transfer, from another client,
// or past the size limit is deleted at once.
enum TransferPhase { kIdle, kAsked, kPieces };

struct TransferFromX {
  TransferPhase phase;
  Atom selection;
  Atom target;      // asked
  uint32_t time;    // of the request, which the answer repeats
  int owner;        // the owner's client index
  DWORD since;      // the request, or the last piece
  // Asked next, in order, when the owner refuses or its answer is of no use.
  Atom next[3];
  int nextCount;
  // The pieces of an incremental answer.
  Atom pieceType;
  int pieceFormat;  // 0 until the first piece
  uint8_t* data;
  uint64_t bytes, capacity;
};
TransferFromX gFromX{};

// The properties a MULTIPLE request names on the root, besides WIN_CLIPBOARD.
constexpr const char* kMultiplePairs[] = {"COMPOUND_TEXT", "STRING", "PIXMAP", "BITMAP", "COLORMAP"};

// Gives the transfer up and takes away what the owner left on the root.
void EndTransfer() {
  WindowRecord* root = Root();
  bool active = gFromX.phase != kIdle;
  bool wasMultiple = active && gFromX.target == WmAtoms[kAtomMULTIPLE];
  XallocFree(gFromX.data);
  gFromX = TransferFromX{};
  if (!root || !active) return;
  RemoveWindowProperty(root, WinClipboard());
  if (wasMultiple)
    for (const char* name : kMultiplePairs) RemoveWindowProperty(root, Intern(name));
}

// A transfer is given up after the ClipboardTimeout setting without an
// answer or a piece: a late answer must not replace what the clipboard got
// since.
bool TransferExpired() {
  if (gFromX.phase == kIdle) return true;
  int64_t limit = int64_t{gProfileSettings.clipboardTimeout > 0 ? gProfileSettings.clipboardTimeout : 5} * 1000;
  int32_t waited = static_cast<int32_t>(GetTickCount() - gFromX.since);
  if (waited >= 0 && waited <= limit) return false;
  LogPrintf("ClipLink: the owner of %s did not answer in time\n", NameOf(gFromX.selection));
  EndTransfer();
  return true;
}

// Asks the owner of the transfer's selection for a target, the answer to
// come as WIN_CLIPBOARD on the root.
void Ask(Atom target) {
  WindowRecord* root = Root();
  const SelectionRecord* s = FindSelection(gFromX.selection);
  if (!root || !OwnedByX(s)) {
    EndTransfer();
    return;
  }
  RemoveWindowProperty(root, WinClipboard());
  if (target == WmAtoms[kAtomMULTIPLE]) {
    auto* list = static_cast<uint32_t*>(Xalloc(10 * sizeof(uint32_t)));
    if (!list) {
      EndTransfer();
      return;
    }
    for (int i = 0; i < 5; ++i) list[2 * i] = list[2 * i + 1] = Intern(kMultiplePairs[i]);
    if (StoreWindowProperty(reinterpret_cast<uint8_t*>(list), root, WinClipboard(), target, 10, 32, true) !=
        Success) {
      XallocFree(list);
      EndTransfer();
      return;
    }
  }
  // The owner compares the request's time with its own ownership's: a
  // stale one may be refused as too old.
  UpdateTimeIfIdle();
  gFromX.phase = kAsked;
  gFromX.target = target;
  gFromX.time = CurrentServerTime().milliseconds;
  gFromX.owner = s->ownerClient->index;
  gFromX.since = GetTickCount();
  ProtocolEvent e{};
  e.set8(0, SelectionRequest);
  e.set32(4, gFromX.time);
  e.set32(8, s->ownerWindowId);
  e.set32(12, IdOf(root));
  e.set32(16, gFromX.selection);
  e.set32(20, target);
  e.set32(24, WinClipboard());
  OfferEventsToClient(s->ownerClient, &e, 1, 0, 0, nullptr);
}

// The owner refused (property None) or its answer was of no use: the next
// target, else the end.
void AskNext(bool refused) {
  if (gFromX.nextCount > 0) {
    Atom target = gFromX.next[0];
    for (int i = 1; i < gFromX.nextCount; ++i) gFromX.next[i - 1] = gFromX.next[i];
    --gFromX.nextCount;
    Ask(target);
    return;
  }
  Atom selection = gFromX.selection;
  EndTransfer();
  if (!refused) {
    LogPrintf("ClipLink: the data of %s could not be converted\n", NameOf(selection));
  } else if (Manual()) {
    char format[256], text[512];
    if (LoadString(gHostApp.instance, 1510, format, sizeof format) <= 0)
      std::snprintf(format, sizeof format, "%s", "%s");
    FormatBounded(text, sizeof text, format, NameOf(selection));
    HostMessageBox(gHostApp.mainWindow, text, MB_OK | MB_ICONWARNING);
  }
}

// The owner's TARGETS: its text targets, best first, are asked in turn.
void AskForText(const PropertyRecord* p) {
  Atom utf8 = Intern("UTF8_STRING"), text = Intern("TEXT");
  const Atom order[] = {utf8, WmCompoundTextAtom(), XA_STRING};
  bool offers[3] = {false, false, false}, offersText = false;
  for (uint32_t i = 0; i < p->size; ++i) {
    uint32_t a;
    std::memcpy(&a, p->data + 4 * uint64_t{i}, 4);
    for (int k = 0; k < 3; ++k) offers[k] = offers[k] || a == order[k];
    offersText = offersText || a == text;
  }
  gFromX.nextCount = 0;
  for (int k = 0; k < 3; ++k)
    if (offers[k]) gFromX.next[gFromX.nextCount++] = order[k];
  // TEXT alone: the owner picks the form.
  if (!gFromX.nextCount && offersText) gFromX.next[gFromX.nextCount++] = text;
  if (!gFromX.nextCount) {
    LogPrintf("ClipLink: the owner of %s offers no text\n", NameOf(gFromX.selection));
    EndTransfer();
    return;
  }
  AskNext(true);
}

// Hands what the transfer got to the clipboard; the next target on failure.
void Deliver(Atom type, int format, const uint8_t* data, uint32_t size) {
  bool ok = false;
  if (ClipOpenForX()) {
    ok = ClipLinkDataToWindows(Root(), type, format, data, size);
    ClipCloseForX();
  }
  if (ok)
    EndTransfer();
  else
    AskNext(false);
}

// An incremental answer: the announced size must fit; the owner sends the
// first piece once the INCR property is deleted.
void BeginPieces(const PropertyRecord* p) {
  uint32_t announced = 0;
  if (p->format == 32 && p->size >= 1) std::memcpy(&announced, p->data, 4);
  if (announced > kClipMaxBytes) {
    LogPrintf("ClipLink: %u bytes are too many for the clipboard\n", announced);
    EndTransfer();
    return;
  }
  gFromX.phase = kPieces;
  gFromX.since = GetTickCount();
  RemoveWindowProperty(Root(), WinClipboard());
}

// A piece written by the owner: appended, deleted (which asks for the
// next); the empty piece ends the answer.
void TakePiece(PropertyRecord* p) {
  uint64_t bytes = uint64_t{p->size} * (p->format / 8);
  bool held = p->tag && p->proxyHeld;
  // The empty piece that ends the answer may come in any type.
  bool same = !gFromX.pieceFormat || !bytes || (p->format == gFromX.pieceFormat && p->type == gFromX.pieceType);
  bool fits = !held && same && gFromX.bytes + bytes <= kClipMaxBytes;
  if (!fits) {
    LogPrintf("ClipLink: an incremental answer for %s was refused\n", NameOf(gFromX.selection));
    EndTransfer();
    return;
  }
  if (!gFromX.pieceFormat) {
    gFromX.pieceType = p->type;
    gFromX.pieceFormat = p->format;
  }
  if (bytes && gFromX.bytes + bytes > gFromX.capacity) {
    uint64_t capacity = std::max<uint64_t>(gFromX.capacity * 2, gFromX.bytes + bytes);
    capacity = std::min<uint64_t>(std::max<uint64_t>(capacity, 64 * 1024), kClipMaxBytes);
    auto* grown = static_cast<uint8_t*>(XallocResize(gFromX.data, capacity));
    if (!grown) {
      LogPrintf("ClipLink: no memory for an incremental answer\n");
      EndTransfer();
      return;
    }
    gFromX.data = grown;
    gFromX.capacity = capacity;
  }
  if (bytes) std::memcpy(gFromX.data + gFromX.bytes, p->data, bytes);
  gFromX.bytes += bytes;
  gFromX.since = GetTickCount();
  RemoveWindowProperty(Root(), WinClipboard());
  if (bytes) return;
  int unit = gFromX.pieceFormat / 8;
  // The data is the transfer's own until it is handed over.
  uint8_t* data = gFromX.data;
  uint64_t total = gFromX.bytes;
  gFromX.data = nullptr;
  Deliver(gFromX.pieceType, gFromX.pieceFormat, data ? data : reinterpret_cast<const uint8_t*>(""),
          static_cast<uint32_t>(total / unit));
  XallocFree(data);
}

}  // namespace

void ClipLinkEndTransfer() { EndTransfer(); }

void ClipLinkRequestConversion(Atom selection) {
  if (!Root() || !selection) return;
  const char* name = gHostSettings.clipboardTarget[0] ? gHostSettings.clipboardTarget : "STRING";
  Atom target = Intern(name);
  if (!target) return;
  // A new request replaces one in flight: its answer, if it still comes,
  // carries the old request's time and is dropped.
  EndTransfer();
  if (!OwnedByX(FindSelection(selection))) return;
  gFromX.selection = selection;
  // Text: the owner's TARGETS tell its best form (STRING is Latin-1, which
  // loses most text); an owner without TARGETS is asked for COMPOUND_TEXT,
  // then STRING.
  if (target == XA_STRING) {
    gFromX.next[0] = WmCompoundTextAtom();
    gFromX.next[1] = XA_STRING;
    gFromX.nextCount = 2;
    Ask(WmAtoms[kAtomTARGETS]);
  } else {
    Ask(target);
  }
}

void ClipLinkSelectionNotify(const ProtocolEvent* event) {
  WindowRecord* root = Root();
  WindowRecord* requestor = LookupWindowForClient(event->get32(8), ServerClient);
  uint32_t time = event->get32(4);
  Atom selection = event->get32(12), target = event->get32(16), property = event->get32(20);
  // Only the answer to the request in flight counts (anyone may send the
  // root a SelectionNotify): its selection, target and time.
  if (!root || requestor != root || gFromX.phase != kAsked || TransferExpired()) return;
  if (selection != gFromX.selection || target != gFromX.target || time != gFromX.time) return;
  PropertyRecord* p = property == WinClipboard() ? FindWindowProperty(root, property) : nullptr;
  // An answer that names no property, another one, or one it never wrote
  // is a refusal.
  if (!p) {
    AskNext(true);
    return;
  }
  if (p->type == WmAtoms[kAtomINCR]) {
    BeginPieces(p);
    return;
  }
  if (target == WmAtoms[kAtomTARGETS] && (p->type == XA_ATOM || p->type == target) && p->format == 32) {
    AskForText(p);
    return;
  }
  // Whatever type the answer has is taken as it is (owners answer a text
  // request with the text form they have).
  Deliver(p->type, p->format, p->data, p->size);
}

void ClipLinkRootPropertyChanged(ClientRecord* client, Atom property) {
  WindowRecord* root = Root();
  if (!root || property != WinClipboard() || !client || client == ServerClient) return;
  PropertyRecord* p = FindWindowProperty(root, property);
  if (!p) return;
  bool expected = gFromX.phase != kIdle && client->index == gFromX.owner && !TransferExpired();
  if (!expected) {
    RemoveWindowProperty(root, property);
    return;
  }
  if (gFromX.phase == kPieces) {
    TakePiece(p);
    return;
  }
  // The answer in one piece, written before its SelectionNotify.
  if (uint64_t{p->size} * (p->format / 8) > kClipMaxBytes) {
    LogPrintf("ClipLink: the answer for %s is too large\n", NameOf(gFromX.selection));
    EndTransfer();
  }
}

void ClipLinkImportFromX() {
  if (gClipLink.mode == kClipLinkSelection) {
    Atom selection = NewestXSelection();
    if (selection != None) ClipLinkRequestConversion(selection);
  } else if (gClipLink.mode == kClipLinkCutBuffer) {
    if (!ClipOpenForX()) return;
    ClipLinkPropertyToWindows(Root(), CutBuffer(), XA_STRING);
    ClipCloseForX();
  }
}

void ClipLinkExportToX() {
  if (gClipLink.mode == kClipLinkSelection) {
    ClipLinkOwnSelection(nullptr);
  } else if (gClipLink.mode == kClipLinkCutBuffer) {
    ClipLinkExportToProperty(Root(), CutBuffer(), XA_STRING);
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
  // A transfer the owner let lapse gives its memory back.
  if (gFromX.phase != kIdle) TransferExpired();
  if (ClipboardChangedSinceDeactivation()) ClipLinkExportToX();
}

bool ClipLinkWindowsHasData() {
  if (gClipLink.mode == kClipLinkNone) return false;
  for (ClipConverter* c = gClipConverters; c; c = c->next)
    if (c->windowsFormat >= 0 && c->available(c) == 0) return true;
  return false;
}

bool ClipLinkXHasData() {
  if (gClipLink.mode == kClipLinkSelection) return NewestXSelection() != None;
  if (gClipLink.mode == kClipLinkCutBuffer) {
    PropertyRecord* p = Root() ? FindWindowProperty(Root(), CutBuffer()) : nullptr;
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
  XallocFree(gFromX.data);
  gFromX = TransferFromX{};
  Unlink();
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
