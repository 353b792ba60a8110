// WGL over Mesa's off-screen renderer: pixel formats, contexts, the buffers
// they render into, and getting those pixels into window DCs.
#include "platform/gl/wgl.h"

#include "platform/gl/gl.h"
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/gl/renderer.h"
#include "platform/win32/gdi.h"
#include "platform/win32/gdi/gdi_internal.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace {

// Gives Windows GL clients a WGL made of bookkeeping around an off-screen renderer. A DC is given
// a format number, wglCreateContext records that number under a fresh id, and the first
// wglMakeCurrent creates the renderer context and binds it to memory. For a window that memory is
// a buffer in the shared state, which SwapBuffers or a single-buffered flush copies to the DC; for
// a memory DC it is the DIB section itself. The one State object ties these calls together, and
// the renderer may be unloaded only after its contexts are destroyed.
constexpr PIXELFORMATDESCRIPTOR MakeFormat(DWORD flags, BYTE depth, BYTE stencil, BYTE accum) {
  PIXELFORMATDESCRIPTOR p{};
  p.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  p.nVersion = 1;
  p.dwFlags = flags;
  p.iPixelType = PFD_TYPE_RGBA;
  p.cColorBits = 32;
  p.cRedBits = 8;
  p.cRedShift = 16;
  p.cGreenBits = 8;
  p.cGreenShift = 8;
  p.cBlueBits = 8;
  p.cBlueShift = 0;
  p.cAlphaBits = 8;
  p.cAlphaShift = 24;
  p.cAccumBits = accum;
  // The total is split evenly over four channels: 64 gives 16 bits each, 0 gives none.
  p.cAccumRedBits = p.cAccumGreenBits = p.cAccumBlueBits = p.cAccumAlphaBits = static_cast<BYTE>(accum / 4);
  p.cDepthBits = depth;
  p.cStencilBits = stencil;
  p.iLayerType = PFD_MAIN_PLANE;
  return p;
}

constexpr DWORD kWin = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
constexpr DWORD kBmp = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL | PFD_SUPPORT_GDI;
// A format's number is its index here plus one, and ChoosePixelFormat keeps the earlier of two
// equal scores, so the order matters. PFD_SWAP_COPY holds because Present copies the buffer and
// leaves it intact.
const PIXELFORMATDESCRIPTOR kFormats[] = {
    MakeFormat(kWin | PFD_DOUBLEBUFFER | PFD_SWAP_COPY, 24, 8, 64),
    MakeFormat(kWin | PFD_SUPPORT_GDI, 24, 8, 64),
    MakeFormat(kBmp, 24, 8, 64),
    MakeFormat(kWin | PFD_DOUBLEBUFFER | PFD_SWAP_COPY, 16, 0, 0),
    MakeFormat(kWin | PFD_SUPPORT_GDI, 16, 0, 0),
    MakeFormat(kBmp, 16, 0, 0),
};
constexpr int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

// Pixels of one window, four bytes each in BGRA order with the bottom row first. The buffer
// belongs to the window and not to a context, so contexts that render into the same window in turn
// share it.
struct WindowSurface {
  int width = 0;
  int height = 0;
  std::unique_ptr<uint8_t[]> bits;
};

struct Context {
  int format = 0;
  // Stays null until the context is first made current; EnsureRenderer fills it in.
  OSMesaContext renderer = nullptr;
  // The id of the context to share lists with, 0 for none. An id can outlive its context: if the
  // source has been deleted, the lookup finds nothing and this one is made without sharing.
  uintptr_t shareId = 0;
  // Where it renders while current.
  HDC dc = nullptr;
  // Null while bound to a memory DC, which is how the presenting code knows there is nothing to
  // copy.
  HWND hwnd = nullptr;
};

// Window formats are keyed by HWND, so every DC of a window sees the same one; memory DCs have
// only themselves as key. The contexts are held by pointer, so `current` stays valid while others
// come and go.
struct State {
  std::map<uintptr_t, std::unique_ptr<Context>> contexts;
  // Handles are these ids. They start at 1 so that a null HGLRC matches no context, and they only
  // count up, so the handle of a deleted context does not come to mean a newer one.
  uintptr_t nextId = 1;
  std::map<HWND, int> windowFormats;
  std::map<HDC, int> memoryFormats;
  std::map<HWND, WindowSurface> surfaces;
  Context* current = nullptr;
  HDC currentDc = nullptr;
};

