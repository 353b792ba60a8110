// Cursors: CreateCursor, CreateGlyphCursor, FreeCursor and RecolorCursor,
// cursors made from glyphs of a font (images shared per glyph pair), their
// reference counts, and the root window's default cursor.
#include "core/protocol/cursor.h"

#include <cstring>
#include <iterator>

#include "core/os/xalloc.h"
#include "core/protocol/font_requests.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/xproto.h"
#include "core/font/fontpath.h"
#include "core/protocol/screen.h"

// The pointer sprite, built apart: the cursor it shows now.
CursorRecord* CurrentSpriteCursor();

namespace {

// Builds cursors from a source and a mask bitmap plus two colours, and frees them by reference
// count. CreateCursor reads its bits from pixmaps and hands them to MakeCursor, while
// CreateGlyphCursor and the root cursor go through MakeGlyphCursor, which measures and draws the
// glyphs. When both glyphs come from the same font, the image is listed in gShares and later
// cursors with the same pair reuse it. An image's count is positive when it is shared and starts
// at -1 when it lives inside a CursorBlock. Colours and a separate count belong to each cursor
// record.
struct GlyphShare {
  FontRecord* font;
  uint16_t sourceChar;
  uint16_t maskChar;
  CursorImage* image;
  GlyphShare* next;
};

// An entry adds nothing to its image's count; it is unlinked when the last cursor using the image
// lets go.
GlyphShare* gShares = nullptr;
// A borrowed pointer: it holds no count, and ReleaseCursor clears it when that cursor is freed.
CursorRecord* gRootCursor = nullptr;

// A cursor and the image it owns in one block.
struct CursorBlock {
  // Must stay the first member: the block is freed through the address of its cursor.
  CursorRecord cursor;
  CursorImage image;
};

void SetColors(CursorRecord* c, unsigned fr, unsigned fg, unsigned fb, unsigned br, unsigned bg, unsigned bb) {
  c->foreRed = static_cast<uint16_t>(fr);
  c->foreGreen = static_cast<uint16_t>(fg);
  c->foreBlue = static_cast<uint16_t>(fb);
  c->backRed = static_cast<uint16_t>(br);
  c->backGreen = static_cast<uint16_t>(bg);
  c->backBlue = static_cast<uint16_t>(bb);
}

// Realizes on every screen; a refusal undoes the screens before it.
bool RealizeEverywhere(CursorRecord* c) {
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    // A screen without the hook counts as having agreed.
    if (!s->RealizeCursor || s->RealizeCursor(s, c)) continue;
    // Starts at i - 1 because screen i refused and has nothing to undo.
    for (int j = i - 1; j >= 0; --j)
      if (ScreenTable[j]->UnrealizeCursor) ScreenTable[j]->UnrealizeCursor(ScreenTable[j], c);
    return false;
  }
  return true;
}

uint8_t* AllocBits(const CursorMetrics& m, bool ones) {
  uint64_t bytes = CursorRowBytes(m.width) * m.height;
  // An empty image still gets one byte, so that a null result can be read as out of memory.
  auto* bits = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
  if (bits) std::memset(bits, ones ? 0xFF : 0, bytes);
  return bits;
}

// The one glyph of a character, in the encoding the font's rows call for.
CharInfo* CursorGlyph(FontRecord* font, unsigned ch) {
  const FontInfo& info = font->info;
  unsigned hi = (ch >> 8) & 0xFF, lo = ch & 0xFF;
  int encoding;
  // With a single row the whole 16-bit value is compared, so 0x0141 is out of range when lastCol
  // is 0xFF instead of being cut to 0x41. With several rows the two bytes are checked separately
  // as row and column.
  if (info.lastRow == 0) {
    if (ch < info.firstCol || ch > info.lastCol) return nullptr;
    encoding = LinearTwoByte;
  } else {
    if (hi < info.firstRow || hi > info.lastRow || lo < info.firstCol || lo > info.lastCol) return nullptr;
    encoding = MatrixTwoByte;
  }
  // The high byte goes first in both encodings.
  uint8_t chars[2] = {static_cast<uint8_t>(hi), static_cast<uint8_t>(lo)};
  uint32_t count = 0;
  CharInfo* glyph = nullptr;
  if (!font->lookupGlyphs) return nullptr;
  font->lookupGlyphs(font, 1, chars, encoding, &count, &glyph);
  return count ? glyph : nullptr;
}

