// The GDI object caches under their budget: released brushes come back,
// pattern brushes are never released, clip regions past the box limit are
// simplified, clips past "ComplexClipSize" are applied in software, and the
// statistics at screen close.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xproto.h"
#include "gdi/dc_state.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/device.h"
#include "gdi/pixmap.h"
#include "platform/win32/gdi.h"
#include "screen_fixture.h"

using namespace gditest;

namespace {

// Reads the whole log anew on each call. Lines written by earlier tests can still be in it, so a
// caller that wants the newest entry must search from the end.
std::string LogText() {
  std::ifstream in(LogFileName());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The pixels are given row by row from the top. The caller owns the pixmap and must destroy it.
PixmapRecord* Tile(int w, int h, const std::vector<uint32_t>& pixels) {
  PixmapRecord* t = NewPixmap(w, h, 24);
  SetPixels(&t->drawable, pixels);
  return t;
}

// A GC on the drawable that fills with the tile.
GCRecord* TiledGC(DrawableRecord* d, PixmapRecord* tile) {
  GCRecord* gc = NewGC(d, GCFillStyle, {FillTiled});
  // A tile is passed by pointer, which the plain number list given to NewGC doesn't carry, so it
  // is set in a second step.
  GCValue v;
  v.ptr = tile;
  EXPECT_EQ(ChangeGCInternal(gc, GCTile, &v), Success);
  return gc;
}

// A w x h pixmap filled with the 2 x 2 tile {1, 2, 3, 4} through a tiled
// GC, and the pattern brush that GC holds since.
struct TiledFill {
  PixmapRecord* tile;
  PixmapRecord* target;
  GCRecord* gc;
  SysCacheNode* brush;
  // The GC goes first, because it still refers to the tile and to the brush made from it.
  void Free() {
    FreeGC(gc);
    DestroyPixmap(target);
    DestroyPixmap(tile);
  }
};

TiledFill FillWithTile(int w, int h) {
  TiledFill f;
  f.tile = Tile(2, 2, {1, 2, 3, 4});
  f.target = NewPixmap(w, h, 24);
  f.gc = TiledGC(&f.target->drawable, f.tile);
  FillRect(&f.target->drawable, f.gc, 0, 0, w, h);
  // Read only after the fill, since drawing is what makes the GC pick its brush.
  f.brush = sysGCPrivate(f.gc)->fillBrush;
  return f;
}

TEST(Caches, BudgetLevelsAndReleasedBrushes) {
  ScreenSettings s;
  s.resourceUsage = 1;
  OpenScreen(s);
  EXPECT_EQ(gSysCacheTotals.allowed, 3225);
  // The solid brush limit is a tenth of the total: 3225 / 10, rounded down to 322.
  EXPECT_EQ(gSysCacheStats[kNodeSolidBrush].limit, 322);
  sysSetResourceUsage(0);
  EXPECT_EQ(gSysCacheTotals.allowed, 0);
  // With no budget each new object trims the unselected ones; drawing goes
  // on and a released brush is made again when it is used again.
  PixmapRecord* p = NewPixmap(4, 1, 24);
  GCRecord* gc = NewGC(&p->drawable, GCForeground, {0x112233});
  FillRect(&p->drawable, gc, 0, 0, 2, 1);
  SysCacheNode* first = sysGCPrivate(gc)->fillBrush;
  // The new colour makes the next fill select another brush, which leaves the first one unselected
  // and so open to trimming.
  Change(gc, GCForeground, {0x445566});
  FillRect(&p->drawable, gc, 2, 0, 2, 1);
  // Each pass makes a new pen, and with a budget of 0 every new object triggers a trim. The pen is
  // deselected and released at once, so it doesn't stay in use itself.
  for (int i = 0; i < 4; ++i) {
    SysCacheNode* pen = sysPen(PS_SOLID, 0, static_cast<COLORREF>(i));
    DCState* dc = sysGCPrivate(gc)->dcState;
    sysSelectPen(dc, pen);
    sysSelectPen(dc, nullptr);
    sysReleaseCacheNode(pen);
  }
  EXPECT_EQ(first->handle, nullptr) << "the unselected brush was released";
  // Only the GDI handle was given up; the cache node stayed. Using the colour again must therefore
  // find the same node and count a reload, not make a second node.
  int reloads = gSysCacheStats[kNodeSolidBrush].reloads;
  Change(gc, GCForeground, {0x112233});
  FillRect(&p->drawable, gc, 0, 0, 1, 1);
  EXPECT_EQ(sysGCPrivate(gc)->fillBrush, first);
  EXPECT_GT(gSysCacheStats[kNodeSolidBrush].reloads, reloads);
  // The last fill covers pixel 0 alone. Pixel 1 still shows what the brush drew before it was
  // released.
  EXPECT_EQ(Pixels(&p->drawable), (std::vector<uint32_t>{0x112233, 0x112233, 0x445566, 0x445566}));
  FreeGC(gc);
  DestroyPixmap(p);
  CloseScreen();
}

TEST(Caches, PatternBrushesAreNeverReleased) {
  ScreenSettings s;
  s.resourceUsage = 0;
  OpenScreen(s);
  TiledFill f = FillWithTile(4, 4);
  ASSERT_NE(f.brush, nullptr);
  EXPECT_EQ(f.brush->type, kNodePatBrush);
  // Taking the brush out of the device context leaves the GC's hold as the only thing that can
  // keep it through the purge.
  sysSelectBrush(sysGCPrivate(f.gc)->dcState, nullptr, nullptr, nullptr);
  sysPurgeGdiCache();
  EXPECT_NE(f.brush->handle, nullptr) << "held by the GC: not released";
  EXPECT_EQ(Pixels(&f.target->drawable), (std::vector<uint32_t>{1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2, 3, 4, 3, 4}));
  f.Free();
  CloseScreen();
}

// A checkerboard of single pixels as clip rectangles.
std::vector<xRectangle> Checkerboard(int w, int h) {
  std::vector<xRectangle> r;
  // Odd rows start one pixel further right, so the boxes meet only at their corners and a region
  // can't merge them. An image of w x h with even w gives w * h / 2 boxes.
  for (int y = 0; y < h; ++y)
    for (int x = (y & 1); x < w; x += 2) r.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1});
  return r;
}

