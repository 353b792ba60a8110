// Window records: the drawable header shared with pixmaps, the tree links,
// the regions the machine-independent layer keeps for clipping, event masks,
// background and border, the flag word and the optional record of rarely
// owned attributes.
#pragma once

#include <cstdint>

#include "core/protocol/drawable.h"
#include "mi/region.h"

struct CursorRecord;
struct PropertyRecord;
struct GrabRecord;
struct OtherClientSelection;
struct WindowValidationData;

struct WindowOptional {
  uint32_t visual;
  CursorRecord* cursor;
  uint32_t colormap;
  uint32_t dontPropagateMask;
  uint32_t otherEventMasks;
  OtherClientSelection* otherClients;
  GrabRecord* passiveGrabs;
  PropertyRecord* userProps;
  uint32_t backingBitPlanes;
  uint32_t backingPixel;
  Region* boundingShape;
  Region* clipShape;
};

struct WindowRecord {
  DrawableRecord drawable;
  WindowRecord* parent;
  WindowRecord* nextSib;   // the next lower sibling
  WindowRecord* prevSib;   // the next higher sibling
  WindowRecord* firstChild;  // top-most
  WindowRecord* lastChild;   // bottom-most
  Region clipList;
  Region borderClip;
  WindowValidationData* valdata;  // see kUnmapMarker
  Region winSize;
  Region borderSize;
  DDXPoint origin;  // relative to the parent's inside corner
  uint16_t borderWidth;
  uint16_t deliverableEvents;  // reachableEvents
  uint32_t eventMask;
  union {
    uint32_t pixel;
    PixmapRecord* pixmap;
  } background;
  union {
    uint32_t pixel;
    PixmapRecord* pixmap;
  } border;
  void* backStorage;
  WindowOptional* optional;
  uint32_t flags;
  void** devPrivates;
};

// Flag word bits.
namespace winflags {
constexpr uint32_t kBackgroundKindMask = 0x3;  // 0 None, 1 ParentRelative, 2 pixel, 3 pixmap
constexpr uint32_t kBorderIsPixel = 1u << 2;
constexpr uint32_t kNoCursor = 1u << 3;
constexpr int kBackingStoreShift = 4;
constexpr uint32_t kBackingStoreMask = 0x3u << 4;
constexpr uint32_t kSaveUnder = 1u << 6;
constexpr uint32_t kDIXSaveUnder = 1u << 7;
constexpr int kBitGravityShift = 8;
constexpr uint32_t kBitGravityMask = 0xFu << 8;
constexpr int kWinGravityShift = 12;
constexpr uint32_t kWinGravityMask = 0xFu << 12;
constexpr uint32_t kOverrideRedirect = 1u << 16;
constexpr int kVisibilityShift = 17;
constexpr uint32_t kVisibilityMask = 0x3u << 17;
constexpr uint32_t kMapped = 1u << 19;
constexpr uint32_t kRealized = 1u << 20;  // allMapped
constexpr uint32_t kViewable = 1u << 21;
constexpr int kDontPropagateShift = 22;
constexpr uint32_t kDontPropagateMask = 0x7u << 22;
constexpr uint32_t kForcedBS = 1u << 25;
}  // namespace winflags

enum : uint32_t { BackgroundNone = 0, BackgroundParentRelative = 1, BackgroundPixel = 2, BackgroundPixmap = 3 };
enum : int { VisibilityUnobscured = 0, VisibilityPartiallyObscured = 1, VisibilityFullyObscured = 2, VisibilityNotViewable = 3 };

inline uint32_t BackgroundKind(const WindowRecord* w) { return w->flags & winflags::kBackgroundKindMask; }
inline bool IsMapped(const WindowRecord* w) { return w->flags & winflags::kMapped; }
inline bool IsRealized(const WindowRecord* w) { return w->flags & winflags::kRealized; }
inline bool IsViewable(const WindowRecord* w) { return w->flags & winflags::kViewable; }

// The validation-data value that marks a window being unmapped; a sentinel,
// never dereferenced.
inline WindowValidationData* const kUnmapMarker = reinterpret_cast<WindowValidationData*>(1);

constexpr int MAXSCREENS = 1;
extern WindowRecord* WindowTable[MAXSCREENS];  // the root windows
