// The screen record the device layer fills: visuals, depths and pixmap
// formats per display class, the root visual choice, the sizes, the default
// colormap's black and white, and the server description in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/startup.h"
#include "core/protocol/colormap.h"
#include "core/protocol/drawable.h"
#include "core/protocol/resource.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "core/protocol/window_tree_hooks.h"
#include "platform/win32/gdi.h"
#include "gdi/colormap_device.h"
#include "gdi/screen.h"
#include "mi/device_hooks.h"
#include "screen_fixture.h"

using namespace gditest;

namespace {

// Reads the whole log afresh on each call, so it sees what was written up to then; a file that
// can't be opened gives an empty string.
std::string LogText() {
  std::ifstream in(LogFileName());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Finds the visual by id, not position, because the root visual need not be the first. Returns
// null when no visual has the id.
const VisualRecord* RootVisual(ScreenRecord* s) {
  for (int i = 0; i < s->numVisuals; ++i)
    if (s->visuals[i].vid == s->rootVisual) return &s->visuals[i];
  return nullptr;
}

ColormapRecord* DefaultMap(ScreenRecord* s) {
  return static_cast<ColormapRecord*>(LookupResourceOfType(s->defColormap, RT_COLORMAP));
}

// Checks the default display of 24-bit pixels, then opens a second screen to see that the log
// records a reset.
TEST(Screen, TrueColorDisplay) {
  ScreenSettings set;
  set.width = 1024;
  set.height = 768;
  ScreenRecord* s = OpenScreen(set);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(screenInfo.numPixmapFormats, 2);
  EXPECT_EQ(screenInfo.formats[1].depth, 24);
  EXPECT_EQ(screenInfo.formats[1].bitsPerPixel, 24);
  EXPECT_EQ(screenInfo.formats[1].scanlinePad, 32);
  EXPECT_EQ(s->width, 1024);
  // The division drops the fraction: 270.9 becomes 270, and the height, 768 x 254 / 960 = 203.2,
  // becomes 203.
  EXPECT_EQ(s->mmWidth, 270);  // 1024 x 254 / 960
  EXPECT_EQ(s->mmHeight, 203);
  ASSERT_EQ(s->numDepths, 2);
  EXPECT_EQ(s->allowedDepths[0].depth, 1);
  // Depth 1 is offered for pixmaps only, so it lists no visuals; both visuals belong to depth 24.
  EXPECT_EQ(s->allowedDepths[0].numVids, 0);
  EXPECT_EQ(s->allowedDepths[1].depth, 24);
  ASSERT_EQ(s->numVisuals, 2);
  for (int i = 0; i < 2; ++i) {
    const VisualRecord& v = s->visuals[i];
    EXPECT_EQ(v.cls, TrueColor);
    // Red sits in the low byte, the same layout as a Windows COLORREF.
    EXPECT_EQ(v.redMask, 0xFFu);
    EXPECT_EQ(v.greenMask, 0xFF00u);
    EXPECT_EQ(v.blueMask, 0xFF0000u);
    EXPECT_EQ(v.ColormapEntries, 256);
    EXPECT_EQ(v.bitsPerRGBValue, 8);
    EXPECT_EQ(s->allowedDepths[1].vids[i], v.vid);
  }
  EXPECT_EQ(s->rootVisual, s->visuals[0].vid);
  EXPECT_EQ(s->rootDepth, 24);
  EXPECT_EQ(s->whitePixel, 0xFFFFFFu);
  EXPECT_EQ(s->blackPixel, 0u);
  ColormapRecord* def = DefaultMap(s);
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->flags & kCmapIsDefault);
  // A second generation only says so.
  OpenScreen(set);
  // OpenScreen has already closed the first screen; this closes the second before the log is
  // searched.
  CloseScreen();
  EXPECT_NE(LogText().find("Server Reset"), std::string::npos);
  EXPECT_NE(LogText().find("Display class: 4"), std::string::npos) << LogText();
}

// The records the screen's set-up fills hold function pointers only.
template <class Record>
void ExpectEveryFieldSet(const Record& record) {
  // Copies the record into an array of plain function pointers, so a newly added field is covered
  // without changing the test. The assertion stops the build if the record's size isn't a whole
  // number of pointers, and a null field is reported by its position.
  void (*fields[sizeof(Record) / sizeof(void (*)())])();
  static_assert(sizeof(fields) == sizeof(Record));
  std::memcpy(fields, &record, sizeof(Record));
  for (size_t i = 0; i < std::size(fields); ++i) EXPECT_NE(fields[i], nullptr) << "field " << i;
}

// The exposure and backing-store code reads the device through gMiDevice:
// the screen's set-up fills every field.
TEST(Screen, SetUpFillsTheDeviceRecordOfExposuresAndBackingStore) {
  // Cleared first, since the record is global and fields filled by an earlier test's screen would
  // hide one that this set-up leaves out.
  gMiDevice = {};
  ScreenSettings set;
  ScreenRecord* s = OpenScreen(set);
  ASSERT_NE(s, nullptr);
  ExpectEveryFieldSet(gMiDevice);
  EXPECT_EQ(gMiDevice.installedColormap(s), s->defColormap);
  // Width and height differ so that swapping them would show.
  PixmapRecord* p = gMiDevice.backingPixmap(s, 7, 5, s->rootDepth);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->drawable.width, 7);
  EXPECT_EQ(p->drawable.height, 5);
  // Only has to run without failing; nothing it does is checked. The pixmap is destroyed while its
  // screen is still open.
  gMiDevice.bindBackingPixmap(p);
  s->DestroyPixmap(p);
  CloseScreen();
}

