// WM_HINTS (input, initial state, icon pixmap, icon window), the frames'
// Windows icons (from the client's pixmap, registry patterns or the
// frame-icon setting), X icon windows shown in minimised frames, the
// following of WM_COLORMAP_WINDOWS, _SUN_DRAGDROP_INTEREST for icon windows
// and _MOTIF_WM_INFO on the root.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "gdi/gc_validate.h"
#include "gdi/windows_device.h"
#include "gdi/pixmap.h"
#include "gdi/screen.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/settings.h"
#include "platform/win32/kernel.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell.h"
#include "wm/wm.h"
#include "wm/wm_links.h"

using namespace winflags;

namespace {

// Lists of colormap windows past this are cut: the list comes from a client.
constexpr uint32_t kMaxColormapWindows = 256;

// A null window gives 0, and LookupWindow turns 0 back into null, so the two can be chained
// without checks in between.
uint32_t IdOf(const WindowRecord* w) { return w ? w->drawable.id : 0; }
WindowRecord* LookupWindow(uint32_t id) { return id ? LookupWindowForClient(id, ServerClient) : nullptr; }
WindowRecord* Root() { return WindowTable[0]; }

bool IsFrameWindow(WindowRecord* w) { return w && sysWindowIsFrame(w); }

// A child of the root that is not a frame window, or a child of a frame.
bool IsColormapTopLevel(WindowRecord* w) {
  // The root has no parent and so never counts; a parent without a parent of its own is the root.
  if (!w || !w->parent) return false;
  if (!w->parent->parent) return !IsFrameWindow(w);
  return IsFrameWindow(w->parent);
}

// Returns w itself when it already qualifies. A frame window climbs to the root and gives null.
WindowRecord* TopLevelAncestor(WindowRecord* w) {
  while (w && w->parent && !IsColormapTopLevel(w)) w = w->parent;
  return IsColormapTopLevel(w) ? w : nullptr;
}

// The -1 for "not in the list" is also stored as colormapIndex, where it stands for the client
// window itself.
int ListPosition(const ManagedWindow* r, uint32_t id) {
  for (int i = 0; i < r->colormapCount; ++i)
    if (r->colormapWindows[i] == id) return i;
  return -1;
}

void InstallOrUninstall(ColormapRecord* cmap, bool install) {
  if (!cmap || !cmap->pScreen) return;
  ScreenRecord* s = cmap->pScreen;
  if (install && s->InstallColormap) s->InstallColormap(cmap);
  if (!install && s->UninstallColormap) s->UninstallColormap(cmap);
}

// Null covers InputOnly windows, which have no colormap, and ids that no longer resolve;
// InstallOrUninstall ignores a null.
ColormapRecord* ColormapOf(WindowRecord* w) {
  if (!w || w->drawable.cls == InputOnly) return nullptr;
  uint32_t id = WindowColormap(w);
  return id ? static_cast<ColormapRecord*>(LookupResourceOfType(id, RT_COLORMAP)) : nullptr;
}

void InstallIfFocused(ManagedWindow* r) {
  if (r && ywmHasFocus(r)) ywmInstallFrameColormap(r->hostFrame, 1);
}

// The host record owns its icon: the handle passed in is kept even when the window is gone, and
// the next call destroys it. Callers must not destroy it themselves.
void SetHostIcon(HostWindowRecord* host, HICON icon) {
  if (host->icon) DestroyIcon(host->icon);
  host->icon = icon;
  if (!IsWindow(host->window)) return;
  if (IsWindowVisible(host->window)) InvalidateRect(host->window, nullptr, FALSE);
  PostMessage(host->window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  PostMessage(host->window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

// The new record starts on the icon window's own host. iconHost keeps that host, because
// ywmShowIconWindow points hostFrame at the owner's frame and ywmRestoreFromIconWindow needs the
// way back; iconOwner is what the frame shows again afterwards.
ManagedWindow* CreateIconRecord(ManagedWindow* owner, WindowRecord* icon) {
  ManagedWindow* ir = ywmAppendRecord();
  if (!ir) return nullptr;
  ir->client = icon;
  ir->iconWindow = icon;
  ir->iconHost = sysGetWindowHost(icon);
  ir->hostFrame = ir->iconHost;
  ir->iconOwner = owner->client;
  ir->style = kMwIconRecordStyle;
  ir->ignoreHintPosition = 1;
  return ir;
}

}  // namespace

// ---- WM_HINTS ----

void ywmReadWmHints(ManagedWindow* r, int full) {
  // Runs in two strengths: every call refreshes the stored hints and the Windows icon, while only
  // a full call touches the input flag and the icon window.
  if (!r || !r->client) return;
  PropertyRecord* p = ywmProperty(r->client, XA_WM_HINTS, 32);
  if (!p) {
    r->hasWmHints = false;
    // Without the hint the window takes input as the convention has it.
    if (full) r->flags |= kMwInput;
    return;
  }
  if (full && r->iconWindow) {
    // The old icon window has to leave the frame before its record is freed, since that record
    // holds the host to return to. The test against r keeps a record that is its own icon window
    // from being freed while it is being read.
    if (ManagedWindow* ir = ywmFindClient(IdOf(r->iconWindow)); ir && ir != r) {
      ywmRestoreFromIconWindow(ir);
      ywmFreeRecord(ir);
    }
    r->iconWindow = nullptr;
  }
  std::memset(r->wmHints, 0, sizeof r->wmHints);
  // A client may send fewer than the nine words; the rest stay zero from the memset.
  size_t n = std::min<size_t>(p->size, 9);
  std::memcpy(r->wmHints, p->data, n * sizeof(uint32_t));
  // A flag whose field the client did not send is taken away.
  constexpr uint32_t kFieldOfFlag[7] = {1, 2, 3, 4, 6, 7, 8};
  // With n = 4, words 0 to 3 arrived: the pixmap flag (field 3) stays, while the icon window flag
  // (field 4) and those after it are cleared. The position flag is tested on field 6, the second
  // of its two words, so half a position does not count.
  for (int bit = 0; bit < 7; ++bit)
    if (kFieldOfFlag[bit] >= n) r->wmHints[0] &= ~(1u << bit);
  r->hasWmHints = true;
  uint32_t flags = r->wmHints[0];
  HostWindowRecord* host = r->hostFrame;
  // With 0 only the client's pixmap is used. With 1 the registry steps in when there is no usable
  // pixmap. With 2 the registry goes first and the pixmap is the fallback.
  int source = gProfileSettings.iconSource;
  if (host && host != ywmRootHost()) {
    if (flags & IconPixmapHint) {
      uint32_t pixmapId = r->wmHints[3];
      void* pixmap = LookupResourceOfType(pixmapId, RT_PIXMAP);
      if (!pixmap) LogPrintf("ywm: couldn't find pixmap for icon\n");
      int found = 0;
      if (source == 2 || (source == 1 && !pixmap)) found = ywmRegistryIcon(host, r->title);
      if (!found && pixmap) ywmSetIconFromPixmap(host, pixmapId);
    } else if (source != 0) {
      ywmRegistryIcon(host, r->title);
    }
  }
  if (!full) return;
  if (flags & InputHint)
    r->flags = (r->wmHints[1] & 1) ? (r->flags | kMwInput) : (r->flags & ~kMwInput);
  else
    r->flags |= kMwInput;
  OSVERSIONINFO v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionEx(&v);
  // Icon windows are taken up only on Windows major versions below 4, where a minimised window is
  // drawn as an icon on the desktop.
  if ((flags & IconWindowHint) && v.dwMajorVersion < 4) {
    WindowRecord* icon = LookupWindow(r->wmHints[4]);
    // The client itself, or a window that already has a record, is refused, so that one window
    // never gets a second record here.
    if (!icon || icon == r->client || ywmFindClient(IdOf(icon))) return;
    ManagedWindow* ir = CreateIconRecord(r, icon);
    if (!ir) return;
    if (icon->parent != Root()) ReparentWindowCore(icon, Root(), 0, 0, ServerClient);
    r->iconWindow = icon;
    ywmReadSizeHints(icon, ir, 1);
    if (SelectWindowEvents(icon, ServerClient, StructureNotifyMask | PropertyChangeMask | ColormapChangeMask) != Success)
      LogPrintf("ywm: cannot select input mask\n");
  }
}

void ywmSetIconFromPixmap(HostWindowRecord* host, uint32_t pixmapId) {
  auto* pixmap = static_cast<PixmapRecord*>(LookupResourceOfType(pixmapId, RT_PIXMAP));
  if (!host || !pixmap) return;
  // The bitmap may be selected into a device context, so XSetIcon has to run between this call and
  // sysRestoreSelection, which puts the returned state back.
  DCState* was = sysMakeBitmapReadable(pixmap);
  XSetIcon(host, pixmap->drawable.width, pixmap->drawable.height, sysPixmapBitmap(pixmap));
  sysRestoreSelection(pixmap, was);
}

// ---- registry icons ----

int ywmRegistryIcon(HostWindowRecord* host, const char* title) {
  // Each subkey name is a pattern for the title, and the subkey's default value is the icon spec.
  // The result is 1 only when an icon was set, which lets ywmReadWmHints fall back to the pixmap.
  if (!host || !title || title == kNoTitle) return 0;
  HKEY key = nullptr;
  if (YWMU_RegOpenKeyEx(nullptr, "Software\\ORV\\XTavrin\\Icons", 0, KEY_ENUMERATE_SUB_KEYS, &key) != 0 || !key)
    return 0;
  HICON icon = nullptr;
  // A matching key whose spec loads no icon does not end the search; the next keys are tried. A
  // key that cannot be opened or read does end it.
  for (DWORD index = 0; !icon; ++index) {
    char name[260];
    DWORD size = sizeof name;
    if (RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    name[std::min<DWORD>(size, sizeof name - 1)] = 0;
    if (!ywmMatchPattern(title, name, "\\", 0)) continue;
    HKEY sub = nullptr;
    if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) != 0 || !sub) break;
    char spec[261];
    // One byte less than the buffer is offered, because registry strings may come without a
    // terminator and spec[260] must stay free for one.
    DWORD type = 0, bytes = 260;
    LONG rc = RegQueryValueEx(sub, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(spec), &bytes);
    RegCloseKey(sub);
    if (rc != 0) break;
    spec[std::min<DWORD>(bytes, 260)] = 0;
    ywmLoadIconSpec(spec, &icon, nullptr);
  }
  RegCloseKey(key);
  if (!icon) return 0;
  // Ownership of the icon passes to the host record here.
  SetHostIcon(host, icon);
  return 1;
}

// The whole text must match the whole pattern. Trimming drops trailing blanks and tabs from the
// text only, never from the pattern.
int ywmMatchPattern(const char* text, const char* pattern, const char* escape, int trim) {
  if (!text || !pattern) return 0;
  const char esc = escape ? escape[0] : 0;
  size_t end = std::strlen(text);
  if (trim)
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // SIZE_MAX in starP means that no star has been met yet, so a mismatch is final.
  size_t t = 0, p = 0, starP = SIZE_MAX, starT = 0;
  size_t plen = std::strlen(pattern);
  // Wildcard matching with one remembered star: the star first takes the
  // shortest run and grows only when the rest fails.
  while (t < end) {
    if (p < plen) {
      char c = pattern[p];
      bool literal = false;
      size_t step = 1;
      // An escape as the last character of the pattern has nothing to protect and is compared as
      // itself.
      if (esc && c == esc && p + 1 < plen) {
        c = pattern[p + 1];
        literal = true;
        step = 2;
      }
      if (!literal && c == '*') {
        starP = p++;
        starT = t;
        continue;
      }
      if ((!literal && c == '?') || c == text[t]) {
        p += step;
        ++t;
        continue;
      }
    }
    if (starP == SIZE_MAX) return 0;
    // Go back to just after the star and let it swallow one more character. For "*ab" on "aab",
    // the first try fails at t = 1 with p = 2; starT becomes 1, p returns to 1, and "ab" then
    // matches to the end.
    p = starP + 1;
    t = ++starT;
  }
  while (p < plen && pattern[p] == '*' && !(esc && p > 0 && pattern[p - 1] == esc)) ++p;
  // Pattern left over means the text was too short: "ab?" on "ab" stops at the question mark and
  // gives 0.
  return p == plen ? 1 : 0;
}

// A spec is an optional file and a semicolon, then an icon index or a quoted resource name.
// "a.dll;3" takes index 3 from a.dll; without a file the program's own module is used. Both
// outputs are cleared first, so an early return leaves them null.
void ywmLoadIconSpec(const char* spec, HICON* large, HICON* small) {
  if (large) *large = nullptr;
  if (small) *small = nullptr;
  if (!spec) return;
  char file[260] = "";
  const char* rest = spec;
  if (const char* semi = std::strchr(spec, ';')) {
    size_t n = std::min<size_t>(static_cast<size_t>(semi - spec), sizeof file - 1);
    std::memcpy(file, spec, n);
    file[n] = 0;
    rest = semi + 1;
  }
  // The index form fills only the large icon. Text without leading digits converts to 0, the first
  // icon.
  if (rest[0] != '"') {
    if (!large) return;
    char own[MAX_PATH] = "";
    if (!file[0]) GetModuleFileName(nullptr, own, sizeof own);
    *large = ExtractIcon(gHostApp.instance, file[0] ? file : own, static_cast<UINT>(std::strtoul(rest, nullptr, 10)));
    return;
  }
  HMODULE library = nullptr;
  HINSTANCE instance = gHostApp.instance;
  if (file[0]) {
    library = LoadLibrary(file);
    if (!library) return;
    instance = reinterpret_cast<HINSTANCE>(library);
  }
  char name[129];
  size_t n = std::strlen(rest);
  // Two is taken off for the quotes: a six-character "term" with its quotes leaves four, copied
  // from after the first quote. The cap of 128 keeps room for the terminator, and a lone quote
  // gives an empty name.
  n = n >= 2 ? std::min<size_t>(n - 2, 128) : 0;
  std::memcpy(name, rest + 1, n);
  name[n] = 0;
  if (small) *small = static_cast<HICON>(LoadImage(instance, name, IMAGE_ICON, 16, 16, 0));
  if (large) *large = LoadIcon(instance, name);
  if (library) FreeLibrary(library);
}

// ---- X icon windows ----

void ywmShowIconWindow(WindowRecord* client, WindowRecord* icon, ManagedWindow* r) {
  // Works only for an icon window that already has a record, as CreateIconRecord makes.
  // ywmRestoreFromIconWindow undoes the host and mapping changes made here.
  ManagedWindow* ir = icon ? ywmFindClient(IdOf(icon)) : nullptr;
  if (!ir || !r || !r->hostFrame) return;
  ir->hostFrame = r->hostFrame;
  ywmBindSubtree(icon, r->hostFrame);
  r->hostFrame->xWindow = icon;
  // The icon is resized only if both sides exceed 32. The border counts on both edges: 48 by 48
  // with a border of 2 asks for 52 by 52.
  if (!gWm.depth.managing && IsIconic(r->hostFrame->window) && icon->drawable.width > 32 && icon->drawable.height > 32) {
    int bw = icon->borderWidth;
    hostPlaceIconWindow(r->hostFrame, icon->drawable.width + 2 * bw, icon->drawable.height + 2 * bw);
    hostSyncWindowGeometry(r->hostFrame, true);
  }
  MapWindowCore(icon, ServerClient);
  ir->flags |= kMwMapped;
  (void)client;
}

void ywmRestoreFromIconWindow(ManagedWindow* ir) {
  if (!ir || !ir->iconWindow || !ir->hostFrame) return;
  HostWindowRecord* frame = ir->hostFrame;
  // Nothing is undone unless this frame is showing this icon window now, so a repeated call is
  // harmless.
  if (frame->xWindow != ir->iconWindow || !IsMapped(ir->iconWindow)) return;
  // The counter marks the unmap as part of an icon change and must be lowered again right after
  // it.
  ++gWm.depth.iconify;
  UnmapWindowCore(ir->iconWindow, false);
  --gWm.depth.iconify;
  ir->flags &= ~kMwMapped;
  ywmBindSubtree(ir->iconWindow, ir->iconHost);
  frame->xWindow = ir->iconOwner;
  // hostFrame is reset last; the frame's xWindow goes back to the owner's client first, so the
  // frame no longer refers to the icon window.
  ir->hostFrame = ir->iconHost;
}

void ywmHostRestoreFromIcon(HostWindowRecord* host) {
  WindowRecord* shown = ywmShownWindow(host);
  ManagedWindow* ir = shown ? ywmFindClient(IdOf(shown)) : nullptr;
  // A frame may be showing its ordinary client, so the style bit is checked before anything is
  // restored.
  if (ir && (ir->style & kMwIconRecordStyle)) ywmRestoreFromIconWindow(ir);
}

WindowRecord* ywmIconWindowOf(WindowRecord* w) {
  ManagedWindow* r = w ? ywmFindClient(IdOf(w)) : nullptr;
  return r ? r->iconWindow : nullptr;
}

// ---- colormap windows ----

void ywmWmColormapWindows(ManagedWindow* r) {
  if (!r || !r->client) return;
  PropertyRecord* p = ywmProperty(r->client, WmAtoms[kAtomWM_COLORMAP_WINDOWS], 32);
  // Without the property the earlier list and index stay in force.
  if (!p) return;
  uint32_t count = std::min<uint32_t>(p->size, kMaxColormapWindows);
  // Room for at least one entry is asked for, so an empty list is not mistaken for a failed
  // allocation.
  auto* list = static_cast<uint32_t*>(Xalloc(std::max<uint32_t>(count, 1) * sizeof(uint32_t)));
  if (!list) return;
  std::memcpy(list, p->data, count * sizeof(uint32_t));
  uint32_t mask = ColormapChangeMask | (gHostSettings.colormapFocusMode == 1 ? EnterWindowMask : 0);
  for (uint32_t i = 0; i < count; ++i) {
    WindowRecord* w = LookupWindow(list[i]);
    if (!w) continue;
    // The mask already selected is merged in, otherwise the new selection would drop events chosen
    // earlier.
    uint32_t m = EventMaskOfClient(w, ServerClient) | mask;
    if (IsColormapTopLevel(w)) m |= StructureNotifyMask | PropertyChangeMask | ColormapChangeMask;
    if (SelectWindowEvents(w, ServerClient, m) != Success) LogPrintf("ywmWmColormapWindows: cannot select input mask\n");
  }
  // The current window is remembered by id, as its position may move. With the old list {A, B} at
  // index 1 and the new list {B, C}, the index becomes 0 and B stays current. It must be read
  // before the old list is freed.
  uint32_t current =
      r->colormapIndex >= 0 && r->colormapIndex < r->colormapCount ? r->colormapWindows[r->colormapIndex] : 0;
  XallocFree(r->colormapWindows);
  r->colormapWindows = list;
  r->colormapCount = static_cast<int32_t>(count);
  r->colormapIndex = current ? ListPosition(r, current) : -1;
  // A listed client already has its own position, so -1 would name it twice; the first entry is
  // used instead.
  if (r->colormapIndex == -1 && ListPosition(r, IdOf(r->client)) >= 0) r->colormapIndex = 0;
  InstallIfFocused(r);
}

// Finds the colormap a number of steps away without moving the record's index; a caller that wants
// to move takes the new index from indexOut.
ColormapRecord* ywmColormapWindowAt(ManagedWindow* r, int step, int* indexOut) {
  if (!r) return nullptr;
  int index = r->colormapIndex;
  if (step != 0) {
    bool listed = ListPosition(r, IdOf(r->client)) >= 0;
    index += step;
    // An unlisted client is an extra stop at -1 in the cycle. With three entries, a step forward
    // from 2 goes to -1 and a step back from -1 goes to 2. If the client is listed, the same ends
    // join directly: 2 to 0, and 0 to 2.
    if (index >= r->colormapCount) index = listed ? 0 : -1;
    if (index < -1 || (index == -1 && listed)) index = r->colormapCount - 1;
  }
  if (indexOut) *indexOut = index;
  // An index outside the list, -1 included, means the client's own colormap.
  if (index < 0 || index >= r->colormapCount) return ColormapOf(r->client);
  return ColormapOf(LookupWindow(r->colormapWindows[index]));
}

void ywmInstallFrameColormap(HostWindowRecord* host, int install) {
  // A null host stands for the frame of the focused client.
  ManagedWindow* r = host ? ywmRecordOfHost(host) : ywmFindClient(gWm.focusedClient);
  if (!r || !gWm.active) return;
  InstallOrUninstall(ywmColormapWindowAt(r, 0, nullptr), install != 0);
}

void ywmColormapNotify(uint32_t id, uint32_t colormap) {
  WindowRecord* w = LookupWindow(id);
  if (!w) return;
  auto* cmap = static_cast<ColormapRecord*>(LookupResourceOfType(colormap, RT_COLORMAP));
  if (IsColormapTopLevel(w)) {
    ManagedWindow* r = ywmFindClient(id);
    if (!r) return;
    // The change matters only if this window is the one whose colormap is current: either the
    // index is -1, meaning the client itself, or the entry at the index is this id.
    if ((r->colormapIndex == -1 || (r->colormapIndex < r->colormapCount && r->colormapWindows[r->colormapIndex] == id)) &&
        ywmHasFocus(r))
      InstallOrUninstall(cmap, true);
    return;
  }
  WindowRecord* top = TopLevelAncestor(w);
  ManagedWindow* r = top ? ywmFindClient(IdOf(top)) : nullptr;
  // An inner window has no -1 case: it must be the current list entry of its top-level's record.
  if (r && r->colormapIndex >= 0 && r->colormapIndex < r->colormapCount && r->colormapWindows[r->colormapIndex] == id &&
      ywmHasFocus(r))
    InstallOrUninstall(cmap, true);
}

void ywmEnterNotify(uint32_t id, int mode, int /*detail*/) {
  // Only normal crossings (0) and those from the end of a grab (2) count; the start of a grab
  // would otherwise switch colormaps without the pointer moving.
  if (mode != 0 && mode != 2) return;
  WindowRecord* w = LookupWindow(id);
  if (!w) return;
  ManagedWindow* r;
  if (IsColormapTopLevel(w)) {
    r = ywmFindClient(id);
    if (!r) return;
    r->colormapIndex = ListPosition(r, id);
  } else {
    WindowRecord* top = TopLevelAncestor(w);
    r = top ? ywmFindClient(IdOf(top)) : nullptr;
    if (!r) return;
    int at = ListPosition(r, id);
    // An inner window that is not listed falls back to its top-level's position, and to -1, the
    // client itself, if that is not listed either.
    r->colormapIndex = at >= 0 ? at : ListPosition(r, IdOf(top));
  }
  InstallIfFocused(r);
}

// ---- drag-and-drop interest ----

void ywmReadDragDropInterest(ManagedWindow* r) {
  if (!r || !r->iconWindow || r->iconWindow == r->client) return;
  Atom atom = WmAtoms[kAtomSUN_DRAGDROP_INTEREST];
  PropertyRecord* p = ywmProperty(r->client, atom, 32);
  if (!p || p->size < 2) return;
  // Reads the i-th 32-bit word by copying, so the data needs no particular alignment.
  auto word = [&](uint64_t i) {
    uint32_t v;
    std::memcpy(&v, p->data + 4 * i, 4);
    return v;
  };
  if (word(0) != 0) return;
  uint64_t sites = word(1), at = 2, size = p->size;
  WindowRecord* icon = r->iconWindow;
  // The site count comes from the client and is not relied on: the walk also stops where the next
  // header or its area data would run past the property.
  for (uint64_t s = 0; s < sites; ++s) {
    if (at + 5 > size) break;
    uint32_t window = word(at), site = word(at + 1), flags = word(at + 2), area = word(at + 3);
    uint64_t count = word(at + 4);
    if (area > 1) break;
    // Area kind 0 takes four words per entry and kind 1 takes one. Two entries of kind 0 are 8
    // words, so with the 5-word header a site at 2 is followed by one at 15. The 64-bit count
    // keeps the product from wrapping.
    uint64_t words = area == 0 ? count * 4 : count;
    if (at + 5 + words > size) break;
    at += 5 + words;
    // Only sites with bit 0x4 are passed on to the icon window; the copy trades that bit for 0x8,
    // so flags 0x5 become 0x9.
    if (!(flags & 0x4)) continue;
    auto* d = static_cast<uint32_t*>(Xalloc(11 * sizeof(uint32_t)));
    if (!d) return;
    // This is a complete one-site property in the layout read above: leading 0, one site, its
    // five-word header with area kind 0 and one entry, then a rectangle covering the whole icon
    // window.
    const uint32_t v[11] = {0, 1, window, site, (flags & ~0x4u) | 0x8u, 0, 1, 0, 0, icon->drawable.width,
                            icon->drawable.height};
    std::memcpy(d, v, sizeof v);
    // The stored property keeps the block; it is freed here only when storing fails.
    if (StoreWindowProperty(reinterpret_cast<uint8_t*>(d), icon, atom, atom, 11, 32, true) != Success) XallocFree(d);
  }
}

// ---- _MOTIF_WM_INFO ----

void ywmPublishMotifWmInfo(Atom atom) {
  if (!gWm.active || !gHostSettings.motifHints || !atom || atom != WmAtoms[kAtomMOTIF_WM_INFO]) return;
  WindowRecord* root = Root();
  if (!root) return;
  // The worker window is created once and kept for later calls. It is InputOnly and placed off the
  // screen, since only its id is needed.
  if (!gWm.motifInfoWorker) {
    uint32_t id = FakeClientID(0);
    uint32_t override = 1;
    int error = Success;
    WindowRecord* w = CreateWindowCore(id, root, -100, -100, 10, 10, 0, InputOnly, CWOverrideRedirect, &override, 0,
                                       ServerClient, 0, &error);
    if (!w) {
      LogPrintf("ywm: Failed to create _MOTIF_WM_INFO worker window\n");
      return;
    }
    if (!AddResource(id, RT_WINDOW, w)) {
      LogPrintf("ywm: Failed to add resource for _MOTIF_WM_INFO worker window\n");
      // Without a resource entry, freeing the id could not reach the window, so it is destroyed
      // directly.
      DestroyWindowResource(w, 0);
      return;
    }
    gWm.motifInfoWorker = w;
  }
  auto* block = static_cast<uint32_t*>(Xalloc(2 * sizeof(uint32_t)));
  if (!block) {
    LogPrintf("ywm: Failed to allocate _MOTIF_WM_INFO property data\n");
    ywmFreeMotifInfoWorker();
    return;
  }
  block[0] = 1;
  // The property names the worker window, which therefore has to exist before the block is filled.
  block[1] = IdOf(gWm.motifInfoWorker);
  if (StoreWindowProperty(reinterpret_cast<uint8_t*>(block), root, atom, atom, 2, 32, false) != Success) {
    XallocFree(block);
    LogPrintf("ywm: Failed to allocate _MOTIF_WM_INFO property data\n");
  }
}

void ywmFreeMotifInfoWorker() {
  if (!gWm.motifInfoWorker) return;
  // The id is saved before the pointer is cleared. The property goes before the window, so the
  // root never names a window that has been destroyed.
  uint32_t id = IdOf(gWm.motifInfoWorker);
  gWm.motifInfoWorker = nullptr;
  if (WindowRecord* root = Root()) RemoveWindowProperty(root, WmAtoms[kAtomMOTIF_WM_INFO]);
  FreeResourceID(id, RT_NONE);
}
