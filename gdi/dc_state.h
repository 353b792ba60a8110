// DC states: the cached GDI state of one Windows device context, so that
// GDI is called only when a value really changes. All drawing of the device
// layer goes through one.
//
// STUB: the host windows' subset (creation, release, viewport origin, clip
// region and brush origin); the device layer's DC states and object caches
// replace this file and its .cpp.
#pragma once

#include <cstdint>

#include "platform/win32/gdi.h"

struct GCRecord;
struct PixmapRecord;
struct FontRecord;
struct DrawableRecord;
struct SysCacheNode;
struct HostWindowRecord;

struct DCState {
  HDC hdc;
  HostWindowRecord* host;  // owner of the device context; none for memory and display DC states
  HGDIOBJ stockFont;       // selected when no X font is
  int fontAscent;
  FontRecord* font;
  int fontMetrics[4];      // kept for the selected font by the text code
  SysCacheNode* pen;
  SysCacheNode* brush;
  int rop2;
  int bkMode;
  int polyFillMode;
  COLORREF textColor;
  COLORREF bkColor;
  HRGN clipRgn;
  HBITMAP initialBitmap;  // memory DC states
  GCRecord* gc;           // the bound GC
  PixmapRecord* pixmap;   // the selected pixmap
  int vpX, vpY;           // viewport origin
  SysCacheNode* clipNode;
  DCState* next;
  DCState* prev;
  int brushOrgX, brushOrgY;  // -1 forces SetBrushOrgEx at the next pattern brush
  HPALETTE palette;          // the palette selected here (none: the stock one)
};

DCState* sysCreateDCState(HDC dc, HostWindowRecord* host);
DCState* sysCreateMemoryDC();
DCState* sysCreateHostDCState(HostWindowRecord* host, HDC dc);
void sysFreeDCState(DCState* dcState);
void sysFreeMemoryDC(DCState* dcState);
DCState* sysHostDCState(HostWindowRecord* host);
DCState* sysFirstDCState();

void sysSetViewportOrg(DCState* dc, int x, int y);
void sysSetBrushOrg(DCState* dc, int x, int y);
HRGN sysSelectClipRgn(DCState* dc, HRGN region);

struct SysStockObjects {
  HBITMAP monoBitmap;  // 1 x 1
  HRGN emptyRgn;
  HRGN wholeRgn;       // (0, 0, 30000, 30000): no clip
  HGDIOBJ nullBrush;
  HGDIOBJ nullPen;
};
extern SysStockObjects gSysStock;
void sysEnsureStockObjects();
void sysFreeStockObjects();
void sysDeleteGdiObject(HGDIOBJ object);
