// DOUBLE-BUFFER over real connections in both byte orders: the visuals
// offered, back-buffer names and their lifetime, drawing into back buffers
// through core requests, every swap action, buffers that follow a resized
// window, the errors, and what untrusted clients may do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

using Bytes = std::vector<uint8_t>;
// Bits of the "Extensions" profile value. WithDbe ORs them and writes the sum in decimal, so both
// together are 0x108, the string "264". The same bits fill "UntrustedExtensions".
constexpr unsigned kDbe = 0x8, kSecurity = 0x100;
// Core error codes, which are fixed. The extension's own BadBuffer is not among them: its number
// is known only at run time, from the QueryExtension reply kept in DbeClient::error.
constexpr uint8_t kBadRequest = 1, kBadValue = 2, kBadWindow = 3, kBadPixmap = 4, kBadMatch = 8, kBadDrawable = 9,
                  kBadIDChoice = 14, kBadLength = 16;
enum : uint8_t {
  kGetVersion = 0,
  kAllocate = 1,
  kDeallocate = 2,
  kSwap = 3,
  kBeginIdiom = 4,
  kEndIdiom = 5,
  kGetVisualInfo = 6,
  kGetAttributes = 7,
};
// Swap actions as sent on the wire. 4 is the first value past the range, and the error cases use
// it for BadValue.
enum : uint8_t { kUndefined = 0, kBackground = 1, kUntouched = 2, kCopied = 3 };
// CreateWindow value-mask bits. The values must follow in ascending order of their bits, so
// kCWBackPixel | kCWBitGravity takes the pixel first and the gravity second.
enum : uint32_t { kCWBackPixmap = 0x1, kCWBackPixel = 0x2, kCWBitGravity = 0x10 };
constexpr uint32_t kParentRelative = 1;
// Raw pixel values. They are sent as GC foregrounds or window backgrounds and compared unchanged
// with what Image returns, so no test depends on which bits the visual uses for red.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kGrey = 0x112233, kWhite = 0xFFFFFF;

ServerOptions WithDbe(unsigned extra = 0) {
  ServerOptions o;
  o.profile["Extensions"] = std::to_string(kDbe | extra);
  return o;
}

// Comparing vectors of these also compares order, so GetVisualInfo has to list the visuals in the
// order of the connection set-up.
struct Visual {
  uint32_t id;
  uint8_t depth;
  bool operator==(const Visual& o) const { return id == o.id && depth == o.depth; }
};

// A raw client with DOUBLE-BUFFER's numbers and the core requests the tests
// draw and look with.
struct DbeClient {
  RawX x;
  // Both are dynamic numbers from the server. They stay 0 when the handshake fails, so requests
  // built with Dbe are meaningful only after the constructor has filled them in.
  uint8_t major = 0, error = 0;
  bool present = false;
  // Counts up and is never wound back, even when an ID is freed. A test that wants to use a freed
  // ID again has to pass the old number itself.
  uint32_t next = 1;

  // A constructor cannot use ASSERT, so a failed handshake leaves present false and the tests
  // assert on that. In the QueryExtension reply, byte 8 says whether the extension exists, byte 9
  // is its major opcode and byte 11 its first error.
  DbeClient(int display, char order, const std::string& authName = "", const std::string& authData = "")
      : x(display, order) {
    int status = x.Handshake(11, 0, authName, authData);
    EXPECT_EQ(status, 1);
    if (status != 1) return;
    Bytes p = QueryExtension("DOUBLE-BUFFER");
    present = p[8] != 0;
    major = p[9];
    error = p[11];
  }
  uint32_t NewId() { return x.idBase() | next++; }
  uint32_t root() const { return x.rootWindow(); }

