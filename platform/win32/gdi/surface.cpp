// Pixel formats: allocation, reading and writing rows, colour conversion.
#include <cstring>
#include <new>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

namespace {

// Holds the pixel side of drawing surfaces: it allocates zeroed rows, moves raw pixel values in
// and out at 1 to 32 bits a pixel, and converts between those values and COLORREF. FetchPixel and
// FetchRow read raw values and StorePixel and StoreRow write them; PixelToRgb and RgbToPixel give
// them a colour meaning through the channel masks or a colour table. SurfaceAlloc has to run
// before rows are touched, and SurfaceMakeDevice after it, since it replaces the default masks.
// Lookups against the system palette share one cache, checked by the palette serial.
int Ctz(uint32_t m) { return m ? __builtin_ctz(m) : 0; }
int Bits(uint32_t m) { return __builtin_popcount(m); }

// Scales a channel of the given width to 8 bits. The five-bit value 16 becomes 0x80, then 0x80 |
// (0x80 >> 5) gives 0x84, while 31 becomes 0xFF. A wider channel keeps its top 8 bits.
uint32_t Expand(uint32_t v, int bits) {
  if (bits >= 8) return v >> (bits - 8);
  if (bits <= 0) return 0;
  // Replicate the high bits so that full scale stays full scale.
  uint32_t r = v << (8 - bits);
  for (int have = bits; have < 8; have += bits) r |= r >> bits;
  return r & 0xFF;
}

// Goes the other way from Expand by truncation, without rounding. With mask 0x7C00, 0xFF shifts
// down to 31 and then up by 10 to 0x7C00. An empty mask yields 0, so an absent channel adds
// nothing to the pixel.
uint32_t PackChannel(uint32_t c8, uint32_t mask) {
  int bits = Bits(mask);
  if (bits == 0) return 0;
  uint32_t v = bits >= 8 ? c8 << (bits - 8) : c8 >> (8 - bits);
  return (v << Ctz(mask)) & mask;
}

// Nearest-colour answers for RGB -> index on indexed surfaces.
struct NearestCache {
  // One slot per hash value, overwritten on collision, so a hit has to match table address, serial
  // and colour as well.
  struct E {
    const void* table;
    uint32_t serial;
    COLORREF rgb;
    int index;
  };
  E e[4096]{};
};
NearestCache& Cache() {
  static NearestCache c;
  return c;
}

}  // namespace

