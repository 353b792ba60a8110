// GDI32 subset: device contexts, bitmaps and DIBs, brushes, pens, regions,
// palettes and the drawing calls the device layer makes, with the pixel
// rules GDI documents (LineTo leaves the last pixel, rectangles exclude the
// right and bottom edges, ALTERNATE and WINDING fills).
//
// The display is our virtual desktop (see xtplat:: below): 32 bits per pixel
// whose value is the COLORREF (red in the low byte), or with the 8-bit
// setting a palette display whose pixel is its palette index. Raster
// operations work on those pixel values bit by bit, so they give the X
// results. Colours are never dithered: an RGB reaches a palette surface as
// its nearest entry, PALETTEINDEX(i) reaches an 8-bit display as pixel i.
//
// Only bits 16-23 of a ternary raster-operation code select the operation;
// the low word is ignored, so (index << 16) is as good as the published code.
// Text output and fonts come with the font engine; a DC already keeps the
// selected font, the text colours and the alignment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/types.h"

// ---- object types and stock objects ----
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17

#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))
#define GDI_ERROR 0xFFFFFFFFu

// ---- raster operations ----
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// ---- modes ----
#define TRANSPARENT 1
#define OPAQUE 2
#define ALTERNATE 1
#define WINDING 2
#define MM_TEXT 1
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR

#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24

// ---- regions ----
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
#define RDH_RECTANGLES 1

struct RGNDATAHEADER {
  DWORD dwSize;  // 32
  DWORD iType;   // RDH_RECTANGLES
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];  // nCount RECTs follow the header
};
struct XFORM {
  float eM11, eM12, eM21, eM22, eDx, eDy;
};

// ---- brushes and pens ----
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define PS_STYLE_MASK 0x0000000F

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;  // hatch style, or the HBITMAP of BS_PATTERN
};
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

// ---- bitmaps and DIBs ----
#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define DIB_PAL_INDICES 2

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;  // rows padded to 16 bits, as GetBitmapBits gives them
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;  // DIB sections only
};
struct BITMAPINFOHEADER {
  DWORD biSize;  // 40
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
// The header is followed by the colour table: RGBQUADs, WORD palette
// indices (DIB_PAL_COLORS) or, for BI_BITFIELDS, three DWORD masks.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

// ---- palettes ----
#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04
#define SYSPAL_ERROR 0
#define SYSPAL_STATIC 1
#define SYSPAL_NOSTATIC 2

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
struct LOGPALETTE {
  WORD palVersion;  // 0x300
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};

// ---- device capabilities ----
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define DT_RASDISPLAY 1
#define RC_BITBLT 0x0001
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000
#define TEXTCAPS 34
#define TC_SA_DOUBLE 0x0010
#define TC_SA_INTEGER 0x0020
#define TC_SA_CONTIN 0x0040
#define TC_EA_DOUBLE 0x0080
#define TC_IA_ABLE 0x0100

// ---- objects ----
HGDIOBJ GetStockObject(int which);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
BOOL DeleteObject(HGDIOBJ obj);  // refuses stock objects and selected ones
DWORD GetObjectType(HGDIOBJ obj);
int GetObject(HGDIOBJ obj, int size, LPVOID out);  // BITMAP, DIBSECTION, LOGBRUSH, LOGPEN, WORD count
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
BOOL UnrealizeObject(HGDIOBJ obj);
BOOL GdiFlush();

// ---- device contexts ----
HDC CreateCompatibleDC(HDC dc);  // dc none: compatible with the display
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init);  // "DISPLAY" only
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);

int SetMapMode(HDC dc, int mode);  // MM_TEXT only
int GetMapMode(HDC dc);
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old);
BOOL GetWindowOrgEx(HDC dc, LPPOINT out);
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old);
BOOL GetViewportOrgEx(HDC dc, LPPOINT out);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT old);
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT old);
BOOL LPtoDP(HDC dc, LPPOINT points, int count);
BOOL DPtoLP(HDC dc, LPPOINT points, int count);

int SetROP2(HDC dc, int rop2);  // answers the previous mode, 0 on failure
int GetROP2(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);  // CLR_INVALID on failure
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old);  // device units
BOOL GetBrushOrgEx(HDC dc, LPPOINT out);