  // The name goes in without padding and relies on Request to fill up to whole words: 4 bytes of
  // lengths and the 13 of DOUBLE-BUFFER make 17, which needs 20.
  Bytes QueryExtension(const std::string& name) {
    Bytes b;
    x.Put16(b, static_cast<uint16_t>(name.size()));
    x.Put16(b, 0);
    b.insert(b.end(), name.begin(), name.end());
    return Roundtrip(x.Request(98, 0, b));
  }
  Bytes Words(std::initializer_list<uint32_t> words) const {
    Bytes b;
    for (uint32_t w : words) x.Put32(b, w);
    return b;
  }
  Bytes Dbe(uint8_t minor, std::initializer_list<uint32_t> words) const {
    return x.Request(major, minor, Words(words));
  }
  // AllocateBackBufferName with the swap action in the low byte of its word.
  Bytes AllocateRequest(uint32_t window, uint32_t buffer, uint8_t action) const {
    Bytes b = Words({window, buffer});
    // Pushed as a byte and not through Words: for a client that sends the most significant byte
    // first, Words would put the action in the fourth byte, where the request has padding.
    b.push_back(action);
    b.insert(b.end(), 3, 0);
    return x.Request(major, kAllocate, b);
  }
  // A count of -1 sends the true number of entries; other values let a test send a count that
  // disagrees with the list. It is 64 bits wide so that 0x80000001 stays positive and is not taken
  // for "use the true number".
  Bytes SwapRequest(std::initializer_list<std::pair<uint32_t, uint8_t>> entries, int64_t count = -1) const {
    Bytes b;
    x.Put32(b, count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
    for (auto [w, action] : entries) {
      x.Put32(b, w);
      b.push_back(action);
      b.insert(b.end(), 3, 0);
    }
    return x.Request(major, kSwap, b);
  }
  // Returns the next message from the server, a reply (first byte 1) or an error (first byte 0).
  // It is the answer to this request only if earlier ones have been read completely, which Check
  // and Roundtrip both see to. Callers look at the first byte themselves.
  Bytes Roundtrip(const Bytes& req) {
    Bytes p;
    EXPECT_TRUE(x.Send(req));
    EXPECT_TRUE(x.ReadReplyOrError(p));
    return p;
  }
  // The error code of a request without a reply (0: none), read through a
  // GetInputFocus behind it; the error's value when asked.
  int Check(const Bytes& req, uint32_t* badValue = nullptr) {
    // GetInputFocus has a reply, and the server answers in order. If that reply arrives first, the
    // request before it raised no error; if an error arrives first, it belongs to the request.
    // This makes Check a synchronisation point too: when it returns, the server has processed the
    // request.
    EXPECT_TRUE(x.Send(req));
    EXPECT_TRUE(x.Send(x.Request(43, 0, {})));
    Bytes p;
    EXPECT_TRUE(x.ReadReplyOrError(p));
    if (p[0] == 1) return 0;
    // Bytes 4 to 7 of an error hold the offending value or resource ID. Without an error the
    // caller's variable is left as it was.
    if (badValue) *badValue = x.Get32(p.data() + 4);
    int code = p[1];
    // The focus reply is still on its way behind the error. Left unread, it would be taken for the
    // answer to the next request.
    EXPECT_TRUE(x.ReadReplyOrError(p));
    return code;
  }
  int Allocate(uint32_t window, uint32_t buffer, uint8_t action = kCopied) {
    return Check(AllocateRequest(window, buffer, action));
  }
  int Swap(uint32_t window, uint8_t action) { return Check(SwapRequest({{window, action}})); }
  // Returns 0 when the ID names no back buffer. The server reports that as a window of None in a
  // normal reply, so this also serves to ask whether a name is still alive.
  uint32_t BufferWindow(uint32_t buffer) {
    Bytes p = Roundtrip(Dbe(kGetAttributes, {buffer}));
    EXPECT_EQ(p[0], 1);
    return x.Get32(p.data() + 8);
  }

  // Core requests.
  uint32_t Window(uint32_t parent, int16_t px, int16_t py, uint16_t w, uint16_t h, uint32_t mask = kCWBackPixel,
                  std::initializer_list<uint32_t> values = {kGrey}, uint16_t cls = 1, bool map = true) {
    uint32_t id = NewId();
    Bytes b;
    x.Put32(b, id);
    x.Put32(b, parent);
    x.Put16(b, static_cast<uint16_t>(px));
    x.Put16(b, static_cast<uint16_t>(py));
    x.Put16(b, w);
    x.Put16(b, h);
    x.Put16(b, 0);
    x.Put16(b, cls);
    x.Put32(b, 0);
    x.Put32(b, mask);
    for (uint32_t v : values) x.Put32(b, v);
    EXPECT_EQ(Check(x.Request(1, 0, b)), 0) << "CreateWindow";
    // Drawing into an unmapped window is clipped away entirely, so a window has to be mapped
    // before its pixels can be compared.
    if (map) {
      EXPECT_EQ(Check(x.Request(8, 0, Words({id}))), 0) << "MapWindow";
    }
    return id;
  }
  // The default depth matches what Image can decode. It also lets the pixmap serve as a window's
  // background tile or as the target of a CopyArea from a back buffer.
  uint32_t Pixmap(uint32_t drawable, uint16_t w, uint16_t h, uint8_t depth = 24) {
    uint32_t id = NewId();
    Bytes b = Words({id, drawable});
    x.Put16(b, w);
    x.Put16(b, h);
    EXPECT_EQ(Check(x.Request(53, depth, b)), 0) << "CreatePixmap";
    return id;
  }
  // 0x4 is the foreground bit of the GC value mask. The other GC fields keep their defaults, so
  // fills are solid copies.
  uint32_t Gc(uint32_t drawable, uint32_t foreground) {
    uint32_t id = NewId();
    EXPECT_EQ(Check(x.Request(55, 0, Words({id, drawable, 0x4, foreground}))), 0) << "CreateGC";
    return id;
  }
  // Uses a new GC for the drawable on each call and frees it afterwards. The returned code is that
  // of the fill alone; a failing CreateGC is reported by Gc as a test failure. Each call uses up
  // one ID.
  int Fill(uint32_t drawable, uint32_t color, int16_t fx, int16_t fy, uint16_t w, uint16_t h) {
    uint32_t gc = Gc(drawable, color);
    Bytes b = Words({drawable, gc});
    x.Put16(b, static_cast<uint16_t>(fx));
    x.Put16(b, static_cast<uint16_t>(fy));
    x.Put16(b, w);
    x.Put16(b, h);
    int e = Check(x.Request(70, 0, b));
    Check(x.Request(60, 0, Words({gc})));  // FreeGC
    return e;
  }
  // Mask bits are 1 for x, 2 for y, 4 for width and 8 for height. Each value takes a whole word
  // whatever its size, in the order of the bits, so mask 0xF needs four values and 0x4 just the
  // width.
  int Configure(uint32_t window, uint16_t mask, std::initializer_list<uint32_t> values) {
    Bytes b = Words({window});
    x.Put16(b, mask);
    x.Put16(b, 0);
    for (uint32_t v : values) x.Put32(b, v);
    return Check(x.Request(12, 0, b));
  }
  // Width, height and depth of a drawable, or nothing with its error.
  bool Geometry(uint32_t drawable, int* w, int* h, int* depth, int* error = nullptr) {
    Bytes p = Roundtrip(x.Request(14, 0, Words({drawable})));
    // On an error the size and depth outputs are not written, so callers must check the result
    // before they read them.
    if (p[0] != 1) {
      if (error) *error = p[1];
      return false;
    }
    *depth = p[1];
    *w = x.Get16(p.data() + 16);
    *h = x.Get16(p.data() + 18);
    return true;
  }
  // A ZPixmap image of a depth-24 drawable, pixel by pixel, row by row, as
  // the set-up's pixmap format and image byte order say.
  std::vector<uint32_t> Image(uint32_t drawable, int16_t ix, int16_t iy, uint16_t w, uint16_t h) {
    Bytes b = Words({drawable});
    x.Put16(b, static_cast<uint16_t>(ix));
    x.Put16(b, static_cast<uint16_t>(iy));
    x.Put16(b, w);
    x.Put16(b, h);
    // A plane mask of all ones, so no bit of a pixel is cleared in the reply.
    x.Put32(b, 0xFFFFFFFFu);
    Bytes p = Roundtrip(x.Request(73, 2, b));
    std::vector<uint32_t> px;
    EXPECT_EQ(p[0], 1) << "GetImage of " << std::hex << drawable;
    if (p[0] != 1) return px;
    const Bytes& s = x.setup();
    // The fixed part of the set-up is 32 bytes, then comes the vendor string padded to a multiple
    // of 4, then 8 bytes for each pixmap format. A vendor of 17 bytes takes 20, which puts the
    // formats at byte 52.
    size_t formats = 32 + ((x.Get16(s.data() + 16) + 3u) & ~3u);
    int bpp = 0, pad = 32;
    for (int i = 0; i < s[21]; ++i)
      if (s[formats + 8 * i] == 24) {
        bpp = s[formats + 8 * i + 1];
        pad = s[formats + 8 * i + 2];
      }
    EXPECT_TRUE(bpp == 24 || bpp == 32) << bpp;
    // Rows are rounded up to the scanline pad. Three pixels of 24 bits padded to 32 give 72 bits,
    // rounded up to 96, so 12 bytes a row instead of 9.
    size_t stride = (size_t{w} * bpp + pad - 1) / pad * pad / 8;
    EXPECT_EQ(p.size(), 32 + stride * h);
    // EXPECT does not stop the function, so a short reply or an odd pixel size returns here before
    // the loops could read past the end of the data.
    if (p.size() < 32 + stride * h || (bpp != 24 && bpp != 32)) return px;
    // Image data comes in the server's image byte order from the set-up, whatever order the client
    // chose for its requests. The byte order of x must therefore not be used here.
    bool msb = s[22] == 1;
    int bytes = bpp / 8;
    for (size_t row = 0; row < h; ++row)
      for (size_t col = 0; col < w; ++col) {
        const uint8_t* q = p.data() + 32 + row * stride + col * bytes;
        uint32_t v = 0;
        // Builds the pixel from its most significant byte down. With 4 bytes and k = 0 the shift
        // is 24, taking q[0] when the image is most significant byte first and q[3] otherwise;
        // with 3 bytes the first shift is 16.
        for (int k = 0; k < bytes; ++k) v |= uint32_t{q[msb ? k : bytes - 1 - k]} << (8 * (bytes - 1 - k));
        // With 32 bits per pixel the top byte is no part of a depth-24 pixel, so it is masked off
        // before any comparison.
        px.push_back(v & 0xFFFFFF);
      }
    return px;
  }
  std::vector<uint32_t> Image(uint32_t drawable, uint16_t w, uint16_t h) { return Image(drawable, 0, 0, w, h); }
  uint32_t Pixel(uint32_t drawable, int px, int py) {
    std::vector<uint32_t> v = Image(drawable, static_cast<int16_t>(px), static_cast<int16_t>(py), 1, 1);
    return v.empty() ? 0xDEADBEEF : v[0];
  }

  // The visuals of the first screen from the connection set-up, depth by
  // depth.
  std::vector<Visual> SetupVisuals() const {
    std::vector<Visual> out;
    const Bytes& s = x.setup();
    // The first screen follows the pixmap formats. It has 40 fixed bytes, the last of them the
    // number of depths; each depth has an 8-byte header with its visual count at byte 2, then 24
    // bytes a visual. A depth without visuals adds nothing to the list.
    size_t off = 32 + ((x.Get16(s.data() + 16) + 3u) & ~3u) + 8 * size_t{s[21]};
    uint8_t depths = s[off + 39];
    off += 40;
    for (int d = 0; d < depths; ++d) {
      uint8_t depth = s[off];
      uint16_t n = x.Get16(s.data() + off + 2);
      off += 8;
      for (int v = 0; v < n; ++v, off += 24) out.push_back({x.Get32(s.data() + off), depth});
    }
    return out;
  }
  // GetVisualInfo's entries, or the error code in *error.
  std::vector<std::vector<Visual>> VisualInfo(std::initializer_list<uint32_t> drawables, int* error = nullptr) {
    Bytes b;
    x.Put32(b, static_cast<uint32_t>(drawables.size()));
    for (uint32_t d : drawables) x.Put32(b, d);
    Bytes p = Roundtrip(x.Request(major, kGetVisualInfo, b));
    std::vector<std::vector<Visual>> out;
    if (p[0] != 1) {
      if (error) *error = p[1];
      return out;
    }
    uint32_t m = x.Get32(p.data() + 8);
    size_t off = 32;
    size_t words = 0;
    // Each entry is a count word followed by 8 bytes a visual: the ID, the depth at byte 4 and the
    // performance level at byte 5. The bounds in both loops keep a wrong count from reading past
    // the reply.
    for (uint32_t i = 0; i < m && off + 4 <= p.size(); ++i) {
      uint32_t k = x.Get32(p.data() + off);
      off += 4;
      // Counted from what the entry claims, not from what was read, so a reply cut short or with
      // bytes left over fails the two length checks below. An entry of 3 visuals adds 7 words.
      words += 1 + 2 * size_t{k};
      std::vector<Visual> entry;
      for (uint32_t v = 0; v < k && off + 8 <= p.size(); ++v, off += 8) {
        EXPECT_EQ(p[off + 5], 0) << "performance level";
        entry.push_back({x.Get32(p.data() + off), p[off + 4]});
      }
      out.push_back(entry);
    }
    EXPECT_EQ(x.Get32(p.data() + 4), words) << "reply length";
    EXPECT_EQ(p.size(), 32 + 4 * words);
    return out;
  }
};

// Whether a window shows what is drawn into it, which the window's half of
// a swap relies on.
bool WindowsKeepPixels(DbeClient& c) {
  uint32_t w = c.Window(c.root(), 200, 200, 8, 8);
  c.Fill(w, kBlue, 0, 0, 8, 8);
  bool kept = c.Pixel(w, 3, 3) == kBlue;
  c.Check(c.x.Request(4, 0, c.Words({w})));  // DestroyWindow
  return kept;
}

class Dbe : public testing::TestWithParam<char> {};

INSTANTIATE_TEST_SUITE_P(ByteOrders, Dbe, testing::Values('l', 'B'),
                         [](const testing::TestParamInfo<char>& i) { return i.param == 'l' ? "LSB" : "MSB"; });

TEST_P(Dbe, VersionAndTheVisualsOfEveryDepth) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient c(srv.display(), GetParam());
  ASSERT_TRUE(c.present);
  Bytes v = c.Roundtrip(c.Dbe(kGetVersion, {0x0001}));
  ASSERT_EQ(v[0], 1);
  EXPECT_EQ(v[8], 1);
  EXPECT_EQ(v[9], 0);