// Mapping and restacking take the one-pass tree procedures through
// gWindowTreeHooks: the screen's set-up fills every field.
TEST(Screen, SetUpFillsTheWindowTreeRecord) {
  // Emptied for the same reason as the device record: only this set-up may fill it.
  gWindowTreeHooks = {};
  ScreenSettings set;
  ASSERT_NE(OpenScreen(set), nullptr);
  ExpectEveryFieldSet(gWindowTreeHooks);
  CloseScreen();
}

TEST(Screen, ThirtyTwoBitPixelOption) {
  ScreenSettings set;
  set.pixel32 = true;
  OpenScreen(set);
  EXPECT_EQ(screenInfo.formats[1].depth, 24);
  EXPECT_EQ(screenInfo.formats[1].bitsPerPixel, 32);
  // Three pixels of four bytes make 12, already a multiple of the 32-bit pad.
  EXPECT_EQ(PaddedBytesForDepth(3, 24), 12u);
  CloseScreen();
}

// Checks the visuals in their fixed order, two of each class, and then how many cells the default
// map and a second map hold back under two values of the colour options.
TEST(Screen, PaletteDisplayOffersTwelveVisuals) {
  ScreenSettings set;
  set.desktopDepth = 8;
  ScreenRecord* s = OpenScreen(set);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(screenInfo.formats[1].depth, 8);
  EXPECT_EQ(screenInfo.formats[1].bitsPerPixel, 8);
  ASSERT_EQ(s->numVisuals, 12);
  const uint8_t order[12] = {PseudoColor, PseudoColor, DirectColor, DirectColor, GrayScale, GrayScale,
                             StaticGray,  StaticGray,  StaticColor, StaticColor, TrueColor, TrueColor};
  for (int i = 0; i < 12; ++i) {
    const VisualRecord& v = s->visuals[i];
    EXPECT_EQ(v.cls, order[i]) << i;
    EXPECT_EQ(v.nplanes, 8);
    bool direct = v.cls == TrueColor || v.cls == DirectColor;
    // The masks split the eight planes into 3 red, 3 green and 2 blue bits, so a TrueColor or
    // DirectColor map needs 2^3 = 8 entries per channel. StaticColor has the same masks but is
    // indexed by the whole pixel, hence 256.
    EXPECT_EQ(v.ColormapEntries, direct ? 8 : 256) << i;
    if (direct || v.cls == StaticColor) {
      EXPECT_EQ(v.redMask, 0x07u);
      EXPECT_EQ(v.greenMask, 0x38u);
      EXPECT_EQ(v.blueMask, 0xC0u);
    } else {
      EXPECT_EQ(v.redMask | v.greenMask | v.blueMask, 0u);
    }
  }
  EXPECT_EQ(RootVisual(s)->cls, PseudoColor);
  EXPECT_EQ(s->blackPixel, 0u);
  EXPECT_EQ(s->whitePixel, 255u);
  // The default map keeps the 20 static colours at both ends; another map
  // reserves only the first and the last cell.
  ColormapRecord* def = DefaultMap(s);
  // A nonzero refcnt marks an allocated cell: 0 to 9 and 246 to 255, ten at each end.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(def->red[i].refcnt != 0, i < 10 || i >= 246) << i;
  EXPECT_EQ(def->red[255].co.local.red, 0xFFFF);
  ColormapRecord* other = nullptr;
  // The id is drawn for client 0, the server client, whose resources CloseScreen frees, so the
  // test doesn't free the map itself.
  ASSERT_EQ(CreateColormapCore(FakeClientID(0), s, &s->visuals[0], &other, AllocNone, 0), Success);
  auto* cells = static_cast<SysColormapPrivate*>(other->devPriv)->cells;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(cells[i].flags == 0, i == 0 || i == 255) << i;  // system colours keep flags 0
    // WhiteOff255InOtherMaps (the default option word): reserved, not allocated.
    EXPECT_EQ(other->red[i].refcnt, 0) << i;
  }
  // Without that option the two ends are allocated with the system colours.
  set.colorOptions = 1;
  // Options take effect only when a screen is opened. Reopening frees the old one, so s must be
  // replaced and the map created again.
  s = OpenScreen(set);
  ASSERT_EQ(CreateColormapCore(FakeClientID(0), s, &s->visuals[0], &other, AllocNone, 0), Success);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(other->red[i].refcnt != 0, i == 0 || i == 255) << i;
  EXPECT_EQ(other->red[255].co.local.green, 0xFFFF);
  CloseScreen();
}

