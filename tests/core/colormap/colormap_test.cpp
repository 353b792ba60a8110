// Colormaps on the protocol side, over a screen whose device only records
// the colours it is handed: shared read-only cells, static and true-colour
// matching, read-write cells and plane groups, freeing and its errors,
// copying, the per-client records, and the colour name database.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/colormap.h"
#include "core/protocol/gc.h"
#include "core/protocol/resource.h"
#include "gdi/colormap_device.h"
#include "gdi/screen.h"
#include "host/display_class.h"

namespace {

// The StoreColors hook set in SetUp appends here. SetUp empties it, and tests that count stores
// empty it again just before the call they measure, so earlier activity on the map cannot add to
// the count.
std::vector<ColorItem> gStored;

// Each channel offset is the position of the mask's lowest set bit, so a green mask of 0xFF00
// gives 8. A zero mask has to be tested first because __builtin_ctz is undefined for 0. The id is
// derived from the class, so two visuals of one class would get the same id.
VisualRecord MakeVisual(uint8_t cls, int depth, uint16_t entries, uint32_t r = 0, uint32_t g = 0, uint32_t b = 0) {
  VisualRecord v{};
  v.vid = 0x100u + cls;
  v.cls = cls;
  v.bitsPerRGBValue = 8;
  v.ColormapEntries = entries;
  v.nplanes = static_cast<uint16_t>(depth);
  v.redMask = r, v.greenMask = g, v.blueMask = b;
  v.offsetRed = static_cast<uint8_t>(r ? __builtin_ctz(r) : 0);
  v.offsetGreen = static_cast<uint8_t>(g ? __builtin_ctz(g) : 0);
  v.offsetBlue = static_cast<uint8_t>(b ? __builtin_ctz(b) : 0);
  return v;
}

// Map picks its visual by index: 0 PseudoColor, 1 StaticColor, 2 TrueColor, 3 DirectColor, 4
// GrayScale. Client 0 is the server and clients 1 and 2 are the ones that compete for cells.
class Colormaps : public ::testing::Test {
 protected:
  void SetUp() override {
    gStored.clear();
    // The default is a true-colour display. The palette test overrides this before it creates its
    // map, and TearDown resets the whole description so the choice does not leak into the next
    // test.
    gDisplayDescription.displayClass = TrueColor;
    screen_ = ScreenRecord{};
    visuals_[0] = MakeVisual(PseudoColor, 8, 256);
    visuals_[1] = MakeVisual(StaticColor, 8, 256, 0x07, 0x38, 0xC0);
    visuals_[2] = MakeVisual(TrueColor, 24, 256, 0xFF, 0xFF00, 0xFF0000);
    visuals_[3] = MakeVisual(DirectColor, 8, 8, 0x07, 0x38, 0xC0);
    visuals_[4] = MakeVisual(GrayScale, 8, 256);
    screen_.visuals = visuals_;
    screen_.numVisuals = 5;
    screen_.defColormap = 0x77;
    // A static cell's colour follows from its own pixel bits, split as the StaticColor masks are:
    // three for red, three for green, two for blue. Pixel 0x4A is 01 001 010, giving red 2 * 9362,
    // green 1 * 9362 and blue 1 * 21845. The factors spread the levels over 16 bits: 7 * 9362 is
    // 65534 and 3 * 21845 is 65535.
    screen_.CreateColormap = [](ColormapRecord* c) {
      // Static maps get a colour per cell, as a device would give them.
      if (c->cls == StaticColor)
        for (int i = 0; i < 256; ++i)
          c->red[i].co.local = {static_cast<uint16_t>((i & 7) * 9362), static_cast<uint16_t>(((i >> 3) & 7) * 9362),
                                static_cast<uint16_t>((i >> 6) * 21845)};
      if (c->cls == TrueColor)
        for (int i = 0; i < 256; ++i) {
          // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255
          // becomes 0xFFFF.
          auto v = static_cast<uint16_t>(i * 257);
          c->red[i].co.local.red = c->green[i].co.local.green = c->blue[i].co.local.blue = v;
        }
      return true;
    };
    screen_.DestroyColormap = [](ColormapRecord*) {};
    screen_.StoreColors = [](ColormapRecord*, int n, void* items) {
      auto* it = static_cast<ColorItem*>(items);
      gStored.insert(gStored.end(), it, it + n);
    };
    screen_.RoundColorToVisual = sysRoundColor;
    // The server's record is made once and kept for later tests, because TearDown frees its
    // resources but not the record. Only its resource table has to be built anew each time.
    if (!ServerClient) {
      ServerClient = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
      SetUpClientRecord(ServerClient, 0, nullptr);
    }
    ClientTable[0] = ServerClient;
    CreateClientResourceTable(ServerClient);
    for (int i = 1; i <= 2; ++i) {
      clients_[i] = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
      SetUpClientRecord(clients_[i], i, nullptr);
      ClientTable[i] = clients_[i];
      CreateClientResourceTable(clients_[i]);
    }
    // The server and the two clients, so slots 0 to 2 are in use.
    ClientTableCount = 3;
  }
  void TearDown() override {
    // Resources go before the record, since freeing them still needs the client. The server comes
    // last because it owns the maps made with owner 0, in which the two clients may still hold
    // cells.
    for (int i = 2; i >= 1; --i) {
      FreeAllClientResources(clients_[i]);
      ClientTable[i] = nullptr;
      XallocFree(clients_[i]);
    }
    FreeAllClientResources(ServerClient);
    gDisplayDescription = DisplayDescription{};
  }
  // A map created by client `owner` (0: the server).
  ColormapRecord* Map(int visual, int owner = 0, int alloc = AllocNone) {
    // The counter gives every client-owned map in a test a different id. It stays small, so the
    // ids 50, 60 and 61 that some tests choose by hand do not collide with it.
    uint32_t id = owner ? clients_[owner]->clientAsMask | ++next_ : FakeClientID(0);
    ColormapRecord* c = nullptr;
    EXPECT_EQ(CreateColormapCore(id, &screen_, &visuals_[visual], &c, alloc, owner), Success);
    return c;
  }
  // The channels are taken by value, so the colour AllocColorCore writes back is dropped here. A
  // test that wants to see the granted colour has to call AllocColorCore itself.
  int Alloc(ColormapRecord* c, int client, uint16_t r, uint16_t g, uint16_t b, uint32_t* pixel) {
    *pixel = 0;
    return AllocColorCore(c, &r, &g, &b, pixel, client);
  }
  // Counts the colormap entries registered as resources of this client, which are what release its
  // cells when the client goes away.
  int Records(int client) {
    int n = 0;
    ForEachClientResourceOfType(clients_[client], RT_CMAPENTRY, [](void*, uint32_t, void* d) { ++*static_cast<int*>(d); },
                                &n);
    return n;
  }
  ScreenRecord screen_;
  VisualRecord visuals_[5];
  ClientRecord* clients_[3] = {};
  uint32_t next_ = 0;
};

TEST_F(Colormaps, ReadOnlyCellsAreSharedByValue) {
  ColormapRecord* c = Map(0);
  uint32_t p1, p2, p3;
  // Each channel is cut to its top byte and the byte repeated: 0x1234 becomes 0x1212. The second
  // client's equal request then finds this cell and only raises its count.
  ASSERT_EQ(Alloc(c, 1, 0x1234, 0x5678, 0x9ABC, &p1), Success);
  ASSERT_EQ(Alloc(c, 2, 0x1234, 0x5678, 0x9ABC, &p2), Success);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(c->red[p1].refcnt, 2);
  EXPECT_EQ(c->red[p1].co.local.red, 0x1212) << "rounded to 8 bits a channel";
  ASSERT_EQ(Alloc(c, 1, 0, 0, 0, &p3), Success);
  EXPECT_NE(p3, p1);
  // Each client gives back its own hold, taking the count from 2 to 1 to 0. A further free by
  // client 2 fails because that client has no hold left.
  EXPECT_EQ(FreeColorsCore(c, 1, 1, &p1, 0), Success);
  EXPECT_EQ(c->red[p1].refcnt, 1);
  EXPECT_EQ(FreeColorsCore(c, 2, 1, &p1, 0), Success);
  EXPECT_EQ(c->red[p1].refcnt, 0);
  EXPECT_EQ(FreeColorsCore(c, 2, 1, &p1, 0), BadAccess) << "no longer held";
}

TEST_F(Colormaps, PaletteDisplaysKeepCellZeroForBlack) {
  gDisplayDescription.displayClass = PseudoColor;
  ColormapRecord* c = Map(0);
  uint32_t black, red;
  ASSERT_EQ(Alloc(c, 1, 0, 0, 0, &black), Success);
  // With cell 0 taken by black, the first other colour lands in cell 1.
  ASSERT_EQ(Alloc(c, 1, 0xFFFF, 0, 0, &red), Success);
  EXPECT_EQ(black, 0u);
  EXPECT_EQ(red, 1u);
}

TEST_F(Colormaps, StaticAndTrueColorAnswerTheNearestCell) {
  ColormapRecord* s = Map(1);
  uint32_t p;
  // Red level 2 is 18724 and the request is 18824, so cell 2 is nearest. The next request, 4681,
  // lies exactly halfway between levels 0 and 1, and the tie goes to the lower cell.
  ASSERT_EQ(Alloc(s, 1, 9362 * 2 + 100, 0, 0, &p), Success);
  EXPECT_EQ(p, 2u);
  ASSERT_EQ(Alloc(s, 1, 9362 / 2, 0, 0, &p), Success);
  EXPECT_EQ(p, 0u);
  ColormapRecord* t = Map(2);
  // Each channel is looked up by its high byte: 0x80, 0x10 and 0xFF. With red in the low byte of
  // the pixel these pack to 0xFF1080, and red comes back as the stored 0x8080.
  uint16_t r = 0x8040, g = 0x10F0, b = 0xFFFF;
  ASSERT_EQ(AllocColorCore(t, &r, &g, &b, &p, 1), Success);
  EXPECT_EQ(p, 0xFF1080u);
  EXPECT_EQ(r, 0x8080);
  // The first pixel has red 0x10, green 0xFF and blue 0. The second has a bit above the 24 planes,
  // so the query fails on it, yet the answer for the first is already written.
  uint32_t px[2] = {0x00FF10, 0x1000000};
  RgbValue out[2];
  EXPECT_EQ(QueryColorsCore(t, 2, px, out), BadValue);
  EXPECT_EQ(ServerErrorValue, 0x1000000u);
  EXPECT_EQ(out[0].green, 0xFFFF);
  EXPECT_EQ(out[0].red, 0x1010);
}

TEST_F(Colormaps, StoreAndQueryErrors) {
  ColormapRecord* c = Map(0);
  uint32_t ro, rw, mask;
  ASSERT_EQ(Alloc(c, 1, 1, 2, 3, &ro), Success);
  ASSERT_EQ(AllocColorCellsCore(1, c, 1, 0, false, &rw, &mask), Success);
  gStored.clear();
  // One item per outcome: a read-only cell, a writable cell, and a pixel past the 256 entries. The
  // loop goes on after a bad item, so the middle one is stored, and the BadValue of the third
  // replaces the BadAccess of the first.
  ColorItem items[3] = {{ro, 5, 5, 5, DoRed}, {rw, 0x4000, 0x5000, 0x6000, DoRed | DoBlue}, {300, 0, 0, 0, DoRed}};
  EXPECT_EQ(StoreColorsCore(c, 3, items), BadValue) << "the last error";
  ASSERT_EQ(gStored.size(), 1u) << "the valid item is still stored";
  EXPECT_EQ(gStored[0].pixel, rw);
  EXPECT_EQ(c->red[rw].co.local.red, 0x4040);
  EXPECT_EQ(c->red[rw].co.local.green, 0) << "not flagged: unchanged";
  ColorItem one{ro, 5, 5, 5, DoRed};
  // Alone in its request, the read-only cell shows its own error, which the previous call had
  // overwritten.
  EXPECT_EQ(StoreColorsCore(c, 1, &one), BadAccess);
  uint32_t q = 300;
  RgbValue rgb;
  EXPECT_EQ(QueryColorsCore(c, 1, &q, &rgb), BadValue);
  EXPECT_EQ(ServerErrorValue, 300u);
  // Static maps take no stores.
  ColormapRecord* s = Map(1);
  EXPECT_EQ(StoreColorsCore(s, 1, &one), BadAccess);
}

TEST_F(Colormaps, CellsAndPlanes) {
  ColormapRecord* c = Map(0);
  uint32_t pixels[4], masks[4];
  // Two colours with one contiguous plane take four cells: bases 0 and 2, each also reachable with
  // mask bit 1 set, which gives 0, 1, 2 and 3. All four belong to the client, under a single
  // resource record.
  ASSERT_EQ(AllocColorCellsCore(1, c, 2, 1, true, pixels, masks), Success);
  EXPECT_EQ(pixels[0], 0u);
  EXPECT_EQ(pixels[1], 2u);
  EXPECT_EQ(masks[0], 1u);
  for (uint32_t p : {0u, 1u, 2u, 3u}) EXPECT_EQ(c->red[p].refcnt, kCellReadWrite);
  EXPECT_EQ(Records(1), 1);
  ColormapRecord* s = Map(1);
  EXPECT_EQ(AllocColorCellsCore(1, s, 1, 0, false, pixels, masks), BadAlloc);
  // Forty planes cannot fit in an 8-plane visual, so the request fails whatever cells are free.
  EXPECT_EQ(AllocColorCellsCore(1, c, 1, 40, false, pixels, masks), BadAlloc);
  // One red plane: each colour is two cells sharing a green and a blue.
  uint32_t rm, gm, bm;
  // One red plane and no green or blue ones gives two cells, the base pixel and the base with the
  // red bit set. They differ in red only, so green and blue are held in common, each with a count
  // of 2.
  ASSERT_EQ(AllocColorPlanesCore(2, c, 1, 1, 0, 0, false, pixels, &rm, &gm, &bm), Success);
  EXPECT_EQ(__builtin_popcount(rm), 1);
  EXPECT_EQ(gm | bm, 0u);
  ColormapEntry& a = c->red[pixels[0]];
  ColormapEntry& b = c->red[pixels[0] | rm];
  ASSERT_TRUE(a.fShared && b.fShared);
  EXPECT_EQ(a.co.shco.green, b.co.shco.green);
  EXPECT_NE(a.co.shco.red, b.co.shco.red);
  EXPECT_EQ(a.co.shco.green->refcnt, 2);
  // The store names only the first cell, but green is shared, so the second cell's visible colour
  // changes too. The device is therefore handed two items, one for each pixel.
  ColorItem item{pixels[0], 0, 0x7000, 0, DoGreen};
  gStored.clear();
  ASSERT_EQ(StoreColorsCore(c, 1, &item), Success);
  EXPECT_EQ(CellGreen(&b), 0x7070) << "the shared green changed for both";
  EXPECT_EQ(gStored.size(), 2u) << "the other cell is shown at once";
  // Passing the red mask as the plane mask frees the base pixel and the base with that bit, so
  // both halves of the pair go in one call.
  EXPECT_EQ(FreeColorsCore(c, 2, 1, pixels, rm), Success);
  EXPECT_FALSE(a.fShared || b.fShared);
  // The combined value is zero only if both counts are.
  EXPECT_EQ(a.refcnt | b.refcnt, 0);
}

TEST_F(Colormaps, FreeColorsErrors) {
  ColormapRecord* c = Map(0);
  uint32_t p[2], mask;
  ASSERT_EQ(AllocColorCellsCore(1, c, 2, 0, false, p, &mask), Success);
  uint32_t bad = p[0];
  // The visual has 8 planes, so bit 0x100 is out of range. The error value is the pixel combined
  // with that plane, not the pixel alone.
  EXPECT_EQ(FreeColorsCore(c, 1, 1, &bad, 0x100), BadValue) << "a plane above the visual's planes";
  EXPECT_EQ(ServerErrorValue, p[0] | 0x100);
  // The first entry is held by client 1 and the second by nobody. Client 2 is refused the first,
  // while client 1 gets it freed and is still told of the failure on 77.
  uint32_t list[2] = {p[1], 77};
  EXPECT_EQ(FreeColorsCore(c, 2, 1, list, 0), BadAccess) << "another client's cell";
  EXPECT_EQ(c->red[p[1]].refcnt, kCellReadWrite);
  EXPECT_EQ(FreeColorsCore(c, 1, 2, list, 0), BadAccess) << "77 is not held";
  EXPECT_EQ(c->red[p[1]].refcnt, 0) << "the held one is freed all the same";
  // Cells of a map created with AllocAll cannot be freed one by one, even by the client that owns
  // the map.
  ColormapRecord* all = Map(0, 1, AllocAll);
  EXPECT_EQ(FreeColorsCore(all, 1, 1, list, 0), BadAccess);
}

TEST_F(Colormaps, CreationAndCopies) {
  ColormapRecord* out = nullptr;
  // AllocAll asks for writable cells, which a static visual does not have. The id must stay unused
  // after the failure.
  EXPECT_EQ(CreateColormapCore(clients_[1]->clientAsMask | 50, &screen_, &visuals_[1], &out, AllocAll, 1), BadMatch);
  EXPECT_EQ(LookupResourceOfType(clients_[1]->clientAsMask | 50, RT_COLORMAP), nullptr) << "nothing left behind";
  // AllocAll: the copy has every cell read-write for the client.
  ColormapRecord* all = Map(0, 1, AllocAll);
  uint32_t copyId = clients_[1]->clientAsMask | 60;
  // All 256 cells change hands: the copy takes over the full allocation and its flag, and the
  // source is left with neither.
  ASSERT_EQ(CopyColormapAndFreeCore(copyId, all, 1), Success);
  auto* copy = static_cast<ColormapRecord*>(LookupResourceOfType(copyId, RT_COLORMAP));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->flags & kCmapAllAllocated);
  EXPECT_EQ(copy->clientRed[1].count, 256);
  EXPECT_EQ(all->clientRed[1].count, 0);
  EXPECT_FALSE(all->flags & kCmapAllAllocated);
  // A read-only cell two clients hold moves with one of them.
  ColormapRecord* shared = Map(0, 2);
  uint32_t p1, p2;
  ASSERT_EQ(Alloc(shared, 1, 9, 9, 9, &p1), Success);
  ASSERT_EQ(Alloc(shared, 2, 9, 9, 9, &p2), Success);
  uint32_t movedId = clients_[1]->clientAsMask | 61;
  // Only client 1's hold moves. The source keeps client 2's count of 1 and the copy starts with 1,
  // at the same pixel and with the same colour.
  ASSERT_EQ(CopyColormapAndFreeCore(movedId, shared, 1), Success);
  auto* moved = static_cast<ColormapRecord*>(LookupResourceOfType(movedId, RT_COLORMAP));
  EXPECT_EQ(shared->red[p1].refcnt, 1);
  EXPECT_EQ(moved->red[p1].refcnt, 1);
  EXPECT_EQ(moved->red[p1].co.local.red, shared->red[p1].co.local.red);
}

