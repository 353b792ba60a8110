// USER32's drawing half: window device contexts over our virtual desktop,
// BeginPaint and EndPaint, and the rectangle fills.
//
// The window manager owns window geometry; it hands it to the DCs through
// WindowSurfaceHooks, all rectangles and regions in desktop coordinates.
// A window DC draws into the desktop at the window's client area (the whole
// window rectangle for GetWindowDC), clipped to that area, to the window's
// visible region and, for BeginPaint, to the update region it took. Device
// (0, 0) of a window DC is the top left of that area. A DC may be held as
// long as the caller likes: it follows the window when the window manager
// calls NotifyWindowSurfacesChanged after moving, sizing, showing, hiding
// or restacking windows. A DC whose window has gone draws nothing.
// The hooks are asked again only when a DC's clip is recomputed: after
// NotifyWindowSurfacesChanged, or after a clip change on that DC.
// GetDC(nullptr) is a DC of the whole desktop, as CreateDC("DISPLAY") is.
#pragma once

#include "platform/win32/gdi.h"

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;    // the background still needs erasing
  RECT rcPaint;   // bounds of the update region, client coordinates
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct WindowSurfaceHooks {
  // The client area; false when hwnd is no window.
  bool (*clientRect)(HWND hwnd, RECT* desktopRect);
  // The whole window rectangle, for GetWindowDC; none: the client area.
  bool (*windowRect)(HWND hwnd, RECT* desktopRect);
  // The part of the window that other windows (and, as its style says, its
  // children) leave visible; none or false: all of it.
  bool (*visibleRegion)(HWND hwnd, HRGN desktopRgn);
  // Moves the window's update region into desktopRgn, validating the
  // window, and says whether the background is to be erased.
  bool (*takeUpdateRegion)(HWND hwnd, HRGN desktopRgn, BOOL* erase);
  // Optional: sends WM_ERASEBKGND; true when the window erased its background.
  bool (*eraseBackground)(HWND hwnd, HDC dc);
  // Optional: true for a window of a CS_OWNDC class. Such a window has one DC
  // for its life: GetDC returns it every time, ReleaseDC keeps it, and
  // BeginPaint clips that same DC, with the state it holds, to the update
  // region until EndPaint.
  bool (*ownDC)(HWND hwnd);
};

// The table is copied; none removes the hooks (window DCs then fail).
void SetWindowSurfaceHooks(const WindowSurfaceHooks* hooks);
void NotifyWindowSurfacesChanged();

// Frees the own DC of a window that goes away.
void FreeWindowOwnDC(HWND hwnd);

HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);  // 1 when released
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// Fills and frames with a brush, PATCOPY whatever the ROP2; the right and
// bottom edges are left out.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