TEST(Caches, ComplexClipsAreDrawnExactlyAndSimplifiedForGdi) {
  ScreenSettings s;
  s.resourceUsage = 0;  // box limit 128, x 32 on Windows NT
  OpenScreen(s);
  // The size is chosen to pass the limit: 100 * 90 / 2 = 4500 boxes against 128 * 32 = 4096.
  const int W = 100, H = 90;
  PixmapRecord* p = NewPixmap(W, H, 24);
  SetPixels(&p->drawable, std::vector<uint32_t>(W * H, 0));
  GCRecord* gc = NewGC(&p->drawable, GCForeground, {0xABCDEF});
  std::vector<xRectangle> clip = Checkerboard(W, H);
  ASSERT_GT(clip.size(), static_cast<size_t>(sysRegionBoxLimit()));
  ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, static_cast<int>(clip.size()), clip.data(), 3 /* YXBanded */), Success);
  // The clip mode and the clip region in the private record are worked out by validation, so it
  // must run before they are read.
  ValidateGCIfNeeded(&p->drawable, gc);
  SysGCPrivate* priv = sysGCPrivate(gc);
  EXPECT_TRUE(priv->modeWord & kModeComplexClip) << "more boxes than ComplexClipSize";
  // The GDI clip region selected for drawing is a simplified one.
  ASSERT_NE(priv->clipRgn, nullptr);
  ASSERT_NE(priv->clipRgn->handle, nullptr);
  // Called without a buffer, GetRegionData returns the number of bytes needed, and the second call
  // fills a buffer of that size.
  DWORD bytes = GetRegionData(static_cast<HRGN>(priv->clipRgn->handle), 0, nullptr);
  std::vector<char> data(bytes);
  GetRegionData(static_cast<HRGN>(priv->clipRgn->handle), bytes, reinterpret_cast<RGNDATA*>(data.data()));
  EXPECT_LE(reinterpret_cast<RGNDATA*>(data.data())->rdh.nCount, static_cast<DWORD>(sysRegionBoxLimit()));
  // Fills are clipped in software to the exact clip.
  FillRect(&p->drawable, gc, 0, 0, W, H);
  std::vector<uint32_t> px = Pixels(&p->drawable);
  // Wrong pixels are counted rather than checked one by one, so a failure gives one number instead
  // of up to 9000 messages.
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) wrong += px[y * W + x] != (((x + y) & 1) == 0 ? 0xABCDEFu : 0u);
  EXPECT_EQ(wrong, 0) << "the fill stays inside the clip";
  EXPECT_NE(LogText().find("rectsを"), std::string::npos) << "the log asks for fewer rectangles";
  FreeGC(gc);
  DestroyPixmap(p);
  CloseScreen();
}

// The statistics are written when the screen closes, so opening and closing it without drawing is
// enough.
TEST(Caches, StatisticsAtScreenClose) {
  OpenScreen();
  CloseScreen();
  std::string log = LogText();
  // Searched from the end, because screens closed by earlier tests may have left their own
  // statistics in the same log.
  size_t at = log.rfind("Resource cache statistics:");
  ASSERT_NE(at, std::string::npos);
  // Each search starts where the previous name was found, so the names must appear in this order
  // and after the newest heading.
  size_t last = at;
  for (const char* name : {"Pat Brush", "Solid Brush", "Pen", "Pixmap", "Region"}) {
    size_t pos = log.find(name, last);
    ASSERT_NE(pos, std::string::npos) << name;
    EXPECT_GT(pos, last);
    last = pos;
  }
  EXPECT_NE(log.find("Inactive items", last), std::string::npos);
  EXPECT_NE(log.find("Total in use", last), std::string::npos);
}

}  // namespace