  std::vector<Visual> setup = c.SetupVisuals();
  ASSERT_FALSE(setup.empty());
  auto all = c.VisualInfo({});
  ASSERT_EQ(all.size(), 1u) << "one entry for the one screen";
  EXPECT_EQ(all[0], setup);

  uint32_t w = c.Window(c.root(), 10, 10, 20, 20);
  uint32_t p = c.Pixmap(c.root(), 4, 4);
  auto named = c.VisualInfo({c.root(), w, p});
  ASSERT_EQ(named.size(), 3u);
  // All three drawables belong to the one screen, so the visuals are the same whether a root, a
  // window or a pixmap names it.
  for (auto& entry : named) EXPECT_EQ(entry, setup);

  int error = 0;
  // The valid window comes first and the unused ID second, so the error has to come from a check
  // that goes through the whole list.
  EXPECT_TRUE(c.VisualInfo({w, c.NewId()}, &error).empty());
  EXPECT_EQ(error, kBadDrawable);
}

TEST_P(Dbe, BackBuffersAreDrawablesSharedByAllTheirNames) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient c(srv.display(), GetParam());
  ASSERT_TRUE(c.present);
  uint32_t w = c.Window(c.root(), 10, 10, 40, 30);
  uint32_t b1 = c.NewId(), b2 = c.NewId(), b3 = c.NewId();
  ASSERT_EQ(c.Allocate(w, b1, kCopied), 0);
  EXPECT_EQ(c.BufferWindow(b1), w);
  int width = 0, height = 0, depth = 0;
  ASSERT_TRUE(c.Geometry(b1, &width, &height, &depth));
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
  EXPECT_EQ(depth, 24);
  // A new back buffer starts as the window's background.
  EXPECT_EQ(c.Image(b1, 40, 30), std::vector<uint32_t>(40 * 30, kGrey));

  // The third name moves the names out of the record's two inline slots;
  // all three name one buffer.
  ASSERT_EQ(c.Allocate(w, b2, kUntouched), 0);
  // The names ask for three different actions. The action given here does not divide the buffer:
  // what is drawn through b1 is read back through b3.
  ASSERT_EQ(c.Allocate(w, b3, kBackground), 0);
  // The red square covers 5 to 14 in both directions, so (6, 6) lies inside it and (20, 20) keeps
  // the grey background.
  ASSERT_EQ(c.Fill(b1, kRed, 5, 5, 10, 10), 0);
  EXPECT_EQ(c.Pixel(b3, 6, 6), kRed);
  EXPECT_EQ(c.Pixel(b2, 20, 20), kGrey);
  // Core requests take the buffer as a drawable: a copy out of it.
  uint32_t pix = c.Pixmap(c.root(), 40, 30);
  uint32_t gc = c.Gc(pix, 0);
  // CopyArea takes source, destination and GC, then the source and destination corners and the
  // size as 16-bit values. The GC is made on the destination.
  Bytes copy = c.Words({b2, pix, gc});
  for (uint16_t v : {0, 0, 0, 0, 40, 30}) c.x.Put16(copy, v);
  ASSERT_EQ(c.Check(c.x.Request(62, 0, copy)), 0) << "CopyArea";
  EXPECT_EQ(c.Pixel(pix, 6, 6), kRed);
  // The buffer can be drawn to but is not a pixmap resource, so a client cannot free it from under
  // its window through the core request.
  EXPECT_EQ(c.Check(c.x.Request(54, 0, c.Words({b1}))), kBadPixmap) << "FreePixmap of a buffer";

  // Back down to two names: the others stay usable.
  ASSERT_EQ(c.Check(c.Dbe(kDeallocate, {b2})), 0);
  EXPECT_EQ(c.BufferWindow(b2), 0u);
  int error = 0;
  EXPECT_FALSE(c.Geometry(b2, &width, &height, &depth, &error));
  EXPECT_EQ(error, kBadDrawable);
  uint32_t bad = 0;
  EXPECT_EQ(c.Check(c.Dbe(kDeallocate, {b2}), &bad), c.error) << "BadBuffer";
  EXPECT_EQ(bad, b2);
  EXPECT_EQ(c.Pixel(b1, 6, 6), kRed);
  EXPECT_EQ(c.Pixel(b3, 6, 6), kRed);
  // Freeing one name out of three must leave the window with a buffer to swap, so this still
  // succeeds.
  ASSERT_EQ(c.Swap(w, kCopied), 0);

  // Without names the window has no buffers; a new name starts afresh.
  ASSERT_EQ(c.Check(c.Dbe(kDeallocate, {b1})), 0);
  ASSERT_EQ(c.Check(c.Dbe(kDeallocate, {b3})), 0);
  EXPECT_EQ(c.Swap(w, kCopied), kBadMatch);
  uint32_t b4 = c.NewId();
  ASSERT_EQ(c.Allocate(w, b4, kCopied), 0);
  // (6, 6) was red in the old buffer and stayed red through the copied swap, so grey here shows a
  // new buffer and not the old one found again.
  EXPECT_EQ(c.Pixel(b4, 6, 6), kGrey);
  // The freed IDs are free again.
  EXPECT_EQ(c.Allocate(w, b2, kCopied), 0);
}

