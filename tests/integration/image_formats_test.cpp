// Images of a known picture through Xlib, as toolkits send and read them, in
// every depth-24 format the server can announce (24 or 32 bits a pixel,
// either byte order): XPutImage and XGetImage of windows and pixmaps, whole
// and in parts, Z and XY formats, plane masks on reads and on the GC, and
// images Xlib turns to the server's order from the client's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

// After the test headers: Xlib's macros (None, Bool, Status) would clash.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#if XT_HAVE_CAIRO_XLIB
#include <cairo/cairo-xlib.h>
#include <cairo/cairo.h>
#endif

namespace {

using xt_harness::Server;
using xt_harness::ServerOptions;

struct Format {
  const char* name;
  const char* pixel32;
  const char* byteOrder;
  int bitsPerPixel;
  int order;  // LSBFirst or MSBFirst
};

class ImageFormats : public ::testing::TestWithParam<Format> {};

int gLastError = 0;  // the code of the last error the handler below was given

// The picture: channels that differ in every byte, placed by the visual.
unsigned long Want(const Visual* v, int x, int y) {
  unsigned long r = (x * 37 + y * 5) & 255, g = (x * 11 + y * 71) & 255, b = (x * 3 + y * 13 + 100) & 255;
  return (r << __builtin_ctzl(v->red_mask)) | (g << __builtin_ctzl(v->green_mask)) | (b << __builtin_ctzl(v->blue_mask));
}

// The planes of the mask, packed as Xlib gives them from an XY image.
unsigned long Packed(unsigned long value, unsigned long mask) {
  unsigned long out = 0;
  for (int bit = 0, k = 0; bit < 24; ++bit)
    if (mask & (1ul << bit)) out |= ((value >> bit) & 1) << k++;
  return out;
}

// Bad pixels of an image read at (ox, oy) of the picture, through `mask`.
int BadPixels(XImage* im, const Visual* v, int ox, int oy, unsigned long mask, std::string* first) {
  if (!im) return -1;
  int bad = 0;
  for (int y = 0; y < im->height; ++y)
    for (int x = 0; x < im->width; ++x) {
      unsigned long want = Want(v, x + ox, y + oy) & mask & 0xFFFFFF;
      if (im->format == XYPixmap && (mask & 0xFFFFFF) != 0xFFFFFF) want = Packed(want, mask);
      unsigned long got = XGetPixel(im, x, y) & 0xFFFFFF;
      if (got != want && bad++ == 0) {
        char b[96];
        std::snprintf(b, sizeof b, "(%d,%d) got %06lx want %06lx", x, y, got, want);
        *first = b;
      }
    }
  XDestroyImage(im);
  return bad;
}

TEST_P(ImageFormats, PicturesRoundTrip) {
  const Format& f = GetParam();
  ServerOptions o;
  o.profile["Pixel32"] = f.pixel32;
  o.profile["ImageByteOrder"] = f.byteOrder;
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  Display* d = XOpenDisplay(srv.displayName().c_str());
  ASSERT_NE(d, nullptr);
  int s = DefaultScreen(d);
  Visual* v = DefaultVisual(d, s);
  ASSERT_EQ(DefaultDepth(d, s), 24);
  EXPECT_EQ(ImageByteOrder(d), f.order);
  int n = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(d, &n);
  int bpp = 0;
  for (int i = 0; i < n; ++i)
    if (formats[i].depth == 24) bpp = formats[i].bits_per_pixel;
  XFree(formats);
  EXPECT_EQ(bpp, f.bitsPerPixel);

  const int W = 37, H = 23;
  Window win = XCreateSimpleWindow(d, RootWindow(d, s), 10, 10, 80, 60, 0, 0, 0);
  XMapWindow(d, win);
  GC gc = XCreateGC(d, win, 0, nullptr);
  XImage* picture = XCreateImage(d, v, 24, ZPixmap, 0, nullptr, W, H, 32, 0);
  picture->data = static_cast<char*>(std::malloc(static_cast<size_t>(picture->bytes_per_line) * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) XPutPixel(picture, x, y, Want(v, x, y));
  // The same picture in the client's own byte order, as cairo makes its
  // images: Xlib turns it to the server's on the way.
  XImage own = *picture;
  own.data = static_cast<char*>(std::malloc(static_cast<size_t>(picture->bytes_per_line) * H));
  own.byte_order = LSBFirst;
  XInitImage(&own);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) XPutPixel(&own, x, y, Want(v, x, y));
  XImage xy = *picture;
  xy.format = XYPixmap;
  xy.bytes_per_line = ((W + 31) / 32) * 4;
  xy.data = static_cast<char*>(std::calloc(static_cast<size_t>(xy.bytes_per_line) * H * 24, 1));
  XInitImage(&xy);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) XPutPixel(&xy, x, y, Want(v, x, y));

