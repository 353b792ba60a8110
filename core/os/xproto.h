// Protocol constants and the small in-memory records that drawing code
// passes around. These are the server's own records, never overlaid on the
// wire: requests are decoded field by field.
#pragma once

#include <cstdint>

#include "platform/batchdraw/arc_geometry.h"

// Atoms: 32-bit numbers standing for names (the table is core/protocol/atom.h).
using Atom = uint32_t;
constexpr Atom None = 0;

// ---- visual classes ----
enum : uint8_t {
  StaticGray = 0,
  GrayScale = 1,
  StaticColor = 2,
  PseudoColor = 3,
  TrueColor = 4,
  DirectColor = 5,
};

// ---- error codes ----
constexpr int Success = 0;
constexpr int BadRequest = 1;
constexpr int BadValue = 2;
constexpr int BadWindow = 3;
constexpr int BadPixmap = 4;
constexpr int BadAtom = 5;
constexpr int BadCursor = 6;
constexpr int BadFont = 7;
constexpr int BadMatch = 8;
constexpr int BadDrawable = 9;
constexpr int BadAccess = 10;
constexpr int BadAlloc = 11;
constexpr int BadColor = 12;
constexpr int BadGC = 13;
constexpr int BadIDChoice = 14;
constexpr int BadName = 15;
constexpr int BadLength = 16;
constexpr int BadImplementation = 17;

// ---- GC functions ----
enum : uint8_t {
  GXclear = 0x0,
  GXand = 0x1,
  GXandReverse = 0x2,
  GXcopy = 0x3,
  GXandInverted = 0x4,
  GXnoop = 0x5,
  GXxor = 0x6,
  GXor = 0x7,
  GXnor = 0x8,
  GXequiv = 0x9,
  GXinvert = 0xa,
  GXorReverse = 0xb,
  GXcopyInverted = 0xc,
  GXorInverted = 0xd,
  GXnand = 0xe,
  GXset = 0xf,
};

// The result of function f on source s and destination d, bit by bit.
constexpr uint32_t ApplyGXFunction(int f, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (f & 1) r |= s & d;
  if (f & 2) r |= s & ~d;
  if (f & 4) r |= ~s & d;
  if (f & 8) r |= ~s & ~d;
  return r;
}

// ---- GC component mask ----
constexpr uint32_t GCFunction = 1u << 0;
constexpr uint32_t GCPlaneMask = 1u << 1;
constexpr uint32_t GCForeground = 1u << 2;
constexpr uint32_t GCBackground = 1u << 3;
constexpr uint32_t GCLineWidth = 1u << 4;
constexpr uint32_t GCLineStyle = 1u << 5;
constexpr uint32_t GCCapStyle = 1u << 6;
constexpr uint32_t GCJoinStyle = 1u << 7;
constexpr uint32_t GCFillStyle = 1u << 8;
constexpr uint32_t GCFillRule = 1u << 9;
constexpr uint32_t GCTile = 1u << 10;
constexpr uint32_t GCStipple = 1u << 11;
constexpr uint32_t GCTileStipXOrigin = 1u << 12;
constexpr uint32_t GCTileStipYOrigin = 1u << 13;
constexpr uint32_t GCFont = 1u << 14;
constexpr uint32_t GCSubwindowMode = 1u << 15;
constexpr uint32_t GCGraphicsExposures = 1u << 16;
constexpr uint32_t GCClipXOrigin = 1u << 17;
constexpr uint32_t GCClipYOrigin = 1u << 18;
constexpr uint32_t GCClipMask = 1u << 19;
constexpr uint32_t GCDashOffset = 1u << 20;
constexpr uint32_t GCDashList = 1u << 21;
constexpr uint32_t GCArcMode = 1u << 22;
constexpr uint32_t GCAllComponents = 0x7FFFFF;

enum : uint8_t { LineSolid = 0, LineOnOffDash = 1, LineDoubleDash = 2 };
enum : uint8_t { CapNotLast = 0, CapButt = 1, CapRound = 2, CapProjecting = 3 };
enum : uint8_t { JoinMiter = 0, JoinRound = 1, JoinBevel = 2 };
enum : uint8_t { FillSolid = 0, FillTiled = 1, FillStippled = 2, FillOpaqueStippled = 3 };
enum : uint8_t { EvenOddRule = 0, WindingRule = 1 };
enum : uint8_t { ClipByChildren = 0, IncludeInferiors = 1 };
enum : uint8_t { CoordModeOrigin = 0, CoordModePrevious = 1 };
enum : uint8_t { Complex = 0, Nonconvex = 1, Convex = 2 };
enum : uint8_t { XYBitmap = 0, XYPixmap = 1, ZPixmap = 2 };

// Client clip kinds as the GC code hands them to ChangeClip.
enum : int {
  CT_NONE = 0,
  CT_PIXMAP = 1,
  CT_REGION = 2,
  CT_UNSORTED = 6,
  CT_YSORTED = 10,
  CT_YXSORTED = 14,
  CT_YXBANDED = 18,
};

// ---- small records of the drawing interfaces ----
// A point: two 16-bit coordinates (also the start of a span).
struct DDXPoint {
  int16_t x;
  int16_t y;
};
using xPoint = DDXPoint;

struct xRectangle {
  int16_t x;
  int16_t y;
  uint16_t width;
  uint16_t height;
};

struct xSegment {
  int16_t x1;
  int16_t y1;
  int16_t x2;
  int16_t y2;
};
