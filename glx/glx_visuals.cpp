// GLX visual configs matched to the display's pixel formats, and the
// start-up probe of the platform's OpenGL.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/visual.h"
#include "gdi/screen.h"
#include "glx/glx.h"
#include "host/display_class.h"
#include "platform/win32/kernel.h"
#include "platform/win32/windc.h"

// Pairs the screen's visuals with the pixel formats of the display and finds out which OpenGL the
// platform offers. GlxInitScreens builds a GlxScreen for each screen the driver accepts;
// GlxBuildVisualConfigs lists the usable window formats, picks the best by score and writes two
// configs for a pair of visuals. Apart from that, GlxEnsureProbed runs GlxProbeWGL once after each
// GlxResetProbe, which sets the minor version, the copy routine and the entry points in
// GlxProcTable. Format numbers start at 1, so 0 means no format or a struck list entry throughout.
int GlxMajorVersion = 1;
int GlxMinorVersion = 1;
GlxScreen* GlxScreens = nullptr;
int GlxScreenCount = 0;
// Starts as the group-by-group copy, and GlxProbeWGL replaces it when the OpenGL module exports
// wglCopyContext.
GlxCopyRoutine GlxCopyContextRoutine = GlxSoftCopyContext;

// Each row holds an opcode, a render flag, the entry point and the name it is looked up by. Entry
// points are null until GlxProbeWGL resolves them, and stay null for names the module does not
// export. The vertex array calls have opcode 0 and no render flag, so the loop for GL 1.0 passes
// over them.
GlxProcEntry GlxProcTable[kGlxProcCount] = {
    {143, 0, nullptr, "glAreTexturesResident"},
    {144, 0, nullptr, "glDeleteTextures"},
    {145, 0, nullptr, "glGenTextures"},
    {146, 0, nullptr, "glIsTexture"},
    {4117, 1, nullptr, "glBindTexture"},
    {4119, 1, nullptr, "glCopyTexImage1D"},
    {4120, 1, nullptr, "glCopyTexImage2D"},
    {4121, 1, nullptr, "glCopyTexSubImage1D"},
    {4122, 1, nullptr, "glCopyTexSubImage2D"},
    {193, 1, nullptr, "glDrawArrays"},
    {192, 1, nullptr, "glPolygonOffset"},
    {4118, 1, nullptr, "glPrioritizeTextures"},
    {4099, 1, nullptr, "glTexSubImage1D"},
    {4100, 1, nullptr, "glTexSubImage2D"},
    {0, 0, nullptr, "glDisableClientState"},
    {0, 0, nullptr, "glEnableClientState"},
    {0, 0, nullptr, "glVertexPointer"},
    {0, 0, nullptr, "glNormalPointer"},
    {0, 0, nullptr, "glColorPointer"},
    {0, 0, nullptr, "glIndexPointer"},
    {0, 0, nullptr, "glTexCoordPointer"},
    {0, 0, nullptr, "glEdgeFlagPointer"},
    {194, 1, nullptr, "glIndexubv"},
};

