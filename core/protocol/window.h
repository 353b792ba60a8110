// Window records: the drawable header shared with pixmaps, the tree links,
// the regions the machine-independent layer keeps for clipping, event masks,
// background and border, the flag word and the optional record of rarely
// owned attributes.
#pragma once

#include <cstdint>

#include "core/protocol/drawable.h"
#include "core/region/region.h"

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
// An InputOnly window was made a child of this one (at creation or by a
// reparent); never cleared. Without it a point in the clip list lies over
// none of the children.
constexpr uint32_t kHadInputOnlyChild = 1u << 26;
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

struct ClientRecord;
struct ScreenRecord;

// Validation kinds handed to the screen's revalidation procedures.
enum : int { ValidateOther = 0, ValidateRestack = 1, ValidateMove = 2, ValidateUnmap = 3, ValidateMap = 4 };

// Pending change of the number of viewable save-under windows.
extern int SaveUnderCountDelta;

WindowRecord* AllocateWindowRecord(ScreenRecord* s);
void InitWindowRecord(WindowRecord* w);
WindowRecord* CreateWindowCore(uint32_t wid, WindowRecord* parent, int x, int y, unsigned width, unsigned height,
                               unsigned borderWidth, unsigned cls, uint32_t valueMask, const uint32_t* values,
                               int depth, ClientRecord* client, uint32_t visual, int* error);
int DestroyWindowResource(void* window, uint32_t id);
void DestroySubwindowsCore(WindowRecord* w, ClientRecord* client);
WindowRecord* FindAncestorWithOptional(WindowRecord* w);
int AttachWindowOptional(WindowRecord* w);
void DropDefaultWindowOptional(WindowRecord* w);
void FreeWindowOptional(WindowRecord* w);
void ComputeWindowRegion(WindowRecord* w);
void ComputeBorderRegion(WindowRecord* w);
void ClipBoxToParentRegion(WindowRecord* parent, Region* region, int x, int y, int width, int height);
Region* WindowVisibleRegion(WindowRecord* w);
// fn returns 0 to stop, 1 to go into the children, 2 to skip them; the walk
// returns 0 when stopped, else 3.
using WindowWalkFn = int (*)(WindowRecord* w, void* data);
int WalkWindowTree(WindowRecord* w, WindowWalkFn fn, void* data);
void UpdateReachableEvents(WindowRecord* w);
void MarkSubtreeMapped(WindowRecord* w);
void MarkSubtreeUnmapped(WindowRecord* w, bool fromConfigure);
void ReleaseWindowState(WindowRecord* w);
void DestroyAllDescendants(WindowRecord* w);

// The effective attributes of a window (its own record's or an ancestor's).
uint32_t WindowVisual(WindowRecord* w);
uint32_t WindowColormap(WindowRecord* w);
CursorRecord* WindowCursor(WindowRecord* w);
WindowRecord* RootOf(const WindowRecord* w);

// Configuration and stacking.
int ConfigureWindow(WindowRecord* w, uint32_t mask, const uint32_t* values, ClientRecord* client);
int CirculateWindowCore(WindowRecord* parent, int direction, ClientRecord* client);
// Ends a CirculateWindow fold on a window that is going away.
void ForgetCirculateFold(WindowRecord* w);
int ReparentWindowCore(WindowRecord* w, WindowRecord* newParent, int x, int y, ClientRecord* client);
WindowRecord* ChooseStackPosition(WindowRecord* w, WindowRecord* sibling, int x, int y, int width, int height,
                                  int mode);
