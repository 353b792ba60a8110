// DC states: the cached GDI state of one Windows device context, so that
// GDI is called only when a value really changes. All drawing of the device
// layer goes through one.
#pragma once

#include <cstdint>

#include "fonts/font.h"
#include "platform/win32/gdi.h"

struct GCRecord;
struct PixmapRecord;
struct FontRecord;
struct DrawableRecord;
struct SysCacheNode;
struct HostWindowRecord;

// What the text code keeps of the X font selected in a DC state.
struct SysFontMetrics {
  CharMetrics minBounds;
  CharInfo** glyphs;                  // per character cell (the glyph strips' table); none: no metrics
  const CharMetrics* defaultMetrics;  // none: characters without metrics are dropped
  int defaultIndex;                   // default character - first column
  uint16_t defaultChar;               // row in the high byte
  int fontAscent, fontDescent;
  int firstCol, lastCol;
  bool terminal;
  int firstRow, lastRow;
};

struct DCState {
  HDC hdc;
  HostWindowRecord* host;  // owner of the device context; none for memory and display DC states
  HGDIOBJ stockFont;       // selected when no X font is
  int fontAscent;
  FontRecord* font;
  SysFontMetrics text;     // kept for the selected font by the text code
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
  int vpX, vpY;           // viewport origin as asked for, in drawable coordinates
  SysCacheNode* clipNode;
  DCState* next;
  DCState* prev;
  int brushOrgX, brushOrgY;  // -1 forces SetBrushOrgEx at the next pattern brush
  HPALETTE palette;          // the palette selected here (none: the stock one)
};

// The offsets of a host window that turn drawable coordinates into device
// units of its device context, filled by the host layer; unset ones are 0.
struct SysHostHooks {
  void (*scrollOffset)(HostWindowRecord* host, int* x, int* y);
  void (*screenOrigin)(HostWindowRecord* host, int* x, int* y);
  bool (*isMainHost)(HostWindowRecord* host);
};
extern SysHostHooks gSysHostHooks;

DCState* sysCreateDCState(HDC dc, HostWindowRecord* host);
DCState* sysCreateMemoryDC();
DCState* sysCreateHostDCState(HostWindowRecord* host, HDC dc);
void sysFreeDCState(DCState* dcState);
void sysFreeMemoryDC(DCState* dcState);
DCState* sysHostDCState(HostWindowRecord* host);
// The first DC state of the ring, for walks (next until it comes round).
DCState* sysFirstDCState();

// The setters call GDI only for a value the DC state does not have.
void sysChangeRop2(DCState* dc, int rop2);
inline void sysSetRop2(DCState* dc, int rop2) {
  if (dc->rop2 != rop2) sysChangeRop2(dc, rop2);
}
void sysSetBkMode(DCState* dc, int mode);
void sysSetBkColor(DCState* dc, COLORREF color);
void sysSetTextColor(DCState* dc, COLORREF color);
void sysSetPolyFillMode(DCState* dc, int mode);
// (x, y) in the coordinates of the drawables drawn through dc: a host DC
// state moves them by its window's origin and scroll offset.
void sysSetViewportOrg(DCState* dc, int x, int y);
void sysSetBrushOrg(DCState* dc, int x, int y);
// Drawable coordinates to device units of the DC state (pixmaps: unchanged).
void sysDeviceOffset(const DCState* dc, int* dx, int* dy);

HRGN sysSelectClipRgn(DCState* dc, HRGN region);
SysCacheNode* sysSelectBrush(DCState* dc, SysCacheNode* brush, GCRecord* gc, DrawableRecord* drawable);
SysCacheNode* sysSelectPen(DCState* dc, SysCacheNode* pen);
SysCacheNode* sysSelectGCClip(DCState* dc, SysCacheNode* node);
void sysDeselectAllObjects();
// Queues sysDeselectAllObjects once; a second request while one is pending
// is dropped.
void sysQueueDeselectAll();

// GDI objects shared by every DC state (made once per process).
struct SysStockObjects {
  HBITMAP monoBitmap;  // 1 x 1, selected to find and to free a memory DC's bitmap
  HRGN emptyRgn;
  HRGN wholeRgn;       // (0, 0, 30000, 30000): no clip
  HGDIOBJ nullBrush;
  HGDIOBJ nullPen;
};
extern SysStockObjects gSysStock;
void sysEnsureStockObjects();
void sysDeleteGdiObject(HGDIOBJ object);
// Deletes a clip region, never the empty or the whole-area one.
void sysDeleteClipRegion(HRGN region);
