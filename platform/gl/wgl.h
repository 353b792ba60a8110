// WGL and the GDI pixel-format calls, over Mesa's off-screen renderer.
//
// The display offers a small fixed set of pixel formats (RGBA only: the
// renderer has no colour-index mode). A context renders into a buffer of its
// own renderer: for a window, one buffer per window that SwapBuffers (and,
// for a single-buffered format, glFlush and glFinish) puts into the window's
// DC; for a memory DC, straight into the 32-bit DIB section selected in it.
// GL calls made while no context is current do nothing.
//
// The renderer is loaded when the first context needs it (renderer.h); the
// GL functions the server calls are ours, calling the renderer's. "OPENGL32"
// is a module whose GetProcAddress finds the renderer's entry points by name
// (loading it) and the wgl functions it exports.
#pragma once

#include "platform/win32/kernel.h"
#include "platform/win32/types.h"

struct PIXELFORMATDESCRIPTOR {
  WORD nSize;  // 40
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
};

#define PFD_DOUBLEBUFFER 0x00000001u
#define PFD_STEREO 0x00000002u
#define PFD_DRAW_TO_WINDOW 0x00000004u
#define PFD_DRAW_TO_BITMAP 0x00000008u
#define PFD_SUPPORT_GDI 0x00000010u
#define PFD_SUPPORT_OPENGL 0x00000020u
#define PFD_GENERIC_FORMAT 0x00000040u
#define PFD_NEED_PALETTE 0x00000080u
#define PFD_NEED_SYSTEM_PALETTE 0x00000100u
#define PFD_SWAP_EXCHANGE 0x00000200u
#define PFD_SWAP_COPY 0x00000400u
#define PFD_GENERIC_ACCELERATED 0x00001000u
#define PFD_DOUBLEBUFFER_DONTCARE 0x40000000u
#define PFD_STEREO_DONTCARE 0x80000000u
#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0

#define ERROR_INVALID_PIXEL_FORMAT 2000L
#define ERROR_INVALID_OPERATION 4317L
#define ERROR_BUSY 170L

// Pixel formats are numbered from 1. DescribePixelFormat answers the highest
// number (0 on error); with a descriptor it fills the format's description.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* want);
int DescribePixelFormat(HDC dc, int format, UINT bytes, PIXELFORMATDESCRIPTOR* out);
// A window (through any of its DCs) or a memory DC takes a format once.
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* pfd);
int GetPixelFormat(HDC dc);
BOOL SwapBuffers(HDC dc);

HGLRC wglCreateContext(HDC dc);
BOOL wglDeleteContext(HGLRC context);
BOOL wglMakeCurrent(HDC dc, HGLRC context);
// Display lists are shared from the first context; the second must not have
// rendered yet.
BOOL wglShareLists(HGLRC from, HGLRC to);
HGLRC wglGetCurrentContext();
HDC wglGetCurrentDC();
// Display lists first..first+count-1 from listBase of the DC's font.
BOOL wglUseFontBitmapsA(HDC dc, DWORD first, DWORD count, DWORD listBase);
FARPROC wglGetProcAddress(LPCSTR name);

namespace xtgl {
// The "OPENGL32" module: its handle, and what GetProcAddress finds in it.
HMODULE OpenGLModule();
void* OpenGLProcAddress(const char* name);
// Tests: how many renderer contexts exist.
int LiveContextCount();
// Unloads the renderer when none of its contexts is left (contexts made
// but never current do not count), with the buffers of windows that have
// gone: true when it did. The next context loads it again; until then
// every GL function does nothing, and what was found through
// GetProcAddress must be found again.
bool ReleaseRenderer();
}  // namespace xtgl