WindowRecord* RestackSibling(WindowRecord* w, WindowRecord* sibling);
void ApplyStackChange(WindowRecord* w, WindowRecord* sibling, int kind);
// Watches a subtree that moves with its top: uneven is called for each
// window of it, before its position changes, whose shift is not (dx, dy)
// (a coordinate cut at the edge of the 16-bit range). With regionsFollow
// (the top's inside moved whole within its parent's), the size regions of
// the windows shifted by (dx, dy) are those they had, shifted: they are
// translated, not computed again, until the walk meets an uneven shift.
struct ShiftWatch {
  int dx, dy;
  void (*uneven)(WindowRecord* w, void* data);
  void* data;
  bool regionsFollow;
};
void RepositionChildren(WindowRecord* w, int dx, int dy, int dw, int dh, ShiftWatch* watch = nullptr);
// One window of RepositionChildren's walk below the children's gravity:
// its place from its parent's and its origin, its regions, and the
// screen's PositionWindow.
void PlaceInParent(WindowRecord* w, ShiftWatch* watch);
// A coordinate cut at the edges of the 16-bit range, as windows are placed.
inline int16_t ClampCoordinate(int64_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
// Where contents or a child at (x, y) go when a window's size changes by
// (dw, dh); (oldX, oldY) is where it was before the window moved (Static).
// Inline: the device's resize and RepositionChildren ask it per child.
inline void ApplyGravity(int x, int y, int oldX, int oldY, int dw, int dh, int gravity, int* outX, int* outY) {
  switch (gravity) {
    case 1: *outX = x; *outY = y; break;
    case 2: *outX = x + dw / 2; *outY = y; break;
    case 3: *outX = x + dw; *outY = y; break;
    case 4: *outX = x; *outY = y + dh / 2; break;
    case 5: *outX = x + dw / 2; *outY = y + dh / 2; break;
    case 6: *outX = x + dw; *outY = y + dh / 2; break;
    case 7: *outX = x; *outY = y + dh; break;
    case 8: *outX = x + dw / 2; *outY = y + dh; break;
    case 9: *outX = x + dw; *outY = y + dh; break;
    case 10: *outX = oldX; *outY = oldY; break;
    default: *outX = x; *outY = y; break;
  }
}

// Mapping and attributes.
int MapWindowCore(WindowRecord* w, ClientRecord* client);
int MapSubwindowsCore(WindowRecord* parent, ClientRecord* client);
int UnmapWindowCore(WindowRecord* w, bool fromConfigure);
int UnmapSubwindowsCore(WindowRecord* parent);
int ChangeWindowAttributesCore(WindowRecord* w, uint32_t mask, const uint32_t* values, ClientRecord* client);
bool IsColormapInstalled(uint32_t cmap, WindowRecord* w);
inline int WindowGravityOf(const WindowRecord* w) {
  return static_cast<int>((w->flags & winflags::kWinGravityMask) >> winflags::kWinGravityShift);
}
inline int BitGravityOf(const WindowRecord* w) {
  return static_cast<int>((w->flags & winflags::kBitGravityMask) >> winflags::kBitGravityShift);
}

// Window value-mask bits.
constexpr uint32_t CWBackPixmap = 1u << 0;
constexpr uint32_t CWBackPixel = 1u << 1;
constexpr uint32_t CWBorderPixmap = 1u << 2;
constexpr uint32_t CWBorderPixel = 1u << 3;
constexpr uint32_t CWBitGravity = 1u << 4;
constexpr uint32_t CWWinGravity = 1u << 5;
constexpr uint32_t CWBackingStore = 1u << 6;
constexpr uint32_t CWBackingPlanes = 1u << 7;
constexpr uint32_t CWBackingPixel = 1u << 8;
constexpr uint32_t CWOverrideRedirect = 1u << 9;
constexpr uint32_t CWSaveUnder = 1u << 10;
constexpr uint32_t CWEventMask = 1u << 11;
constexpr uint32_t CWDontPropagate = 1u << 12;
constexpr uint32_t CWColormap = 1u << 13;
constexpr uint32_t CWCursor = 1u << 14;

// ConfigureWindow value-mask bits.
constexpr uint32_t CWX = 1u << 0;
constexpr uint32_t CWY = 1u << 1;
constexpr uint32_t CWWidth = 1u << 2;
constexpr uint32_t CWHeight = 1u << 3;
constexpr uint32_t CWBorderWidth = 1u << 4;
constexpr uint32_t CWSibling = 1u << 5;
constexpr uint32_t CWStackMode = 1u << 6;