TEST_F(Colormaps, ClientCellsGoWithTheClient) {
  ColormapRecord* c = Map(0);
  uint32_t p, mask;
  ASSERT_EQ(AllocColorCellsCore(1, c, 1, 0, false, &p, &mask), Success);
  ASSERT_EQ(c->red[p].refcnt, kCellReadWrite);
  // The server owns the map, so it outlives the client and can be inspected. The cells are
  // released through the client's entry record alone.
  FreeAllClientResources(clients_[1]);
  EXPECT_EQ(c->red[p].refcnt, 0);
  EXPECT_EQ(c->clientRed[1].count, 0);
  // TearDown frees this client's resources again, so it needs a table to work on.
  CreateClientResourceTable(clients_[1]);
}

TEST_F(Colormaps, PixelListsAndRecordsStayBounded) {
  ColormapRecord* t = Map(2);
  uint32_t p;
  // Asking for the same colour goes on succeeding after the client's pixel list has reached its
  // limit; the list just stops growing.
  for (int i = 0; i < kMaxClientPixels + 100; ++i) ASSERT_EQ(Alloc(t, 1, 0x4000, 0x4000, 0x4000, &p), Success);
  EXPECT_LE(t->clientRed[1].count, kMaxClientPixels);
  EXPECT_EQ(Records(1), 1);
  ColormapRecord* c = Map(0);
  // Each round empties the client's list for this map and fills it again. The total of 2 is one
  // record for the TrueColor map above and one for this map.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Alloc(c, 1, 0x4000, 0x4000, 0x4000, &p), Success);
    ASSERT_EQ(FreeColorsCore(c, 1, 1, &p, 0), Success);
  }
  EXPECT_EQ(Records(1), 2) << "one record per colormap, reused";
}