TEST_P(Dbe, SwapActionsLeaveTheBackBufferAsTheySay) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient c(srv.display(), GetParam());
  ASSERT_TRUE(c.present);
  ASSERT_TRUE(WindowsKeepPixels(c));
  for (uint8_t action : {kUndefined, kBackground, kUntouched, kCopied}) {
    SCOPED_TRACE(static_cast<int>(action));
    uint32_t w = c.Window(c.root(), 10, 10, 16, 12);
    uint32_t b = c.NewId();
    ASSERT_EQ(c.Allocate(w, b, action), 0);
    ASSERT_EQ(c.Fill(b, kRed, 2, 2, 4, 4), 0);
    // Has to be read before the swap: the untouched action hands these very pixels to the back
    // buffer, and the window no longer shows them afterwards.
    std::vector<uint32_t> before = c.Image(w, 16, 12);
    std::vector<uint32_t> drawn = c.Image(b, 16, 12);
    ASSERT_EQ(c.Swap(w, action), 0);
    EXPECT_EQ(c.Image(w, 16, 12), drawn) << "the window shows the back buffer";
    std::vector<uint32_t> after = c.Image(b, 16, 12);
    // The undefined action has no branch, because it promises nothing about the back buffer. For
    // it the window contents alone are checked.
    if (action == kBackground) {
      EXPECT_EQ(after, std::vector<uint32_t>(16 * 12, kGrey));
    } else if (action == kUntouched) {
      EXPECT_EQ(after, before) << "what the window showed";
    } else if (action == kCopied) {
      EXPECT_EQ(after, drawn);
    }
    c.Check(c.x.Request(4, 0, c.Words({w})));
  }
  // Untouched twice: the second swap gives back what the first showed.
  uint32_t w = c.Window(c.root(), 10, 10, 16, 12);
  uint32_t b = c.NewId();
  ASSERT_EQ(c.Allocate(w, b, kUntouched), 0);
  ASSERT_EQ(c.Fill(b, kRed, 0, 0, 16, 12), 0);
  // The window starts grey and the buffer red, so this leaves red in the window and grey in the
  // buffer. Green then covers the grey, and the second swap puts green in the window and red in
  // the buffer.
  ASSERT_EQ(c.Swap(w, kUntouched), 0);
  ASSERT_EQ(c.Fill(b, kGreen, 0, 0, 16, 12), 0);
  ASSERT_EQ(c.Swap(w, kUntouched), 0);
  EXPECT_EQ(c.Image(w, 16, 12), std::vector<uint32_t>(16 * 12, kGreen));
  EXPECT_EQ(c.Image(b, 16, 12), std::vector<uint32_t>(16 * 12, kRed));
}