TEST(Screen, RootVisualFollowsTheDefaultVisualClass) {
  ScreenSettings set;
  set.desktopDepth = 8;
  set.defaultVisualClass = TrueColor;
  ScreenRecord* s = OpenScreen(set);
  EXPECT_EQ(RootVisual(s)->cls, TrueColor);
  // In the order of the twelve visuals, index 10 is the first of the two TrueColor ones.
  EXPECT_EQ(s->rootVisual, s->visuals[10].vid);
  EXPECT_EQ(gCoreSettings.defaultVisualClass, TrueColor);
  // TrueColor at depth 8: white is the top pixel.
  EXPECT_EQ(s->whitePixel, 255u);
  set.defaultVisualClass = 7;  // no such class: the first visual
  s = OpenScreen(set);
  EXPECT_EQ(RootVisual(s)->cls, PseudoColor);
  // The setting is written back with the class really used, so the unknown 7 has become
  // PseudoColor.
  EXPECT_EQ(gCoreSettings.defaultVisualClass, PseudoColor);
  CloseScreen();
}

TEST(Screen, DynamicRootVisualsReserveBlackAndWhite) {
  // Both classes have writable cells, so black and white must be reserved explicitly for the
  // screen.
  for (int cls : {GrayScale, DirectColor}) {
    ScreenSettings set;
    set.desktopDepth = 8;
    set.defaultVisualClass = cls;
    ScreenRecord* s = OpenScreen(set);
    ASSERT_EQ(RootVisual(s)->cls, cls);
    ColormapRecord* def = DefaultMap(s);
    uint32_t px[2] = {s->blackPixel, s->whitePixel};
    RgbValue rgb[2];
    ASSERT_EQ(QueryColorsCore(def, 2, px, rgb), Success);
    // OR is 0 only if all three channels are 0; AND is 0xFFFF only if all three are full.
    EXPECT_EQ(rgb[0].red | rgb[0].green | rgb[0].blue, 0) << cls;
    EXPECT_EQ(rgb[1].red & rgb[1].green & rgb[1].blue, 0xFFFF) << cls;
    // Both are allocated: nobody can take them as read-write cells.
    ColorItem item{s->whitePixel, 0, 0, 0, DoRed};
    // Storing into a cell allocated read-only is refused with BadAccess, which proves the white
    // pixel is reserved.
    EXPECT_EQ(StoreColorsCore(def, 1, &item), BadAccess) << cls;
  }
  CloseScreen();
}

