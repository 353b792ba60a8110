// STUB: moves and resizes of the stand-in screen: the window gets its new
// place, the clip lists are revalidated and what comes into view is exposed,
// but no contents are copied (the stand-in screen keeps none), so a resized
// window is exposed whole as under Forget gravity. Replaced by the device
// layer's window procedures (sysRepositionWindow, sysResizeWindow).
#include "core/protocol/window.h"
#include "gdi/screen.h"
#include "mi/valtree.h"

namespace {

void PlaceWindow(WindowRecord* w, int x, int y) {
  WindowRecord* parent = w->parent;
  w->origin.x = static_cast<int16_t>(x + w->borderWidth);
  w->origin.y = static_cast<int16_t>(y + w->borderWidth);
  w->drawable.x = static_cast<int16_t>(parent->drawable.x + w->origin.x);
  w->drawable.y = static_cast<int16_t>(parent->drawable.y + w->origin.y);
}

// Marks at the old place, changes the window, marks at the new place,
// revalidates and exposes. change() returns the first window whose stacking
// changed.
template <typename Change>
void MoveOrResize(WindowRecord* w, int kind, bool exposeWhole, Change change) {
  ScreenRecord* s = w->drawable.screen;
  bool viewable = IsViewable(w);
  WindowRecord* layer = w;
  int marked = viewable ? s->MarkCoveredWindows(w, w, &layer) : 0;
  WindowRecord* firstChanged = change();
  if (s->PositionWindow) s->PositionWindow(w, w->drawable.x, w->drawable.y);
  if (!viewable) return;
  marked |= s->MarkCoveredWindows(w, layer == w ? firstChanged : layer, nullptr);
  if (!marked) return;
  s->RevalidateWindows(layer->parent, nullptr, kind);
  if (exposeWhole) {
    Region none;
    miInitRegion(&none, nullptr, 0);
    miExposedAfterResize(w, &none);
    miReleaseRegionData(&none);
  }
  s->ExposeTree(layer->parent);
  if (s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, nullptr, kind);
}

void StubRepositionWindow(WindowRecord* w, int x, int y, WindowRecord* sibling, int kind) {
  if (!w->parent) return;
  MoveOrResize(w, kind, false, [&] {
    PlaceWindow(w, x, y);
    ComputeWindowRegion(w);
    ComputeBorderRegion(w);
    WindowRecord* first = RestackSibling(w, sibling);
    RepositionChildren(w, 0, 0, 0, 0);
    return first;
  });
}

void StubResizeWindow(WindowRecord* w, int x, int y, unsigned width, unsigned height, WindowRecord* sibling) {
  if (!w->parent) return;
  int dx = x + w->borderWidth - w->origin.x, dy = y + w->borderWidth - w->origin.y;
  int dw = static_cast<int>(width) - w->drawable.width, dh = static_cast<int>(height) - w->drawable.height;
  if (dw || dh)
    for (WindowRecord* c = w->firstChild; c;) {
      WindowRecord* next = c->nextSib;
      if (WindowGravityOf(c) == 0) UnmapWindowCore(c, true);
      c = next;
    }
  MoveOrResize(w, ValidateOther, true, [&] {
    w->drawable.width = static_cast<uint16_t>(width);
    w->drawable.height = static_cast<uint16_t>(height);
    PlaceWindow(w, x, y);
    ComputeWindowRegion(w);
    ComputeBorderRegion(w);
    RepositionChildren(w, dx, dy, dw, dh);
    return RestackSibling(w, sibling);
  });
}

}  // namespace

void InstallStubWindowMoves(ScreenRecord* s) {
  s->RepositionWindow = StubRepositionWindow;
  s->ResizeWindow = StubResizeWindow;
}
