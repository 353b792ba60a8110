// Colormaps on the palette display: stored cells change what pixels already
// on the display show (read from the desktop stand-in) while the pixel
// values stay, the server palette's ramp and reserved entries, colour
// rounding, and the emulation's per-client colormap.
#include <gtest/gtest.h>

#include "core/base/host_services.h"
#include "core/os/settings.h"
#include "core/protocol/colormap.h"
#include "core/protocol/resource.h"
#include "gdi/colormap_device.h"
#include "gdi/device.h"
#include "host/display_class.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"
#include "screen_fixture.h"

using namespace gditest;

namespace {

ColormapRecord* DefaultMap() {
  return static_cast<ColormapRecord*>(LookupResourceOfType(Screen()->defColormap, RT_COLORMAP));
}

PALETTEENTRY ServerEntry(int i) {
  PALETTEENTRY e{};
  GetPaletteEntries(gHostPalette.serverPalette, static_cast<UINT>(i), 1, &e);
  return e;
}

class Palette : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSettings s;
    s.desktopDepth = 8;
    // The palette is the server's while its main window is in front.
    SetForegroundWindow(HostMainWindow());
    OpenScreen(s);
  }
  void TearDown() override { CloseScreen(); }
};

TEST_F(Palette, StoredCellsRecolourPixelsAlreadyDrawn) {
  ClientRecord* client = NewClient(1);
  ColormapRecord* cmap = DefaultMap();
  uint32_t pixel = 0, mask = 0;
  ASSERT_EQ(AllocColorCellsCore(client->index, cmap, 1, 0, false, &pixel, &mask), Success);
  // Drawn before the store, on the display and into a pixmap.
  HDC display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  SetPixel(display, 5, 7, PALETTEINDEX(static_cast<WORD>(pixel)));
  PixmapRecord* p = NewPixmap(2, 2, 8);
  SetPixels(&p->drawable, {pixel, pixel, 1, 2});
  for (uint16_t shade : {0x1200, 0x3400, 0x5600}) {
    ColorItem item{pixel, 0x8000, shade, 0x2000, DoRed | DoGreen | DoBlue};
    ASSERT_EQ(StoreColorsCore(cmap, 1, &item), Success);
    RunDeferredCalls();  // the palette is realised a moment later
    xtplat::DesktopBits bits = xtplat::DesktopPixels();
    EXPECT_EQ(bits.bits[7 * bits.stride + 5], pixel) << "the pixel value stays";
    EXPECT_EQ(xtplat::DesktopColorAt(5, 7), RGB(0x80, shade >> 8, 0x20)) << "it shows the new colour";
    EXPECT_EQ(xtplat::DesktopPixelColor(pixel), RGB(0x80, shade >> 8, 0x20));
    EXPECT_EQ(PixelAt(&p->drawable, 1, 0), pixel);
    RgbValue rgb;
    ASSERT_EQ(QueryColorsCore(cmap, 1, &pixel, &rgb), Success);
    EXPECT_EQ(rgb.green, (shade >> 8) * 0x101) << "stored colours are rounded to the visual";
  }
  // Cells handed out read-write are animated from their first store.
  EXPECT_EQ(ServerEntry(static_cast<int>(pixel)).peFlags, PC_RESERVED);
  DeleteDC(display);
  DestroyPixmap(p);
}

TEST_F(Palette, NoStaticModeReplacesTheSystemColoursAndStaticModeRestoresThem) {
  ASSERT_TRUE(gHostPalette.active);
  ASSERT_TRUE(gHostPalette.staticMode);
  INT index = COLOR_BTNFACE;
  COLORREF odd = RGB(12, 34, 56);
  SetSysColors(1, &index, &odd);
  DWORD before[19];
  for (int i = 0; i < 19; ++i) before[i] = GetSysColor(i);
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  RealizePaletteOnDC(dc, 0);
  EXPECT_FALSE(gHostPalette.staticMode);
  EXPECT_FALSE(OwnSysColorChangeInProgress());
  EXPECT_EQ(GetSysColor(COLOR_SCROLLBAR), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_ACTIVECAPTION), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_BTNTEXT), RGB(0, 0, 0));
  RealizePaletteOnDC(dc, 1);
  EXPECT_TRUE(gHostPalette.staticMode);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(GetSysColor(i), before[i]) << i;
  DeleteDC(dc);
}