// Uses squared RGB distance; an exact match ends the scan at once, and the strict comparison lets
// the lowest index win a tie. An empty table also gives 0, so callers that care must test for it
// first.
int NearestIndex(const std::vector<COLORREF>& table, COLORREF c) {
  int best = 0;
  int64_t bestD = INT64_MAX;
  int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  for (size_t i = 0; i < table.size(); i++) {
    COLORREF t = table[i];
    if ((t & 0xFFFFFF) == (c & 0xFFFFFF)) return static_cast<int>(i);
    int64_t dr = r - GetRValue(t), dg = g - GetGValue(t), db = b - GetBValue(t);
    int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// On failure s is left untouched, because nothing is assigned before the memory is in hand.
bool SurfaceAlloc(Surface& s, int width, int height, int bpp) {
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Rows are padded to 32 bits: 10 pixels at 24 bpp are 240 bits, which makes 8 words or 32 bytes.
  int64_t stride = ((static_cast<int64_t>(width) * bpp + 31) / 32) * 4;
  // Rows a multiple of 256 bytes apart would share a few cache sets (and
  // copies between them the same 4 KB offsets): a little slack spreads them.
  if (stride >= 1024 && stride % 256 == 0) stride += 64;
  int64_t bytes = stride * height;
  if (bytes > (int64_t{1} << 30)) return false;
  uint8_t* p = new (std::nothrow) uint8_t[bytes];
  if (!p) return false;
  std::memset(p, 0, bytes);
  s.owned.reset(p);
  s.row0 = p;
  s.stride = static_cast<ptrdiff_t>(stride);
  s.width = width;
  s.height = height;
  s.bpp = bpp;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. For indexed formats this
  // stays the highest index, such as 15 at 4 bpp; the mask calls below replace it for the deeper
  // ones.
  s.pixMask = bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
  if (bpp == 16) SurfaceSetMasks(s, 0x7C00, 0x03E0, 0x001F);
  if (bpp == 24 || bpp == 32) SurfaceSetMasks(s, 0xFF0000, 0xFF00, 0xFF);
  return true;
}

void SurfaceSetMasks(Surface& s, uint32_t r, uint32_t g, uint32_t b) {
  s.rMask = r;
  s.gMask = g;
  s.bMask = b;
  s.pixMask = r | g | b;
}

// At 32 bpp the masks put red lowest, as COLORREF does, which lets PixelToRgb and RgbToPixel pass
// pixels through unshifted. At 8 bpp the colours come from the system palette and not from the
// surface's own table.
void SurfaceMakeDevice(Surface& s) {
  s.device = true;
  if (s.bpp == 32) {
    SurfaceSetMasks(s, 0x0000FF, 0x00FF00, 0xFF0000);
  } else if (s.bpp == 8) {
    s.systemTable = true;
  }
}

const std::vector<COLORREF>& SurfaceTable(const Surface& s) {
  return s.systemTable ? SystemPaletteColors() : s.table;
}

// Compares what raw pixels mean: the masks above 8 bpp, the table colours at 8 bpp and below.
bool SameFormat(const Surface& a, const Surface& b) {
  if (a.bpp != b.bpp) return false;
  if (a.bpp > 8) return a.rMask == b.rMask && a.gMask == b.gMask && a.bMask == b.bMask;
  if (a.systemTable && b.systemTable) return true;
  const std::vector<COLORREF>& ta = SurfaceTable(a);
  const std::vector<COLORREF>& tb = SurfaceTable(b);
  return ta == tb;
}

// dst is reset before src is read, so the two must be different objects.
bool SurfaceCopy(Surface& dst, const Surface& src) {
  dst = Surface{};
  if (!SurfaceAlloc(dst, src.width, src.height, src.bpp)) return false;
  dst.mono = src.mono;
  dst.device = src.device;
  SurfaceSetMasks(dst, src.rMask, src.gMask, src.bMask);
  // SurfaceSetMasks has just set pixMask from the channel masks, which do not describe an indexed
  // format, so the index mask is put back.
  if (src.bpp <= 8) dst.pixMask = src.pixMask;
  // Stores the colours as they are at this moment, also when src reads the system palette.
  dst.table = SurfaceTable(src);
  dst.raw = src.raw;
  size_t rowBytes = (static_cast<size_t>(src.width) * src.bpp + 7) / 8;
  // Goes row by row because the two strides can differ.
  for (int y = 0; y < src.height; y++) std::memcpy(dst.Row(y), src.Row(y), rowBytes);
  return true;
}

// x and y must lie inside the surface. The leftmost pixel sits in the highest bit or nibble: at 1
// bpp, x = 10 is bit 5 of byte 1.
uint32_t FetchPixel(const Surface& s, int x, int y) {
  const uint8_t* r = s.Row(y);
  switch (s.bpp) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? r[x >> 1] & 0xF : r[x >> 1] >> 4;
    case 8: return r[x];
    case 16: return r[2 * x] | (r[2 * x + 1] << 8);
    case 24: return r[3 * x] | (r[3 * x + 1] << 8) | (r[3 * x + 2] << 16);
    default: {
      uint32_t v;
      std::memcpy(&v, r + 4 * static_cast<size_t>(x), 4);
      return v;
    }
  }
}

// Below 8 bpp several pixels share a byte, so the neighbours' bits are read and written back.
void StorePixel(Surface& s, int x, int y, uint32_t v) {
  uint8_t* r = s.Row(y);
  switch (s.bpp) {
    case 1: {
      uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
      r[x >> 3] = (v & 1) ? (r[x >> 3] | m) : (r[x >> 3] & ~m);
      break;
    }
    case 4:
      if (x & 1)
        r[x >> 1] = static_cast<uint8_t>((r[x >> 1] & 0xF0) | (v & 0xF));
      else
        r[x >> 1] = static_cast<uint8_t>((r[x >> 1] & 0x0F) | ((v & 0xF) << 4));
      break;
    case 8: r[x] = static_cast<uint8_t>(v); break;
    case 16:
      r[2 * x] = static_cast<uint8_t>(v);
      r[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    case 24:
      r[3 * x] = static_cast<uint8_t>(v);
      r[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      r[3 * x + 2] = static_cast<uint8_t>(v >> 16);
      break;
    default: std::memcpy(r + 4 * static_cast<size_t>(x), &v, 4); break;
  }
}

void FetchRow(const Surface& s, int x, int y, int n, uint32_t* out) {
  const uint8_t* r = s.Row(y);
  switch (s.bpp) {
    case 8:
      for (int i = 0; i < n; i++) out[i] = r[x + i];
      return;
    case 32: std::memcpy(out, r + 4 * static_cast<size_t>(x), 4 * static_cast<size_t>(n)); return;
    case 24: {
      const uint8_t* p = r + 3 * static_cast<size_t>(x);
      for (int i = 0; i < n; i++, p += 3) out[i] = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
      return;
    }
    case 16: {
      const uint8_t* p = r + 2 * static_cast<size_t>(x);
      for (int i = 0; i < n; i++, p += 2) out[i] = p[0] | (uint32_t{p[1]} << 8);
      return;
    }
    case 1: {
      // With x = 5 and n = 20, three single pixels reach x = 8, two whole bytes cover 16 more, and
      // one pixel is left for the last loop.
      int i = 0;
      // Whole bytes at a time once aligned.
      for (; i < n && ((x + i) & 7); i++) out[i] = (r[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
      for (; i + 8 <= n; i += 8) {
        uint8_t b = r[(x + i) >> 3];
        for (int k = 0; k < 8; k++) out[i + k] = (b >> (7 - k)) & 1;
      }
      for (; i < n; i++) out[i] = (r[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
      return;
    }
    default:
      for (int i = 0; i < n; i++) out[i] = FetchPixel(s, x + i, y);
  }
}

void StoreRow(Surface& s, int x, int y, int n, const uint32_t* in) {
  uint8_t* r = s.Row(y);
  switch (s.bpp) {
    case 8:
      for (int i = 0; i < n; i++) r[x + i] = static_cast<uint8_t>(in[i]);
      return;
    case 32: std::memcpy(r + 4 * static_cast<size_t>(x), in, 4 * static_cast<size_t>(n)); return;
    case 24: {
      uint8_t* p = r + 3 * static_cast<size_t>(x);
      for (int i = 0; i < n; i++, p += 3) {
        p[0] = static_cast<uint8_t>(in[i]);
        p[1] = static_cast<uint8_t>(in[i] >> 8);
        p[2] = static_cast<uint8_t>(in[i] >> 16);
      }
      return;
    }
    case 1: {
      int i = 0;
      // The ragged ends go through StorePixel, which keeps the bits outside the run; a full byte
      // has none to keep and is replaced outright.
      for (; i < n && ((x + i) & 7); i++) StorePixel(s, x + i, y, in[i]);
      for (; i + 8 <= n; i += 8) {
        uint8_t b = 0;
        for (int k = 0; k < 8; k++) b = static_cast<uint8_t>(b | ((in[i + k] & 1) << (7 - k)));
        r[(x + i) >> 3] = b;
      }
      for (; i < n; i++) StorePixel(s, x + i, y, in[i]);
      return;
    }
    default:
      for (int i = 0; i < n; i++) StorePixel(s, x + i, y, in[i]);
  }
}

// An index past the end of the table reads as black. For direct colour each channel is shifted
// down and widened: 0x4210 under the default 16 bpp masks holds 16 in each channel and becomes
// RGB(0x84, 0x84, 0x84).
COLORREF PixelToRgb(const Surface& s, uint32_t pixel) {
  if (s.bpp <= 8) {
    const std::vector<COLORREF>& t = SurfaceTable(s);
    if (s.mono && t.empty()) return pixel ? RGB(255, 255, 255) : 0;
    return pixel < t.size() ? (t[pixel] & 0xFFFFFF) : 0;
  }
  if (s.device && s.bpp == 32) return pixel & 0xFFFFFF;
  uint32_t r = Expand((pixel & s.rMask) >> Ctz(s.rMask), Bits(s.rMask));
  uint32_t g = Expand((pixel & s.gMask) >> Ctz(s.gMask), Bits(s.gMask));
  uint32_t b = Expand((pixel & s.bMask) >> Ctz(s.bMask), Bits(s.bMask));
  return RGB(r, g, b);
}

uint32_t RgbToPixel(const Surface& s, COLORREF rgb) {
  rgb &= 0xFFFFFF;
  if (s.bpp <= 8) {
    const std::vector<COLORREF>& t = SurfaceTable(s);
    if (t.empty()) return 0;
    NearestCache& c = Cache();
    uint32_t serial = s.systemTable ? xtplat::SystemPaletteSerial() : 0;
    // Multiplicative hash: the top 12 bits of the 32-bit product pick one of the 4096 slots.
    uint32_t h = ((rgb * 2654435761u) >> 20) & 4095;
    NearestCache::E& e = c.e[h];
    if (e.table == t.data() && e.serial == serial && e.rgb == rgb && e.table) return static_cast<uint32_t>(e.index);
    int idx = NearestIndex(t, rgb);
    // DIB tables are fixed for the life of their surface; only the system
    // table changes, and its serial says when.
    if (s.systemTable) e = NearestCache::E{t.data(), serial, rgb, idx};
    return static_cast<uint32_t>(idx);
  }
  if (s.device && s.bpp == 32) return rgb;
  // Eight bits a channel, red highest: what PackChannel gives, without it.
  if (s.rMask == 0xFF0000 && s.gMask == 0xFF00 && s.bMask == 0xFF)
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  return PackChannel(GetRValue(rgb), s.rMask) | PackChannel(GetGValue(rgb), s.gMask) |
         PackChannel(GetBValue(rgb), s.bMask);
}

// The top byte of c selects the form: 0x01 means a palette index in the low 16 bits, and other
// values are treated as plain RGB with that byte removed.
uint32_t AnyColorToPixel(Dc* dc, const Surface& s, COLORREF c) {
  uint32_t kind = c >> 24;
  if (kind == 0x01) {
    unsigned i = c & 0xFFFF;
    // The entry's colour is matched here, since an index cut down to one bit would say nothing
    // about the colour it names.
    if (s.mono) return RgbToPixel(s, PaletteEntryColor(dc ? dc->a.palette : nullptr, i));
    // A palette display shows PALETTEINDEX(i) as pixel i; indexed bitmaps
    // take the index as it is.
    if (s.bpp <= 8) return i & s.pixMask;
    return RgbToPixel(s, PaletteEntryColor(dc ? dc->a.palette : nullptr, i));
  }
  return RgbToPixel(s, c & 0xFFFFFF);
}

}  // namespace xtgdi