TEST_F(Colormaps, DirectColorPlanesCountTheChannelsOwnBits) {
  ColormapRecord* d = Map(3);
  uint32_t px;
  ASSERT_EQ(Alloc(d, 2, 0xFFFF, 0, 0xFFFF, &px), Success);
  RgbValue rgb;
  ASSERT_EQ(QueryColorsCore(d, 1, &px, &rgb), Success);
  EXPECT_EQ(rgb.red, 0xFFFF);
  EXPECT_EQ(rgb.green, 0);
  EXPECT_EQ(rgb.blue, 0xFFFF);
  uint32_t pixels[2], masks[3];
  ASSERT_EQ(AllocColorCellsCore(1, d, 1, 1, true, pixels, masks), Success);
  // The masks give red bits 0 to 2, green bits 3 to 5 and blue bits 6 and 7. The lowest bit of
  // each is 0x01, 0x08 and 0x40, together 0x49.
  EXPECT_EQ(masks[0], 0x49u) << "one bit of each channel";
  // Blue has two bits and four cells: three planes never fit.
  EXPECT_EQ(AllocColorCellsCore(1, d, 1, 3, false, pixels, masks), BadAlloc);
  uint32_t rm, gm, bm;
  EXPECT_EQ(AllocColorPlanesCore(1, d, 1, 0, 0, 3, false, pixels, &rm, &gm, &bm), BadAlloc);
}

class ColorNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time from sharing a file.
    path_ = "/tmp/xt-rgb-" + std::to_string(::getpid()) + ".txt";
    std::ofstream f(path_);
    // The awkward lines sit between good ones: a value above 255, a line without a name, a name of
    // 70 characters and a line of 2000. Finding the names after them shows that a bad line does
    // not end the load.
    f << "255 255 255\t\tWhite\n"
      << "300 0 0 wrapped red\n"
      << "1 2 3\n"
      << "10 20 30 " << std::string(70, 'x') << "\n"
      << std::string(2000, '7') << "\n"
      << "47 79 79\t\tdark slate gray\n"
      << "47 79 79\t\tDarkSlateGray\n"
      << "1 1 1 twice\n"
      << "2 2 2 Twice\n"
      << "200 100 50 \xC4pple\n";
    // Closing flushes the stream, so the loader sees the whole file.
    f.close();
    std::snprintf(gCoreSettings.rgbDatabase, sizeof gCoreSettings.rgbDatabase, "%s", path_.c_str());
    // Drops what an earlier load left, so that the names come from this file.
    ResetColorNameDatabase();
    ASSERT_TRUE(LoadColorDatabase());
  }
  void TearDown() override {
    ResetColorNameDatabase();
    std::remove(path_.c_str());
    std::snprintf(gCoreSettings.rgbDatabase, sizeof gCoreSettings.rgbDatabase, "RGB.TXT");
  }
  // The length is passed on separately, so a name may hold a zero byte. Values are read through r
  // only where the lookup has been asserted to succeed.
  bool Find(const std::string& name, uint16_t* r = nullptr) {
    uint16_t a, b, c;
    bool ok = LookupColorName(nullptr, name.data(), static_cast<int>(name.size()), &a, &b, &c);
    if (r) r[0] = a, r[1] = b, r[2] = c;
    return ok;
  }
  std::string path_;
};