State& S() {
  static State s;
  return s;
}

Context* Find(HGLRC h) {
  auto it = S().contexts.find(reinterpret_cast<uintptr_t>(h));
  return it == S().contexts.end() ? nullptr : it->second.get();
}

// The renderer's own glFlush and glFinish, not the ones this file puts over
// them; a context is current only once the renderer is loaded.
using VoidFn = void (*)();
// Found again once the renderer has been unloaded and loaded anew.
VoidFn gRealFinish = nullptr;
VoidFn gRealFlush = nullptr;

// Looks the function up on first use and keeps it. A name that isn't found leaves the cache null,
// so the call does nothing and the next one looks again.
void CallRenderer(const char* name, VoidFn* cache) {
  if (!*cache) *cache = reinterpret_cast<VoidFn>(xtgl::RendererProc(name));
  if (*cache) (*cache)();
}

void RealFinish() { CallRenderer("glFinish", &gRealFinish); }

void RealFlush() { CallRenderer("glFlush", &gRealFlush); }

// Dereferences without a check, so call it only where LoadRenderer has already succeeded, as it
// has once a context holds a renderer context.
const xtgl::Renderer& R() { return *xtgl::LoadRenderer(); }

// The window of a window DC, or none for memory and display DCs.
HWND WindowOfDc(HDC dc) {
  xtgdi::Dc* d = xtgdi::GetDcRec(dc);
  return d && d->kind == xtgdi::DcKind::Window ? d->hwnd : nullptr;
}

bool IsMemoryDc(HDC dc) { return dc && GetObjectType(dc) == OBJ_MEMDC; }

// 0 means no format has been set, which Describe also rejects.
int FormatOf(HDC dc) {
  if (!dc) return 0;
  if (HWND w = WindowOfDc(dc)) {
    auto it = S().windowFormats.find(w);
    return it == S().windowFormats.end() ? 0 : it->second;
  }
  auto it = S().memoryFormats.find(dc);
  return it == S().memoryFormats.end() ? 0 : it->second;
}

const PIXELFORMATDESCRIPTOR* Describe(int format) {
  return format >= 1 && format <= kFormatCount ? &kFormats[format - 1] : nullptr;
}

// Makes the context's renderer context; false with the last error set.
bool EnsureRenderer(Context* c, int depth = 0) {
  if (c->renderer) return true;
  if (!xtgl::LoadRenderer()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  const PIXELFORMATDESCRIPTOR* f = Describe(c->format);
  if (!f) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return false;
  }
  OSMesaContext share = nullptr;
  // The source's renderer context is made first, since sharing can be given only at creation. If C
  // shares from B and B from A, making C current creates A, then B, then C.
  if (c->shareId && depth < 8) {
    auto it = S().contexts.find(c->shareId);
    if (it != S().contexts.end() && it->second.get() != c && EnsureRenderer(it->second.get(), depth + 1))
      share = it->second->renderer;
  }
  // BGRA byte order matches the shifts in MakeFormat and the 32-bit BI_RGB layout that GDI
  // expects, so pixels need no conversion.
  c->renderer = R().createContextExt(OSMESA_BGRA, f->cDepthBits, f->cStencilBits, f->cAccumBits, share);
  if (!c->renderer) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return c->renderer != nullptr;
}

WindowSurface* SurfaceFor(HWND hwnd, bool create) {
  RECT r{0, 0, 0, 0};
  if (!GetClientRect(hwnd, &r)) return nullptr;
  // An empty client area still gets a 1 by 1 buffer, because the renderer needs somewhere to draw.
  int w = std::max(1, static_cast<int>(r.right - r.left)), h = std::max(1, static_cast<int>(r.bottom - r.top));
  auto it = S().surfaces.find(hwnd);
  if (it == S().surfaces.end()) {
    if (!create) return nullptr;
    it = S().surfaces.emplace(hwnd, WindowSurface{}).first;
  }
  WindowSurface& s = it->second;
  if (s.width != w || s.height != h || !s.bits) {
    // Zeroed, so area gained by growing starts blank. From 640x480 to 800x600, 480 rows of 640
    // pixels are copied, and the 160 columns at the right and 120 rows at the top stay zero. If
    // the allocation fails, the old buffer is kept.
    auto fresh = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]());
    if (!fresh) return nullptr;
    // What was rendered stays where it was, bottom-left anchored as GL has it.
    if (s.bits) {
      int cw = std::min(w, s.width), ch = std::min(h, s.height);
      for (int y = 0; y < ch; ++y)
        std::memcpy(fresh.get() + size_t(y) * w * 4, s.bits.get() + size_t(y) * s.width * 4, size_t(cw) * 4);
    }
    s.bits = std::move(fresh);
    s.width = w;
    s.height = h;
  }
  return &s;
}

