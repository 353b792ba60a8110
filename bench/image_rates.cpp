// Rates of the image requests x11perf has no test for, printed as x11perf
// prints its own, so that x11perf-compare.sh (--client) runs them side by
// side on two servers:
//
//   bench_image_rates [-repeat N] [-time S] TEST...
//
//   -bitmap100, -bitmap500    PutImage XYBitmap (depth 1) onto a window,
//                             the way toolkits draw bitmaps and glyphs
//   -xybits100, -zbits100     PutImage XYPixmap or ZPixmap into a pixmap of
//                             depth 1
//   -putimage100, -putimage500, -putimagexy100
//                             as x11perf's, in the server's own format
//
// The display is $DISPLAY. Each run sends requests in batches, each batch
// ended by a round trip, for about S seconds.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Test {
  const char* name;
  const char* label;
  int size;
  uint8_t format;     // XCB_IMAGE_FORMAT_*
  bool bitmapPixmap;  // onto a depth-1 pixmap rather than the window
};

constexpr Test kTests[] = {
    {"-bitmap100", "PutImage XYBitmap 100x100 square", 100, XCB_IMAGE_FORMAT_XY_BITMAP, false},
    {"-bitmap500", "PutImage XYBitmap 500x500 square", 500, XCB_IMAGE_FORMAT_XY_BITMAP, false},
    {"-xybits100", "PutImage XY 100x100 into a bitmap", 100, XCB_IMAGE_FORMAT_XY_PIXMAP, true},
    {"-zbits100", "PutImage Z 100x100 into a bitmap", 100, XCB_IMAGE_FORMAT_Z_PIXMAP, true},
    {"-putimage100", "PutImage 100x100 square", 100, XCB_IMAGE_FORMAT_Z_PIXMAP, false},
    {"-putimage500", "PutImage 500x500 square", 500, XCB_IMAGE_FORMAT_Z_PIXMAP, false},
    {"-putimagexy100", "PutImage XY 100x100 square", 100, XCB_IMAGE_FORMAT_XY_PIXMAP, false},
};

struct Target {
  xcb_drawable_t drawable;
  xcb_gcontext_t gc;
  uint8_t depth;
};

// Bytes per row and the image of one request, filled with a pattern.
std::vector<uint8_t> ImageBytes(const xcb_setup_t* setup, const Test& t, uint8_t depth) {
  uint32_t bits = 0, pad = 32;
  if (t.format == XCB_IMAGE_FORMAT_Z_PIXMAP) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
      if (it.data->depth == depth) {
        bits = it.data->bits_per_pixel;
        pad = it.data->scanline_pad;
      }
  } else {
    bits = 1;
    pad = setup->bitmap_format_scanline_pad;
  }
  uint64_t row = ((uint64_t{bits} * t.size + pad - 1) / pad) * pad / 8;
  uint64_t planes = t.format == XCB_IMAGE_FORMAT_XY_PIXMAP ? depth : 1;
  std::vector<uint8_t> data(row * t.size * planes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
  return data;
}

// Requests of the test in batches for about `seconds`; the rate per second.
double Run(xcb_connection_t* c, const Target& target, const Test& t, const std::vector<uint8_t>& data, double seconds,
           long* reps) {
  using Clock = std::chrono::steady_clock;
  uint8_t depth = t.format == XCB_IMAGE_FORMAT_XY_BITMAP ? 1 : target.depth;
  auto batch = [&](int n) {
    for (int i = 0; i < n; ++i)
      xcb_put_image(c, t.format, target.drawable, target.gc, static_cast<uint16_t>(t.size),
                    static_cast<uint16_t>(t.size), static_cast<int16_t>(i & 7), static_cast<int16_t>(i & 3), 0, depth,
                    static_cast<uint32_t>(data.size()), data.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };
  batch(4);  // warm up
  int n = t.size >= 500 ? 4 : 50;
  long done = 0;
  auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    batch(n);
    done += n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  *reps = done;
  return done / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  double seconds = 2;
  std::vector<const Test*> tests;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (a == "-time" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      const Test* found = nullptr;
      for (const Test& t : kTests)
        if (a == t.name) found = &t;
      if (!found) {
        std::fprintf(stderr, "usage: %s [-repeat N] [-time S] test...; tests:", argv[0]);
        for (const Test& t : kTests) std::fprintf(stderr, " %s", t.name);
        std::fprintf(stderr, "\n");
        return 2;
      }
      tests.push_back(found);
    }
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  xcb_window_t win = xcb_generate_id(c);
  uint32_t values[] = {screen->white_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 2, 2, 600, 600, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, win);
  xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t gcValues[] = {screen->black_pixel, screen->white_pixel};
  xcb_create_gc(c, gc, win, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, gcValues);
  xcb_pixmap_t bitmap = xcb_generate_id(c);
  xcb_create_pixmap(c, 1, bitmap, win, 600, 600);
  xcb_gcontext_t bitmapGc = xcb_generate_id(c);
  uint32_t bitValues[] = {1, 0};
  xcb_create_gc(c, bitmapGc, bitmap, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, bitValues);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  for (const Test* t : tests) {
    Target target = t->bitmapPixmap ? Target{bitmap, bitmapGc, 1} : Target{win, gc, screen->root_depth};
    std::vector<uint8_t> data = ImageBytes(setup, *t, t->format == XCB_IMAGE_FORMAT_XY_BITMAP ? 1 : target.depth);
    for (int r = 0; r < repeat; ++r) {
      long reps = 0;
      double rate = Run(c, target, *t, data, seconds, &reps);
      std::printf("%11ld reps @ %8.4f msec (%8.1f/sec): %s\n", reps, 1000.0 / rate, rate, t->label);
      std::fflush(stdout);
    }
  }
  xcb_disconnect(c);
  return 0;
}