namespace {

TEST(Caches, ScratchPixmapsAreTakenByFit) {
  OpenScreen();
  PixmapRecord* wide = NewPixmap(400, 100, 24);
  PixmapRecord* near = NewPixmap(300, 120, 24);
  // Destroyed pixmaps are kept for reuse. The test compares record pointers to see which one is
  // handed out again.
  DestroyPixmap(wide);
  DestroyPixmap(near);
  // For 100 x 100 the 400 wide pixmap is 300 too wide, over the 256 allowed. The other is 200
  // wider and 20 higher, so it fits.
  PixmapRecord* p = sysGetScratchPixmap(Screen(), 100, 100, 24, kScratchNear);
  EXPECT_EQ(p, near) << "at most 256 larger each way";
  // The 300 wide pixmap is now in use, and this mode sets no upper bound on the size, so the 400
  // wide one is taken.
  PixmapRecord* q = sysGetScratchPixmap(Screen(), 100, 100, 24, kScratchAtLeast);
  EXPECT_EQ(q, wide);
  EXPECT_EQ(sysGetScratchPixmap(Screen(), 8, 8, 7, kScratchExact), nullptr) << "no such depth";
  DestroyPixmap(p);
  DestroyPixmap(q);
  CloseScreen();
}

// Once clients have gone the release pass destroys what nobody holds: the
// pixmaps kept for reuse and the brushes of freed GCs. What is in use
// stays, and draws as before.
TEST(Caches, TheReleasePassDropsOnlyUnusedObjects) {
  OpenScreen();
  TiledFill f = FillWithTile(4, 2);
  ASSERT_NE(f.brush, nullptr);
  PixmapRecord* p = f.target;
  GCRecord* tiled = f.gc;
  // Run once before counting, so that leftovers of the set-up don't blur the numbers compared
  // below.
  RunMemoryRelease();  // what the set-up left unused
  int pixmaps = gSysCacheStats[kNodePixmap].nodes;
  GCRecord* solid = NewGC(&p->drawable, GCForeground, {0x0A0B0C});
  FillRect(&p->drawable, solid, 0, 0, 1, 1);
  // Freeing the GC drops its hold on the solid brush, but the brush stays in the cache until the
  // next release pass.
  FreeGC(solid);
  int solids = gSysCacheStats[kNodeSolidBrush].nodes;
  // Three different widths, so that a pixmap just destroyed isn't simply handed back for the next
  // request.
  for (int i = 0; i < 3; ++i) DestroyPixmap(NewPixmap(300 + i, 200, 24));
  EXPECT_EQ(gSysCacheStats[kNodePixmap].nodes, pixmaps + 3) << "kept for reuse";

  RunMemoryRelease();
  EXPECT_EQ(gSysCacheStats[kNodePixmap].nodes, pixmaps) << "the kept pixmaps went";
  EXPECT_LT(gSysCacheStats[kNodeSolidBrush].nodes, solids) << "the freed GC's brush went";
  EXPECT_EQ(sysGCPrivate(tiled)->fillBrush, f.brush) << "the brush in use stayed";
  // Pixel 0 has the colour of the freed GC, the rest still shows the tile.
  EXPECT_EQ(Pixels(&p->drawable), (std::vector<uint32_t>{0x0A0B0C, 2, 1, 2, 3, 4, 3, 4}));
  // The old picture is wiped first, so the comparison after the fill can only succeed if the kept
  // brush draws again.
  SetPixels(&p->drawable, {0, 0, 0, 0, 0, 0, 0, 0});
  FillRect(&p->drawable, tiled, 0, 0, 4, 2);
  EXPECT_EQ(Pixels(&p->drawable), (std::vector<uint32_t>{1, 2, 1, 2, 3, 4, 3, 4})) << "and still draws";
  f.Free();
  CloseScreen();
}

TEST(Caches, PatternBrushChoices) {
  OpenScreen();
  PixmapRecord* even = Tile(3, 3, std::vector<uint32_t>(9, 0x123456));
  PixmapRecord* odd = Tile(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  PixmapRecord* two = Tile(2, 2, {1, 2, 3, 4});
  // A pattern brush repeats every 8 pixels. A 2 x 2 tile divides that evenly, and a 3 x 3 tile
  // passes only if it also looks the same with period 8: one colour does, nine different ones
  // don't.
  EXPECT_EQ(sysCanBePatternBrush(two), 1);
  EXPECT_EQ(sysCanBePatternBrush(even), 1) << "repeats with period 8";
  EXPECT_EQ(sysCanBePatternBrush(odd), 0);
  // Two colours in a small tile: a 1-bit brush with the colours fixed.
  PixmapRecord* pair = Tile(4, 4, {7, 9, 7, 9, 9, 7, 9, 7, 7, 9, 7, 9, 9, 7, 9, 7});
  PixmapRecord* p = NewPixmap(8, 2, 24);
  GCRecord* gc = TiledGC(&p->drawable, pair);
  FillRect(&p->drawable, gc, 0, 0, 8, 2);
  SysCacheNode* brush = sysGCPrivate(gc)->fillBrush;
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->depth, 1);
  // Pixel values, not GDI colours: 7 is the tile's first pixel and is stored as the text colour, 9
  // as the background.
  EXPECT_EQ(brush->fixedText, 7u);
  EXPECT_EQ(brush->fixedBk, 9u);
  EXPECT_EQ(Pixels(&p->drawable), (std::vector<uint32_t>{7, 9, 7, 9, 7, 9, 7, 9, 9, 7, 9, 7, 9, 7, 9, 7}));
  FreeGC(gc);
  for (PixmapRecord* t : {even, odd, two, pair, p}) DestroyPixmap(t);
  CloseScreen();
}

TEST(Caches, ReplacingADeviceContextCarriesItsState) {
  OpenScreen();
  DCState* dc = sysCreateDCState(CreateDC("DISPLAY", nullptr, nullptr, nullptr), nullptr);
  // All state is set through the wrappers, since the DCState has to know it to be able to carry it
  // over to another device context.
  sysSetRop2(dc, R2_XORPEN);
  sysSetBkColor(dc, 0x112233);
  sysSetTextColor(dc, 0x445566);
  SysCacheNode* brush = sysSolidBrush(0x00FF00);
  sysSelectBrush(dc, brush, nullptr, nullptr);
  HDC fresh = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  sysReplaceScreenDC(dc, fresh);
  EXPECT_EQ(dc->hdc, fresh);
  // The values are asked from GDI itself, which shows that they reached the new device context and
  // not just the record.
  EXPECT_EQ(GetROP2(fresh), R2_XORPEN);
  EXPECT_EQ(GetBkColor(fresh), 0x112233u);
  EXPECT_EQ(GetTextColor(fresh), 0x445566u);
  EXPECT_EQ(GetCurrentObject(fresh, OBJ_BRUSH), brush->handle);
  // The brush is deselected before it is released, and before the device context holding it goes
  // away.
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  sysReleaseCacheNode(brush);
  sysFreeDCState(dc);
  DeleteDC(fresh);
  CloseScreen();
}

}  // namespace