// Binds the context's renderer to what the DC shows.
bool Bind(Context* c, HDC dc) {
  if (!EnsureRenderer(c)) return false;
  if (HWND hwnd = WindowOfDc(dc)) {
    WindowSurface* s = SurfaceFor(hwnd, true);
    if (!s) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    // The renderer keeps this pointer and draws through it, so the buffer has to outlive the
    // binding. After SurfaceFor replaces a buffer, the context must be bound again.
    if (!R().makeCurrent(c->renderer, s->bits.get(), GL_UNSIGNED_BYTE, s->width, s->height)) {
      SetLastError(ERROR_INVALID_OPERATION);
      return false;
    }
    c->hwnd = hwnd;
  } else {
    // A memory DC: the renderer draws straight into its 32-bit DIB section.
    DIBSECTION ds{};
    HGDIOBJ bm = GetCurrentObject(dc, OBJ_BITMAP);
    // GetObject fills a whole DIBSECTION only for a DIB section; an ordinary bitmap gives a
    // smaller size and is refused, as it has no memory to draw into.
    if (!bm || GetObject(bm, sizeof ds, &ds) != static_cast<int>(sizeof ds) || !ds.dsBm.bmBits ||
        ds.dsBm.bmBitsPixel != 32 || ds.dsBm.bmWidth <= 0 || ds.dsBm.bmHeight <= 0) {
      SetLastError(ERROR_INVALID_PIXEL_FORMAT);
      return false;
    }
    if (!R().makeCurrent(c->renderer, ds.dsBm.bmBits, GL_UNSIGNED_BYTE, ds.dsBm.bmWidth, ds.dsBm.bmHeight)) {
      SetLastError(ERROR_INVALID_OPERATION);
      return false;
    }
    // Bottom-up DIBs have their first row at the bottom, as GL counts rows.
    R().pixelStore(OSMESA_Y_UP, ds.dsBmih.biHeight > 0 ? 1 : 0);
    c->hwnd = nullptr;
  }
  c->dc = dc;
  return true;
}

void Present(const WindowSurface& s, HDC dc) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = s.width;
  bmi.bmiHeader.biHeight = s.height;  // bottom-up, as the renderer writes
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(s.width), static_cast<DWORD>(s.height), 0, 0, 0,
                    static_cast<UINT>(s.height), s.bits.get(), &bmi, DIB_RGB_COLORS);
}

// After glFlush or glFinish a single-buffered window shows what was drawn,
// as a front buffer would.
void PresentFrontBuffer() {
  Context* c = S().current;
  if (!c || !c->hwnd) return;
  const PIXELFORMATDESCRIPTOR* f = Describe(c->format);
  // Double-buffered windows wait for SwapBuffers.
  if (!f || (f->dwFlags & PFD_DOUBLEBUFFER)) return;
  auto it = S().surfaces.find(c->hwnd);
  if (it != S().surfaces.end() && it->second.bits) Present(it->second, c->dc);
}

// Formats and buffers of windows and DCs that have gone.
void Purge() {
  for (auto it = S().windowFormats.begin(); it != S().windowFormats.end();)
    it = IsWindow(it->first) ? std::next(it) : S().windowFormats.erase(it);
  for (auto it = S().surfaces.begin(); it != S().surfaces.end();) {
    // The current context still draws into this buffer, so it is kept even after its window has
    // gone. A later Purge frees it once the context is released.
    bool inUse = S().current && S().current->hwnd == it->first;
    it = inUse || IsWindow(it->first) ? std::next(it) : S().surfaces.erase(it);
  }
  for (auto it = S().memoryFormats.begin(); it != S().memoryFormats.end();)
    it = IsMemoryDc(it->first) ? std::next(it) : S().memoryFormats.erase(it);
}

void Release() {
  // The test also keeps a release with nothing current from loading the renderer through R().
  if (S().current) R().makeCurrent(nullptr, nullptr, 0, 0, 0);
  S().current = nullptr;
  S().currentDc = nullptr;
}

}  // namespace

