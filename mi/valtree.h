// Window-tree validation: marking the windows a change may affect,
// recomputing clip lists and border clips, visibility, and save-unders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol/window.h"
#include "core/protocol/window_tree_hooks.h"
#include "core/region/region.h"

struct WindowRecord;
struct ScreenRecord;

// A marked window carries one from marking until its exposures are handled.
// Marking fills the first fields; revalidation the regions. A record that
// is still waiting for its exposures when the window is marked again keeps
// them (validated set), so nothing reads one form as the other.
struct WindowValidationData {
  int16_t oldX, oldY;       // the window's position when marked
  Region* borderVisible;    // the border's visible part before a reshape, or null
  int32_t resized;          // no saving into backing store
  bool validated;           // the regions below hold exposures not yet handled
  bool remarked;            // a validated record marked again for the change at hand
  bool subtreeFollows;      // its viewable descendants are marked with it, not all with records (miMarkForMove)
  int32_t followerRecords;  // of those, the ones given records so far
  bool childrenUnplaced;    // its descendants are still where they were (miMoveChildrenLater)
  Region exposed;
  Region borderExposed;
};

extern int SaveUnderWindowCount;

void miAllocValidationData(WindowRecord* w);
// Gives back a record's regions and the record (kept for the next marking).
void miFreeValidationData(WindowValidationData* vd);
int miMarkCoveredWindows(WindowRecord* w, WindowRecord* first, WindowRecord** layer);
// The marks' count (gValidationMarks, SetValidationMark), the switch of the
// shortcuts (gMarkShortcuts) and MarkedSiblings are the core's
// (core/protocol/window_tree_hooks.h).
// miMarkCoveredWindows (w, w, null) for a window whose viewable siblings
// below it are known: given in stacking order, they are all that is walked
// (MapSubwindows maps many children at once; walking every sibling below
// each of them made it quadratic).
int miMarkCoveredBySiblings(WindowRecord* w, WindowRecord* const* viewableBelow, size_t count);
int miRevalidateWindows(WindowRecord* parent, WindowRecord* child, int kind);
// One MapWindow: marking, revalidation and exposures that look only at the
// parent's children from w down to the lowest one marking marked, not at
// every sibling below w (mapping N children one at a time walked them all on
// each request). Exact only while nothing else is marked, which
// miMapMarksAlone tells: no validation record and no unmap marker anywhere
// (every viewable window then has its visibility too: a window becomes
// viewable only in a map that marks it, and loses its record only after the
// revalidation that set its visibility).
bool miMapMarksAlone(const ScreenRecord* s);
// miMarkCoveredWindows (w, w, null), telling the lowest sibling it marked
// (w when none).
int miMarkForMap(WindowRecord* w, WindowRecord** lowest);
// miMarkCoveredWindows (w, first, null), telling the lowest sibling marked:
// w when first is w and no sibling below was, null when nothing was. With
// nothing else marked (miMapMarksAlone), revalidation and exposures of a
// restack need look only from first down to it.
int miMarkCoveredFrom(WindowRecord* w, WindowRecord* first, WindowRecord** lowest, MarkedSiblings* listed = nullptr);
// miRevalidateWindowsThrough for the children marked (at least one, no
// overflow), with nothing else marked.
int miRevalidateMarkedChildren(WindowRecord* parent, const MarkedSiblings& marked, int kind);
// The two markings of a window that moves or changes size and keeps its
// place in the stack, with nothing else marked: before the change only its
// subtree (and its parent) are marked; after it, one walk of the siblings
// below marks each as the markings at the old place (the border extents
// before the change) and at the new one would have, and tells the lowest
// one marked (w when none). The siblings are walked once, not twice.
int miMarkSubtreeForChange(WindowRecord* w);
int miMarkChangedInPlace(WindowRecord* w, const Box& before, WindowRecord** lowest);
// miMarkSubtreeForChange for a window that only moves (its subtree with it):
// its viewable descendants count as marked at their places before the move,
// but get their records only when something needs them: a revalidation that
// cannot just translate the subtree, a descendant whose exposures are more
// than nothing (a ParentRelative border, backing store), one whose shift is
// not the window's (watched through miMoveWatch), and miRealiseMovedMarks.
// A move then allocates, walks and frees nothing per child for the marks.
// False (and nothing marked) when the screen marks through other procedures.
bool miMarkForMove(WindowRecord* w);
// The watch RepositionChildren keeps over the subtree of a window marked by
// miMarkForMove, once the window has its new position.
ShiftWatch miMoveWatch(WindowRecord* w);
// Gives every viewable window below w the record it counts as having.
void miRealiseMovedMarks(WindowRecord* w);
// Leaves the descendants of a window marked by miMarkForMove where they
// were, for revalidation to place them (RepositionChildren's work for a
// move): in the walk that translates their clips when the subtree can be
// translated, else before their clips are computed again. One walk of the
// subtree instead of two. False when something before the revalidation
// would read them (save-unders to compute); the caller places them then.
bool miMoveChildrenLater(WindowRecord* w);
// Places them when revalidation has not.
void miPlaceMovedChildren(WindowRecord* w);
// miRevalidateWindows (parent, child, kind) when of the parent's children
// only child down to last can be marked.
int miRevalidateWindowsThrough(WindowRecord* parent, WindowRecord* child, WindowRecord* last, int kind);
int miShapedBoxInRegion(ScreenRecord* s, const Region* universe, const Region* shape, const Box* box, int x, int y);
WindowRecord* miFirstChildWindow(WindowRecord* w);
void miEmptyWindowClips(WindowRecord* child, WindowRecord* w, int forced);
void miMarkTreeObscured(WindowRecord* w);
int miComputeSaveUnder(WindowRecord* w, WindowRecord* first);
int miCheckSaveUnderTree(WindowRecord* parent, WindowRecord* first, Region* region);
void miApplySaveUnderChanges(WindowRecord* w, WindowRecord* first);
void miReshapeWindow(WindowRecord* w);
void miResizeBorder(WindowRecord* w, unsigned width);
int miExposedAfterResize(WindowRecord* w, const Region* kept);
// The validation record of a window (null for none or the unmap marker);
// inline, since the tree walks ask it of every window they pass.
inline WindowValidationData* ValidationDataOf(WindowRecord* w) {
  return w->valdata && w->valdata != kUnmapMarker ? w->valdata : nullptr;
}