TEST(Screen, MonochromeDisplay) {
  ScreenSettings set;
  // Overrides the desktop depth, which is still the default 32 here, and leaves a single depth,
  // format and visual.
  set.colorMode = 1;
  ScreenRecord* s = OpenScreen(set);
  EXPECT_EQ(screenInfo.numPixmapFormats, 1);
  ASSERT_EQ(s->numDepths, 1);
  ASSERT_EQ(s->numVisuals, 1);
  EXPECT_EQ(s->visuals[0].cls, StaticGray);
  EXPECT_EQ(s->visuals[0].ColormapEntries, 2);
  EXPECT_EQ(s->rootDepth, 1);
  EXPECT_EQ(s->blackPixel, 0u);
  EXPECT_EQ(s->whitePixel, 1u);
  CloseScreen();
}

}  // namespace

// Declared at global scope on purpose: inside the unnamed namespace these would name different
// functions, and the calls wouldn't link.
bool CreateScreenRootWindow(ScreenRecord* screen);
void MapRootWindow(WindowRecord* root);

namespace {

TEST(Screen, MultiWindowRootDrawsThroughTheDisplayWithinItsClip) {
  // OpenScreen doesn't touch this setting, so it is set before the screen opens and put back to 0
  // at the end; otherwise later tests would run in this mode.
  gCoreSettings.displayMode = 1;
  ScreenSettings set;
  set.width = 64;
  set.height = 48;
  ScreenRecord* s = OpenScreen(set);
  // OpenScreen empties the window table and makes no root window, so the test creates and maps one
  // itself.
  ASSERT_TRUE(CreateScreenRootWindow(s));
  WindowRecord* root = WindowTable[0];
  MapRootWindow(root);
  ASSERT_TRUE(IsViewable(root));
  GCRecord* gc = NewGC(&root->drawable, GCForeground | GCSubwindowMode, {0x00C0FFEE, IncludeInferiors});
  // Covers x 10 to 14 and y 10 to 13, 5 x 4 = 20 pixels, while the fill asks for the whole 64 x 48
  // root.
  xRectangle clip{10, 10, 5, 4};
  ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, 1, &clip, 0), Success);
  FillRect(&root->drawable, gc, 0, 0, 64, 48);
  int inside = 0, outside = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      bool in = x >= 10 && x < 15 && y >= 10 && y < 14;
      bool drawn = xtplat::DesktopColorAt(x, y) == 0x00C0FFEEu;
      // Each bool adds 0 or 1, so the totals are pixel counts. Counting outside the clip as well
      // catches a fill that ignores it, which the inside count alone would miss.
      inside += in && drawn;
      outside += !in && drawn;
    }
  EXPECT_EQ(inside, 20);
  EXPECT_EQ(outside, 0) << "the client clip holds on the display DC";
  FreeGC(gc);
  CloseScreen();
  gCoreSettings.displayMode = 0;
}

}  // namespace
