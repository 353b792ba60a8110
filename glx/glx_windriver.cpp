// The WGL screen driver of GLX: a WGL context for each GLX context, and for
// each X window or GLX pixmap a context is bound to a GL drawable: a native
// child window laid over the X window, or a memory DC with a DIB section
// whose image is copied into the X pixmap. Four screen procedures are
// wrapped so that the child windows follow their X windows.
#include <cstring>

#include "core/os/image_memory.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/window.h"
#include "core/os/xproto.h"
#include "gdi/device.h"
#include "gdi/gc_validate.h"
#include "gdi/pixmap.h"
#include "gdi/screen.h"
#include "glx/glx.h"
#include "host/display_class.h"
#include "host/hostwin.h"
#include "platform/win32/kernel.h"
#include "platform/win32/windc.h"
#include "wm/wm.h"

// Class name shared by the child windows that show GL output and by the short-lived window
// CreateWglContext needs for its DC.
const char* const kGlxRenderWndClass = "GLRenderWnd";

namespace {

// Doubly linked list of the contexts GlxWinCreateContext has made. DestroyDrawable and
// FreeWinContext walk it to clear pointers to what they are about to free.
GlxWinContext* gContextHead = nullptr;
GlxWinContext* gContextTail = nullptr;
GlxWinContext* gDriverCurrent = nullptr;
GlxVisualConfig gDefaultConfigs[4];
// The window drawables (kind 0) that exist: while there are none, the
// wrapped window procedures have no child window to follow and skip their
// lookups and the walk over the revalidated windows.
size_t gWindowDrawables = 0;
void HookWindowProcedures();
void UnhookWindowProcedures();
int GlxWinScreenInit(int index);

// Yields null until GlxWinScreenInit has registered the resource type, so callers need only test
// the result.
GlxWinDrawable* Lookup(uint32_t id) {
  return GlxDrawableType ? static_cast<GlxWinDrawable*>(LookupResourceOfType(id, GlxDrawableType)) : nullptr;
}

// A null result, for an index outside GlxScreens, makes the wrapped procedures return early
// without calling down.
GlxScreen* ScreenOfWindow(WindowRecord* w) {
  int i = w->drawable.screen ? w->drawable.screen->index : 0;
  return GlxScreens && i >= 0 && i < GlxScreenCount ? &GlxScreens[i] : nullptr;
}

void RealizeDcPalette(HDC dc) {
  if (!dc || !gHostPalette.serverPalette) return;
  if (PaletteEmulationDepth != 0 || (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
    // UnrealizeObject makes the next RealizePalette map the palette afresh; without it GDI may
    // keep the mapping from an earlier realization.
    UnrealizeObject(gHostPalette.serverPalette);
    SelectPalette(dc, gHostPalette.serverPalette, FALSE);
    RealizePalette(dc);
  }
}

bool SetFormat(HDC dc, const PIXELFORMATDESCRIPTOR* pfd) {
  int f = ChoosePixelFormat(dc, pfd);
  if (!f && GlxReportWglError(9)) return false;
  if (!SetPixelFormat(dc, f, pfd) && GlxReportWglError(8)) return false;
  return true;
}

// Window procedure of the GL windows. It draws nothing itself: GL owns the pixels, and the
// messages are answered only so that Windows leaves them alone.
LRESULT GlxRenderWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      RECT r;
      if (GetUpdateRect(hwnd, &r, FALSE)) {
        PAINTSTRUCT ps;
        // The empty BeginPaint and EndPaint pair validates the update region; left invalid, it
        // would make Windows send WM_PAINT again and again.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    // Nonzero says the background has been erased, so nothing is painted over the GL image.
    case WM_ERASEBKGND: return 1;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// Finds the host window record a GL child window belongs under: that of the X window itself, or
// else that of the first root window. Null for a pixmap (kind 1).
HostWindowRecord* HostOf(GlxWinDrawable* d) {
  if (d->kind != 0) return nullptr;
  auto* w = reinterpret_cast<WindowRecord*>(d->drawable);
  HostWindowRecord* h = sysGetWindowHost(w);
  if (!h && WindowTable[0]) h = sysGetWindowHost(WindowTable[0]);
  return h;
}

// Client coordinates of `to` for a point in client coordinates of `from`.
void MapPoint(HWND from, HWND to, POINT* p) {
  ClientToScreen(from, p);
  ScreenToClient(to, p);
}

// Makes the child window at the host's origin; PlaceChildWindow moves it afterwards. The child and
// dc fields are stored before the pixel format is tried, so after a false return d->child may
// still be set, and DestroyDrawable then destroys it.
bool CreateChildWindow(GlxWinDrawable* d, bool setFormat, bool show) {
  HostWindowRecord* host = HostOf(d);
  if (!host || !host->window) return false;
  GlxWinRegisterRenderClass();
  // WS_DISABLED keeps the child out of input handling: mouse messages over it go to the parent
  // window.
  HWND child = CreateWindowEx(WS_EX_TRANSPARENT, kGlxRenderWndClass, "GLR",
                              WS_CHILD | WS_DISABLED | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, d->width, d->height,
                              host->window, nullptr, GetModuleHandle(nullptr), nullptr);
  if (!child) return false;
  ShowWindow(child, show ? SW_SHOW : SW_HIDE);
  UpdateWindow(child);
  d->child = child;
  d->dc = GetDC(child);
  RealizeDcPalette(d->dc);
  if (setFormat && (!d->dc || !SetFormat(d->dc, &d->config->windowFormat))) return false;
  if (show) d->prepared = 1;
  return true;
}

void ShowChildWindow(GlxWinDrawable* d) {
  if (!d->child) return;
  HostWindowRecord* host = HostOf(d);
  // The host window can differ from the one the child was created under, so the child is moved to
  // the present one before it is shown.
  if (host && host->window && GetParent(d->child) != host->window) SetParent(d->child, host->window);
  ShowWindow(d->child, SW_SHOW);
  UpdateWindow(d->child);
}

// Turns the drawable's X position into client coordinates of the parent. In multi-window mode x
// and y are taken as screen coordinates; otherwise the host's scroll offset is subtracted, so x
// 300 with scrollX 100 lands at 200.
void PlaceChildWindow(GlxWinDrawable* d, int width, int height) {
  if (!d->child) return;
  HostWindowRecord* host = HostOf(d);
  if (!host) return;
  HWND parent = host->window ? host->window : GetParent(d->child);
  POINT p{d->x, d->y};
  if (gSysDevice.multiWindow) {
    ScreenToClient(parent, &p);
    // SWP_NOZORDER makes SetWindowPos ignore the insert-after handle here, so only position and
    // size change. The other branch does restack, putting the child below its siblings.
    SetWindowPos(d->child, HWND_NOTOPMOST, p.x, p.y, width, height, SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
  } else {
    p.x -= host->scrollX;
    p.y -= host->scrollY;
    SetWindowPos(d->child, HWND_BOTTOM, p.x, p.y, width, height,
                 SWP_NOSENDCHANGING | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
}

void SetDrawableSize(GlxWinDrawable* d, int width, int height) {
  d->width = width;
  d->height = height;
  if (d->kind == 0) PlaceChildWindow(d, width, height);
}

// The position must be stored before SetDrawableSize runs, because that call places the child
// window from d->x and d->y.
void UpdateGeometry(GlxWinDrawable* d, WindowRecord* w) {
  d->x = w->drawable.x;
  d->y = w->drawable.y;
  SetDrawableSize(d, w->drawable.width, w->drawable.height);
}

// Builds the memory DC and DIB section a pixmap is rendered into. A failure before the fields are
// stored cleans up here; after that the drawable owns everything.
bool CreatePixmapSurface(GlxWinDrawable* d) {
  HDC mem = CreateCompatibleDC(nullptr);
  if (!mem) return false;
  const PIXELFORMATDESCRIPTOR& f = d->config->bitmapFormat;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = d->width;
  // A positive height makes the DIB bottom-up: the first row in memory is the lowest one of the
  // image.
  bmi.bmiHeader.biHeight = d->height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = f.cColorBits;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The rendering surface is pixel memory of the client's as much as the
  // pixmap is: it keeps to the same budget.
  uint64_t bytes = (static_cast<uint64_t>(d->width) * f.cColorBits + 31) / 32 * 4 * static_cast<uint64_t>(d->height);
  if (!ReserveImageMemory(bytes)) {
    DeleteDC(mem);
    return false;
  }
  HBITMAP dib =
      CreateDIBSection(mem, &bmi, f.iPixelType == PFD_TYPE_COLORINDEX ? DIB_PAL_COLORS : DIB_RGB_COLORS, &bits,
                       nullptr, 0);
  if (!dib) {
    ReleaseImageMemory(bytes);
    DeleteDC(mem);
    return false;
  }
  // Stored before SetFormat so that, if it fails, DestroyDrawable finds the DC, the bitmap and the
  // reserved byte count to give back.
  d->reserved = bytes;
  d->oldBitmap = SelectObject(mem, dib);
  d->dc = mem;
  d->dib = dib;
  return SetFormat(mem, &f);
}

// Releases the record whatever its reference count; callers decide when. It clears each context's
// pointer to the drawable first, so a context that outlives it sees null and not freed memory.
void DestroyDrawable(GlxWinDrawable* d) {
  // Set only once the record was added to gWindowDrawables. A record freed because AddResource
  // failed was never counted and must not lower the number.
  if (d->counted) {
    d->counted = 0;
    if (!--gWindowDrawables) UnhookWindowProcedures();
  }
  // Skipped when GlxWinFreeDrawable is the caller, as it has zeroed the id. The comparison with d
  // spares an entry that now belongs to another record under the same id.
  if (d->id && GlxDrawableType && LookupResourceOfType(d->id, GlxDrawableType) == d)
    FreeResourceOfType(d->id, GlxDrawableType, true);
  for (GlxWinContext* c = gContextHead; c; c = c->next)
    if (c->drawable == d) c->drawable = nullptr;
  while (GlxBoundContext* n = d->bound) {
    d->bound = n->next;
    XallocFree(n);
  }
  if (d->kind == 1) {
    if (d->dc) {
      // A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
      // in before the DC and then the DIB are deleted.
      if (d->oldBitmap) SelectObject(d->dc, d->oldBitmap);
      DeleteDC(d->dc);
    }
    if (d->dib) DeleteObject(d->dib);
    if (d->reserved) ReleaseImageMemory(d->reserved);
    d->reserved = 0;
  }
  if (d->child) DestroyWindow(d->child);
  XallocFree(d);
}

// Takes the context off the drawable it is bound to.
void Unbind(GlxWinContext* ctx) {
  GlxWinDrawable* d = ctx->drawable;
  if (!d) return;
  ctx->drawable = nullptr;
  for (GlxBoundContext** p = &d->bound; *p; p = &(*p)->next)
    if ((*p)->context == ctx) {
      GlxBoundContext* n = *p;
      *p = n->next;
      XallocFree(n);
      break;
    }
  // The resource entry holds a count of its own, so losing the last context does not destroy a
  // drawable that is still registered; it stays for the next bind.
  if (--d->refcnt <= 0) DestroyDrawable(d);
}

// Delete procedure of the resource type. A window's drawable goes at once, since its X window is
// going, and its contexts are left without one. A pixmap's only loses the entry's count: with two
// contexts bound, 3 drops to 2, and the second Unbind destroys it.
int GlxWinFreeDrawable(void* value, uint32_t) {
  auto* d = static_cast<GlxWinDrawable*>(value);
  d->id = 0;  // its resource entry is gone
  if (d->kind == 0) {
    for (GlxBoundContext* n = d->bound; n; n = n->next) n->context->drawable = nullptr;
    DestroyDrawable(d);
  } else if (--d->refcnt <= 0) {
    DestroyDrawable(d);
  }
  return 1;
}

void LinkContext(GlxWinContext* c) {
  c->prev = gContextTail;
  c->next = nullptr;
  if (gContextTail)
    gContextTail->next = c;
  else
    gContextHead = c;
  gContextTail = c;
}

void UnlinkContext(GlxWinContext* c) {
  if (c->prev)
    c->prev->next = c->next;
  else
    gContextHead = c->next;
  if (c->next)
    c->next->prev = c->prev;
  else
    gContextTail = c->prev;
  c->next = c->prev = nullptr;
}

// ---- operations ----

int GlxWinProbe(int) { return 1; }

bool GlxWinMakeCurrent(GlxWinContext* ctx, int* error);

// Wraps the screen's PositionWindow. The saved procedure is put back in the slot for the call, and
// whatever the slot holds afterwards is saved again, because the callee may itself have replaced
// it. The other three wrappers work the same way.
bool GlxWinPositionWindow(WindowRecord* w, int x, int y) {
  GlxScreen* gs = ScreenOfWindow(w);
  ScreenRecord* s = w->drawable.screen;
  if (!gs) return true;
  s->PositionWindow = gs->savedPositionWindow;
  bool r = s->PositionWindow ? s->PositionWindow(w, x, y) : true;
  gs->savedPositionWindow = s->PositionWindow;
  s->PositionWindow = GlxWinPositionWindow;
  if (!gWindowDrawables) return r;
  if (GlxWinDrawable* d = Lookup(w->drawable.id))
    if (d->kind == 0) UpdateGeometry(d, w);
  return r;
}

// After the real map, brings up the GL child window. Usually the bind has already made it, hidden;
// it is created here only when the bind could not, for example because there was no host window
// yet.
bool GlxWinRealizeWindow(WindowRecord* w) {
  GlxScreen* gs = ScreenOfWindow(w);
  ScreenRecord* s = w->drawable.screen;
  if (!gs) return true;
  s->MapWindow = gs->savedMapWindow;
  bool r = s->MapWindow ? s->MapWindow(w) : true;
  gs->savedMapWindow = s->MapWindow;
  s->MapWindow = GlxWinRealizeWindow;
  if (!gWindowDrawables) return r;
  GlxWinDrawable* d = Lookup(w->drawable.id);
  if (!d || d->kind != 0) return r;
  // CreateChildWindow takes its size from these fields, so they are refreshed before it runs.
  d->width = w->drawable.width;
  d->height = w->drawable.height;
  if (!d->child && !d->prepared) {
    if (!CreateChildWindow(d, true, true)) return r;
    // Contexts bound while there was no DC could not be made current then; each is tried now
    // against the new one.
    for (GlxBoundContext* n = d->bound; n; n = n->next) {
      int err = 0;
      GlxWinMakeCurrent(n->context, &err);
    }
    // The contexts were made current behind the dispatcher's back.
    GlxForgetCurrentContext();
  }
  UpdateGeometry(d, w);
  ShowChildWindow(d);
  return r;
}

bool GlxWinUnrealizeWindow(WindowRecord* w) {
  GlxScreen* gs = ScreenOfWindow(w);
  ScreenRecord* s = w->drawable.screen;
  if (!gs) return true;
  s->UnmapWindow = gs->savedUnmapWindow;
  bool r = s->UnmapWindow ? s->UnmapWindow(w) : true;
  gs->savedUnmapWindow = s->UnmapWindow;
  s->UnmapWindow = GlxWinUnrealizeWindow;
  // What GL drew must not stay on the screen over a window that is gone from it.
  if (!gWindowDrawables) return r;
  // The child is hidden, not destroyed, so its DC and pixel format stay valid for the bound
  // contexts and for the next map.
  if (GlxWinDrawable* d = Lookup(w->drawable.id))
    if (d->kind == 0 && d->child) ShowWindow(d->child, SW_HIDE);
  return r;
}

// Shapes the GL child window to the visible part of its X window, so that GL output does not cover
// windows stacked above.
void ClipOne(WindowRecord* w) {
  // A window the window manager knows, frame or client, stands for its
  // client window's GL drawable.
  uint32_t id = w->drawable.id;
  if (ManagedWindow* m = ywmFindClient(id))
    if (m->client) id = m->client->drawable.id;
  GlxWinDrawable* d = Lookup(id);
  if (!d || d->kind != 0 || !d->child) return;
  HostWindowRecord* host = HostOf(d);
  if (!host) return;
  // Starts empty and stays so when the window is wholly covered; the child then shows nothing.
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  if (!rgn) return;
  // The clip list, single box or not: what of the window shows.
  int n = RegionNumRects(&w->clipList);
  const Box* boxes = RegionRects(&w->clipList);
  // A nil region counts as no boxes, whatever RegionNumRects reports for it.
  if (RegionNil(&w->clipList)) n = 0;
  for (int i = 0; i < n; ++i) {
    POINT a{boxes[i].x1, boxes[i].y1}, b{boxes[i].x2, boxes[i].y2};
    if (gSysDevice.multiWindow) {
      ScreenToClient(d->child, &a);
      ScreenToClient(d->child, &b);
    } else {
      // Window regions are relative to the window itself. A box edge at x 300 with scrollX 100 is
      // 200 in the host's client area; with the child placed at 200, MapPoint turns that into 0.
      a.x -= host->scrollX;
      a.y -= host->scrollY;
      b.x -= host->scrollX;
      b.y -= host->scrollY;
      if (host->window) {
        MapPoint(host->window, d->child, &a);
        MapPoint(host->window, d->child, &b);
      }
    }
    HRGN box = CreateRectRgn(a.x, a.y, b.x, b.y);
    if (box) {
      CombineRgn(rgn, rgn, box, RGN_OR);
      DeleteObject(box);
    }
  }
  // On failure the region still belongs to this code and is deleted; on success the system owns it
  // and it must not be.
  if (!SetWindowRgn(d->child, rgn, FALSE)) {
    DeleteObject(rgn);
    return;
  }
  // The window owns the region now; this is only a note of it.
  d->region = rgn;
}

void GlxWinClipNotify(WindowRecord* parent, WindowRecord* child, int kind) {
  // Without a parent or child to start from, the walk covers the first root window's whole tree.
  WindowRecord* start = parent ? parent : child ? child : WindowTable[0];
  if (!start) return;
  GlxScreen* gs = ScreenOfWindow(start);
  ScreenRecord* s = start->drawable.screen;
  if (!gs) return;
  s->AfterRevalidateWindows = gs->savedAfterRevalidateWindows;
  if (s->AfterRevalidateWindows) s->AfterRevalidateWindows(parent, child, kind);
  gs->savedAfterRevalidateWindows = s->AfterRevalidateWindows;
  s->AfterRevalidateWindows = GlxWinClipNotify;
  if (!GlxDrawableType || !gWindowDrawables) return;
  WindowRecord* w = start;
  // Visits start and its descendants, parents first, with no recursion. If start has children A
  // and B, and A has child A1, the order is start, A, A1, B. The climb stops at start, so its own
  // siblings are not visited.
  for (;;) {
    ClipOne(w);
    if (w->firstChild) {
      w = w->firstChild;
      continue;
    }
    while (w != start && !w->nextSib) w = w->parent;
    if (w == start) break;
    w = w->nextSib;
  }
}

// The screens' window procedures are wrapped only while a GL window
// drawable exists: without one the wrappers would only pass each call on,
// and every window made, mapped and unmapped went through them.
void HookWindowProcedures() {
  for (int i = 0; i < GlxScreenCount && i < ScreenCount; ++i) {
    GlxScreen& gs = GlxScreens[i];
    ScreenRecord* s = ScreenTable[i];
    // A screen that is already hooked must be skipped: saving again would store each wrapper as
    // its own saved procedure, and it would then call itself without end. The screenInit test
    // leaves out screens run by another driver.
    if (!s || gs.screenInit != GlxWinScreenInit || gs.windowHooks) continue;
    gs.savedPositionWindow = s->PositionWindow;
    gs.savedAfterRevalidateWindows = s->AfterRevalidateWindows;
    gs.savedMapWindow = s->MapWindow;
    gs.savedUnmapWindow = s->UnmapWindow;
    s->PositionWindow = GlxWinPositionWindow;
    s->AfterRevalidateWindows = GlxWinClipNotify;
    s->MapWindow = GlxWinRealizeWindow;
    s->UnmapWindow = GlxWinUnrealizeWindow;
    gs.windowHooks = true;
  }
}

// Unwrapped again only while the wrappers are the outermost (none of them
// is running then, and nothing wrapped them since).
void UnhookWindowProcedures() {
  for (int i = 0; i < GlxScreenCount && i < ScreenCount; ++i) {
    GlxScreen& gs = GlxScreens[i];
    ScreenRecord* s = ScreenTable[i];
    if (!s || !gs.windowHooks) continue;
    // If even one slot holds something else, all four stay hooked and windowHooks stays true, so a
    // later HookWindowProcedures leaves the screen alone. Meanwhile the wrappers pass calls on and
    // return early while the count is zero.
    if (s->PositionWindow != GlxWinPositionWindow || s->AfterRevalidateWindows != GlxWinClipNotify ||
        s->MapWindow != GlxWinRealizeWindow || s->UnmapWindow != GlxWinUnrealizeWindow)
      continue;
    s->PositionWindow = gs.savedPositionWindow;
    s->AfterRevalidateWindows = gs.savedAfterRevalidateWindows;
    s->MapWindow = gs.savedMapWindow;
    s->UnmapWindow = gs.savedUnmapWindow;
    gs.windowHooks = false;
  }
}

int GlxWinScreenInit(int index) {
  // The type is registered for the first screen only; later screens share it.
  if (!GlxDrawableType) GlxDrawableType = RegisterResourceType(GlxWinFreeDrawable);
  GlxScreens[index].windowHooks = false;
  // Window drawables may exist already, and HookWindowProcedures otherwise runs only when their
  // count leaves zero.
  if (gWindowDrawables) HookWindowProcedures();
  return 1;
}

bool CreateWglContext(GlxWinContext* c, GlxVisualConfig* config) {
  GlxWinRegisterRenderClass();
  // wglCreateContext needs a DC with a pixel format set, and no drawable is known yet, so a hidden
  // 10 by 10 window lends one. The context outlives it and can later be used with other DCs of the
  // same pixel format.
  HWND w = CreateWindowEx(WS_EX_TRANSPARENT, kGlxRenderWndClass, "GLRTmp", WS_DISABLED | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, 10, 10, nullptr, nullptr, GetModuleHandle(nullptr), nullptr);
  if (!w) return false;
  HDC dc = GetDC(w);
  bool ok = false;
  if (dc && SetFormat(dc, &config->windowFormat)) {
    c->hglrc = wglCreateContext(dc);
    ok = c->hglrc != nullptr || !GlxReportWglError(1);
  }
  if (dc) ReleaseDC(w, dc);
  DestroyWindow(w);
  return ok && c->hglrc;
}

// Display lists are shared while the new WGL context has none of its own
// yet: at creation, and when the context is made anew for a pixmap. Where
// WGL refuses, the context keeps its own lists; nothing else fails with it.
void ShareLists(GlxWinContext* c, HGLRC fresh) {
  if (c->share && c->share->hglrc && fresh && !wglShareLists(c->share->hglrc, fresh)) GlxReportWglError(5);
}

GlxWinContext* GlxWinCreateContext(GlxVisualConfig* config, GlxWinContext* share, VisualRecord*, GlxErrorCallback) {
  auto* c = static_cast<GlxWinContext*>(XallocZeroed(1, sizeof(GlxWinContext)));
  if (!c) return nullptr;
  LinkContext(c);
  c->share = share;
  // The context is already on the list, so a failure has to unlink it before freeing it.
  if (!CreateWglContext(c, config)) {
    UnlinkContext(c);
    XallocFree(c);
    return nullptr;
  }
  ShareLists(c, c->hglrc);
  return c;
}

// The context must have been through Unbind first; otherwise its drawable's bound list would keep
// a node pointing to freed memory.
void FreeWinContext(GlxWinContext* c) {
  UnlinkContext(c);
  if (gDriverCurrent == c) gDriverCurrent = nullptr;
  // A context that shares lists from this one keeps its own pointer no longer.
  for (GlxWinContext* o = gContextHead; o; o = o->next)
    if (o->share == c) o->share = nullptr;
  if (c->hglrc && !wglDeleteContext(c->hglrc)) GlxReportWglError(2);
  XallocFree(c);
}

void GlxWinDestroyContext(GlxWinContext* c) {
  Unbind(c);
  FreeWinContext(c);
}

// Returns false without touching *error when there is no drawable or DC; GlxWinBindContext then
// supplies a code if none is set.
bool GlxWinMakeCurrent(GlxWinContext* ctx, int* error) {
  gDriverCurrent = ctx;
  GlxWinDrawable* d = ctx->drawable;
  if (!d || !d->dc) return false;
  RealizeDcPalette(d->dc);
  // Even a failure with no error code fails: the commands that follow would
  // otherwise run in whatever context, perhaps another client's, is current.
  if (!wglMakeCurrent(d->dc, ctx->hglrc)) {
    GlxReportWglError(0);
    return false;
  }
  return true;
}

// Replaces the WGL context with one made for the given DC. The first one was made for
// config->windowFormat, while a pixmap's DC has bitmapFormat, and WGL requires a context and its
// DC to agree on pixel format.
bool RecreateContext(GlxWinContext* ctx, HDC dc) {
  HGLRC fresh = wglCreateContext(dc);
  if (!fresh && GlxReportWglError(1)) return false;
  if (!fresh) return true;
  ShareLists(ctx, fresh);
  // The old context is given up only after the new one exists. If deleting it fails, the new one
  // is dropped and ctx keeps the old handle.
  if (ctx->hglrc && !wglDeleteContext(ctx->hglrc) && GlxReportWglError(2)) {
    wglDeleteContext(fresh);
    return false;
  }
  ctx->hglrc = fresh;
  return true;
}

// Binds a context to the drawable with this id, creating the drawable record on first use and
// making the context current if there is a DC. A null context or drawable means release: no
// context is current afterwards.
bool GlxWinBindContext(GlxWinContext* ctx, GlxWinContext*, DrawableRecord* drawable, uint32_t id,
                       GlxVisualConfig* config, int* error) {
  if (!ctx || !drawable) {
    gDriverCurrent = nullptr;
    if (!wglMakeCurrent(nullptr, nullptr) && GlxReportWglError(0)) return false;
    return true;
  }
  GlxWinDrawable* d = Lookup(id);
  bool made = false;
  // A record under this id is reused only while it stands for the very same drawable record.
  if (d && d->drawable != drawable) d = nullptr;
  if (!d) {
    d = static_cast<GlxWinDrawable*>(XallocZeroed(1, sizeof(GlxWinDrawable)));
    if (!d) {
      *error = BadAlloc;
      return false;
    }
    if (!AddResource(id, GlxDrawableType, d)) {
      // The delete procedure has released the record.
      *error = BadAlloc;
      return false;
    }
    made = true;
    // Filled in only after AddResource succeeds. On failure the delete procedure must meet a
    // record still all zero, with no count, surface or child window to undo.
    d->id = id;
    d->drawable = drawable;
    d->kind = drawable->type == DRAWABLE_PIXMAP ? 1 : 0;
    if (d->kind == 0) {
      d->counted = 1;
      if (!gWindowDrawables++) HookWindowProcedures();
    }
    d->config = config;
    d->x = drawable->x;
    d->y = drawable->y;
    d->refcnt = 1;
    SetDrawableSize(d, drawable->width, drawable->height);
    if (d->kind == 0) {
      // The result is not checked: a window without a host window yet still binds, and
      // GlxWinRealizeWindow makes its child when it is mapped.
      CreateChildWindow(d, true, false);
      if (d->child) PlaceChildWindow(d, d->width, d->height);
    } else if (!CreatePixmapSurface(d)) {
      *error = BadAlloc;
      // The reference count is 1 here, so GlxWinFreeDrawable takes it to 0 and releases whatever
      // part of the surface was made.
      FreeResourceOfType(id, GlxDrawableType, false);
      return false;
    }
  }
  // Allocated before the context leaves its old drawable, so that running out of memory leaves the
  // old binding as it was.
  auto* node = static_cast<GlxBoundContext*>(XallocZeroed(1, sizeof(GlxBoundContext)));
  if (!node) {
    *error = BadAlloc;
    if (made) FreeResourceOfType(id, GlxDrawableType, false);
    return false;
  }
  // A context is bound to one drawable at a time: the one it had lets it go.
  if (ctx->drawable) Unbind(ctx);
  node->context = ctx;
  node->next = d->bound;
  d->bound = node;
  // One count for each bound context, on top of the resource entry's. Binding a context again to
  // its present drawable goes from 2 to 1 in Unbind and back to 2 here; the entry's count keeps d
  // alive in between.
  d->refcnt++;
  ctx->drawable = d;
  if (d->kind == 0) {
    auto* w = reinterpret_cast<WindowRecord*>(drawable);
    // The window is already mapped, so no map call will come to show the child; an unmapped one is
    // left to GlxWinRealizeWindow.
    if (IsRealized(w) && IsViewable(w) && !d->prepared && d->child) {
      ShowChildWindow(d);
      d->prepared = 1;
    }
  } else if (d->dc && !d->prepared) {
    if (!RecreateContext(ctx, d->dc)) {
      *error = GLXBadContext;
      return false;
    }
    d->prepared = 1;
  }
  if (d->dc && ctx->hglrc) {
    if (!GlxWinMakeCurrent(ctx, error)) {
      if (*error == 0) *error = GLXBadCurrentWindow;
      return false;
    }
    // Only a context's first drawable sets its viewport and scissor box, as
    // GL has it: later binds keep what the client set.
    if (!ctx->viewportSet) {
      glViewport(0, 0, d->width, d->height);
      glScissor(0, 0, d->width, d->height);
      ctx->viewportSet = 1;
    }
  }
  // Placed once more because ShowChildWindow may have given the child a new parent, and its
  // position is relative to the parent.
  if (d->kind == 0) PlaceChildWindow(d, d->width, d->height);
  return true;
}

bool GlxWinCopyContext(GlxWinContext* src, GlxWinContext* dst, uint32_t mask) {
  GlxSetCopyContexts(src, dst);
  BOOL ok = GlxCopyContextRoutine(src->hglrc, dst->hglrc, mask);
  // Both records of the current context, the dispatcher's and the driver's, are dropped whether or
  // not the copy succeeded.
  GlxForgetCurrentContext();
  gDriverCurrent = nullptr;
  if (!ok && GlxReportWglError(3)) return false;
  return true;
}

bool GlxWinHasDrawable(GlxWinContext* ctx) { return ctx && ctx->drawable; }

// Does nothing for a context without a drawable or DC. A failed swap is only logged, since there
// is no result to return it in.
void GlxWinSwapBuffers(GlxWinContext* ctx) {
  GlxWinDrawable* d = ctx ? ctx->drawable : nullptr;
  if (d && d->dc && !SwapBuffers(d->dc)) GlxReportWglError(6);
}

void GlxWinCopyToPixmap(GlxWinContext* ctx) {
  GlxWinDrawable* d = ctx ? ctx->drawable : nullptr;
  if (!d || d->kind != 1 || !d->dc) return;
  auto* p = reinterpret_cast<PixmapRecord*>(d->drawable);
  // GDI lets a bitmap be selected into only one DC at a time. The state returned here has to go
  // back through sysRestoreSelection on every path, including when there is no bitmap.
  DCState* was = sysMakeBitmapReadable(p);
  HBITMAP bm = sysPixmapBitmap(p);
  if (bm) {
    HDC mem = CreateCompatibleDC(nullptr);
    if (mem) {
      HGDIOBJ old = SelectObject(mem, bm);
      // MERGECOPY combines the source with the destination DC's brush by AND. A new DC has the
      // white brush, so the image arrives unchanged.
      BitBlt(mem, 0, 0, d->width, d->height, d->dc, 0, 0, MERGECOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    }
  }
  sysRestoreSelection(p, was);
}

// Builds one display list for each character: first 32, count 3 and listBase 1000 give lists 1000
// to 1002 for characters 32 to 34. The lists go into the current WGL context, so ctx has to be
// current already.
bool GlxWinUseFontBitmaps(GlxWinContext* ctx, HFONT font, int first, int count, int listBase, int* error) {
  GlxWinDrawable* d = ctx ? ctx->drawable : nullptr;
  if (!d || !d->dc) {
    *error = BadFont;
    return false;
  }
  // wglUseFontBitmaps takes the font from the DC, so it is selected for the call and the former
  // one restored afterwards, even on failure.
  HGDIOBJ old = SelectObject(d->dc, font);
  if (!old) {
    *error = BadFont;
    return false;
  }
  bool ok = true;
  if (!wglUseFontBitmapsA(d->dc, static_cast<DWORD>(first), static_cast<DWORD>(count), static_cast<DWORD>(listBase)) &&
      GlxReportWglError(7)) {
    *error = BadFont;
    ok = false;
  }
  SelectObject(d->dc, old);
  return ok;
}

}  // namespace

// The entries are positional and must follow the field order of GlxScreen. HookWindowProcedures
// recognises this driver's screens by the GlxWinScreenInit pointer given here.
const GlxScreen GlxWinDriver = {
    GlxWinProbe,        GlxWinScreenInit,  GlxWinCreateContext, GlxWinBindContext, GlxWinDestroyContext,
    GlxWinCopyContext,  GlxWinMakeCurrent, GlxWinHasDrawable,   GlxWinSwapBuffers, GlxWinCopyToPixmap,
    GlxWinUseFontBitmaps, gDefaultConfigs, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

GlxWinDrawable* GlxWinLookupDrawable(uint32_t id) { return Lookup(id); }

// Can be called before each window creation: it registers once, and after a failed attempt the
// flag stays false, so the next call tries again.
void GlxWinRegisterRenderClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASS wc{};
  // CS_OWNDC gives each window a private DC for its whole life, which lets d->dc be kept along
  // with its pixel format.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = GlxRenderWndProc;
  wc.hInstance = GetModuleHandle(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kGlxRenderWndClass;
  registered = RegisterClass(&wc) != 0;
}

// Logs the last Win32 error and returns 1, or returns 0 when none is set; many callers treat a
// failed call as fatal only on 1. It must run before another API call can overwrite the error
// code.
int GlxReportWglError(int kind) {
  DWORD code = GetLastError();
  if (code == 0) return 0;
  // Indexed by the literal numbers callers pass, so the order is fixed: 0 is wglMakeCurrent, 6 is
  // SwapBuffers. A kind outside 0 to 9 gets the general text.
  static const char* const kTexts[] = {
      "wglMakeCurrent failed, error code: %d\n", "wglCreateContext failed, error code: %d\n",
      "wglDeleteContext failed, error code: %d\n", "wglCopyContext failed, error code: %d\n",
      "wglGetProcAddress failed, error code: %d\n", "wglShareLists failed, error code: %d\n",
      "SwapBuffers failed, error code: %d\n", "wglUseFontBitmap failed, error code: %d\n",
      "SetPixelFormat failed, error code: %d\n", "ChoosePixelFormat failed, error code: %d\n"};
  const char* text = kind >= 0 && kind < 10 ? kTexts[kind] : "Unknown failure, error code: %d\n";
  LogPrintf(text, static_cast<int>(code));
  char* message = nullptr;
  if (FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                    nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message), 0,
                    nullptr) &&
      message) {
    // Printed through "%s" because the system's text may itself contain percent signs.
    // FormatMessage allocated the buffer, so LocalFree has to release it.
    LogPrintf("%s", message);
    LocalFree(message);
  }
  return 1;
}
