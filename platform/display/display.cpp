// Backend choice, the desktop's size and the PNG image of the desktop.
#include "platform/display/display.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace xtdisplay {

// Brings up the virtual desktop, in memory alone or through the SDL backend, and saves its pixels
// as PNG. StartDisplay has PrepareDesktop size and paint the desktop before it picks a backend,
// and opens the control channel last; StopDisplay closes the channel before the backend and leaves
// the desktop as it is. WriteDesktopPng collects the pixels and hands them to EncodePng, which
// packs them with zlib.
bool StartSdlBackend(int width, int height);
void StopSdlBackend();

namespace {

const char* gBackend = "headless";
bool gStarted = false;

// PNG stores its integers with the high byte first, so 1024 goes out as 00 00 04 00.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 24));
  v.push_back(static_cast<uint8_t>(x >> 16));
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so it starts here. IEND has no data:
  // its length is 0 and its CRC runs over the four type bytes alone.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  Put32(out, static_cast<uint32_t>(crc));
}

void DesktopSizeFromEnvironment(int* w, int* h) {
  *w = 1024;
  *h = 768;
  const char* e = std::getenv("XT_DESKTOP_SIZE");
  int a, b;
  // Both numbers must parse and lie within 64 to 8192, or both defaults stay: 32x600 gives 1024 x
  // 768.
  if (e && std::sscanf(e, "%dx%d", &a, &b) == 2 && a >= 64 && b >= 64 && a <= 8192 && b <= 8192) {
    *w = a;
    *h = b;
  }
}

}  // namespace

bool EncodePng(const uint32_t* rgb, int width, int height, std::vector<uint8_t>* out) {
  if (!rgb || !out || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  // One filter byte, then three bytes a pixel: a width of 1024 makes rows of 3073 bytes.
  size_t row = static_cast<size_t>(width) * 3 + 1;
  std::vector<uint8_t> raw(row * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    uint8_t* d = raw.data() + row * static_cast<size_t>(y);
    *d++ = 0;  // no filter
    for (int x = 0; x < width; ++x) {
      uint32_t p = rgb[static_cast<size_t>(y) * width + x];
      *d++ = static_cast<uint8_t>(p >> 16);
      *d++ = static_cast<uint8_t>(p >> 8);
      *d++ = static_cast<uint8_t>(p);
    }
  }
  // compress2 takes zlen as the room in z and sets it to the bytes written, hence the resize after
  // it.
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(zlen);
  if (compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  z.resize(zlen);
  out->clear();
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out->insert(out->end(), kSig, kSig + 8);
  std::vector<uint8_t> ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(*out, "IHDR", ihdr);
  Chunk(*out, "IDAT", z);
  Chunk(*out, "IEND", {});
  return true;
}

bool WriteDesktopPng(const char* path, const RECT* area) {
  if (!path) return false;
  int dw = xtplat::DesktopWidth(), dh = xtplat::DesktopHeight();
  RECT r = area ? *area : RECT{0, 0, dw, dh};
  RECT whole{0, 0, dw, dh};
  // Clips to the desktop: an area from -10,-10 to 50,40 saves 50 x 40 pixels, and one wholly
  // outside fails.
  if (!IntersectRect(&r, &r, &whole)) return false;
  int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      COLORREF c = xtplat::DesktopColorAt(r.left + x, r.top + y);
      // A COLORREF has red in its low byte, while EncodePng wants it in bits 16 to 23.
      px[static_cast<size_t>(y) * w + x] =
          (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
    }
  std::vector<uint8_t> png;
  if (!EncodePng(px.data(), w, h, &png)) return false;
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose writes what is still buffered and can fail too. It stands first in the test so that the
  // file is closed even after a short write.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

void PrepareDesktop() {
  // Later calls return at once, so a change of XT_DESKTOP_SIZE after the first has no effect.
  static bool done = false;
  if (done) return;
  done = true;
  int w, h;
  DesktopSizeFromEnvironment(&w, &h);
  xtplat::ConfigureDesktop(w, h, 0);
  xtplat::SetDesktopSize(w, h);
  // The desktop starts in its own colour.
  if (HDC dc = GetDC(nullptr)) {
    RECT all{0, 0, w, h};
    FillRect(dc, &all, GetSysColorBrush(COLOR_DESKTOP));
    ReleaseDC(nullptr, dc);
  }
}

bool StartDisplay(const char* backend) {
  if (gStarted) return true;
  if (!backend) backend = std::getenv("XT_DISPLAY");
  PrepareDesktop();
  int w = xtplat::DesktopWidth(), h = xtplat::DesktopHeight();
  if (backend && !std::strcmp(backend, "sdl")) {
    if (!StartSdlBackend(w, h)) {
      xtplat::PlatformLog("display: the SDL backend could not start");
      return false;
    }
    gBackend = "sdl";
    // Only a desktop someone sees has a user to read and answer dialogs.
    xtplat::SetDialogAnswerer(true);
  } else {
    gBackend = "headless";
  }
  gStarted = true;
  const char* sock = std::getenv("XT_CONTROL_SOCKET");
  // The boxes shown are kept for the control channel alone: a server that
  // warns at every bad client would otherwise hold the last few hundred.
  xtplat::SetMessageBoxHistoryKept(sock && *sock);
  if (sock && *sock) StartControlChannel(sock);
  return true;
}

void StopDisplay() {
  if (!gStarted) return;
  StopControlChannel();
  // gBackend must still name the running backend here, so it is reset further down.
  if (!std::strcmp(gBackend, "sdl")) StopSdlBackend();
  xtplat::SetDialogAnswerer(false);
  gBackend = "headless";
  gStarted = false;
}

const char* DisplayBackendName() { return gBackend; }

}  // namespace xtdisplay