TEST_F(ColorNames, FileValuesAndMatching) {
  uint16_t rgb[3];
  ASSERT_TRUE(Find("white", rgb));
  // A file value becomes the high byte and the low byte stays zero, so 255 gives 0xFF00 and not
  // 0xFFFF.
  EXPECT_EQ(rgb[0], 0xFF00);
  EXPECT_TRUE(Find("WHITE"));
  ASSERT_TRUE(Find("wrapped red", rgb));
  EXPECT_EQ(rgb[0], 0x2C00) << "300 keeps its low 8 bits";
  ASSERT_TRUE(Find("TWICE", rgb));
  EXPECT_EQ(rgb[0], 0x0200) << "the later line wins";
  EXPECT_TRUE(Find("Dark Slate Gray"));
  EXPECT_TRUE(Find("darkslategray"));
  EXPECT_FALSE(Find("darkslate gray")) << "spaces are significant";
  EXPECT_TRUE(Find("\xE4PPLE")) << "Latin-1 capitals fold too";
  EXPECT_FALSE(Find(std::string(70, 'x'))) << "the over-long name was passed over";
  EXPECT_FALSE(Find(std::string(70, 'q')));
  // The zero byte counts as part of the six-character name, so it neither ends the name early nor
  // is skipped to give "white".
  EXPECT_FALSE(Find(std::string("whi\0te", 6)));
}

// Runs without the fixture, so it puts the default database name back itself.
TEST(ColorNamesMissing, NoFileMeansNoNames) {
  std::snprintf(gCoreSettings.rgbDatabase, sizeof gCoreSettings.rgbDatabase, "/nonexistent/rgb.txt");
  ResetColorNameDatabase();
  EXPECT_FALSE(LoadColorDatabase());
  uint16_t a, b, c;
  EXPECT_FALSE(LookupColorName(nullptr, "red", 3, &a, &b, &c));
  std::snprintf(gCoreSettings.rgbDatabase, sizeof gCoreSettings.rgbDatabase, "RGB.TXT");
}

}  // namespace