// Clip regions are in device units; the call copies the region.
int SelectClipRgn(HDC dc, HRGN rgn);
int ExtSelectClipRgn(HDC dc, HRGN rgn, int mode);
int GetClipBox(HDC dc, LPRECT out);  // logical units
int GetClipRgn(HDC dc, HRGN out);    // 1 with a clip region, 0 without, -1 on error
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
int OffsetClipRgn(HDC dc, int dx, int dy);
BOOL PtVisible(HDC dc, int x, int y);

// ---- bitmaps ----
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage);
#define CBM_INIT 0x04
LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits);  // rows padded to 16 bits
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, LPVOID bits);
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage);
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage);
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop);

// ---- brushes and pens ----
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int style, COLORREF color);
HBRUSH CreatePatternBrush(HBITMAP bitmap);  // copies the bitmap
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);

// ---- regions ----
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
HRGN CreatePolyPolygonRgn(const POINT* points, const INT* counts, int polygons, int fillMode);
HRGN ExtCreateRegion(const XFORM* xform, DWORD bytes, const RGNDATA* data);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN rgn, int dx, int dy);
int GetRgnBox(HRGN rgn, LPRECT out);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL RectInRegion(HRGN rgn, const RECT* rect);
BOOL EqualRgn(HRGN a, HRGN b);
DWORD GetRegionData(HRGN rgn, DWORD bytes, RGNDATA* out);  // bytes needed when out is none
BOOL FillRgn(HDC dc, HRGN rgn, HBRUSH brush);
BOOL PaintRgn(HDC dc, HRGN rgn);

// ---- palettes ----
HPALETTE CreatePalette(const LOGPALETTE* palette);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);
BOOL AnimatePalette(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
BOOL ResizePalette(HPALETTE palette, UINT count);
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
COLORREF GetNearestColor(HDC dc, COLORREF color);
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries);
UINT SetSystemPaletteUse(HDC dc, UINT use);
UINT GetSystemPaletteUse(HDC dc);

// ---- drawing ----
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);  // CLR_INVALID outside the clip
BOOL SetPixelV(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old);
BOOL GetCurrentPositionEx(HDC dc, LPPOINT out);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL PolylineTo(HDC dc, const POINT* points, DWORD count);
BOOL PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD polylines);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL PolyPolygon(HDC dc, const POINT* points, const INT* counts, int polygons);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL Chord(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);

// ---- our virtual desktop ----
namespace xtplat {

// The desktop is one surface that every window DC and the display DC draw
// into. Its depth is 32 (pixel = COLORREF) or 8 (pixel = palette index);
// XT_DISPLAY_DEPTH=8 in the environment chooses 8 when nothing set it.
// Configure before GDI objects are made: device-compatible bitmaps take the
// depth in force when they are created. depth 0 keeps the current depth.
bool ConfigureDesktop(int width, int height, int depth);
int DesktopWidth();
int DesktopHeight();
int DesktopDepth();

// The desktop's pixels for a display backend or a test: row 0 is the top,
// rows are `stride` bytes apart, 4 bytes (a COLORREF) or 1 byte (a palette
// index) per pixel. Valid until the next ConfigureDesktop.
struct DesktopBits {
  const uint8_t* bits;
  ptrdiff_t stride;
  int width;
  int height;
  int bitsPerPixel;
};
DesktopBits DesktopPixels();
// The colour a device pixel shows (the system palette's entry at 8 bits).
COLORREF DesktopPixelColor(uint32_t pixel);
COLORREF DesktopColorAt(int x, int y);  // CLR_INVALID outside
// The bounding box of what was drawn on the desktop since the last call,
// for a backend that refreshes its window; false when nothing was drawn.
bool TakeDesktopDamage(RECT* out);
// Bumps when the system palette changes (a backend at 8 bits re-maps).
uint32_t SystemPaletteSerial();
// The painting engine's specialised loops (on by default); off sends every
// pixel through the general combiner, so that tests can compare the two.
void SetPaintFastPaths(bool on);

// Pixels read out in one pass as rows of a layout of the caller's: `bytes`
// (3 or 4) a pixel, red, green and blue in the bytes their masks name, each
// pixel ANDed with `keep`, the other bytes 0; rows `stride` bytes apart.
struct PixelRows {
  uint8_t* bits;
  ptrdiff_t stride;
  int bytes;
  uint32_t rMask, gMask, bMask;
  uint32_t keep;
};
// The w x h pixels at (x, y) of a DC (logical units, read as BitBlt reads
// its source) or of a bitmap. False, with nothing written, unless the
// surface has 24 or 32 bits whose channels are whole bytes, the layout is
// one of those, and every pixel of the box lies where the DC can be read.
bool ReadDcPixelRows(HDC dc, int x, int y, int w, int h, const PixelRows& out);
bool ReadBitmapPixelRows(HBITMAP bitmap, int x, int y, int w, int h, const PixelRows& out);

}  // namespace xtplat