TEST_F(Palette, ServerPaletteEntries) {
  // The ramp between the static colours: a 5 x 6 x 6 cube, a 3 x 4 x 4
  // one, then greys up to the last free entry.
  PALETTEENTRY e = ServerEntry(10);
  EXPECT_EQ((std::vector<int>{e.peRed, e.peGreen, e.peBlue}), (std::vector<int>{53, 0, 0}));
  e = ServerEntry(237);
  EXPECT_EQ((std::vector<int>{e.peRed, e.peGreen, e.peBlue}), (std::vector<int>{213, 254, 254}));
  e = ServerEntry(245);
  EXPECT_EQ((std::vector<int>{e.peRed, e.peGreen, e.peBlue}), (std::vector<int>{242, 242, 242}));
  EXPECT_EQ(ServerEntry(100).peFlags, PC_NOCOLLAPSE);
  EXPECT_EQ(ServerEntry(255).peFlags, 0);
  // White stored elsewhere than 255 is kept from colour matching; 0 and
  // 255 are always black and white.
  StorePaletteColor(17, 0xFFFF, 0xFFFF, 0xFFFF, PC_NOCOLLAPSE, 0, 0);
  EXPECT_EQ(ServerEntry(17).peFlags, PC_RESERVED);
  StorePaletteColor(255, 0x1000, 0, 0, PC_NOCOLLAPSE, 0, 0);
  e = ServerEntry(255);
  EXPECT_EQ((std::vector<int>{e.peRed, e.peGreen, e.peBlue, e.peFlags}), (std::vector<int>{255, 255, 255, 0}));
  StorePaletteColor(0, 0xFFFF, 0, 0, PC_NOCOLLAPSE, 0, 0);
  EXPECT_EQ(ServerEntry(0).peRed, 0);
}

TEST_F(Palette, RoundingPerVisual) {
  uint16_t r = 300, g = 0, b = 0;
  sysRoundColorMono(&r, &g, &b, nullptr);
  EXPECT_EQ(r, 0);
  r = 400;
  sysRoundColorMono(&r, &g, &b, nullptr);
  EXPECT_EQ(r, 65535);
  VisualRecord gray{};
  gray.cls = StaticGray;
  gray.bitsPerRGBValue = 8;
  gray.ColormapEntries = 2;
  for (uint16_t c : {0, 0x3000, 0x9000, 0xFFFF}) {
    r = g = b = c;
    sysRoundColor(&r, &g, &b, &gray);
    EXPECT_TRUE(r == 0 || r == 65535);
    EXPECT_EQ(r, c >= 0x8000 ? 65535 : 0);
  }
}

TEST(PaletteEmulation, ClientColormapsOutliveNoColormap) {
  ScreenSettings s;
  s.paletteEmulation = true;
  ScreenRecord* screen = OpenScreen(s);
  ASSERT_TRUE(PseudoColorEmulation);
  EXPECT_EQ(screen->rootDepth, 8);
  ASSERT_NE(DefaultClientColormap, nullptr);
  ClientRecord* a = NewClient(1);
  ColormapRecord* cmap = nullptr;
  uint32_t id = a->clientAsMask | 5;
  ASSERT_EQ(CreateColormapCore(id, screen, &screen->visuals[0], &cmap, AllocNone, a->index), Success);
  a->clientColormap = cmap;
  SelectDeviceColormapFor(a);
  EXPECT_EQ(sysCurrentColormap(), cmap);
  // Another client frees it: nothing keeps pointing at the freed map.
  FreeResourceID(id, RT_NONE);
  EXPECT_EQ(a->clientColormap, DefaultClientColormap);
  EXPECT_NE(sysCurrentColormap(), cmap);
  // Under the emulation pixels are the colours of the current map's cells.
  PixmapRecord* p = NewPixmap(3, 1, 8);
  SetPixels(&p->drawable, {0, 255, 0});
  EXPECT_EQ(PixelAt(&p->drawable, 1, 0), 255u);
  DestroyPixmap(p);
  CloseScreen();
}

}  // namespace

namespace {

TEST(PaletteRamp, DefColorChoosesTheFreeEntries) {
  ScreenSettings s;
  s.desktopDepth = 8;
  gCoreSettings.registryDefColor = 0x02000000;  // five entries a step
  OpenScreen(s);
  const int five[5][3] = {{0xCC, 0xCC, 0xCC}, {0xB7, 0xB7, 0xB7}, {0x66, 0x66, 0x66}, {0xF4, 0xF4, 0xF4}, {0x40, 0xA0, 0xC0}};
  for (int i = 10; i < 246; ++i) {
    PALETTEENTRY e = ServerEntry(i);
    const int* want = five[(i - 10) % 5];
    EXPECT_EQ((std::vector<int>{e.peRed, e.peGreen, e.peBlue}), (std::vector<int>{want[0], want[1], want[2]})) << i;
  }
  EXPECT_EQ(ServerEntry(246).peFlags, 0) << "the static colours stay";
  gCoreSettings.registryDefColor = 0x00112233;  // one colour everywhere
  OpenScreen(s);
  PALETTEENTRY e = ServerEntry(77);
  EXPECT_EQ((std::vector<int>{e.peRed, e.peGreen, e.peBlue}), (std::vector<int>{0x11, 0x33, 0x22}));
  gCoreSettings.registryDefColor = 0x01000000;
  CloseScreen();
}

}  // namespace