int HandleCreateCursor(ClientRecord* client) {
  xt::wire::CreateCursor r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.cid(), srcId = r.source(), maskId = r.mask();
  client->errorValue = id;
  if (!IsNewClientID(id, client)) return BadIDChoice;
  auto* src = static_cast<PixmapRecord*>(CheckedLookupResourceOfType(client, srcId, RT_PIXMAP, SecurityReadAccess));
  if (!src) {
    client->errorValue = srcId;
    return BadPixmap;
  }
  PixmapRecord* mask = nullptr;
  if (maskId) {
    mask = static_cast<PixmapRecord*>(CheckedLookupResourceOfType(client, maskId, RT_PIXMAP, SecurityReadAccess));
    if (!mask) {
      client->errorValue = maskId;
      return BadPixmap;
    }
    if (mask->drawable.width != src->drawable.width || mask->drawable.height != src->drawable.height ||
        src->drawable.depth != 1 || mask->drawable.depth != 1)
      return BadMatch;
  }
  uint16_t xhot = r.x(), yhot = r.y();
  if (xhot > src->drawable.width || yhot > src->drawable.height) return BadMatch;
  // Only what the device can show is read.
  CursorMetrics m;
  // A larger pixmap is cut to its top left corner, since the reads below start at 0,0.
  m.width = src->drawable.width > kMaxCursorSize ? kMaxCursorSize : src->drawable.width;
  m.height = src->drawable.height > kMaxCursorSize ? kMaxCursorSize : src->drawable.height;
  m.xhot = static_cast<int16_t>(xhot);
  m.yhot = static_cast<int16_t>(yhot);
  uint8_t* srcBits = AllocBits(m, false);
  // Without a mask pixmap the mask is all ones, so every pixel of the source belongs to the
  // cursor.
  uint8_t* maskBits = AllocBits(m, mask == nullptr);
  if (!srcBits || !maskBits) {
    XallocFree(srcBits);
    XallocFree(maskBits);
    return BadAlloc;
  }
  ScreenRecord* screen = src->drawable.screen;
  if (m.width && m.height && screen && screen->GetImage) {
    screen->GetImage(&src->drawable, 0, 0, m.width, m.height, XYPixmap, 1, reinterpret_cast<char*>(srcBits));
    if (mask)
      screen->GetImage(&mask->drawable, 0, 0, m.width, m.height, XYPixmap, 1, reinterpret_cast<char*>(maskBits));
  }
  // MakeCursor takes over both buffers even when it fails, so they must not be freed here.
  CursorRecord* c = MakeCursor(srcBits, maskBits, m, r.foreRed(), r.foreGreen(), r.foreBlue(), r.backRed(),
                               r.backGreen(), r.backBlue());
  if (!c) return BadAlloc;
  if (!AddResource(id, RT_CURSOR, c)) return BadAlloc;
  return client->noClientException;
}

int HandleCreateGlyphCursor(ClientRecord* client) {
  xt::wire::CreateGlyphCursor r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.cid();
  client->errorValue = id;
  if (!IsNewClientID(id, client)) return BadIDChoice;
  CursorRecord* c = nullptr;
  // On a bad font or character MakeGlyphCursor has already replaced errorValue with the offending
  // value.
  int error = MakeGlyphCursor(r.sourceFont(), r.sourceChar(), r.maskFont(), r.maskChar(), r.foreRed(), r.foreGreen(),
                              r.foreBlue(), r.backRed(), r.backGreen(), r.backBlue(), &c, client);
  if (error) return error;
  if (!AddResource(id, RT_CURSOR, c)) return BadAlloc;
  return client->noClientException;
}

int HandleFreeCursor(ClientRecord* client) {
  xt::wire::FreeCursor r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.cursor();
  if (!CheckedLookupResourceOfType(client, id, RT_CURSOR, SecurityDestroyAccess)) {
    client->errorValue = id;
    return BadCursor;
  }
  // Only the ID is given up here; the record lasts until ReleaseCursor brings its count to zero.
  FreeResourceID(id, RT_NONE);
  return client->noClientException;
}

int HandleRecolorCursor(ClientRecord* client) {
  xt::wire::RecolorCursor r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.cursor();
  auto* c = static_cast<CursorRecord*>(CheckedLookupResourceOfType(client, id, RT_CURSOR, SecurityWriteAccess));
  if (!c) {
    client->errorValue = id;
    return BadCursor;
  }
  // Colours sit in the record and not in the image, so other cursors sharing the same glyph image
  // keep theirs.
  SetColors(c, r.foreRed(), r.foreGreen(), r.foreBlue(), r.backRed(), r.backGreen(), r.backBlue());
  bool shown = CurrentSpriteCursor() == c;
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    // One screen: the sprite's cursor is displayed on it.
    if (s->RecolorCursor) s->RecolorCursor(s, c, shown);
  }
  return client->noClientException;
}

}  // namespace

