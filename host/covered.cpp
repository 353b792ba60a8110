// Host-covered windows. Windows keeps nothing of what another program's
// window covers, so before a host window may become covered (deactivation,
// a system command, panning) what its X windows show goes into backing
// store and they are marked covered; while covered, restores keep the saved
// region, and what clients draw is kept too. Some time after activation
// they are marked uncovered and the saved parts are put back.
#include "host/covered.h"

#include "core/os/settings.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/setup.h"
#include "core/protocol/window.h"
#include "gdi/device.h"
#include "gdi/screen.h"
#include "gdi/windows_device.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/settings.h"

namespace {

Region* HostVisibleOf(HostWindowRecord* r) { return r && r->dcState ? sysHostClipRegion(r->dcState) : nullptr; }

void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

int RecomputeSizeRegions(WindowRecord* w, void*) {
  ComputeWindowRegion(w);
  ComputeBorderRegion(w);
  return 1;
}

}  // namespace

int RootRedirectStateNow() {
  WindowRecord* root = WindowTable[0];
  if (!root) return 0;
  uint32_t all = root->eventMask | (root->optional ? root->optional->otherEventMasks : 0);
  int state = (all & SubstructureRedirectMask) ? 1 : 0;
  return state | static_cast<int>(((root->eventMask >> 28) & 0xF) << 8);
}

bool CoveredWindowSavingEnabled() { return gHostSettings.coveredSave && gHostSettings.coveredSaveSecond; }

void SetHostObscuredFlags(WindowRecord* w, uint32_t value) {
  if (SysWindowPrivate* p = sysWindowPrivate(w)) p->flags = value;
}

int MarkObscuredCallback(WindowRecord* w, void* data) {
  auto* walk = static_cast<ObscureWalk*>(data);
  if (!IsMapped(w)) return 2;
  if (walk->hostVisible)
    miIntersect(walk->work, &w->clipList, walk->hostVisible);
  else
    miCopyRegionContents(walk->work, &w->clipList);
  ScreenRecord* s = w->drawable.screen;
  uint32_t flags = GetHostObscuredFlags(w);
  if (walk->covered) {
    SetHostObscuredFlags(w, flags | kHostCovered);
    if (w->backStorage && s->SaveHiddenAreas) s->SaveHiddenAreas(w, walk->work, 0, 0);
  } else {
    SetHostObscuredFlags(w, flags & ~kHostCovered);
    if (w->backStorage && s->RestoreExposedAreas) {
      Region* r = s->RestoreExposedAreas(w, walk->work);
      if (r && r != walk->work) miFreeRegion(r);
    }
  }
  // GCs validated against the window see the change.
  if (w->backStorage) w->drawable.serialNumber = NextSerialNumber();
  return 1;
}

void MarkFrameObscured(HostWindowRecord* r, int covered) {
  if (!CoveredWindowSavingEnabled() || !r) return;
  WindowRecord* w = r->xWindow;
  if (!w && r == gHostApp.root) w = WindowTable[0];
  if (!w) return;
  bool live = r->flags & HWR_LIVE;
  if (covered ? !live : live) return;
  ObscureWalk walk{miNewRegion(nullptr, 1), covered, HostVisibleOf(r)};
  if (walk.work) {
    WalkWindowTree(w, MarkObscuredCallback, &walk);
    miFreeRegion(walk.work);
  }
  if (walk.hostVisible) miFreeRegion(walk.hostVisible);
  if (covered)
    r->flags &= ~HWR_LIVE;
  else
    r->flags |= HWR_LIVE;
}

void DeferredSaveHostObscured(void* window) {
  auto* w = static_cast<WindowRecord*>(window);
  if (!w || !w->backStorage) return;
  HostWindowRecord* host = sysGetWindowHost(w);
  Region* visible = HostVisibleOf(host);
  if (!visible) return;
  // Only the window's own visible part: the host shows much more.
  miIntersect(visible, visible, &w->clipList);
  ScreenRecord* s = w->drawable.screen;
  if (s->SaveHiddenAreas) s->SaveHiddenAreas(w, visible, 0, 0);
  miFreeRegion(visible);
}

void SubtractHostClip(WindowRecord* w, Region* region) {
  Region* visible = HostVisibleOf(sysGetWindowHost(w));
  if (!visible) return;
  miIntersect(region, region, visible);
  miFreeRegion(visible);
}

void ResizeRootWindow(int width, int height) {
  WindowRecord* root = WindowTable[0];
  ScreenRecord* s = ScreenCount > 0 ? ScreenTable[0] : nullptr;
  if (!root || !s || width <= 0 || height <= 0) return;
  if (width > 32767) width = 32767;
  if (height > 32767) height = 32767;
  root->drawable.width = static_cast<uint16_t>(width);
  root->drawable.height = static_cast<uint16_t>(height);
  s->width = static_cast<uint16_t>(width);
  s->height = static_cast<uint16_t>(height);
  int dpi = gHostSettings.resolution > 0 ? gHostSettings.resolution : gSysDevice.dpi > 0 ? gSysDevice.dpi : 96;
  s->mmWidth = static_cast<uint16_t>(int64_t{width} * 254 / (int64_t{dpi} * 10));
  s->mmHeight = static_cast<uint16_t>(int64_t{height} * 254 / (int64_t{dpi} * 10));
  Box box{0, 0, width, height};
  miSetRegionToBox(&root->winSize, &box);
  miSetRegionToBox(&root->borderSize, &box);
  miSetRegionToBox(&root->clipList, &box);
  miSetRegionToBox(&root->borderClip, &box);
  // GCs drawing on the root take the new clip.
  root->drawable.serialNumber = NextSerialNumber();
  // Windows reaching past the old or the new edge are clipped anew: their
  // size regions are cut to their parents', then their clips are computed
  // against the whole new box.
  for (WindowRecord* c = root->firstChild; c; c = c->nextSib)
    WalkWindowTree(c, RecomputeSizeRegions, nullptr);
  bool marked = false;
  for (WindowRecord* c = root->firstChild; c; c = c->nextSib)
    if (IsViewable(c) && s->MarkCoveredWindows) marked |= s->MarkCoveredWindows(c, c, nullptr) != 0;
  if (marked && s->RevalidateWindows) {
    s->RevalidateWindows(root, root->firstChild, ValidateOther);
    if (s->ExposeTree) s->ExposeTree(root);
    if (s->AfterRevalidateWindows) s->AfterRevalidateWindows(root, root->firstChild, ValidateOther);
  }
  SetupBlock& setup = CurrentSetupBlock();
  if (setup.block && uint64_t{setup.screensOffset} + 28 <= setup.size) {
    uint8_t* e = setup.block + setup.screensOffset;
    PutLE16(e + 20, s->width);
    PutLE16(e + 22, s->height);
    PutLE16(e + 24, s->mmWidth);
    PutLE16(e + 26, s->mmHeight);
  }
  sysBumpPaintSerial();
}