// ==== fonts and text output ====
// A raster-font engine for FON files (NE executables holding FONT
// resources) and bare FNT files: AddFontResource registers a file's faces
// with a reference count, CreateFontIndirect picks a registered face by face
// name, character set, pitch and height, and text goes out through the DC's
// text colour, background colour and mode. The stock fonts are built-in
// fixed-pitch faces. The host's scalable fonts (fontconfig and FreeType)
// are TrueType faces: a LOGFONT naming a host family exactly gets that
// family rendered at its size (single-byte characters; escapement is not
// honoured), and EnumFonts lists their styles (without a face name, one style of
// every family).
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define OEM_CHARSET 255
#define OUT_DEFAULT_PRECIS 0
#define OUT_RASTER_PRECIS 6
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define TMPF_FIXED_PITCH 0x01  // set for a variable-pitch font, as GDI has it
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

struct LOGFONT {
  LONG lfHeight;  // > 0 cell height, < 0 character height, 0 any
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
struct TEXTMETRIC {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

// The number of faces added (0: not a font file); each call counts.
int AddFontResource(LPCSTR fileName);
// Drops one count; FALSE when the file was not added.
BOOL RemoveFontResource(LPCSTR fileName);
HFONT CreateFontIndirect(const LOGFONT* font);
int GetTextFace(HDC dc, int size, LPSTR face);  // characters copied with the NUL; 0 on failure
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* out);
BOOL GetCharWidth(HDC dc, UINT first, UINT last, INT* widths);
// Called once per face (raster) or style (TrueType) of that name, every
// face with none; a zero return ends the enumeration. The last return.
using FONTENUMPROC = int (*)(const LOGFONT* font, const TEXTMETRIC* metrics, DWORD fontType, LPARAM data);
int EnumFonts(HDC dc, LPCSTR face, FONTENUMPROC proc, LPARAM data);
BOOL GetTextExtentPoint(HDC dc, LPCSTR text, int count, LPSIZE out);
BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count);
// dx: the advance after each character (none: the font's widths).
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx);
// The Unicode forms: each character in the face's glyph for it (a host
// face has one for whatever its font file or a linked face holds; a raster
// face has those of its character set). dx is per UTF-16 unit.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE out);
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx);
#define AddFontResourceA AddFontResource
#define RemoveFontResourceA RemoveFontResource
#define CreateFontIndirectA CreateFontIndirect
#define GetTextFaceA GetTextFace
#define GetTextMetricsA GetTextMetrics
#define GetCharWidthA GetCharWidth
#define EnumFontsA EnumFonts
#define GetTextExtentPointA GetTextExtentPoint
#define GetTextExtentPoint32 GetTextExtentPoint
#define TextOutA TextOut
#define ExtTextOutA ExtTextOut

namespace xtplat {
// The files added with AddFontResource and their counts, for tests.
int FontResourceCount(const char* fileName);
// Tests: a host TrueType face of that name from a font file, in a
// character set of the test's choice (a Shift-JIS face, say).
bool AddHostFontFace(const char* faceName, const char* file, int charSet);
// The host face that the user interface of a Japanese Windows is drawn in
// (for SHIFTJIS_CHARSET; else a Latin one), proportional or fixed: what the
// stock fonts and dialogs without a face of their own get. False when the
// host has no scalable face.
bool HostUiFace(int charSet, bool fixedPitch, char face[LF_FACESIZE]);
// The characters text output has drawn as the missing-glyph box, because
// neither the face nor a face linked to it had them: their count since the
// start, and the last few as "0x<code> <face>" (code: the byte, or lead
// byte << 8 | trail byte).
uint64_t MissingGlyphCount(std::vector<std::string>* last = nullptr);
}  // namespace xtplat