TEST_P(Dbe, TheBackgroundActionPaintsWhatTheWindowWouldShow) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient c(srv.display(), GetParam());
  ASSERT_TRUE(c.present);
  // A two-pixel tile: green at even x, blue at odd x.
  uint32_t tile = c.Pixmap(c.root(), 2, 1);
  c.Fill(tile, kGreen, 0, 0, 1, 1);
  c.Fill(tile, kBlue, 1, 0, 1, 1);
  uint32_t tiled = c.Window(c.root(), 10, 10, 20, 10, kCWBackPixmap, {tile});
  uint32_t none = c.Window(c.root(), 40, 10, 8, 8, kCWBackPixmap, {0});
  uint32_t plain = c.Window(c.root(), 60, 10, 30, 20, kCWBackPixel, {kWhite});
  uint32_t inherits = c.Window(plain, 3, 4, 8, 8, kCWBackPixmap, {kParentRelative});
  // Sits at (3, 2) in the tiled window and inherits its background. The tile is one pixel high, so
  // the offset in y has no effect on the colours expected.
  uint32_t shifted = c.Window(tiled, 3, 2, 6, 4, kCWBackPixmap, {kParentRelative});
  struct Case {
    const char* name;
    uint32_t window;
    int width, height;
    std::vector<std::pair<std::pair<int, int>, uint32_t>> expect;  // pixel and colour; red is the drawing kept
  } cases[] = {
      {"tiled", tiled, 20, 10, {{{0, 0}, kGreen}, {{1, 0}, kBlue}, {{2, 3}, kGreen}, {{3, 3}, kBlue}}},
      {"no background", none, 8, 8, {{{3, 3}, kRed}}},
      {"parent-relative pixel", inherits, 8, 8, {{{3, 3}, kWhite}, {{0, 0}, kWhite}}},
      // The tile keeps the parent's origin: x 0 here is x 3 there.
      {"parent-relative tile", shifted, 6, 4, {{{0, 0}, kBlue}, {{1, 0}, kGreen}, {{3, 3}, kGreen}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    uint32_t b = c.NewId();
    ASSERT_EQ(c.Allocate(t.window, b, kBackground), 0);
    // Fills the whole buffer, so that a pixel the background action fails to paint stays red and
    // shows up. With no background there is nothing to paint, and red is the right answer.
    ASSERT_EQ(c.Fill(b, kRed, 0, 0, static_cast<uint16_t>(t.width), static_cast<uint16_t>(t.height)), 0);
    ASSERT_EQ(c.Swap(t.window, kBackground), 0);
    for (auto& [at, colour] : t.expect)
      EXPECT_EQ(c.Pixel(b, at.first, at.second), colour) << at.first << "," << at.second;
  }
}

TEST_P(Dbe, OneRequestSwapsSeveralWindows) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient c(srv.display(), GetParam());
  ASSERT_TRUE(c.present);
  uint32_t w1 = c.Window(c.root(), 10, 10, 10, 10, kCWBackPixel, {kWhite});
  uint32_t w2 = c.Window(c.root(), 30, 10, 10, 10, kCWBackPixel, {kGreen});
  uint32_t w3 = c.Window(c.root(), 50, 10, 10, 10, kCWBackPixel, {kBlue});
  uint32_t b1 = c.NewId(), b2 = c.NewId(), b3 = c.NewId();
  ASSERT_EQ(c.Allocate(w1, b1), 0);
  ASSERT_EQ(c.Allocate(w2, b2), 0);
  ASSERT_EQ(c.Allocate(w3, b3), 0);
  for (uint32_t b : {b1, b2, b3}) ASSERT_EQ(c.Fill(b, kRed, 0, 0, 10, 10), 0);
  // Three windows with different backgrounds, and a copied swap between two background ones. An
  // action or a background applied to the wrong window would give a wrong colour in one of the
  // buffers.
  ASSERT_EQ(c.Check(c.SwapRequest({{w1, kBackground}, {w2, kCopied}, {w3, kBackground}})), 0);
  EXPECT_EQ(c.Pixel(b1, 5, 5), kWhite);
  EXPECT_EQ(c.Pixel(b2, 5, 5), kRed);
  EXPECT_EQ(c.Pixel(b3, 5, 5), kBlue);

  // A list that fails anywhere swaps nothing.
  for (uint32_t b : {b1, b3}) ASSERT_EQ(c.Fill(b, kRed, 0, 0, 10, 10), 0);
  // Naming a window twice is an error for the request as a whole. In both lists the first entry is
  // valid and would turn b1 white, so the red found below shows that it was not carried out.
  EXPECT_EQ(c.Check(c.SwapRequest({{w1, kBackground}, {w3, kBackground}, {w1, kCopied}})), kBadMatch);
  EXPECT_EQ(c.Check(c.SwapRequest({{w1, kBackground}, {w3, 4}})), kBadValue);
  EXPECT_EQ(c.Pixel(b1, 5, 5), kRed);
  EXPECT_EQ(c.Pixel(b3, 5, 5), kRed);
}