extern "C" void glFlush() {
  // Goes to the renderer's function and not back into this one; drawing must be flushed before the
  // buffer is copied.
  RealFlush();
  PresentFrontBuffer();
}

extern "C" void glFinish() {
  RealFinish();
  PresentFrontBuffer();
}

// Without a descriptor only the DC is checked, and the format count is returned whatever number
// was asked for.
int DescribePixelFormat(HDC dc, int format, UINT bytes, PIXELFORMATDESCRIPTOR* out) {
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (out) {
    const PIXELFORMATDESCRIPTOR* f = Describe(format);
    if (!f || bytes < sizeof(PIXELFORMATDESCRIPTOR)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    *out = *f;
  }
  return kFormatCount;
}

// Flags, pixel type, buffering and stereo must fit; the sizes only score. Colour counts 4, depth 2
// and stencil 1, so colour outweighs the other two together. A double-buffered window request for
// 32-bit colour, 24-bit depth and 8-bit stencil scores 7 with format 1 and 4 with format 4, so 1
// is chosen.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* want) {
  if (!dc || !want) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD need = want->dwFlags & (PFD_DRAW_TO_WINDOW | PFD_DRAW_TO_BITMAP | PFD_SUPPORT_GDI | PFD_SUPPORT_OPENGL);
  int best = 0;
  int bestScore = -1;
  for (int i = 1; i <= kFormatCount; ++i) {
    const PIXELFORMATDESCRIPTOR& f = kFormats[i - 1];
    if ((f.dwFlags & need) != need || f.iPixelType != want->iPixelType) continue;
    // The XOR leaves the bit set when one side is double-buffered and the other is not.
    if (!(want->dwFlags & PFD_DOUBLEBUFFER_DONTCARE) &&
        ((f.dwFlags ^ want->dwFlags) & PFD_DOUBLEBUFFER))
      continue;
    // No format in the table is stereo, so insisting on stereo finds nothing.
    if (!(want->dwFlags & PFD_STEREO_DONTCARE) && ((f.dwFlags ^ want->dwFlags) & PFD_STEREO)) continue;
    int score = 0;
    if (f.cColorBits >= want->cColorBits) score += 4;
    if (f.cDepthBits >= want->cDepthBits) score += 2;
    if (f.cStencilBits >= want->cStencilBits) score += 1;
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  if (!best) SetLastError(ERROR_INVALID_PIXEL_FORMAT);
  return best;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*) {
  if (!dc || !Describe(format)) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  const PIXELFORMATDESCRIPTOR& f = kFormats[format - 1];
  HWND w = WindowOfDc(dc);
  bool memory = IsMemoryDc(dc);
  if ((w && !(f.dwFlags & PFD_DRAW_TO_WINDOW)) || (memory && !(f.dwFlags & PFD_DRAW_TO_BITMAP)) || (!w && !memory)) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  Purge();
  // A new entry starts at 0, meaning unset. Setting the same number again succeeds; a different
  // one is refused.
  int& slot = w ? S().windowFormats[w] : S().memoryFormats[dc];
  // Once set, a format stays for the life of the window or DC.
  if (slot && slot != format) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  slot = format;
  return TRUE;
}

int GetPixelFormat(HDC dc) { return FormatOf(dc); }

BOOL SwapBuffers(HDC dc) {
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HWND w = WindowOfDc(dc);
  // A memory DC has nothing to swap, as the renderer draws straight into its bitmap.
  if (!w) return IsMemoryDc(dc) ? TRUE : FALSE;
  if (!FormatOf(dc)) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  auto it = S().surfaces.find(w);
  if (it == S().surfaces.end()) return TRUE;  // nothing rendered yet
  Context* c = S().current;
  // RealFinish and not glFinish, which would also present a single-buffered window and so copy it
  // twice.
  if (c && c->hwnd == w) RealFinish();
  Present(it->second, dc);
  // A window that changed size gets a buffer of its new size for the next frame.
  RECT r{0, 0, 0, 0};
  GetClientRect(w, &r);
  // Checked after presenting, so the finished frame is shown at its old size before Bind replaces
  // the buffer.
  if (c && c->hwnd == w && (r.right - r.left != it->second.width || r.bottom - r.top != it->second.height))
    Bind(c, c->dc);
  return TRUE;
}

// Only records the format. The renderer is not loaded here, so a context that is never made
// current costs almost nothing.
HGLRC wglCreateContext(HDC dc) {
  int format = FormatOf(dc);
  if (!format) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return nullptr;
  }
  auto c = std::make_unique<Context>();
  c->format = format;
  uintptr_t id = S().nextId++;
  S().contexts.emplace(id, std::move(c));
  return reinterpret_cast<HGLRC>(id);
}