  // A window of the picture's size with a border, and one whose right part
  // lies off the screen: reads that meet their edges.
  Window framed = XCreateSimpleWindow(d, RootWindow(d, s), 100, 20, W, H, 3, 0x654321, 0);
  const int screenW = DisplayWidth(d, s);
  Window offEdge = XCreateSimpleWindow(d, RootWindow(d, s), screenW - 20, 90, W, H, 0, 0, 0);
  XSetWindowAttributes over;
  over.override_redirect = True;
  for (Window w : {framed, offEdge}) {
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &over);
    XMapWindow(d, w);
  }
  Pixmap pix = XCreatePixmap(d, win, 80, 60, 24);
  Pixmap tall = XCreatePixmap(d, win, W, H + 5, 24);
  Pixmap copy = XCreatePixmap(d, win, W, H, 24);
  Pixmap fromOwn = XCreatePixmap(d, win, W, H, 24);
  Pixmap fromXY = XCreatePixmap(d, win, W, H, 24);
  XSync(d, False);
  XPutImage(d, win, gc, picture, 0, 0, 0, 0, W, H);
  XPutImage(d, win, gc, picture, 4, 3, 40, 30, 20, 15);
  XPutImage(d, pix, gc, picture, 0, 0, 5, 7, W, H);
  XPutImage(d, tall, gc, picture, 0, 0, 0, 0, W, H);
  XCopyArea(d, win, copy, gc, 0, 0, W, H, 0, 0);
  XPutImage(d, fromOwn, gc, &own, 0, 0, 0, 0, W, H);
  XPutImage(d, fromXY, gc, &xy, 0, 0, 0, 0, W, H);
  XPutImage(d, framed, gc, picture, 0, 0, 0, 0, W, H);
  XPutImage(d, offEdge, gc, picture, 0, 0, 0, 0, W, H);
  XSync(d, False);

  struct Read {
    const char* what;
    Drawable from;
    int x, y, w, h, format;
    unsigned long mask;
    int ox, oy;  // where the read starts in the picture
  } reads[] = {
      {"window, whole", win, 0, 0, W, H, ZPixmap, AllPlanes, 0, 0},
      {"window, a part", win, 3, 2, 11, 9, ZPixmap, AllPlanes, 3, 2},
      {"window, a plane mask", win, 0, 0, W, H, ZPixmap, 0x00FF00F0, 0, 0},
      {"window, XY", win, 1, 1, 13, 7, XYPixmap, AllPlanes, 1, 1},
      {"window, XY with a plane mask", win, 1, 1, 13, 7, XYPixmap, 0xF0F00F, 1, 1},
      {"window, a sub-image put", win, 40, 30, 20, 15, ZPixmap, AllPlanes, 4, 3},
      {"pixmap, at an offset", pix, 5, 7, W, H, ZPixmap, AllPlanes, 0, 0},
      {"pixmap, its whole width, fewer rows", tall, 0, 0, W, 10, ZPixmap, AllPlanes, 0, 0},
      {"pixmap, copied from the window", copy, 0, 0, W, H, ZPixmap, AllPlanes, 0, 0},
      {"pixmap, from an image in the client's order", fromOwn, 0, 0, W, H, ZPixmap, AllPlanes, 0, 0},
      {"pixmap, from an XY image", fromXY, 0, 0, W, H, ZPixmap, AllPlanes, 0, 0},
      {"window with a border, whole", framed, 0, 0, W, H, ZPixmap, AllPlanes, 0, 0},
      {"window with a border, its bottom right corner", framed, W - 6, H - 4, 6, 4, ZPixmap, AllPlanes, W - 6, H - 4},
      {"window with a border, its last column, a plane mask", framed, W - 1, 0, 1, H, ZPixmap, 0x0F0FF0, W - 1, 0},
      {"window with a border, its first row, XY", framed, 0, 0, W, 1, XYPixmap, AllPlanes, 0, 0},
      {"window at the screen's edge, what shows", offEdge, 0, 0, 20, H, ZPixmap, AllPlanes, 0, 0},
      {"window at the screen's edge, its last column on the screen", offEdge, 19, 2, 1, 9, ZPixmap, AllPlanes, 19, 2},
  };
  for (const Read& r : reads) {
    std::string first;
    int bad = BadPixels(XGetImage(d, r.from, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), r.mask,
                                  r.format),
                        v, r.ox, r.oy, r.mask, &first);
    EXPECT_EQ(bad, 0) << f.name << ", " << r.what << ": " << first;
  }
  // The border around the picture is read with it.
  XImage* withBorder = XGetImage(d, framed, -3, -3, W + 6, H + 6, AllPlanes, ZPixmap);
  ASSERT_NE(withBorder, nullptr);
  int badBorder = 0;
  for (int y = 0; y < H + 6; ++y)
    for (int x = 0; x < W + 6; ++x) {
      bool inside = x >= 3 && y >= 3 && x < W + 3 && y < H + 3;
      unsigned long want = inside ? Want(v, x - 3, y - 3) : 0x654321;
      if ((XGetPixel(withBorder, x, y) & 0xFFFFFF) != want) badBorder++;
    }
  EXPECT_EQ(badBorder, 0) << f.name << ": a window read with its border";
  XDestroyImage(withBorder);
  // A read past the screen's edge is refused with BadMatch.
  XSync(d, False);
  gLastError = 0;
  XErrorHandler was = XSetErrorHandler([](Display*, XErrorEvent* e) {
    gLastError = e->error_code;
    return 0;
  });
  XImage* past = XGetImage(d, offEdge, 0, 0, 21, H, AllPlanes, ZPixmap);
  EXPECT_EQ(past, nullptr) << f.name << ": a read past the screen's edge";
  if (past) XDestroyImage(past);
  XSync(d, False);
  XSetErrorHandler(was);
  EXPECT_EQ(gLastError, BadMatch) << f.name << ": a read past the screen's edge";
  // The pad bytes at the end of each row of 24-bit pixels are 0 (37 pixels
  // take 111 bytes of a row of 112).
  for (Drawable from : {static_cast<Drawable>(win), static_cast<Drawable>(pix)}) {
    XImage* padded = XGetImage(d, from, 0, 0, W, H, AllPlanes, ZPixmap);
    ASSERT_NE(padded, nullptr);
    int used = W * (f.bitsPerPixel / 8), dirty = 0;
    for (int y = 0; y < H; ++y)
      for (int i = used; i < padded->bytes_per_line; ++i)
        if (padded->data[static_cast<size_t>(y) * padded->bytes_per_line + i]) dirty++;
    EXPECT_EQ(dirty, 0) << f.name << ": pad bytes of rows read";
    XDestroyImage(padded);
  }
  // A fill through a GC plane mask changes the masked planes only.
  XSetPlaneMask(d, gc, 0x0000FF);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, copy, gc, 0, 0, W, H);
  std::string first;
  EXPECT_EQ(BadPixels(XGetImage(d, copy, 0, 0, W, H, 0xFFFF00, ZPixmap), v, 0, 0, 0xFFFF00, &first), 0)
      << f.name << ", a fill through a plane mask: " << first;
  XImage* low = XGetImage(d, copy, 0, 0, W, H, 0x0000FF, ZPixmap);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(XGetPixel(low, 3, 4) & 0xFF, 0u);
  XDestroyImage(low);
  // The bytes on the wire, not Xlib's reading of them: a fill of a known
  // pixel comes back laid out as the set-up announced.
  XSetPlaneMask(d, gc, AllPlanes);
  XSetForeground(d, gc, 0x123456);
  XFillRectangle(d, copy, gc, 0, 0, 2, 1);
  XImage* raw = XGetImage(d, copy, 0, 0, 2, 1, AllPlanes, ZPixmap);
  ASSERT_NE(raw, nullptr);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(raw->data) + f.bitsPerPixel / 8;
  std::vector<unsigned char> got(b, b + f.bitsPerPixel / 8), want;
  if (f.bitsPerPixel == 32) want = f.order == MSBFirst ? std::vector<unsigned char>{0, 0x12, 0x34, 0x56}
                                                       : std::vector<unsigned char>{0x56, 0x34, 0x12, 0};
  else want = f.order == MSBFirst ? std::vector<unsigned char>{0x12, 0x34, 0x56}
                                  : std::vector<unsigned char>{0x56, 0x34, 0x12};
  EXPECT_EQ(got, want) << f.name << ": the second pixel of a fill of 0x123456";
  XDestroyImage(raw);
  std::free(own.data);
  std::free(xy.data);
  XDestroyImage(picture);
  XCloseDisplay(d);
  EXPECT_TRUE(srv.alive());
}