TEST_P(Dbe, BuffersFollowTheWindowSizeByBitGravity) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient c(srv.display(), GetParam());
  ASSERT_TRUE(c.present);
  enum : uint32_t { kForget = 0, kNorthWest = 1, kSouthEast = 9, kStatic = 10 };
  struct Case {
    const char* name;
    uint32_t gravity;
    int16_t x, y;            // the new position (from 10, 10)
    uint16_t width, height;  // the new size (from 20, 20)
    // Growing south-east from 20 to 30 shifts the old contents by 10, so (15, 15) shows the old
    // (5, 5), red. Shrinking to 10 shifts them by -10, and (0, 0) shows the old (10, 10), green.
    // Static moved by 5 shifts them by -5: (4, 5) is the old (9, 5), red, and (22, 5) would be the
    // old 27, past the edge, so grey.
    std::vector<std::pair<std::pair<int, int>, uint32_t>> expect;
  } cases[] = {
      // Red was drawn over (0, 0)-(10, 10), green over the rest.
      {"north-west growing", kNorthWest, 10, 10, 30, 30, {{{5, 5}, kRed}, {{15, 15}, kGreen}, {{25, 25}, kGrey}}},
      {"forget", kForget, 10, 10, 30, 30, {{{5, 5}, kGrey}, {{15, 15}, kGrey}}},
      {"south-east growing", kSouthEast, 10, 10, 30, 30, {{{5, 5}, kGrey}, {{15, 15}, kRed}, {{25, 25}, kGreen}}},
      {"south-east shrinking", kSouthEast, 10, 10, 10, 10, {{{0, 0}, kGreen}, {{9, 9}, kGreen}}},
      {"north-west shrinking", kNorthWest, 10, 10, 10, 10, {{{0, 0}, kRed}, {{9, 9}, kRed}}},
      // Static contents keep their place on the screen: moved by 5 to the
      // right, the window shows what was 5 further right.
      {"static moved", kStatic, 15, 10, 25, 20, {{{0, 5}, kRed}, {{4, 5}, kRed}, {{5, 5}, kGreen}, {{22, 5}, kGrey}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    uint32_t w = c.Window(c.root(), 10, 10, 20, 20, kCWBackPixel | kCWBitGravity, {kGrey, t.gravity});
    uint32_t b = c.NewId();
    ASSERT_EQ(c.Allocate(w, b), 0);
    ASSERT_EQ(c.Fill(b, kGreen, 0, 0, 20, 20), 0);
    ASSERT_EQ(c.Fill(b, kRed, 0, 0, 10, 10), 0);
    // Position and size go in one ConfigureWindow. The static case needs this, since its shift
    // comes from the move that goes along with the resize.
    ASSERT_EQ(c.Configure(w, 0xF, {static_cast<uint32_t>(t.x), static_cast<uint32_t>(t.y), t.width, t.height}), 0);
    int width = 0, height = 0, depth = 0;
    ASSERT_TRUE(c.Geometry(b, &width, &height, &depth));
    EXPECT_EQ(width, t.width);
    EXPECT_EQ(height, t.height);
    for (auto& [at, colour] : t.expect)
      EXPECT_EQ(c.Pixel(b, at.first, at.second), colour) << at.first << "," << at.second;
    c.Check(c.x.Request(4, 0, c.Words({w})));
  }
  // A window taken along by its parent's move keeps its contents where
  // they are: resized afterwards by static gravity alone, nothing shifts.
  uint32_t parent = c.Window(c.root(), 10, 10, 100, 100);
  uint32_t w = c.Window(parent, 10, 10, 20, 20, kCWBackPixel | kCWBitGravity, {kGrey, kStatic});
  uint32_t b = c.NewId();
  ASSERT_EQ(c.Allocate(w, b), 0);
  ASSERT_EQ(c.Fill(b, kGreen, 0, 0, 20, 20), 0);
  ASSERT_EQ(c.Fill(b, kRed, 0, 0, 10, 10), 0);
  // The parent goes from x 10 to 15 and then to 40, which takes the window from 20 to 50 on the
  // screen without a resize. A buffer that still reckoned from 20 would shift its contents by 30
  // at the next resize and lose them all.
  for (uint32_t x : {15u, 40u}) ASSERT_EQ(c.Configure(parent, 0x1, {x}), 0);
  ASSERT_EQ(c.Configure(w, 0x4, {25}), 0);  // the width alone
  // Columns 9 and 10 are the edge between red and green, 19 is the last old column and 22 lies in
  // the added strip. A shift by even one pixel changes a colour at one of them.
  for (auto [x, colour] : {std::pair{0, kRed}, {9, kRed}, {10, kGreen}, {19, kGreen}, {22, kGrey}})
    EXPECT_EQ(c.Pixel(b, x, 5), colour) << "after the parent's move, at " << x << ",5";
  c.Check(c.x.Request(4, 0, c.Words({parent})));
}

TEST_P(Dbe, DestroyingTheWindowOrLeavingFreesTheBuffers) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient a(srv.display(), GetParam());
  ASSERT_TRUE(a.present);
  uint32_t w = a.Window(a.root(), 10, 10, 20, 20);
  uint32_t b1 = a.NewId(), b2 = a.NewId(), b3 = a.NewId();
  // Three names, so that destroying the window has to clear names beyond the two inline slots as
  // well.
  for (uint32_t b : {b1, b2, b3}) ASSERT_EQ(a.Allocate(w, b), 0);
  ASSERT_EQ(a.Check(a.x.Request(4, 0, a.Words({w}))), 0);  // DestroyWindow
  for (uint32_t b : {b1, b2, b3}) {
    EXPECT_EQ(a.BufferWindow(b), 0u);
    int width, height, depth, error = 0;
    EXPECT_FALSE(a.Geometry(b, &width, &height, &depth, &error));
    EXPECT_EQ(error, kBadDrawable);
  }
  uint32_t reused = a.Pixmap(a.root(), 4, 4);
  EXPECT_NE(reused, b1);
  EXPECT_EQ(a.Check(a.x.Request(54, 0, a.Words({reused}))), 0);

  // Another client's buffers on the window go with the window, and with
  // their client.
  uint32_t w2 = a.Window(a.root(), 10, 10, 20, 20);
  {
    // The scope ends this client's connection while the window, which belongs to a, lives on. The
    // buffer must go with the client that named it, not wait for the window.
    DbeClient other(srv.display(), GetParam());
    uint32_t ob = other.NewId();
    ASSERT_EQ(other.Allocate(w2, ob), 0);
    EXPECT_EQ(a.BufferWindow(ob), w2);
  }
  // Its connection is gone once the server has seen it close.
  for (int i = 0; i < 50 && a.Swap(w2, kCopied) == 0; ++i) usleep(20000);
  // The loop above swaps until it fails, for about a second at most. This last swap makes sure
  // that it failed because the buffers are gone, and not for another reason.
  EXPECT_EQ(a.Swap(w2, kCopied), kBadMatch);

  DbeClient other(srv.display(), GetParam());
  uint32_t ob = other.NewId();
  ASSERT_EQ(other.Allocate(w2, ob), 0);
  ASSERT_EQ(a.Check(a.x.Request(4, 0, a.Words({w2}))), 0);
  EXPECT_EQ(other.BufferWindow(ob), 0u);
  // The window was another client's, yet its destruction frees this client's name too, so giving
  // the name back is an error.
  EXPECT_EQ(other.Check(other.Dbe(kDeallocate, {ob})), other.error);
}