namespace {

TEST(Drawing, LinesPointsAndPolygonsReachThePixels) {
  OpenScreen();
  PixmapRecord* p = NewPixmap(10, 6, 24);
  SetPixels(&p->drawable, std::vector<uint32_t>(60, 0));
  GCRecord* gc = NewGC(&p->drawable, GCForeground, {0x0000FF});
  // The ops table is called directly here, without a helper that validates, so the GC must be
  // validated for this drawable first.
  ValidateGCIfNeeded(&p->drawable, gc);
  DDXPoint line[2] = {{1, 1}, {8, 1}};
  gc->ops->Polylines(&p->drawable, gc, CoordModeOrigin, 2, line);
  // In this mode the second point is an offset: (2, 4) plus (3, 0) gives (5, 4).
  xPoint pt[2] = {{2, 4}, {3, 0}};
  gc->ops->PolyPoint(&p->drawable, gc, CoordModePrevious, 2, pt);
  DDXPoint tri[3] = {{0, 3}, {4, 3}, {0, 6}};
  gc->ops->FillPolygon(&p->drawable, gc, Convex, CoordModeOrigin, 3, tri);
  std::vector<uint32_t> px = Pixels(&p->drawable);
  // Both ends of the line are drawn, so x = 8 is included.
  for (int x = 1; x <= 8; ++x) EXPECT_EQ(px[1 * 10 + x], 0x0000FFu) << x;
  EXPECT_EQ(px[4 * 10 + 2], 0x0000FFu);
  EXPECT_EQ(px[4 * 10 + 5], 0x0000FFu) << "a point relative to the previous one";
  EXPECT_EQ(px[3 * 10 + 0], 0x0000FFu);
  // (9, 5) is the last pixel and lies outside all three shapes, so it must keep the 0 set at the
  // start.
  EXPECT_EQ(px[5 * 10 + 9], 0u);
  FreeGC(gc);
  DestroyPixmap(p);
  CloseScreen();
}

}  // namespace