// Owns source and mask from the call on, and frees them on each failure path. The result has a
// count of 1, which belongs to the caller.
CursorRecord* MakeCursor(uint8_t* source, uint8_t* mask, const CursorMetrics& m, unsigned foreRed,
                         unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                         unsigned backBlue) {
  auto* block = static_cast<CursorBlock*>(XallocZeroed(1, sizeof(CursorBlock)));
  if (!block) {
    XallocFree(source);
    XallocFree(mask);
    return nullptr;
  }
  CursorImage* img = &block->image;
  img->source = source;
  img->mask = mask;
  img->width = m.width;
  img->height = m.height;
  img->xhot = m.xhot;
  img->yhot = m.yhot;
  // Tells ReleaseCursorImage that this image is part of the block and must not be freed by itself.
  img->refcount = -1;
  CursorRecord* c = &block->cursor;
  c->image = img;
  SetColors(c, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue);
  c->refcount = 1;
  if (!RealizeEverywhere(c)) {
    // This frees the two bitmaps only, as the count goes from -1 to -2; the image's own memory
    // goes with the block.
    ReleaseCursorImage(img);
    XallocFree(block);
    return nullptr;
  }
  return c;
}

void ReleaseCursorImage(CursorImage* image) {
  if (!image) return;
  // A shared image going from 2 to 1 stays. One going from 1 to 0 loses its bits, its list entry
  // and its own memory, and an owned one going from -1 to -2 loses only its bits.
  if (--image->refcount > 0) return;
  XallocFree(image->source);
  XallocFree(image->mask);
  image->source = image->mask = nullptr;
  if (image->refcount == 0) {
    // Walks the links rather than the entries, so that the head and a middle entry are unlinked in
    // the same way.
    for (GlyphShare** link = &gShares; *link; link = &(*link)->next) {
      GlyphShare* e = *link;
      if (e->image != image) continue;
      *link = e->next;
      // Gives back the reference taken when the entry was made. Until then the font can't go away,
      // so its address stays valid as a search key.
      ReleaseFont(e->font, 0);
      XallocFree(e);
      break;
    }
    XallocFree(image);
  }
}

void ReferenceCursor(CursorRecord* cursor) {
  if (cursor) ++cursor->refcount;
}

// Drops one reference; the record is freed when the last one goes. The ID argument is not used,
// and a null value is accepted.
int ReleaseCursor(void* value, uint32_t) {
  auto* c = static_cast<CursorRecord*>(value);
  if (!c || --c->refcount > 0) return Success;
  // The screens let go first, while the record and its image are still whole.
  for (int i = 0; i < ScreenCount; ++i)
    if (ScreenTable[i]->UnrealizeCursor) ScreenTable[i]->UnrealizeCursor(ScreenTable[i], c);
  if (c == gRootCursor) gRootCursor = nullptr;
  // An owned image lives in the cursor's block; a shared one has its own.
  ReleaseCursorImage(c->image);
  XallocFree(c);
  return Success;
}

