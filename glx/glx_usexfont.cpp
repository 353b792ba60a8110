// GLX UseXFont: display lists that draw the characters of an X font, one
// list a character, through the Windows font when the font is drawn with
// one, else from the font's own glyph bitmaps.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "core/protocol/gc.h"
#include "core/protocol/resource.h"
#include "core/protocol/wire.h"
#include "core/wire/glx.h"
#include "fonts/font.h"
#include "fonts/glyphstrips.h"
#include "glx/glx.h"

namespace {

constexpr int64_t kLocalGlyphBytes = 2048;

uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

int GlxGlyphBitmap(FontRecord* font, CharInfo* glyph) {
  const CharMetrics& m = glyph->metrics;
  int64_t width = int64_t{m.rightSideBearing} - m.leftSideBearing;
  int64_t height = int64_t{m.ascent} + m.descent;
  // A glyph without pixels (a space) only moves the raster position.
  if (width <= 0 || height <= 0) {
    glBitmap(0, 0, 0, 0, m.characterWidth, 0, nullptr);
    return Success;
  }
  if (!glyph->bits) return BadAlloc;
  int64_t rowBytes = ((width + 7) / 8 + 1) & ~int64_t{1};
  // The glyph's rows are laid out as the font stores them.
  int64_t srcRow = GlyphRowBytes(width, font->glyph ? font->glyph : 2);
  int64_t copy = srcRow < rowBytes ? srcRow : rowBytes;
  int64_t bytes = rowBytes * height;
  alignas(4) uint8_t local[kLocalGlyphBytes];
  uint8_t* buf = bytes <= kLocalGlyphBytes ? local : static_cast<uint8_t*>(Xalloc(static_cast<size_t>(bytes)));
  if (!buf) return BadAlloc;
  std::memset(buf, 0, static_cast<size_t>(bytes));
  // GL bitmaps run bottom-up, most significant bit leftmost.
  for (int64_t r = 0; r < height; ++r) {
    uint8_t* dst = buf + (height - 1 - r) * rowBytes;
    std::memcpy(dst, glyph->bits + r * srcRow, static_cast<size_t>(copy));
    if (!font->bit)
      for (int64_t i = 0; i < copy; ++i) dst[i] = ReverseBits(dst[i]);
  }
  glBitmap(static_cast<GLsizei>(width), static_cast<GLsizei>(height), static_cast<GLfloat>(-m.leftSideBearing),
           static_cast<GLfloat>(m.descent), static_cast<GLfloat>(m.characterWidth), 0, buf);
  if (buf != local) XallocFree(buf);
  return Success;
}

int GlxMakeFontLists(FontRecord* font, int first, int count, int listBase) {
  int encoding = font->info.lastRow ? MatrixTwoByte : LinearTwoByte;
  glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
  glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  for (int i = 0; i < count; ++i) {
    int64_t c = int64_t{first} + i;
    uint8_t chars[2] = {static_cast<uint8_t>((c >> 8) & 0xFF), static_cast<uint8_t>(c & 0xFF)};
    uint32_t n = 0;
    CharInfo* glyph = nullptr;
    if (font->lookupGlyphs) font->lookupGlyphs(font, 1, chars, encoding, &n, &glyph);
    glNewList(static_cast<GLuint>(listBase + i), GL_COMPILE);
    int err = n == 1 && glyph ? GlxGlyphBitmap(font, glyph) : Success;
    // The list is closed on a failure too, or the context would stay
    // compiling for good.
    glEndList();
    if (err) return err;
  }
  return Success;
}

int GlxUseXFont(GlxClientState* st, uint8_t* req) {
  ClientRecord* c = st->client;
  xt::wire::glx::UseXFont r(c);
  if (!r.sizeMatches()) return BadLength;
  int err = Success;
  GlxContextRecord* cx = GlxContextFromTag(st, r.contextTag(), &err);
  if (!cx) return err;
  GLint compiling = 0;
  glGetIntegerv(GL_LIST_INDEX, &compiling);
  if (compiling) {
    c->errorValue = cx->id;
    return GLXBadContextState;
  }
  uint32_t id = r.font();
  auto first = static_cast<int32_t>(r.first()), count = static_cast<int32_t>(r.count());
  auto listBase = static_cast<int32_t>(r.listBase());
  auto* font = static_cast<FontRecord*>(LookupResourceOfType(id, RT_FONT));
  if (!font)
    if (auto* gc = static_cast<GCRecord*>(LookupResourceOfType(id, RT_GC))) font = gc->font;
  if (!font) {
    c->errorValue = id;
    return BadFont;
  }
  // Characters are 16-bit codes; a range past them would only make the
  // server compile empty lists by the billion.
  if (first < 0 || count < 0 || int64_t{first} + count > 0x10000) {
    c->errorValue = static_cast<uint32_t>(count < 0 ? count : first);
    return BadValue;
  }
  if (count == 0) return Success;
  if (font->maxPrivate >= 0 && font->privates)
    if (auto* strips = static_cast<GlyphStrips*>(font->privates[0]))
      if (strips->fontHandle) {
        int derr = BadFont;
        if (cx->glxScreen->useFontBitmaps(cx->driverContext, strips->fontHandle, first, count, listBase, &derr))
          return Success;
        return derr ? derr : BadFont;
      }
  return GlxMakeFontLists(font, first, count, listBase);
}