TEST_P(Dbe, Errors) {
  Server srv(WithDbe());
  ASSERT_TRUE(srv.ready());
  DbeClient c(srv.display(), GetParam());
  ASSERT_TRUE(c.present);
  uint32_t w = c.Window(c.root(), 10, 10, 20, 20);
  // Must stay without a buffer, since one of the swap cases relies on that. The allocations aimed
  // at it below are all meant to fail.
  uint32_t bare = c.Window(c.root(), 40, 10, 20, 20);
  uint32_t inputOnly = c.Window(c.root(), 10, 10, 20, 20, 0, {}, 2);
  uint32_t pixmap = c.Pixmap(c.root(), 4, 4);
  uint32_t b = c.NewId();
  ASSERT_EQ(c.Allocate(w, b), 0);
  // NewId counts up from 1 and the test makes far fewer than 4096 IDs, so this one is in the
  // client's range but never in use.
  uint32_t unknown = c.x.idBase() | 0x1000;
  // Flips a bit above the client's own ID range, which gives an ID the client has no right to
  // create.
  uint32_t foreign = (c.x.idBase() ^ 0x00400000u) | 1;
  uint8_t badBuffer = c.error;
  Bytes longSwap = c.SwapRequest({{w, kCopied}});
  // The request was 4 words: header, count and one entry of two. Eight more bytes make it 6, and
  // the length field in bytes 2 and 3 has to be patched in the client's order, since Request wrote
  // it before they were added.
  longSwap.insert(longSwap.end(), 8, 0);
  longSwap[2] = c.x.big() ? 0 : 6;  // six words: one entry more than counted
  longSwap[3] = c.x.big() ? 6 : 0;
  // A code of 0 means that the request must succeed. The value is 64 bits wide so that -1 cannot
  // be mistaken for a 32-bit ID. All requests are built before the first is sent, so no case can
  // depend on the outcome of another.
  struct Case {
    const char* name;
    Bytes request;
    uint8_t code;
    int64_t value;  // -1: not checked
  } cases[] = {
      {"allocate on InputOnly", c.AllocateRequest(inputOnly, c.NewId(), kCopied), kBadMatch, -1},
      {"allocate swap action 4", c.AllocateRequest(bare, c.NewId(), 4), kBadValue, 4},
      {"allocate on no window", c.AllocateRequest(unknown, c.NewId(), 0), kBadWindow, unknown},
      {"allocate on a pixmap", c.AllocateRequest(pixmap, c.NewId(), 0), kBadWindow, pixmap},
      {"allocate an ID in use", c.AllocateRequest(bare, b, 0), kBadIDChoice, b},
      {"allocate another client's ID", c.AllocateRequest(bare, foreign, 0), kBadIDChoice, foreign},
      {"allocate short", c.Dbe(kAllocate, {w, c.NewId()}), kBadLength, -1},
      {"allocate long", c.Dbe(kAllocate, {w, c.NewId(), 0, 0}), kBadLength, -1},
      {"deallocate no buffer", c.Dbe(kDeallocate, {unknown}), badBuffer, unknown},
      {"deallocate a window", c.Dbe(kDeallocate, {w}), badBuffer, w},
      {"deallocate a pixmap", c.Dbe(kDeallocate, {pixmap}), badBuffer, pixmap},
      {"deallocate long", c.Dbe(kDeallocate, {b, 0}), kBadLength, -1},
      {"swap nothing", c.SwapRequest({}), 0, -1},
      {"swap one window twice", c.SwapRequest({{w, kCopied}, {w, kCopied}}), kBadMatch, -1},
      {"swap a window without buffers", c.SwapRequest({{bare, kCopied}}), kBadMatch, -1},
      {"swap no window", c.SwapRequest({{unknown, kCopied}}), kBadWindow, unknown},
      {"swap action 4", c.SwapRequest({{w, 4}}), kBadValue, 4},
      {"swap count beyond the entries", c.SwapRequest({{w, kCopied}}, 2), kBadLength, -1},
      {"swap count that wraps", c.SwapRequest({{w, kCopied}}, 0x80000001), kBadLength, -1},
      {"swap entries beyond the count", longSwap, kBadLength, -1},
      {"swap without a count", c.x.Request(c.major, kSwap, {}), kBadLength, -1},
      {"visual info count beyond the list", c.Dbe(kGetVisualInfo, {3, w}), kBadLength, -1},
      {"visual info count past everything", c.Dbe(kGetVisualInfo, {0xFFFFFFFF}), kBadLength, -1},
      {"visual info of no drawable", c.Dbe(kGetVisualInfo, {2, w, unknown}), kBadDrawable, unknown},
      {"visual info of an InputOnly window", c.Dbe(kGetVisualInfo, {1, inputOnly}), kBadDrawable, inputOnly},
      {"begin idiom long", c.Dbe(kBeginIdiom, {0}), kBadLength, -1},
      {"begin idiom", c.Dbe(kBeginIdiom, {}), 0, -1},
      {"end idiom", c.Dbe(kEndIdiom, {}), 0, -1},
      {"end idiom of any length", c.Dbe(kEndIdiom, {1, 2, 3}), 0, -1},
      {"version short", c.x.Request(c.major, kGetVersion, {}), kBadLength, -1},
      {"attributes long", c.Dbe(kGetAttributes, {b, 0}), kBadLength, -1},
      {"unknown minor", c.Dbe(8, {}), kBadRequest, -1},
  };
  for (const Case& t : cases) {
    uint32_t bad = 0;
    // Check expects requests without a reply. The cases for GetVersion, GetVisualInfo and
    // GetAttributes fit only because they must fail: each then gives one error and nothing more to
    // read.
    EXPECT_EQ(c.Check(t.request, &bad), t.code) << t.name;
    if (t.value >= 0) {
      EXPECT_EQ(bad, static_cast<uint32_t>(t.value)) << t.name;
    }
  }
  // Not a back buffer: None, not an error.
  for (uint32_t id : {w, pixmap, unknown}) EXPECT_EQ(c.BufferWindow(id), 0u);
  // The buffer came through it all.
  EXPECT_EQ(c.BufferWindow(b), w);
  EXPECT_EQ(c.Swap(w, kCopied), 0);
}