// Computes a box that holds both the glyph's ink and its origin, with the hot spot at the origin.
// False means the font has no such character.
bool GlyphCursorMetrics(FontRecord* font, unsigned ch, CursorMetrics* m) {
  CharInfo* g = CursorGlyph(font, ch);
  if (!g) return false;
  int64_t left = g->metrics.leftSideBearing, right = g->metrics.rightSideBearing;
  int64_t ascent = g->metrics.ascent, descent = g->metrics.descent;
  int64_t width = right - left, height = ascent + descent, xhot, yhot;
  // Ink right of the origin: the box is widened back to it, so bearings 2 and 8 give width 8 and
  // xhot 0.
  if (left > 0) {
    width = right;
    xhot = 0;
  } else {
    xhot = -left;
    // Ink wholly left of the origin: bearings -5 and -2 give width 5 and xhot 5, not the ink width
    // of 3.
    if (right < 0) width = -left;
  }
  if (ascent < 0) {
    // Ink wholly below the baseline: ascent -2 and descent 6 give height 4 + 2 = 6 and yhot 0.
    height -= ascent;
    yhot = 0;
  } else {
    yhot = ascent;
    // Ink wholly above the baseline: ascent 10 and descent -3 give height 7 + 3 = 10 and yhot 10.
    if (descent < 0) height -= descent;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  m->width = static_cast<uint16_t>(width > 0xFFFF ? 0xFFFF : width);
  m->height = static_cast<uint16_t>(height > 0xFFFF ? 0xFFFF : height);
  m->xhot = static_cast<int16_t>(xhot);
  m->yhot = static_cast<int16_t>(yhot);
  return true;
}

// Draws the character into a temporary 1-bit pixmap on the first screen and reads it back. On
// success the caller owns *out; on BadAlloc nothing is left to free.
int GlyphCursorBits(FontRecord* font, unsigned ch, const CursorMetrics& m, uint8_t** out) {
  uint8_t* bits = AllocBits(m, false);
  if (!bits) return BadAlloc;
  *out = bits;
  // An empty box needs no drawing; the caller still gets a buffer that it must free.
  if (m.width == 0 || m.height == 0) return Success;
  ScreenRecord* screen = ScreenCount ? ScreenTable[0] : nullptr;
  PixmapRecord* pix = screen && screen->CreatePixmap ? screen->CreatePixmap(screen, m.width, m.height, 1) : nullptr;
  GCRecord* gc = pix ? TakeScratchGC(1, screen) : nullptr;
  if (!pix || !gc) {
    if (pix) screen->DestroyPixmap(pix);
    XallocFree(bits);
    *out = nullptr;
    return BadAlloc;
  }
  GCValue v[3];
  v[0].val = GXcopy;
  v[1].val = 0;
  v[2].ptr = font;
  // The values must stand in the order of the mask bits: function, foreground, font.
  ChangeGCInternal(gc, GCFunction | GCForeground | GCFont, v);
  ValidateGCIfNeeded(&pix->drawable, gc);
  xRectangle rect{0, 0, m.width, m.height};
  // A new pixmap has undefined contents, so it is cleared to 0 before the glyph is drawn in 1.
  gc->ops->PolyFillRect(&pix->drawable, gc, 1, &rect);
  v[0].val = 1;
  ChangeGCInternal(gc, GCForeground, v);
  // Changing the foreground calls for another validation before the next drawing call.
  ValidateGCIfNeeded(&pix->drawable, gc);
  // Character 0x0141 becomes 0x4101, which little-endian memory holds as 01 41.
  uint16_t text = static_cast<uint16_t>(((ch >> 8) & 0xFF) | ((ch & 0xFF) << 8));  // high byte first in memory
  // Drawing with the origin at the hot spot puts the glyph where GlyphCursorMetrics measured it,
  // inside the box.
  gc->ops->PolyText16(&pix->drawable, gc, m.xhot, m.yhot, 1, &text);
  screen->GetImage(&pix->drawable, 0, 0, m.width, m.height, ZPixmap, 1, reinterpret_cast<char*>(bits));
  ReturnScratchGC(gc);
  screen->DestroyPixmap(pix);
  return Success;
}

// Returns Success with a cursor of count 1 in *out, or an error code with *out not written. For a
// bad font or character errorValue names the culprit.
int MakeGlyphCursor(uint32_t sourceFontId, unsigned sourceChar, uint32_t maskFontId, unsigned maskChar,
                    unsigned foreRed, unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                    unsigned backBlue, CursorRecord** out, ClientRecord* client) {
  auto* sourceFont =
      static_cast<FontRecord*>(CheckedLookupResourceOfType(client, sourceFontId, RT_FONT, SecurityReadAccess));
  auto* maskFont =
      static_cast<FontRecord*>(CheckedLookupResourceOfType(client, maskFontId, RT_FONT, SecurityReadAccess));
  if (!sourceFont) {
    client->errorValue = sourceFontId;
    return BadFont;
  }
  // A mask font ID of 0 is legal and means no mask glyph; any other ID must name a font.
  if (!maskFont && maskFontId) {
    client->errorValue = maskFontId;
    return BadFont;
  }
  CursorImage* img = nullptr;
  CursorRecord* c = nullptr;
  // Only pairs from one font are ever shared, so with two fonts the list need not be searched.
  if (sourceFont == maskFont) {
    for (GlyphShare* e = gShares; e; e = e->next)
      if (e->font == sourceFont && e->sourceChar == sourceChar && e->maskChar == maskChar) {
        img = e->image;
        break;
      }
  }
  if (img) {
    c = static_cast<CursorRecord*>(XallocZeroed(1, sizeof(CursorRecord)));
    if (!c) return BadAlloc;
    // The new cursor's hold on the image; a failed realize below gives it back.
    ++img->refcount;
  } else {
    CursorMetrics m;
    if (!GlyphCursorMetrics(sourceFont, sourceChar, &m)) {
      client->errorValue = sourceChar;
      return BadValue;
    }
    uint8_t* maskBits = nullptr;
    if (maskFont) {
      // Overwrites the source's metrics on purpose: the mask's box and hot spot decide the
      // cursor's size, and the source is drawn into that same box. The first call still serves to
      // prove that the source character exists.
      if (!GlyphCursorMetrics(maskFont, maskChar, &m)) {
        client->errorValue = maskChar;
        return BadValue;
      }
      if (int e = GlyphCursorBits(maskFont, maskChar, m, &maskBits)) return e;
    } else {
      maskBits = AllocBits(m, true);
      if (!maskBits) return BadAlloc;
    }
    uint8_t* sourceBits = nullptr;
    if (int e = GlyphCursorBits(sourceFont, sourceChar, m, &sourceBits)) {
      XallocFree(maskBits);
      return e;
    }
    if (sourceFont == maskFont) {
      c = static_cast<CursorRecord*>(XallocZeroed(1, sizeof(CursorRecord)));
      img = static_cast<CursorImage*>(XallocZeroed(1, sizeof(CursorImage)));
      auto* share = static_cast<GlyphShare*>(XallocZeroed(1, sizeof(GlyphShare)));
      // Three separate blocks, because a shared image has to outlive the cursor that first made
      // it.
      if (!c || !img || !share) {
        XallocFree(c);
        XallocFree(img);
        XallocFree(share);
        XallocFree(sourceBits);
        XallocFree(maskBits);
        return BadAlloc;
      }
      img->refcount = 1;
      // Keeps the font alive for as long as the entry names it, even after clients have closed it.
      ReferenceFont(sourceFont);
      share->font = sourceFont;
      share->sourceChar = static_cast<uint16_t>(sourceChar);
      share->maskChar = static_cast<uint16_t>(maskChar);
      share->image = img;
      share->next = gShares;
      gShares = share;
    } else {
      auto* block = static_cast<CursorBlock*>(XallocZeroed(1, sizeof(CursorBlock)));
      if (!block) {
        XallocFree(sourceBits);
        XallocFree(maskBits);
        return BadAlloc;
      }
      c = &block->cursor;
      img = &block->image;
      img->refcount = -1;
    }
    img->source = sourceBits;
    img->mask = maskBits;
    img->width = m.width;
    img->height = m.height;
    img->xhot = m.xhot;
    img->yhot = m.yhot;
  }
  c->image = img;
  SetColors(c, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue);
  c->refcount = 1;
  if (!RealizeEverywhere(c)) {
    // For a reused image this only drops the count just taken; for a newly shared one it also
    // removes the list entry and the font reference.
    ReleaseCursorImage(img);
    XallocFree(c);
    return BadAlloc;
  }
  *out = c;
  return Success;
}

// Opens the font under a server-made ID and builds a black on white cursor from it. Any failure
// gives null and leaves gRootCursor as it was.
CursorRecord* MakeRootCursor(const char* fontName, int glyph) {
  uint32_t fontId = FakeClientID(0);
  if (OpenFontCore(ServerClient, fontId, 31, static_cast<unsigned>(std::strlen(fontName)), fontName) != Success)
    return nullptr;
  // Success from the open call is not taken as proof that the font exists; the ID must resolve to
  // one.
  if (!LookupResourceOfType(fontId, RT_FONT)) return nullptr;
  CursorRecord* c = nullptr;
  // Cursor fonts keep a shape's mask in the glyph right after it, so glyph 68 is paired with 69.
  // With the same font on both sides, the image is shared.
  if (MakeGlyphCursor(fontId, static_cast<unsigned>(glyph), fontId, static_cast<unsigned>(glyph) + 1, 0, 0, 0, 0xFFFF,
                      0xFFFF, 0xFFFF, &c, ServerClient) != Success)
    return nullptr;
  if (!AddResource(FakeClientID(0), RT_CURSOR, c)) return nullptr;
  gRootCursor = c;
  return c;
}

// Null until MakeRootCursor succeeds and again once that cursor is freed. No reference is taken
// for the caller.
CursorRecord* RootCursor() { return gRootCursor; }

// A missing cursor or image yields 0,0, so callers need no check of their own.
void CursorHotSpot(const CursorRecord* cursor, int* x, int* y) {
  *x = cursor && cursor->image ? cursor->image->xhot : 0;
  *y = cursor && cursor->image ? cursor->image->yhot : 0;
}

void RegisterCursorRequests() {
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::CreateCursor::kOpcode), HandleCreateCursor, nullptr},
      {Opcode(xt::wire::CreateGlyphCursor::kOpcode), HandleCreateGlyphCursor, nullptr},
      {Opcode(xt::wire::FreeCursor::kOpcode), HandleFreeCursor, nullptr},
      {Opcode(xt::wire::RecolorCursor::kOpcode), HandleRecolorCursor, nullptr},
  };
  // The count is taken from the table, so a new row needs no second change here.
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