INSTANTIATE_TEST_SUITE_P(Depth24, ImageFormats,
                         ::testing::Values(Format{"24 bpp, MSBFirst", "0", "1", 24, MSBFirst},
                                           Format{"32 bpp, MSBFirst", "1", "1", 32, MSBFirst},
                                           Format{"32 bpp, LSBFirst", "1", "0", 32, LSBFirst},
                                           Format{"24 bpp, LSBFirst", "0", "0", 24, LSBFirst}),
                         [](const ::testing::TestParamInfo<Format>& i) {
                           return std::string(i.param.bitsPerPixel == 24 ? "Bpp24" : "Bpp32") +
                                  (i.param.order == LSBFirst ? "Lsb" : "Msb");
                         });

#if XT_HAVE_CAIRO_XLIB
// cairo's xlib surface without RENDER, as GTK and Emacs draw: fills, an
// uploaded image, and a half-transparent paint that cairo reads back, blends
// and puts again. In the shipped format (32 bits, least significant byte
// first) every colour is right. With most significant byte first cairo takes
// the read-back bytes in the machine's own order and blends into the wrong
// channels (red over the window turns grey, green blue): the raw-byte check
// above shows the server sends them in the order it announces, so that
// format is left out of the shipped profile rather than mended here.
TEST(CairoXlib, PaintsTheirColoursInTheShippedFormat) {
  ServerOptions o;
  o.profile["Pixel32"] = "1";
  o.profile["ImageByteOrder"] = "0";
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  Display* d = XOpenDisplay(srv.displayName().c_str());
  ASSERT_NE(d, nullptr);
  int s = DefaultScreen(d);
  Visual* v = DefaultVisual(d, s);
  Window w = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, 80, 40, 0, 0, 0);
  XMapWindow(d, w);
  XSync(d, False);
  static const double kColours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.4, 0.6}};
  auto quadrants = [](cairo_t* cr, double x0) {
    for (int i = 0; i < 4; ++i) {
      cairo_set_source_rgb(cr, kColours[i][0], kColours[i][1], kColours[i][2]);
      cairo_rectangle(cr, x0 + (i % 2) * 20, (i / 2) * 20, 20, 20);
      cairo_fill(cr);
    }
  };
  for (bool blend : {false, true}) {
    cairo_surface_t* xs = cairo_xlib_surface_create(d, w, v, 80, 40);
    cairo_t* cr = cairo_create(xs);
    quadrants(cr, 0);  // the left half: fills
    cairo_surface_t* im = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
    cairo_t* ci = cairo_create(im);
    quadrants(ci, 0);
    cairo_destroy(ci);
    cairo_set_source_surface(cr, im, 40, 0);  // the right half: an upload
    cairo_paint(cr);
    if (blend) {
      cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
      cairo_paint(cr);
    }
    cairo_surface_flush(xs);
    cairo_destroy(cr);
    cairo_surface_destroy(im);
    cairo_surface_destroy(xs);
    XSync(d, False);
    XImage* g = XGetImage(d, w, 0, 0, 80, 40, AllPlanes, ZPixmap);
    ASSERT_NE(g, nullptr);
    for (int half = 0; half < 2; ++half)
      for (int i = 0; i < 4; ++i) {
        unsigned long p = XGetPixel(g, half * 40 + (i % 2) * 20 + 10, (i / 2) * 20 + 10);
        const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
        for (int c = 0; c < 3; ++c) {
          int got = static_cast<int>((p & masks[c]) >> __builtin_ctzl(masks[c]));
          int want = static_cast<int>(kColours[i][c] * 255 * (blend ? 0.5 : 1) + (blend ? 127.5 : 0) + 0.5);
          EXPECT_LE(std::abs(got - want), 1) << (blend ? "blended " : "") << (half ? "upload" : "fill") << " " << i
                                             << ", channel " << c;
        }
      }
    XDestroyImage(g);
  }
  XCloseDisplay(d);
  EXPECT_TRUE(srv.alive());
}
#else
TEST(CairoXlib, PaintsTheirColoursInTheShippedFormat) { GTEST_SKIP() << "cairo-xlib is not installed"; }
#endif

}  // namespace