TEST(DbeGenerations, RetainedBuffersGoWithTheResetAndDbeComesBack) {
  ServerOptions o = WithDbe();
  o.profile["ServerOptions"] = "16";  // reset when the last client leaves
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  uint32_t w, b1, b2;
  {
    DbeClient a(srv.display(), 'l');
    ASSERT_TRUE(a.present);
    // Keeps the client's resources after it disconnects. Without this the window and both buffers
    // would be freed when the scope ends, and nothing would be left for the reset to clear.
    ASSERT_EQ(a.Check(a.x.Request(112, 1, {})), 0);  // SetCloseDownMode RetainPermanent
    w = a.Window(a.root(), 10, 10, 20, 20);
    b1 = a.NewId();
    b2 = a.NewId();
    ASSERT_EQ(a.Allocate(w, b1), 0);
    ASSERT_EQ(a.Allocate(w, b2, kUntouched), 0);
  }
  // The buffers are retained with their window while another client comes
  // and goes.
  {
    DbeClient b(srv.display(), 'l');
    int width = 0, height = 0, depth = 0;
    // Finding the window shows that it outlived its client and that the departure of that client
    // did not reset the server.
    ASSERT_TRUE(b.Geometry(w, &width, &height, &depth));
    EXPECT_EQ(b.BufferWindow(b1), w);
    EXPECT_EQ(b.BufferWindow(b2), w);
  }
  // When it has gone, so has the generation: the next client finds no
  // window and no buffers, and double buffering works as before.
  bool reset = false;
  for (int i = 0; i < 100 && !reset; ++i) {
    DbeClient c(srv.display(), 'l');
    ASSERT_TRUE(c.present);
    int width, height, depth;
    // The lookup of the old window has to come before this client makes anything: a new generation
    // may hand out the same ID base, and NewId starts at 1 again, so a new window could carry the
    // old number.
    reset = !c.Geometry(w, &width, &height, &depth);
    if (!reset) {
      usleep(20000);
      // Ends this client's scope, so each try makes a new connection. The loop gives the reset up
      // to 100 tries, 20 milliseconds apart.
      continue;
    }
    EXPECT_EQ(c.BufferWindow(b1), 0u);
    uint32_t nw = c.Window(c.root(), 10, 10, 20, 20);
    uint32_t nb = c.NewId();
    ASSERT_EQ(c.Allocate(nw, nb), 0);
    ASSERT_EQ(c.Fill(nb, kRed, 0, 0, 5, 5), 0);
    EXPECT_EQ(c.Swap(nw, kBackground), 0);
    EXPECT_EQ(c.Pixel(nb, 2, 2), kGrey);
  }
  EXPECT_TRUE(reset);
  EXPECT_TRUE(srv.alive());
}

TEST(DbeSecurity, UntrustedClientsUseDbeOnlyWhereTheyMay) {
  // The first round lists no extension for untrusted clients, the second lists DOUBLE-BUFFER. In
  // both rounds the server itself has the extension, and the client t may use it.
  for (unsigned untrusted : {0u, kDbe}) {
    SCOPED_TRACE(untrusted);
    ServerOptions o = WithDbe(kSecurity);
    o.profile["UntrustedExtensions"] = std::to_string(untrusted);
    Server srv(o);
    ASSERT_TRUE(srv.ready());
    DbeClient t(srv.display(), 'l');
    ASSERT_TRUE(t.present);
    // GenerateAuthorization: MIT-MAGIC-COOKIE-1, untrusted by default.
    Bytes sec = t.QueryExtension("SECURITY");
    ASSERT_EQ(sec[8], 1);
    const std::string mit = "MIT-MAGIC-COOKIE-1";
    Bytes g;
    // The body is the protocol name's length, a data length of 0, an empty value mask and the
    // name. Those 8 bytes and the 18 of the name make 26, padded to 28 below.
    t.x.Put16(g, static_cast<uint16_t>(mit.size()));
    t.x.Put16(g, 0);
    t.x.Put32(g, 0);
    g.insert(g.end(), mit.begin(), mit.end());
    g.resize((g.size() + 3) & ~size_t{3}, 0);
    Bytes reply = t.Roundtrip(t.x.Request(sec[9], 1, g));
    ASSERT_EQ(reply[0], 1);
    // The key is binary and may contain zero bytes, so the string is built with the length from
    // byte 12 of the reply.
    std::string key(reinterpret_cast<const char*>(reply.data() + 32), t.x.Get16(reply.data() + 12));

    uint32_t tw = t.Window(t.root(), 10, 10, 20, 20);
    uint32_t tb = t.NewId();
    ASSERT_EQ(t.Allocate(tw, tb), 0);
    // Connects in the other byte order from t, so the checks between the two clients also cross
    // byte orders.
    DbeClient u(srv.display(), 'B', mit, key);
    if (!untrusted) {
      // The extension is not theirs to use.
      EXPECT_EQ(u.Check(u.Dbe(kGetVersion, {0})), kBadRequest);
      continue;
    }
    ASSERT_TRUE(u.present);
    uint32_t uw = u.Window(u.root(), 40, 10, 20, 20);
    uint32_t ub = u.NewId();
    EXPECT_EQ(u.Allocate(uw, ub), 0) << "on its own window";
    EXPECT_EQ(u.Fill(ub, kRed, 0, 0, 4, 4), 0);
    EXPECT_EQ(u.Swap(uw, kBackground), 0);
    // The trusted window is reported as if it did not exist, the same answer an unused ID gets.
    EXPECT_EQ(u.Allocate(tw, u.NewId()), kBadWindow) << "on a trusted client's window";
    // The client's own window comes first and would be fine alone; the trusted one after it has to
    // fail the list.
    EXPECT_EQ(u.Check(u.SwapRequest({{uw, kCopied}, {tw, kCopied}})), kBadWindow);
    EXPECT_EQ(u.BufferWindow(tb), 0u) << "a trusted client's buffer is none of its business";
    EXPECT_EQ(u.Check(u.Dbe(kDeallocate, {tb})), u.error);
    int error = 0;
    EXPECT_TRUE(u.VisualInfo({tw}, &error).empty());
    EXPECT_EQ(error, kBadDrawable);
    EXPECT_EQ(u.VisualInfo({}).size(), 1u);
    // The word 0x00010001 is width 1 and height 1 in either byte order, and the zero word before
    // it is x and y, so whole words can stand for pairs of 16-bit fields.
    Bytes image = u.Words({tb, 0, 0x00010001, 0xFFFFFFFF});  // GetImage 1x1
    Bytes p = u.Roundtrip(u.x.Request(73, 2, image));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], kBadDrawable);
    // Asked by the owner after all attempts of the other client, the failed deallocation among
    // them: the buffer still belongs to its window.
    EXPECT_EQ(t.BufferWindow(tb), tw);
  }
}

}  // namespace