BOOL wglDeleteContext(HGLRC h) {
  Context* c = Find(h);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The order matters: unbind, destroy the renderer context, then erase the record that holds it.
  // With nothing current, Purge can also free the buffer of a vanished window that this context
  // was using.
  if (S().current == c) Release();
  if (c->renderer) R().destroyContext(c->renderer);
  S().contexts.erase(reinterpret_cast<uintptr_t>(h));
  // The buffers of windows that have gone go with the contexts.
  Purge();
  return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC h) {
  if (!h) {
    Release();
    return TRUE;
  }
  Context* c = Find(h);
  if (!c || !dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int format = FormatOf(dc);
  const PIXELFORMATDESCRIPTOR* f = Describe(format);
  const PIXELFORMATDESCRIPTOR* cf = Describe(c->format);
  // Only pixel type and colour depth must agree, so a context may be used with a DC of another
  // format number. Failing here leaves the previous context current.
  if (!f || !cf || f->iPixelType != cf->iPixelType || f->cColorBits != cf->cColorBits) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  if (!Bind(c, dc)) {
    // After a failed Bind no context is current, not even the previous one.
    Release();
    return FALSE;
  }
  S().current = c;
  S().currentDc = dc;
  return TRUE;
}

BOOL wglShareLists(HGLRC from, HGLRC to) {
  Context* a = Find(from);
  Context* b = Find(to);
  if (!a || !b || a == b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The renderer shares lists only when a context is made, and a context that
  // has rendered may hold lists of its own.
  if (b->renderer) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  // Only noted here; EnsureRenderer does the sharing when the second context is first made
  // current.
  b->shareId = reinterpret_cast<uintptr_t>(from);
  return TRUE;
}

HGLRC wglGetCurrentContext() {
  // A context does not know its own id, so the map is searched for it.
  for (auto& [id, c] : S().contexts)
    if (c.get() == S().current) return reinterpret_cast<HGLRC>(id);
  return nullptr;
}

HDC wglGetCurrentDC() { return S().current ? S().currentDc : nullptr; }

// Draws each character in white on a black 1-bit bitmap, so that set bits are the glyph, and
// compiles it into a display list with glBitmap.
BOOL wglUseFontBitmapsA(HDC dc, DWORD first, DWORD count, DWORD listBase) {
  if (!dc || !S().current) {
    SetLastError(ERROR_INVALID_OPERATION);
    return FALSE;
  }
  TEXTMETRIC tm{};
  if (!GetTextMetrics(dc, &tm)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int height = std::max<int>(1, tm.tmHeight);
  HDC mem = CreateCompatibleDC(dc);
  if (!mem) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HGDIOBJ oldFont = SelectObject(mem, GetCurrentObject(dc, OBJ_FONT));
  SetTextColor(mem, RGB(255, 255, 255));
  SetBkMode(mem, TRANSPARENT);
  // Saves the caller's unpack settings, which the lines below replace. The failure path leaves the
  // loop with a break, so it too reaches the matching pop.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // Matches the two-byte row alignment of the bits that GetBitmapBits returns.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  BOOL ok = TRUE;
  for (DWORD i = 0; i < count; ++i) {
    DWORD ch = first + i;
    char text[2];
    int n = 0;
    // Codes above 0xFF are double-byte characters, lead byte first: 0x82A0 becomes 0x82, 0xA0.
    if (ch > 0xFF) text[n++] = static_cast<char>((ch >> 8) & 0xFF);
    text[n++] = static_cast<char>(ch & 0xFF);
    SIZE size{0, 0};
    GetTextExtentPoint(mem, text, n, &size);
    int width = std::max<int>(0, size.cx);
    // A character without width gets a list too, an empty one, so that listBase + i stands for
    // first + i throughout.
    glNewList(listBase + i, GL_COMPILE);
    if (width > 0) {
      HBITMAP bm = CreateBitmap(width, height, 1, 1, nullptr);
      if (!bm) {
        // The open list must be closed before leaving, or later GL calls would go on being
        // compiled into it.
        glEndList();
        ok = FALSE;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        break;
      }
      HGDIOBJ oldBm = SelectObject(mem, bm);
      PatBlt(mem, 0, 0, width, height, BLACKNESS);
      TextOut(mem, 0, 0, text, n);
      // A bitmap has to be out of the DC before DeleteObject can free it.
      SelectObject(mem, oldBm);
      // Bytes per row, rounded up to whole 16-bit words: width 9 gives 2, width 17 gives 4.
      int row = ((width + 15) / 16) * 2;
      std::vector<uint8_t> bits(size_t(row) * height), flipped(size_t(row) * height);
      GetBitmapBits(bm, static_cast<LONG>(bits.size()), bits.data());
      // GDI stores the top row first and glBitmap wants the bottom row first; at height 16, row 0
      // moves to row 15.
      for (int y = 0; y < height; ++y)
        std::memcpy(&flipped[size_t(height - 1 - y) * row], &bits[size_t(y) * row], size_t(row));
      // The descent as y origin puts the baseline at the raster position, which then moves right
      // by the width. The list keeps its own copy of the bits, so the vectors can go.
      glBitmap(width, height, 0.0f, static_cast<GLfloat>(tm.tmDescent), static_cast<GLfloat>(width), 0.0f,
               flipped.data());
      DeleteObject(bm);
    } else {
      glBitmap(0, 0, 0.0f, 0.0f, 0.0f, 0.0f, nullptr);
    }
    glEndList();
  }
  glPopClientAttrib();
  SelectObject(mem, oldFont);
  DeleteDC(mem);
  return ok;
}

FARPROC wglGetProcAddress(LPCSTR name) {
  if (!name || !xtgl::LoadRenderer()) return nullptr;
  return reinterpret_cast<FARPROC>(xtgl::RendererProc(name));
}

namespace xtgl {

HMODULE OpenGLModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x6F70656E)); }

void* OpenGLProcAddress(const char* name) {
  if (!name) return nullptr;
  struct Export {
    const char* name;
    void* fn;
  };
  static const Export kExports[] = {
      {"wglCreateContext", reinterpret_cast<void*>(&wglCreateContext)},
      {"wglDeleteContext", reinterpret_cast<void*>(&wglDeleteContext)},
      {"wglMakeCurrent", reinterpret_cast<void*>(&wglMakeCurrent)},
      {"wglShareLists", reinterpret_cast<void*>(&wglShareLists)},
      {"wglGetCurrentContext", reinterpret_cast<void*>(&wglGetCurrentContext)},
      {"wglGetCurrentDC", reinterpret_cast<void*>(&wglGetCurrentDC)},
      {"wglUseFontBitmapsA", reinterpret_cast<void*>(&wglUseFontBitmapsA)},
      {"wglGetProcAddress", reinterpret_cast<void*>(&wglGetProcAddress)},
      {"glFlush", reinterpret_cast<void*>(&glFlush)},
      {"glFinish", reinterpret_cast<void*>(&glFinish)},
  };
  // The table comes first so that glFlush and glFinish resolve to the versions here that also
  // present. Names in it, and unknown wgl names, are answered without loading the renderer.
  for (const Export& e : kExports)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  // No wglCopyContext here: its users copy state themselves.
  if (std::strncmp(name, "wgl", 3) == 0 || !xtgl::LoadRenderer()) return nullptr;
  return xtgl::RendererProc(name);
}

namespace {
FARPROC OpenGLExport(const char* name) { return reinterpret_cast<FARPROC>(OpenGLProcAddress(name)); }
// The module is there as soon as the library is: it registers with the
// kernel's module table while the objects are initialised.
[[maybe_unused]] const bool gOpenGLRegistered = RegisterBuiltinModule("OPENGL32", OpenGLModule(), OpenGLExport);
}  // namespace

int LiveContextCount() {
  int n = 0;
  // Contexts never made current hold nothing of the renderer's, so they do not keep it loaded.
  for (auto& [id, c] : S().contexts) n += c->renderer ? 1 : 0;
  return n;
}

bool ReleaseRenderer() {
  if (!RendererLoaded() || LiveContextCount() > 0) return false;
  Release();
  Purge();
  // These point into the library about to be unloaded; clearing them makes CallRenderer look them
  // up again after the next load.
  gRealFinish = gRealFlush = nullptr;
  UnloadRenderer();
  return true;
}

}  // namespace xtgl