namespace {

// -1 means not asked yet; 0 is a real answer and is not asked again.
int gPixelFormatCount = -1;

// Each routine opens its own display DC and deletes it before returning.
struct DisplayDc {
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  ~DisplayDc() {
    if (dc) DeleteDC(dc);
  }
};

// False for 0 as well as for a format the display cannot describe, so callers can pass on a search
// result without testing it first. The output is only meaningful when this returns true.
bool DescribeFormat(int format, PIXELFORMATDESCRIPTOR* out) {
  if (format <= 0) return false;
  DisplayDc d;
  return d.dc && DescribePixelFormat(d.dc, format, sizeof(PIXELFORMATDESCRIPTOR), out) != 0;
}

// Planes times bits per pixel, for instance 1 * 32 = 32. A palette emulation depth takes
// precedence over the real one. Without a display DC the result is 0, which lets every colour
// depth through in CollectWindowFormats.
int DisplayColorDepth() {
  if (PaletteEmulationDepth != 0) return PaletteEmulationDepth;
  DisplayDc d;
  return d.dc ? GetDeviceCaps(d.dc, PLANES) * GetDeviceCaps(d.dc, BITSPIXEL) : 0;
}

// The list needs room for count entries. Matches are packed at the front and the rest is zeroed:
// if only formats 2 and 4 of 5 qualify, the list is 2, 4, 0, 0, 0.
int CollectWindowFormats(int* list, int count) {
  int depth = DisplayColorDepth();
  int n = 0;
  for (int f = 1; f <= count; ++f) {
    PIXELFORMATDESCRIPTOR p;
    if (!DescribeFormat(f, &p)) continue;
    if ((p.dwFlags & PFD_SUPPORT_OPENGL) && (p.dwFlags & PFD_DRAW_TO_WINDOW) && p.cColorBits >= depth) list[n++] = f;
  }
  for (int i = n; i < count; ++i) list[i] = 0;
  return n;
}

// Returns the highest scoring format whose flags under the mask equal the value, or 0 if there is
// none. On equal scores the earlier one stays, because the comparison is strict. Formats that
// cannot be described are struck from the caller's list; those that merely fail a test stay in it.
int BestCandidate(int* list, int count, DWORD mask, DWORD value, bool rgba) {
  int best = 0;
  // Below any score GlxScorePixelFormat can give, since its deductions come to 150 at most, so the
  // first fitting format is taken even with a negative score.
  int bestScore = -30000;
  for (int i = 0; i < count; ++i) {
    if (!list[i]) continue;
    PIXELFORMATDESCRIPTOR p;
    if (!DescribeFormat(list[i], &p)) {
      list[i] = 0;
      continue;
    }
    if ((p.dwFlags & mask) != value) continue;
    if (p.iPixelType != (rgba ? PFD_TYPE_RGBA : PFD_TYPE_COLORINDEX)) continue;
    int score = GlxScorePixelFormat(p);
    if (score > bestScore) {
      bestScore = score;
      best = list[i];
    }
  }
  return best;
}

void Drop(int* list, int count, int format) {
  for (int i = 0; i < count; ++i)
    if (list[i] == format) list[i] = 0;
}

LRESULT GlxTmpVersionWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

const char* const kTmpVersionClass = "GLTmpVersionWnd";

bool GlxRegisterTmpVersionClass() {
  WNDCLASS wc{};
  // The window keeps one private DC for its whole life, so the pixel format and the context stay
  // with the same DC.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = GlxTmpVersionWndProc;
  wc.hInstance = GetModuleHandle(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kTmpVersionClass;
  return RegisterClass(&wc) != 0;
}

void GlxUnregisterTmpVersionClass() { UnregisterClass(kTmpVersionClass, GetModuleHandle(nullptr)); }

// The version string of the platform's OpenGL, read in a context of a
// hidden window; false when any step fails.
bool ProbeGLVersion(char* out, size_t size) {
  // The caller gets an empty string on each path that reads no version, so the size must be at
  // least 1.
  out[0] = 0;
  if (!GlxRegisterTmpVersionClass()) return false;
  HWND w = CreateWindowEx(WS_EX_TRANSPARENT, kTmpVersionClass, "GLV", WS_DISABLED | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                          0, 10, 10, nullptr, nullptr, GetModuleHandle(nullptr), nullptr);
  bool ok = false;
  if (w) {
    ShowWindow(w, SW_HIDE);
    HDC dc = GetDC(w);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_STEREO_DONTCARE | PFD_DOUBLEBUFFER_DONTCARE;
    pfd.iPixelType = PFD_TYPE_RGBA;
    // Asks for very little, since any RGBA format that supports OpenGL will do for reading the
    // version.
    pfd.cColorBits = 1;
    int format = dc ? ChoosePixelFormat(dc, &pfd) : 0;
    HGLRC rc = nullptr;
    // The steps depend on each other and stop at the first failure. The context may exist even
    // though making it current failed, which is why the cleanup below tests rc and not the result.
    if (format && DescribePixelFormat(dc, format, sizeof pfd, &pfd) && SetPixelFormat(dc, format, &pfd) &&
        (rc = wglCreateContext(dc)) != nullptr && wglMakeCurrent(dc, rc)) {
      // The string belongs to GL, so it is copied before the context is deleted. A null string
      // still counts as success and leaves the output empty, which GlxProbeWGL tells apart from a
      // failed probe.
      const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      if (v) {
        std::strncpy(out, v, size - 1);
        out[size - 1] = 0;
      }
      ok = true;
    }
    if (rc) {
      // Cleanup runs in reverse order: the context is deselected and deleted, then the DC
      // released, then the window destroyed. The class goes last, because Windows refuses to
      // unregister it while a window of it exists.
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(rc);
    }
    if (dc) ReleaseDC(w, dc);
    DestroyWindow(w);
  }
  GlxUnregisterTmpVersionClass();
  return ok;
}

// The same, probed once for the life of the process: every context the
// renderer makes leaves a few hundred bytes behind in it for good, and a
// server that resets after each last client would grow by them without
// end.
bool ReadGLVersion(char* out, size_t size) {
  // A failed probe is remembered too. Later calls then return false with an empty string and
  // create no further window or context.
  static bool probed = false, ok = false;
  static char version[256];
  if (!probed) {
    ok = ProbeGLVersion(version, sizeof version);
    probed = true;
  }
  std::snprintf(out, size, "%s", version);
  return ok;
}

}  // namespace

int GlxPixelFormatCount() {
  if (gPixelFormatCount < 0) {
    DisplayDc d;
    // With no descriptor to fill, DescribePixelFormat just returns the highest format number,
    // which is also the number of formats.
    gPixelFormatCount = d.dc ? DescribePixelFormat(d.dc, 1, 0, nullptr) : 0;
  }
  return gPixelFormatCount;
}

// Buffer bits add up and the flags weigh on top. A driver format with depth 24, accumulation 64,
// stencil 8 and 4 auxiliary buffers scores 100; a generic one with depth 32, accumulation 64 and
// stencil 8 scores 104 - 100 = 4. A format with both generic flags gains and loses 100, so only
// its other properties count.
int GlxScorePixelFormat(const PIXELFORMATDESCRIPTOR& p) {
  int score = p.cDepthBits + p.cAccumBits + p.cStencilBits + p.cAuxBuffers;
  if (p.dwFlags & PFD_STEREO) score += 2;
  if (p.dwFlags & PFD_GENERIC_ACCELERATED) score += 100;
  if (p.dwFlags & PFD_GENERIC_FORMAT) score -= 100;
  if (p.dwFlags & (PFD_NEED_PALETTE | PFD_NEED_SYSTEM_PALETTE)) score -= 50;
  return score;
}

// Level 0 compares the most fields and level 2 the fewest; an unknown level never matches. Double
// buffering is not compared at any level, so a double buffered format can match a single buffered
// one.
bool GlxFormatsMatch(int a, int b, int level) {
  PIXELFORMATDESCRIPTOR pa, pb;
  if (!DescribeFormat(a, &pa) || !DescribeFormat(b, &pb)) return false;
  switch (level) {
    case 0:
      return pa.iPixelType == pb.iPixelType && pa.cColorBits == pb.cColorBits && pa.cAccumBits == pb.cAccumBits &&
             pa.cDepthBits == pb.cDepthBits && pa.cStencilBits == pb.cStencilBits &&
             pa.cAuxBuffers == pb.cAuxBuffers && pa.iLayerType == pb.iLayerType &&
             pa.dwVisibleMask == pb.dwVisibleMask;
    case 1:
      return pa.iPixelType == pb.iPixelType && pa.cColorBits == pb.cColorBits && pa.cDepthBits == pb.cDepthBits &&
             pa.iLayerType == pb.iLayerType;
    case 2: return pa.iPixelType == pb.iPixelType && pa.cColorBits == pb.cColorBits;
    case 3:
      // The only level where the order of the arguments matters: the depth of a must be at least
      // that of b. With a at 24 bits, b may have 16 but not 32.
      return pa.iPixelType == pb.iPixelType && pa.cColorBits == pb.cColorBits && pa.cDepthBits >= pb.cDepthBits;
    default: return false;
  }
}

int GlxBestDoubleFormat(int* list, int count, bool rgba) {
  return BestCandidate(list, count, PFD_DOUBLEBUFFER, PFD_DOUBLEBUFFER, rgba);
}

// With d set, the result must match it at level 0; with d 0, the best single buffered format is
// taken as it is. Each mismatch is zeroed in the caller's list, so every pass either returns or
// removes a candidate and the loop ends.
int GlxBestSingleFormat(int* list, int count, int d, bool rgba) {
  for (;;) {
    int e = BestCandidate(list, count, PFD_DOUBLEBUFFER, 0, rgba);
    if (!e) return 0;
    if (!d || GlxFormatsMatch(e, d, 0)) return e;
    Drop(list, count, e);
  }
}

// Finds the best format for drawing to a bitmap with the colour type and depth of w and no more
// depth bits than w. Returns 0 when w is 0, when nothing fits or when a format cannot be
// described.
int GlxChooseBitmapFormat(int w) {
  PIXELFORMATDESCRIPTOR pw;
  if (!DescribeFormat(w, &pw)) return 0;
  int count = GlxPixelFormatCount();
  int best = 0;
  int bestScore = -30000;
  for (int f = 1; f <= count; ++f) {
    PIXELFORMATDESCRIPTOR p;
    if (!DescribeFormat(f, &p)) return 0;
    if (!(p.dwFlags & PFD_SUPPORT_OPENGL) || !(p.dwFlags & PFD_DRAW_TO_BITMAP)) continue;
    if (p.cColorBits != pw.cColorBits || !GlxFormatsMatch(w, f, 3)) continue;
    int score = GlxScorePixelFormat(p);
    // Unlike BestCandidate, this lets the later format win on equal scores.
    if (score >= bestScore) {
      bestScore = score;
      best = f;
    }
  }
  return best;
}

void GlxFillVisualConfig(int w, int b, GlxVisualConfig* c, VisualRecord* visual) {
  PIXELFORMATDESCRIPTOR pw, pb;
  // Both descriptions are read before anything is written, so on failure the config keeps what the
  // caller put there.
  if (!DescribeFormat(w, &pw) || !DescribeFormat(b, &pb)) return;
  c->windowFormat = pw;
  c->bitmapFormat = pb;
  c->vid = static_cast<int32_t>(visual->vid);
  c->cls = visual->cls;
  c->rgba = pw.iPixelType == PFD_TYPE_RGBA ? 1 : 0;
  // A colour index format leaves the channel sizes at the zeros the configs were allocated with.
  if (c->rgba) {
    c->redBits = pw.cRedBits;
    c->greenBits = pw.cGreenBits;
    c->blueBits = pw.cBlueBits;
    c->alphaBits = pw.cAlphaBits;
  }
  c->accumRedBits = pw.cAccumRedBits;
  c->accumGreenBits = pw.cAccumGreenBits;
  c->accumBlueBits = pw.cAccumBlueBits;
  c->accumAlphaBits = pw.cAccumAlphaBits;
  c->doubleBuffer = (pw.dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0;
  c->stereo = (pw.dwFlags & PFD_STEREO) ? 1 : 0;
  c->bufferSize = pw.cColorBits;
  c->depthSize = pw.cDepthBits;
  c->stencilSize = pw.cStencilBits;
  c->auxBuffers = pw.cAuxBuffers;
  c->level = static_cast<int32_t>(pw.dwLayerMask);
  c->visualRating = 0x8000;
  // Under palette emulation the visual decides, not the pixel format: a PseudoColor visual with 8
  // planes reports a buffer size of 8. This has to come before the transparency code, which
  // branches on rgba.
  if (PaletteEmulationDepth != 0 && visual->cls == PseudoColor) {
    c->rgba = 0;
    c->bufferSize = visual->nplanes;
  }
  c->transparentType = 0x8000;
  if (pw.dwVisibleMask) {
    if (c->rgba) {
      c->transparentType = 0x8008;
      // One byte for each channel, red lowest: a mask of 0x00FF8040 gives red 0x40, green 0x80,
      // blue 0xFF and alpha 0.
      c->transparentRed = static_cast<int32_t>(pw.dwVisibleMask & 0xFF);
      c->transparentGreen = static_cast<int32_t>((pw.dwVisibleMask >> 8) & 0xFF);
      c->transparentBlue = static_cast<int32_t>((pw.dwVisibleMask >> 16) & 0xFF);
      c->transparentAlpha = static_cast<int32_t>((pw.dwVisibleMask >> 24) & 0xFF);
    } else {
      c->transparentType = 0x8009;
      c->transparentIndex = static_cast<int32_t>(pw.dwVisibleMask);
    }
  }
}

// Returns how many configs were filled, which can be fewer than numConfigs; the others stay
// zeroed. With fewer than two visuals or without memory it returns 0 and leaves the screen's
// configs pointer alone.
int GlxBuildVisualConfigs(GlxScreen* gs, int index) {
  ScreenRecord* s = ScreenTable[index];
  if (s->numVisuals < 2) return 0;
  int count = GlxPixelFormatCount();
  int* list = XallocArray<int>(static_cast<size_t>(count > 0 ? count : 1));
  auto* configs = static_cast<GlxVisualConfig*>(XallocZeroed(s->numVisuals, sizeof(GlxVisualConfig)));
  if (!list || !configs) {
    XallocFree(list);
    XallocFree(configs);
    return 0;
  }
  int filled = 0;
  // Visuals are taken in pairs, the first for double and the second for single buffering. With 5
  // visuals the pairs are 0, 1 and 2, 3, and the last one is left out.
  for (int v = 0; v + 1 < s->numVisuals; v += 2) {
    VisualRecord* first = &s->visuals[v];
    VisualRecord* second = &s->visuals[v + 1];
    bool rgba;
    if (first->cls == PseudoColor)
      rgba = false;
    else if (first->cls == TrueColor)
      rgba = true;
    else
      continue;
    // The searches below strike entries from the list, so it is built anew for each pair.
    CollectWindowFormats(list, count);
    for (;;) {
      int d = GlxBestDoubleFormat(list, count, rgba);
      int e = GlxBestSingleFormat(list, count, d, rgba);
      if (e) {
        // Without a double buffered format, the single buffered one serves both visuals of the
        // pair.
        if (!d) d = e;
        int b = GlxChooseBitmapFormat(e);
        // Configs are packed by the filled index, not by visual number, so a skipped pair leaves
        // no gap.
        GlxFillVisualConfig(d, b, &configs[filled], first);
        GlxFillVisualConfig(e, b, &configs[filled + 1], second);
        filled += 2;
        break;
      }
      if (!d) break;
      Drop(list, count, d);
    }
  }
  XallocFree(list);
  gs->configs = configs;
  gs->numConfigs = s->numVisuals;
  return filled;
}

void GlxInitScreens(int screens) {
  GlxFreeScreens();
  GlxScreens = static_cast<GlxScreen*>(XallocZeroed(static_cast<size_t>(screens > 0 ? screens : 1), sizeof(GlxScreen)));
  // GlxFreeScreens has already set the count to 0, so after a failed allocation there are no
  // screens to walk.
  if (!GlxScreens) return;
  GlxScreenCount = screens;
  for (int i = 0; i < screens; ++i) {
    const GlxScreen& driver = GlxWinDriver;
    if (!driver.probe(i)) continue;
    // The driver record is copied first, because it would overwrite the configs and strings set
    // below. A screen the driver turns down stays zeroed.
    GlxScreens[i] = driver;
    GlxScreens[i].configsFilled = GlxBuildVisualConfigs(&GlxScreens[i], i);
    GlxScreens[i].vendor = GlxStrdup("Kelmoor Inc.");
    GlxScreens[i].version = GlxStrdup("1.1");
    GlxScreens[i].extensions = GlxStrdup("GLX_EXT_visual_info GLX_EXT_visual_rating ");
    // Runs last, when configs and strings of the screen are in place.
    GlxScreens[i].screenInit(i);
  }
}

void GlxFreeScreens() {
  for (int i = 0; i < GlxScreenCount && GlxScreens; ++i) {
    GlxScreen& s = GlxScreens[i];
    ScreenRecord* sr = i < ScreenCount ? ScreenTable[i] : nullptr;
    // The screen's procedures go back to what they were before the wrappers.
    if (sr && s.screenInit && s.windowHooks) {
      sr->PositionWindow = s.savedPositionWindow;
      sr->MapWindow = s.savedMapWindow;
      sr->UnmapWindow = s.savedUnmapWindow;
      sr->AfterRevalidateWindows = s.savedAfterRevalidateWindows;
    }
    // A screen for which no configs were built still holds the pointer copied from the driver
    // record, which is not the screen's to free.
    if (s.configs != GlxWinDriver.configs) XallocFree(s.configs);
    std::free(s.vendor);
    std::free(s.version);
    std::free(s.extensions);
  }
  XallocFree(GlxScreens);
  GlxScreens = nullptr;
  GlxScreenCount = 0;
}

namespace {
bool gProbed = false;
}  // namespace

// Puts the probed answers back to their defaults and lets the next GlxEnsureProbed run again. The
// version string in ReadGLVersion survives, so that run makes no new context.
void GlxResetProbe() {
  gProbed = false;
  GlxCopyContextRoutine = GlxSoftCopyContext;
  for (GlxProcEntry& e : GlxProcTable) e.entry = nullptr;
  // The OpenGL module is there before its renderer is loaded; the probe,
  // when it runs, may still find a GL 1.0 and take the answer back.
  GlxMinorVersion = GetModuleHandle("OPENGL32") ? 2 : 1;
}

void GlxEnsureProbed() {
  if (gProbed) return;
  // Set before the call, so a nested call returns at once and a failed probe is not repeated until
  // GlxResetProbe.
  gProbed = true;
  GlxProbeWGL();
}

// Starts from the lowest answer, minor version 1 with the soft copy and no entry points, so each
// early return leaves a consistent state.
void GlxProbeWGL() {
  GlxMinorVersion = 1;
  GlxCopyContextRoutine = GlxSoftCopyContext;
  for (GlxProcEntry& e : GlxProcTable) e.entry = nullptr;
  char version[256];
  bool ok = ReadGLVersion(version, sizeof version);
  // Called on failure as well, because ProbeGLVersion leaves no context current once it has
  // created one.
  GlxForgetCurrentContext();
  if (!ok) return;
  if (!version[0]) {
    glGetError();
    return;
  }
  if (std::strncmp(version, "1.0", 3) == 0) {
    for (const GlxProcEntry& e : GlxProcTable)
      if (e.render)
        if (GlxRenderSize* rs = GlxRenderSizeOf(e.opcode)) rs->fixed = 0;
  } else {
    HMODULE gl = GetModuleHandle("OPENGL32");
    if (!gl) {
      LogPrintf("Unable to get Opengl32.dll handle\n");
      GlxMinorVersion = 1;
    } else {
      for (GlxProcEntry& e : GlxProcTable) e.entry = reinterpret_cast<void*>(GetProcAddress(gl, e.name));
      // The soft copy set above stays in place if the module lacks this export.
      if (auto copy = reinterpret_cast<GlxCopyRoutine>(GetProcAddress(gl, "wglCopyContext")))
        GlxCopyContextRoutine = copy;
      GlxMinorVersion = 2;
    }
  }
  LogPrintf("GLX version %d.%d\n", GlxMajorVersion, GlxMinorVersion);
}