// Exposures and window painting.
void miExposeTree(WindowRecord* w);
// While held (multi-window mode), miExposeTree leaves what it finds to a
// later call: the window manager changes X windows before Windows shows or
// hides their frames, and what Windows then has to paint is to go out with
// the X side's exposures as one. Whether the hold has ended.
bool miHoldExposures(bool hold);
// miExposeTree (parent) when of its children only first down to last are
// marked (first == last: only that one).
void miExposeChildren(WindowRecord* parent, WindowRecord* first, WindowRecord* last);
// The same for the parent and the given children (and their subtrees) only.
void miExposeMarkedChildren(WindowRecord* parent, WindowRecord* const* children, size_t count);
int miUpdateHostWindows(WindowRecord* w);
void miExposeWindowRegion(WindowRecord* w, Region* region, Region* other);
void miSendExposeEvents(WindowRecord* w, const Region* region, int dx, int dy);
void miClearWindowArea(WindowRecord* w, int x, int y, int width, int height, int exposures);
struct DrawableRecord;
struct GCRecord;
struct ClientRecord;
Region* miComputeCopyExposures(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int width,
                               int height, int dstx, int dsty, uint32_t plane, Region* srcClip, Region* dstClip);
void miSendGraphicsExposeEvents(ClientRecord* client, Region* region, uint32_t drawable, int major, int minor);
void miPaintWindowArea(WindowRecord* w, Region* region, int what);
int miFreePaintGC(void* gc, uint32_t id);
int miReportInstalledColormap(ScreenRecord* s, uint32_t* ids);
constexpr int ExposeBoxLimit = 25;
// While the device paints a ParentRelative window through its ancestor, the
// window painted into.
extern WindowRecord* ParentRelativePaintTarget;
