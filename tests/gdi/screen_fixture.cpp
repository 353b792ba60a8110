/*
 * Builds and tears down one screen at a time inside the test process and gives tests short calls
 * to draw on it and read it back. The host starts once per process, while OpenScreen writes the
 * settings, empties the global tables and runs InitOutput anew for each screen. The open screen is
 * held in one shared pointer that the pixmap and image helpers use unchecked, so a screen must be
 * open before they are called. Pixel values travel as ZPixmap images: SetPixels packs them and
 * sends them through PutImage, and Pixels fetches them with GetImage and unpacks them.
 */
#include "screen_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/os/settings.h"
#include "core/protocol/clients.h"
#include "core/protocol/startup.h"
#include "core/os/xalloc.h"
#include "core/protocol/extension.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "gdi/device.h"
#include "gdi/images.h"
#include "core/os/deferred.h"
#include "host/display_class.h"
#include "host/hostapp.h"
#include "core/base/host_services.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

// Declared outside the namespaces so that the names link to the program's own global functions.
bool InitHostApplication(HINSTANCE instance, int showMode, int argc, char** argv);
void HostShutdown();

namespace gditest {
namespace {

// The open screen, or null between CloseScreen and the next OpenScreen.
ScreenRecord* gScreen = nullptr;

void EnsureHost() {
  // Never reset, so the host is started at most once in the process.
  static bool done = false;
  if (done) return;
  done = true;
  // The main window: the palette is realised while it is "in front".
  static char name[] = "xtavrin";
  static char* argv[] = {name, nullptr};
  InitHostApplication(nullptr, 0, 1, argv);
  SetForegroundWindow(HostMainWindow());
}

// The host (its profile loaded, its main window made) before any test sets
// a setting; what outlives the screens is given back when the tests end.
struct ProcessObjects : ::testing::Environment {
  void SetUp() override { EnsureHost(); }
  // The screen goes first, while the host and the server client still exist. CloseScreen frees
  // only the resources of the server client, which serves one screen after another, so its record
  // is released here at the very end.
  void TearDown() override {
    CloseScreen();
    sysReleaseProcessObjects();
    ResetDisplayClassForTest();
    HostShutdown();
    if (ServerClient) {
      FreeAllClientResources(ServerClient);
      ClientTable[0] = nullptr;
      XallocFree(ServerClient);
      ServerClient = nullptr;
    }
  }
};
// Registered during static initialisation, before the tests run. gtest takes ownership and deletes
// the object.
const auto* kProcessObjects = ::testing::AddGlobalTestEnvironment(new ProcessObjects);

// Safe to repeat for each screen: the record is made once, the slot is filled again, and a
// resource table is created only if slot 0 has none.
void EnsureServerClient() {
  if (!ServerClient) {
    ServerClient = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
    SetUpClientRecord(ServerClient, 0, nullptr);
  }
  ClientTable[0] = ServerClient;
  if (ClientTableCount < 1) ClientTableCount = 1;
  if (!clientTable[0].buckets) CreateClientResourceTable(ServerClient);
}

}  // namespace

ScreenRecord* OpenScreen(const ScreenSettings& s) {
  // The old screen is closed before any setting changes, so it is torn down under the settings it
  // was opened with.
  CloseScreen();
  EnsureHost();
  xtplat::ConfigureDesktop(s.width, s.height, s.desktopDepth);
  gCoreSettings.pixel32 = s.pixel32;
  gCoreSettings.drawingOptions[14] = s.resourceUsage;
  gCoreSettings.paletteEmulation = s.paletteEmulation;
  gCoreSettings.colorMode = s.colorMode;
  gCoreSettings.defaultVisualClass = s.defaultVisualClass;
  gCoreSettings.colorOptions = s.colorOptions;
  gCoreSettings.displayWidth = gCoreSettings.displayHeight = 0;
  // The root host window shows the whole desktop: the screen's size.
  gHostApp.displayWidth = s.width;
  gHostApp.displayHeight = s.height;
  gOptions.defaultVisualClass = -1;
  ResetDisplayClassForTest();
  EnsureServerClient();
  // Counting restarts at 0 so that the new screen lands in ScreenTable[0], where it is picked up
  // after InitOutput.
  ScreenCount = 0;
  for (auto& w : WindowTable) w = nullptr;
  ClearWindowPrivateSizes();
  ClearGCPrivateSizes();
  ClearColormapPrivates();
  InitOutput(0, nullptr);
  gScreen = ScreenCount ? ScreenTable[0] : nullptr;
  // An ASSERT can't be used in a function that returns a value, so a failure is recorded and null
  // is returned for the caller to check.
  EXPECT_NE(gScreen, nullptr);
  return gScreen;
}

void CloseScreen() {
  if (!gScreen) return;
  // Slot 0 is left out: the server client stays for the next screen and loses only its resources.
  // All resources go before the screen's own CloseScreen and its record, since freeing them may
  // still need the screen.
  for (int i = MAXCLIENTS - 1; i >= 1; --i)
    if (ClientTable[i]) FreeClient(ClientTable[i]);
  FreeAllClientResources(ServerClient);
  gScreen->CloseScreen(0, gScreen);
  FreeScreenRecord(gScreen);
  ScreenTable[0] = nullptr;
  ScreenCount = 0;
  gScreen = nullptr;
}

ScreenRecord* Screen() { return gScreen; }

// The slot must be empty, because its pointer is overwritten. The client count only grows, to
// index + 1 at least.
ClientRecord* NewClient(int index) {
  auto* c = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
  SetUpClientRecord(c, index, nullptr);
  ClientTable[index] = c;
  if (ClientTableCount <= index) ClientTableCount = index + 1;
  CreateClientResourceTable(c);
  return c;
}

void FreeClient(ClientRecord* c) {
  if (!c) return;
  FreeAllClientResources(c);
  ClientTable[c->index] = nullptr;
  XallocFree(c);
}

PixmapRecord* NewPixmap(int width, int height, int depth) {
  return gScreen->CreatePixmap(gScreen, width, height, depth);
}

void DestroyPixmap(PixmapRecord* p) {
  if (p) gScreen->DestroyPixmap(p);
}

// The values are passed on without their length, so there must be one for each bit set in mask.
GCRecord* NewGC(DrawableRecord* d, uint32_t mask, std::vector<uint32_t> values) {
  int error = 0;
  GCRecord* gc = CreateGCCore(d, mask, values.data(), &error);
  EXPECT_EQ(error, Success);
  return gc;
}

void FreeGC(GCRecord* gc) {
  if (gc) DisposeGC(gc, 0);
}

void Change(GCRecord* gc, uint32_t mask, std::vector<uint32_t> values) {
  EXPECT_EQ(ChangeGCFromProtocol(gc, mask, values.data()), Success);
}

void FillRect(DrawableRecord* d, GCRecord* gc, int x, int y, int w, int h) {
  ValidateGCIfNeeded(d, gc);
  // The casts narrow silently: a width of 70000 would become 4464.
  xRectangle r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  gc->ops->PolyFillRect(d, gc, 1, &r);
}

void PutImage(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad, int format,
              const std::vector<uint8_t>& bits) {
  ValidateGCIfNeeded(d, gc);
  // The PutImage slot takes a non-const pointer, so it gets a copy.
  std::vector<uint8_t> copy = bits;
  gc->ops->PutImage(d, gc, depth, x, y, w, h, leftPad, format, reinterpret_cast<char*>(copy.data()));
}

void RunDeferredCalls() {
  for (int i = 0; i < 3; ++i) ServerTimerTick();
}

uint64_t ZRowBytes(int width, int depth) { return PaddedBytesForDepth(static_cast<uint64_t>(width), depth); }
// Rounds up to whole 16-bit units: 16 pixels take 2 bytes, 17 take 4.
uint64_t BitmapRowBytes(int width) { return ((static_cast<uint64_t>(width) + 15) / 16) * 2; }

std::vector<uint8_t> GetImage(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask) {
  // Eight spare bytes follow the image and are cut off again below. The 0xEE filling keeps bytes
  // that were not written from passing as zero pixels.
  std::vector<uint8_t> out(sysImageBytes(w, h, d->depth, format, planeMask) + 8, 0xEE);
  gScreen->GetImage(d, x, y, w, h, format, planeMask, reinterpret_cast<char*>(out.data()));
  out.resize(sysImageBytes(w, h, d->depth, format, planeMask));
  return out;
}

namespace {
// Bits and bytes run from the most significant down. At depth 1, x = 10 is bit 5 of byte 1; at 24
// bits, pixel 0x12AB34 is stored as 12 AB 34.
uint32_t ReadZ(const uint8_t* row, int depth, int bpp, int x) {
  if (depth == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  if (bpp == 8) return row[x];
  if (bpp == 24) return (uint32_t{row[3 * x]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x + 2];
  return (uint32_t{row[4 * x]} << 24) | (uint32_t{row[4 * x + 1]} << 16) | (uint32_t{row[4 * x + 2]} << 8) |
         row[4 * x + 3];
}
// The inverse of ReadZ. At depth 1 it sets or clears one bit and keeps the other seven pixels of
// the byte.
void WriteZ(uint8_t* row, int depth, int bpp, int x, uint32_t v) {
  if (depth == 1) {
    if (v & 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  } else if (bpp == 8) {
    row[x] = static_cast<uint8_t>(v);
  } else if (bpp == 24) {
    row[3 * x] = static_cast<uint8_t>(v >> 16), row[3 * x + 1] = static_cast<uint8_t>(v >> 8),
    row[3 * x + 2] = static_cast<uint8_t>(v);
  } else {
    for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
}
int Bpp(int depth) { return DepthPadInfo[depth].bitsPerPixel; }
}  // namespace

uint32_t PixelAt(DrawableRecord* d, int x, int y) {
  std::vector<uint8_t> b = GetImage(d, x, y, 1, 1, ZPixmap);
  return ReadZ(b.data(), d->depth, Bpp(d->depth), 0);
}

// pixels is row by row without padding and needs width x height entries. The image rows are
// padded: three 24-bit pixels take 9 bytes but occupy 12.
void SetPixels(DrawableRecord* d, const std::vector<uint32_t>& pixels) {
  int w = d->width, h = d->height;
  uint64_t row = ZRowBytes(w, d->depth);
  std::vector<uint8_t> img(row * static_cast<uint64_t>(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) WriteZ(img.data() + row * y, d->depth, Bpp(d->depth), x, pixels[y * w + x]);
  // A GC with default values copies to all planes, so the pixels arrive unchanged.
  GCRecord* gc = NewGC(d);
  PutImage(d, gc, d->depth, 0, 0, w, h, 0, ZPixmap, img);
  FreeGC(gc);
}

std::vector<uint32_t> Pixels(DrawableRecord* d) {
  int w = d->width, h = d->height;
  std::vector<uint8_t> img = GetImage(d, 0, 0, w, h, ZPixmap);
  uint64_t row = ZRowBytes(w, d->depth);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[y * w + x] = ReadZ(img.data() + row * y, d->depth, Bpp(d->depth), x);
  return out;
}

}  // namespace gditest
