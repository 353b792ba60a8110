// Block transfers: PutImage through DIBs or a scratch pixmap, CopyArea with
// server-side clipping and the library's block copy, CopyPlane by plane
// isolation.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/base/modes.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/window.h"
#include "core/protocol/drawing.h"
#include "gdi/block_transfer_cases.h"
#include "gdi/copy_batch.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/images.h"
#include "gdi/pixmap.h"
#include "gdi/rop_tables.h"
#include "gdi/windows_device.h"
#include "gdi/host_window.h"
#include "core/region/region.h"
#include "mi/valtree.h"
#include "platform/batchdraw/batchdraw.h"

namespace {

// Scratch memory for image conversion, shared by PutZDib and PutXYPlanes and kept from one image
// to the next. gConvert and gConvertSize change together: the size is what the next request is
// measured against. Since there is just one buffer, a second conversion must not begin before the
// first has been drawn.
uint8_t* gConvert = nullptr;
uint64_t gConvertSize = 0;

// Returns at least the asked number of bytes, growing the shared buffer when it is too small. The
// globals are updated after the resize has succeeded, so on failure they keep their old values and
// the caller gets null. Old contents are not cleared: a caller that ORs bits into the buffer must
// zero it first, as PutXYPlanes does. A request for zero bytes still allocates one.
uint8_t* ConversionBuffer(uint64_t bytes) {
  if (bytes <= gConvertSize && gConvert) return gConvert;
  auto* p = static_cast<uint8_t*>(XallocResize(gConvert, bytes ? bytes : 1));
  if (!p) return nullptr;
  gConvert = p;
  gConvertSize = bytes;
  return p;
}

// Called once the DIB has been drawn, as the contents may be lost here. A large image does not pin
// its memory: a 640 by 480 image at 3 bytes a pixel needs 921600 bytes, over the limit, and leaves
// a buffer of 10000, while one of 120000 bytes stays for reuse. If the small allocation fails,
// pointer and size are null and zero, which ConversionBuffer accepts as a fresh start.
void TrimConversionBuffer() {
  if (gConvertSize <= 250000) return;
  XallocFree(gConvert);
  gConvert = static_cast<uint8_t*>(Xalloc(10000));
  gConvertSize = gConvert ? 10000 : 0;
}

bool IsWindow(const DrawableRecord* d) { return d->type == DRAWABLE_WINDOW; }
// This cast and the next check nothing, so the caller has to have tested d->type first.
WindowRecord* AsWindow(DrawableRecord* d) { return reinterpret_cast<WindowRecord*>(d); }
PixmapRecord* AsPixmap(DrawableRecord* d) { return reinterpret_cast<PixmapRecord*>(d); }

// Bits above the depth do not count: at a depth whose mask is 0xFF, both 0xFFFFFFFF and 0xFF are
// all planes, and 0xFE is not.
bool AllPlanes(uint32_t pm, int depth) { return (pm & sysDepthMask(depth)) == sysDepthMask(depth); }

// The colour whose pixel value on the drawable is the mask itself, so that a raster operation with
// this brush works on just those bits. On a palette display the value has to travel as a palette
// index, which holds 16 bits; for depth 1 and true colour the mask is the COLORREF.
COLORREF PlaneMaskBrushColor(int depth, uint32_t pm) {
  pm &= sysDepthMask(depth);
  if (depth == 1 || sysIsTrueColorDisplay()) return pm;
  return PALETTEINDEX(static_cast<WORD>(pm & 0xFFFF));
}

// Draws one DIB at its own size, source and destination rectangles being equal. x and y are
// relative to the drawable, so its position becomes the viewport origin. That origin stays set in
// the DC afterwards, which is why the copy routines, working in absolute coordinates, reset it to
// 0,0 before they draw.
void DrawDib(DCState* dc, DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h,
             const uint8_t* rows, SysDibInfo& info) {
  // Below 24 bits the pixel values are indexes into the palette selected in the DC, unless pseudo
  // colour is emulated; then the header's colour table holds RGB values.
  UINT usage = depth < 24 && !PseudoColorEmulation ? DIB_PAL_COLORS : DIB_RGB_COLORS;
  sysSetViewportOrg(dc, d->x, d->y);
  StretchDIBits(dc->hdc, x, y, w, h, 0, 0, w, h, rows, reinterpret_cast<BITMAPINFO*>(&info), usage,
                RopSourceTable[gc->alu & 15]);
}

// The DC state a source pixmap can be read through; it is selected into
// the work DC state when it is selected nowhere.
DCState* SourcePixmapDC(PixmapRecord* p, DCState* avoid) {
  // GDI lets a bitmap be selected into one DC at a time, so a pixmap that is already selected is
  // read through the DC that holds it. The exception is the DC to avoid, which the caller needs
  // for something else.
  SysCacheNode* n = sysPixmapNode(p);
  if (n->selectedIn && n->selectedIn != avoid) return n->selectedIn;
  DCState* dc = gSysDevice.workDC == avoid ? gSysDevice.sourceDC : gSysDevice.workDC;
  if (!dc) return nullptr;
  sysSelectPixmap(dc, p);
  // The selection is confirmed by looking at the DC afterwards: a caller gets null rather than a
  // DC that would read some other pixmap.
  return dc->pixmap == p ? dc : nullptr;
}

}  // namespace

namespace {

// PutImageCase::kZDib, inline in sysPutimage as it was.
[[gnu::always_inline]] inline void PutZDib(DCState* dc, DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h,
             const uint8_t* data) {
  SysDibInfo info;
  if (sysZImageDibHeader(depth, w, h, &info)) {
    // The rows are drawn where they lie.
    DrawDib(dc, d, gc, depth, x, y, w, h, data, info);
    return;
  }
  // The buffer must hold the rows both before and after conversion, since the 32 to 24 bit step
  // works in place, so it is sized by the wider of the two. With 40 bytes a row coming in and 32
  // going out, 10 rows take 400 bytes.
  uint64_t inRow = PaddedBytesForDepth(static_cast<uint64_t>(w), depth);
  uint64_t dibRow = sysDibRowBytes(w, depth == 24 ? 24 : depth);
  uint64_t size = std::max(inRow, dibRow) * static_cast<uint64_t>(h);
  uint8_t* buf = ConversionBuffer(size);
  if (!buf) {
    LogPrintf("sysPutimage: cannot alloc %ld bytes, ZPm\n", static_cast<long>(size));
    return;
  }
  if (sysPixel32() && depth > 1) {
    std::memcpy(buf, data, inRow * static_cast<uint64_t>(h));
    sysConvert32to24(buf, w, h);
    // Rows are now DIB rows top-down; turn them bottom-up in place.
    for (int a = 0, b = h - 1; a < b; ++a, --b)
      std::swap_ranges(buf + dibRow * static_cast<uint64_t>(a), buf + dibRow * static_cast<uint64_t>(a + 1),
                       buf + dibRow * static_cast<uint64_t>(b));
  } else {
    // A DIB with a positive height starts with its bottom row, so row r goes to row h-1-r: of 5
    // rows, row 0 lands in row 4 and row 2 stays in the middle. Copying the smaller of the two row
    // sizes neither reads past the image's row nor writes past the DIB's.
    for (int r = 0; r < h; ++r)
      std::memcpy(buf + dibRow * static_cast<uint64_t>(h - 1 - r), data + inRow * static_cast<uint64_t>(r),
                  std::min(inRow, dibRow));
  }
  sysInitDibHeader(depth == 24 ? 24 : depth, w, h, &info);
  DrawDib(dc, d, gc, depth, x, y, w, h, buf, info);
  TrimConversionBuffer();
}

// PutImageCase::kScratchPlane and kScratchCopy.
void PutThroughScratch(DrawableRecord* d, GCRecord* gc, SysGCPrivate* priv, int depth, int x, int y, int w, int h,
                       int leftPad, int format, const uint8_t* data, bool byPlane) {
  // The pad columns are stored in the scratch pixmap too and skipped by starting the copy at
  // column leftPad. With w 10 and leftPad 3 the scratch is 13 wide and its columns 3 to 12 are
  // drawn.
  int sw = w + leftPad;
  PixmapRecord* scratch = sysGetScratchPixmap(d->screen, sw, h, depth, kScratchExact);
  if (!scratch) {
    LogPrintf("sysPutImage can't make temp pixmap\n");
    return;
  }
  SetPixmapBits(scratch, sw, h, depth, format, data);
  // The scratch pixmap is an internal source the client knows nothing of, so the copy must not
  // report exposures for it. Both routes read this flag from the GC's private data, hence it is
  // cleared before either call and set again after it.
  priv->flags &= ~kPrivCopyExposures;
  Region* r = byPlane ? sysCopyPlane(&scratch->drawable, d, gc, leftPad, 0, w, h, x, y, 1)
                      : gc->ops->CopyArea(&scratch->drawable, d, gc, leftPad, 0, w, h, x, y);
  if (r) miFreeRegion(r);
  priv->flags |= kPrivCopyExposures;
  sysDestroyPixmap(scratch);
}

// PutImageCase::kXYPlanes: the planes become one DIB.
void PutXYPlanes(DCState* dc, DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h,
                 const uint8_t* data) {
  // Depths other than 24 are built as one byte a pixel, which leaves room for planes 0 to 7.
  int dibBits = depth == 24 ? 24 : 8;
  uint64_t dibRow = sysDibRowBytes(w, dibBits);
  uint64_t size = dibRow * static_cast<uint64_t>(h);
  uint8_t* buf = ConversionBuffer(size);
  if (!buf) {
    LogPrintf("sysPutimage: cannot alloc %ld bytes, XYPm\n", static_cast<long>(size));
    return;
  }
  // Needed because the planes are merged with OR and the shared buffer still holds what the last
  // image left there.
  std::memset(buf, 0, size);
  // Each plane's rows are padded to 16 bits: a width of 20 gives 35 / 16 = 2 units, or 4 bytes.
  uint64_t planeRow = ((static_cast<uint64_t>(w) + 15) / 16) * 2;
  // The planes arrive with the most significant first, so plane k lies depth-1-k planes into the
  // data: at depth 8, plane 7 is at the start and plane 0 after seven others. Within a byte the
  // leftmost pixel is the high bit.
  for (int k = depth - 1; k >= 0; --k) {
    const uint8_t* plane = data + planeRow * static_cast<uint64_t>(h) * static_cast<uint64_t>(depth - 1 - k);
    for (int r = 0; r < h; ++r) {
      const uint8_t* in = plane + planeRow * static_cast<uint64_t>(r);
      uint8_t* row = buf + dibRow * static_cast<uint64_t>(h - 1 - r);
      for (int i = 0; i < w; ++i) {
        if (!(in[i >> 3] & (0x80 >> (i & 7)))) continue;
        // At 24 bits the pixel value has red in its low byte, as a COLORREF has, while a DIB
        // stores blue, green, red. So plane 0 goes to byte 2 of the pixel, plane 8 to byte 1, and
        // plane 23 to byte 0 as bit 7.
        if (dibBits == 8)
          row[i] |= static_cast<uint8_t>(1u << k);
        else
          row[3 * i + 2 - k / 8] |= static_cast<uint8_t>(1u << (k % 8));
      }
    }
  }
  SysDibInfo info;
  sysInitDibHeader(dibBits, w, h, &info);
  DrawDib(dc, d, gc, depth, x, y, w, h, buf, info);
  TrimConversionBuffer();
}

}  // namespace

// Draws a client image: the early returns drop what would change nothing, then the case decides
// between a DIB, a direct write of the pixmap's bits and a copy through a scratch pixmap. The
// target DC is fetched before the choice, so without one nothing is drawn by any route, even those
// that do not use dc themselves.
void sysPutimage(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad, int format,
                 char* bits) {
  uint32_t pm = gc->planemask & sysDepthMask(gc->depth);
  if (!pm || w <= 0 || h <= 0 || leftPad < 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  auto* data = reinterpret_cast<const uint8_t*>(bits);
  // The facts of the choice, asked in its order.
  struct Facts {
    DrawableRecord* d;
    GCRecord* gc;
    SysGCPrivate* priv;
    int depth, x, y, w, h, leftPad, format;
    bool deepZ() const { return format == ZPixmap && depth > 1; }
    bool allPlanes() const { return AllPlanes(gc->planemask, gc->depth); }
    // The bits as they are make the pixmap: Copy of every plane, unclipped,
    // and a bitmap image only onto a bitmap whose colours are 1 and 0.
    bool wholePixmap() const {
      // The width has to be equal, but the pixmap may be taller than the image. Any condition
      // failing sends the image to a route that honours the clip, the function and the position.
      return d->type == DRAWABLE_PIXMAP && x == 0 && y == 0 && leftPad == 0 && gc->alu == GXcopy &&
             !(priv->modeWord & kModePlaneMaskBits) && d->width == w && d->height >= h &&
             gc->clientClipType == CT_NONE &&
             (format != XYBitmap ||
              (gc->depth == 1 && depth == 1 && (gc->fgPixel & 1) == 1 && (gc->bgPixel & 1) == 0));
    }
    bool padOrBitmap() const { return leftPad != 0 || depth == 1; }
    // The bitmap's bits become the GC's colours as they are on the
    // drawable: truncated to its depth (on a bitmap every value is 0 or 1).
    bool bitmap01() const {
      uint32_t depthMask = sysDepthMask(d->depth);
      return format == XYBitmap && (gc->fgPixel & depthMask) <= 1 && (gc->bgPixel & depthMask) <= 1;
    }
  };
  switch (blit::PutImageCaseOf(Facts{d, gc, priv, depth, x, y, w, h, leftPad, format})) {
    case blit::PutImageCase::kZDib:
      PutZDib(dc, d, gc, depth, x, y, w, h, data);
      return;
    case blit::PutImageCase::kPixmapBits:
      SetPixmapBits(AsPixmap(d), w, h, depth, format, data);
      return;
    case blit::PutImageCase::kScratchPlane:
      PutThroughScratch(d, gc, priv, depth, x, y, w, h, leftPad, format, data, true);
      return;
    case blit::PutImageCase::kScratchCopy:
      PutThroughScratch(d, gc, priv, depth, x, y, w, h, leftPad, format, data, false);
      return;
    case blit::PutImageCase::kXYPlanes:
      PutXYPlanes(dc, d, gc, depth, x, y, w, h, data);
      return;
  }
}

// The result says whether the image has been dealt with, not whether something was drawn: false
// asks the caller to convert and use the normal path, so it is returned before any drawing is
// done. An empty image or a drawable without a DC gives true, as converting would not help.
bool sysPutZImageLsb(DrawableRecord* d, GCRecord* gc, int x, int y, int w, int h, const uint8_t* rows) {
  // A wrapper of the drawing (backing store) is given the device's order.
  struct Facts {
    DrawableRecord* d;
    GCRecord* gc;
    bool tableWrapped() const { return gc->ops->wrapped; }
    bool rowsSuit() const { return sysZImageLsbRows(d->depth); }
    bool allPlanes() const { return AllPlanes(gc->planemask, gc->depth); }
  };
  if (!blit::ZImageLsbRowsInPlace(Facts{d, gc})) return false;
  SysDibInfo info;
  if (w <= 0 || h <= 0) return true;
  if (!sysZImageDibHeader(24, w, h, &info)) return false;
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return true;
  // The channels of a COLORREF stored least significant byte first: what a
  // DIB reads first is red.
  info.colors[0] = 0x0000FF;
  // Taken together the three masks make a pixel value of 0x563412 read as red 0x12, green 0x34 and
  // blue 0x56, so no bytes need to be swapped.
  info.colors[1] = 0x00FF00;
  info.colors[2] = 0xFF0000;
  DrawDib(dc, d, gc, 24, x, y, w, h, rows, info);
  return true;
}

// Copies within a region given in the destination DC's coordinates. The point dstx,dsty
// corresponds to srcx,srcy, and that offset maps each region box back to its source. dstDC may be
// null: a pixmap's own DC or the window's host DC is then used. The function, the planes and the
// colours come from the arguments and the DC, not from a GC, so the caller sets text and
// background colours beforehand.
void sysCopyBlock(DrawableRecord* src, DrawableRecord* dst, int function, Region* region, int dstx, int dsty,
                  int srcx, int srcy, int w, int h, uint32_t planeMask, DCState* dstDC) {
  if (!region || RegionNil(region) || !(planeMask & sysDepthMask(dst->depth))) return;
  DCState* ddc = dstDC;
  if (dst->type == DRAWABLE_PIXMAP) {
    SysCacheNode* n = sysPixmapNode(AsPixmap(dst));
    if (!ddc) ddc = n->pixDC;
    // The DC may hold another pixmap at this point, and drawing would then land in that one.
    if (ddc && ddc->pixmap != AsPixmap(dst)) sysSelectPixmap(ddc, AsPixmap(dst));
  } else if (!ddc) {
    ddc = sysHostDCState(sysGetWindowHost(AsWindow(dst)));
  }
  if (!ddc) return;
  DCState* sdc = nullptr;
  bool swapColors = false;
  // Read before the switch below, which may exchange them; the copy of a bitmap depends on the
  // pair the caller set.
  COLORREF savedText = ddc->textColor, savedBk = ddc->bkColor;
  struct Facts {
    DrawableRecord* src;
    DrawableRecord* dst;
    bool same() const { return src == dst; }
    bool pixmap() const { return src->type == DRAWABLE_PIXMAP; }
    // The monochrome test comes from the display, not from either drawable's depth.
    bool mono() const { return sysIsMonochromeDisplay(); }
    bool bitmapOntoDeep() const { return src->depth == 1 && dst->depth > 1; }
    bool ontoBitmap() const { return dst->type == DRAWABLE_PIXMAP && dst->depth == 1; }
  };
  const blit::CopySourceCase source = blit::CopySourceCaseOf(Facts{src, dst});
  switch (source) {
    case blit::CopySourceCase::kSameDC:
      sdc = ddc;
      break;
    case blit::CopySourceCase::kPixmap:
    case blit::CopySourceCase::kPixmapColoured:
      sdc = SourcePixmapDC(AsPixmap(src), ddc);
      if (source == blit::CopySourceCase::kPixmapColoured) {
        swapColors = true;
        if (sysIsMonochromeDisplay()) {
          sysSetTextColor(ddc, 0);
          sysSetBkColor(ddc, RGB(255, 255, 255));
        } else {
          // When GDI expands a bitmap, 0 bits take the text colour and 1 bits the background
          // colour, the reverse of foreground for 1 and background for 0. Exchanging the two for
          // the copy makes up for it: with text red and background white, a 1 bit is drawn red.
          // They are put back at the end.
          sysSetTextColor(ddc, savedBk);
          sysSetBkColor(ddc, savedText);
        }
      }
      break;
    case blit::CopySourceCase::kWindow:
    case blit::CopySourceCase::kWindowToBitmap: {
      HostWindowRecord* host = sysGetWindowHost(AsWindow(src));
      sdc = host ? sysHostDCState(host) : nullptr;
      if (sdc && source == blit::CopySourceCase::kWindowToBitmap) {
        // Going from a colour source to a bitmap, GDI turns pixels of the source DC's background
        // colour into 1 and others into 0, so white becomes 1 here.
        sysSetTextColor(sdc, 0);
        sysSetBkColor(sdc, RGB(255, 255, 255));
      }
      break;
    }
  }
  if (!sdc) return;
  // Source and destination coordinates already include the drawables' offsets; an origin left by
  // DrawDib would add them a second time.
  sysSetViewportOrg(ddc, 0, 0);
  sysSetViewportOrg(sdc, 0, 0);
  uint32_t rop;
  SysCacheNode* brush = nullptr;
  SysCacheNode* previousBrush = nullptr;
  if (AllPlanes(planeMask, dst->depth)) {
    rop = RopSourceTable[function & 15];
  } else {
    // Planes outside the mask must keep the destination's bits, which takes a third operand
    // besides source and destination: the brush. For a plain copy under mask 0x0F, source 0xA5
    // over destination 0x3C has to give 0x05 | 0x30 = 0x35.
    brush = sysSolidBrush(PlaneMaskBrushColor(dst->depth, planeMask));
    previousBrush = ddc->brush;
    // This count holds the old brush node while another is selected; it is given back once the old
    // brush is in the DC again.
    if (previousBrush) previousBrush->refcnt++;
    if (brush) sysSelectBrush(ddc, brush, nullptr, nullptr);
    rop = RopSourceThroughPatternTable[function & 15];
  }
  int n = RegionNumRects(region);
  // With a single box the extents are the region, so the box is copied directly and the DC's clip
  // need not be changed. Its corner is mapped back by the copy's offset: with dstx 100, srcx 20
  // and b.x1 110 the source starts at 30.
  if (n == 1) {
    const Box& b = region->extents;
    BatchCopy(ddc->hdc, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1, sdc->hdc, srcx + b.x1 - dstx, srcy + b.y1 - dsty, rop);
  } else {
    // Several boxes are served by one copy of the whole rectangle with the region as the clip. The
    // clip that was selected is held by a count meanwhile and selected again afterwards, so later
    // drawing through this DC sees its own clip.
    SysCacheNode* node = sysrgn(ddc, region);
    SysCacheNode* previous = ddc->clipNode;
    if (previous) previous->refcnt++;
    if (node) sysSelectGCClip(ddc, node);
    BatchCopy(ddc->hdc, dstx, dsty, w, h, sdc->hdc, srcx, srcy, rop);
    sysSelectGCClip(ddc, previous);
    if (previous) previous->refcnt--;
    sysReleaseCacheNode(node);
  }
  if (brush) {
    sysSelectBrush(ddc, previousBrush, nullptr, nullptr);
    if (previousBrush) previousBrush->refcnt--;
    sysReleaseCacheNode(brush);
  }
  if (swapColors) {
    sysSetTextColor(ddc, savedText);
    sysSetBkColor(ddc, savedBk);
  }
}

namespace {

// The source clip of a copy: a box (pixmaps and the multi-window root, as
// null) or a region; *own says whether the caller frees it.
Region* CopySourceClip(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, SysGCPrivate* priv, bool* own) {
  // Null means that the caller should use the drawable's bounds. A composite clip or a clip list
  // belongs to the GC or the window: it is lent, and must be neither changed nor freed.
  Region* clip = nullptr;
  bool ownClip = false;
  struct Facts {
    DrawableRecord* src;
    DrawableRecord* dst;
    GCRecord* gc;
    bool pixmap() const { return src->type == DRAWABLE_PIXMAP; }
    bool ontoItselfUnclipped() const { return src == dst && gc->clientClipType == CT_NONE; }
    bool inferiors() const { return gc->subWindowMode == IncludeInferiors; }
    // The cast relies on the order in CopyClipCaseOf, which asks pixmap() first and gets here with
    // a window source.
    bool multiWindowRoot() const { return gSysDevice.multiWindow && !AsWindow(src)->parent; }
  };
  switch (blit::CopyClipCaseOf(Facts{src, dst, gc})) {
    case blit::CopyClipCase::kPixmapBox:
    case blit::CopyClipCase::kWholeRoot:
      break;
    case blit::CopyClipCase::kComposite:
      clip = priv->compositeClip;
      break;
    case blit::CopyClipCase::kVisibleRegion:
      clip = WindowVisibleRegion(AsWindow(src));
      ownClip = clip != nullptr;
      break;
    case blit::CopyClipCase::kClipList:
      clip = &AsWindow(src)->clipList;
      break;
  }
  // A window source shows only what no other Windows window covers: the
  // host window's visible region cuts the clip, unless the host is known to
  // be wholly visible.
  if (src->type != DRAWABLE_PIXMAP && clip) {
    HostWindowRecord* host = sysGetWindowHost(AsWindow(src));
    // The flag counts just while the host's serial equals the current paint serial; a flag from an
    // earlier paint may be out of date, and the visible region is then asked for again.
    bool fully = host && host->visibleBoxSerial == sysPaintSerial() && (host->extraFlags & HWR_X_FULLY_VISIBLE);
    DCState* hostDC = host ? host->dcState : nullptr;
    if (hostDC && !fully) {
      if (Region* visible = sysHostClipRegion(hostDC)) {
        // The intersection goes into a new region because the clip may be borrowed. An owned clip
        // is freed after it has been read, and from here on the result is owned. If no region can
        // be made, the uncut clip stays in use.
        Region* cut = miNewRegion(nullptr, 1);
        if (cut) {
          miIntersect(cut, clip, visible);
          if (ownClip) miFreeRegion(clip);
          clip = cut;
          ownClip = true;
        }
        miFreeRegion(visible);
      }
    }
  }
  *own = ownClip;
  return clip;
}

// The parts of a copy that had no source, within the destination's
// composite clip; an owned clip is freed.
Region* CopyExposures(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, SysGCPrivate* priv, int srcx, int srcy,
                      int w, int h, int dstx, int dsty, uint32_t plane, Region* clip, bool ownClip) {
  // The exposure code moves the clip it is given: it gets a copy.
  Region* srcClip = clip;
  // An owned clip is handed on as it is, and the end of this function frees it with the copies;
  // the caller must not free it again.
  if (clip && !ownClip) {
    srcClip = miNewRegion(nullptr, 1);
    if (srcClip && !miCopyRegionContents(srcClip, clip)) {
      miFreeRegion(srcClip);
      srcClip = nullptr;
    }
  }
  // The parts without a source are reported where the destination may
  // be drawn: within its composite clip (the copied region is exactly
  // where they are not).
  Region* dstClip = nullptr;
  if (priv->compositeClip && (dstClip = miNewRegion(nullptr, 1)) &&
      !miCopyRegionContents(dstClip, priv->compositeClip)) {
    miFreeRegion(dstClip);
    dstClip = nullptr;
  }
  Region* exposed = nullptr;
  // A window source without a clip region gives no report, since there is nothing to say which
  // parts were missing; a pixmap needs none. The destination clip may be absent when a drawable is
  // copied onto itself.
  if ((srcClip || src->type == DRAWABLE_PIXMAP) && (dstClip || src == dst))
    exposed = miComputeCopyExposures(src, dst, gc, srcx, srcy, w, h, dstx, dsty, plane, srcClip, dstClip);
  if (dstClip) miFreeRegion(dstClip);
  if (srcClip) miFreeRegion(srcClip);
  return exposed;
}

}  // namespace

// Finds which part of the source rectangle exists, moves it to the destination, cuts it by the
// GC's composite clip and draws what is left. What had no source comes back as a region of
// exposures that the caller frees, or null.
Region* sysCopyArea(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                    int dstx, int dsty) {
  if (IsWindow(dst) && !IsViewable(AsWindow(dst))) return nullptr;
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(dst, gc);
  if (!dc || w <= 0 || h <= 0) return nullptr;
  // sysCopyBlock takes the colours of a bitmap from this DC, so they must be the GC's before it
  // runs.
  sysSetTextColor(dc, priv->fgColor);
  sysSetBkColor(dc, priv->bgColor);
  // Both positions are made absolute here. The drawing below uses these, while the exposure code
  // is given the original coordinates relative to the drawables.
  int sx = srcx + src->x, sy = srcy + src->y, dx = dstx + dst->x, dy = dsty + dst->y;
  bool ownClip = false;
  Region* clip = CopySourceClip(src, dst, gc, priv, &ownClip);
  const Box want{sx, sy, sx + w, sy + h};
  Box box = want;
  bool boxClip = clip == nullptr || RegionNumRects(clip) == 1;
  // True when the source could supply the whole rectangle; cuts by the destination's clip do not
  // count. It stays false for a source clip of several boxes, so exposures are then computed.
  bool unclipped = false;
  Region dstRegion;
  miInitRegion(&dstRegion, nullptr, 1);
  if (boxClip) {
    Box limit = clip ? clip->extents
                     : Box{src->x, src->y, static_cast<int32_t>(src->x) + src->width,
                           static_cast<int32_t>(src->y) + src->height};
    if (clip && RegionNil(clip)) limit = Box{0, 0, 0, 0};
    // For example, a source 100 wide copied from x 80 with w 40 asks for 80 to 120 and gets 80 to
    // 100. Moved to dx 10 this draws 10 to 30, and 30 to 50 is left without a source.
    box.x1 = std::max(box.x1, limit.x1);
    box.y1 = std::max(box.y1, limit.y1);
    box.x2 = std::min(box.x2, limit.x2);
    box.y2 = std::min(box.y2, limit.y2);
    unclipped = box == want;
    if (box.x1 < box.x2 && box.y1 < box.y2) {
      Box moved{box.x1 + dx - sx, box.y1 + dy - sy, box.x2 + dx - sx, box.y2 + dy - sy};
      miSetRegionToBox(&dstRegion, &moved);
    } else {
      miMakeRegionEmpty(&dstRegion);
    }
    // Cut by the window's own bounds: exposures need its visible region.
    if (!unclipped && !clip && src->type != DRAWABLE_PIXMAP) {
      clip = WindowVisibleRegion(AsWindow(src));
      ownClip = clip != nullptr;
    }
  } else {
    // The rectangle is intersected with the clip in source coordinates first and moved afterwards;
    // the other order would compare areas that lie in different places.
    Region rect;
    miInitRegion(&rect, &want, 1);
    miIntersect(&dstRegion, &rect, clip);
    miReleaseRegionData(&rect);
    miOffsetRegion(&dstRegion, dx - sx, dy - sy);
  }
  // This return has to release both the region on the stack and an owned clip, as the normal end
  // does.
  if (IsWindow(dst) && !IsRealized(AsWindow(dst))) {
    miReleaseRegionData(&dstRegion);
    if (ownClip) miFreeRegion(clip);
    return nullptr;
  }
  if (priv->compositeClip) miIntersect(&dstRegion, &dstRegion, priv->compositeClip);
  if (!RegionNil(&dstRegion)) {
    struct Facts {
      DrawableRecord* src;
      DrawableRecord* dst;
      GCRecord* gc;
      const Region* region;
      bool batching() const { return CopyBatchRequest && gSysCopyBatch.allocated; }
      bool windowOntoItself() const { return IsWindow(dst) && src == dst; }
      bool oneBox() const { return RegionNumRects(region) == 1; }
      bool allPlanes() const { return AllPlanes(gc->planemask, dst->depth); }
    };
    switch (blit::CopyAreaCaseOf(Facts{src, dst, gc, &dstRegion})) {
      case blit::CopyAreaCase::kBatched:
        // Parts without a source get the window's background painted now:
        // the copies recorded before go first, as they were asked first.
        if (!unclipped && IsWindow(dst)) sysFlushCopyBatch();
        sysBatchCopy(src, dst, gc, &dstRegion, sx, sy, w, h, dx, dy);
        break;
      case blit::CopyAreaCase::kInPlace: {
        // The clipped box only: the rest of the rectangle has no source to
        // copy from and is left for the exposures.
        const Box& b = dstRegion.extents;
        sysSetViewportOrg(dc, 0, 0);
        // The source corner is the destination corner moved back by the same offset that made the
        // region, so a box cut on its left or top still reads the matching pixels.
        BatchCopy(dc->hdc, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1, dc->hdc, b.x1 + sx - dx, b.y1 + sy - dy,
                  RopSourceTable[gc->alu & 15]);
        break;
      }
      case blit::CopyAreaCase::kBlock:
        sysCopyBlock(src, dst, gc->alu, &dstRegion, dx, dy, sx, sy, w, h, gc->planemask, dc);
        break;
    }
  }
  Region* exposed = nullptr;
  if ((priv->flags & kPrivCopyExposures) && !unclipped) {
    exposed = CopyExposures(src, dst, gc, priv, srcx, srcy, w, h, dstx, dsty, 0, clip, ownClip);
    // CopyExposures has freed the clip, so the release at the end must pass it by.
    ownClip = false;
  }
  miReleaseRegionData(&dstRegion);
  if (ownClip && clip) miFreeRegion(clip);
  return exposed;
}

// Draws one plane of the source in the GC's two colours. A bitmap source goes straight to the GC's
// CopyArea; a deep source is first reduced to a bitmap band by band, and this function calls
// itself with plane 1 for each band. That inner call has a source of depth 1 and so does not come
// back to the bands.
Region* sysCopyPlane(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                     int dstx, int dsty, uint32_t plane) {
  if (!plane || w <= 0 || h <= 0) return nullptr;
  // Just the low bit counts, as these two are compared for a destination of depth 1.
  const uint32_t fg = gc->fgPixel & 1, bg = gc->bgPixel & 1;
  struct Facts {
    DrawableRecord* src;
    DrawableRecord* dst;
    uint32_t fg, bg;
    bool bitmapSource() const { return src->depth == 1; }
    bool ontoBitmap() const { return dst->depth == 1; }
    bool colours10() const { return fg == 1 && bg == 0; }
  };
  switch (blit::CopyPlaneCaseOf(Facts{src, dst, fg, bg})) {
    case blit::CopyPlaneCase::kAsItIs:
    case blit::CopyPlaneCase::kColoured:
      return gc->ops->CopyArea(src, dst, gc, srcx, srcy, w, h, dstx, dsty);
    case blit::CopyPlaneCase::kRemapped: {
      // The function is changed in the GC itself because CopyArea reads it there, and is put back
      // straight after. If fg equals bg the source no longer matters and a constant stands in for
      // it; otherwise fg is 0 and bg 1 here, so a 1 bit in the source has to count as 0.
      uint8_t saved = gc->alu;
      gc->alu = static_cast<uint8_t>(fg == bg ? sysConstantSourceRop(saved, static_cast<int>(fg))
                                              : SourceInvertedFunction[saved & 15]);
      Region* r = gc->ops->CopyArea(src, dst, gc, srcx, srcy, w, h, dstx, dsty);
      gc->alu = saved;
      return r;
    }
    case blit::CopyPlaneCase::kDeepBands:
      break;
  }
  // A deep source: the plane is cut out in bands of about 32 KB of bitmap.
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* sdc = nullptr;
  if (src == dst) {
    sdc = priv->dcState;
  } else if (src->type == DRAWABLE_PIXMAP) {
    sdc = SourcePixmapDC(AsPixmap(src), gSysDevice.maskDC);
  } else {
    HostWindowRecord* host = sysGetWindowHost(AsWindow(src));
    sdc = host ? sysHostDCState(host) : nullptr;
  }
  DCState* mask = gSysDevice.maskDC;
  DCState* mono = gSysDevice.sourceDC;
  // mask and mono each get a scratch pixmap selected below, so the source has to be read through a
  // third DC.
  if (!sdc || !mask || !mono || sdc == mask || sdc == mono) return nullptr;
  int w32 = (w + 31) / 32;
  // Rows of the bitmap are counted in units of 32 bits: w 100 gives 4 units or 16 bytes, and 32767
  // / 16 = 2047 rows a band. From 8192 units on, a single row already exceeds the limit and is a
  // band by itself.
  int band = w32 < 8192 ? std::min(h, 32767 / (w32 * 4)) : 1;
  if (band < 1) band = 1;
  PixmapRecord* bits1 = sysGetScratchPixmap(src->screen, w, band, 1, kScratchExact);
  PixmapRecord* deep = sysGetScratchPixmap(src->screen, w, band, src->depth, kScratchExact);
  if (!bits1 || !deep) {
    if (bits1) sysDestroyPixmap(bits1);
    if (deep) sysDestroyPixmap(deep);
    LogPrintf("sysCopyPlane: can't make temp pixmap\n");
    return nullptr;
  }
  COLORREF planeColor = PlaneMaskBrushColor(src->depth, plane);
  // The pixmaps that mask and mono held are remembered and selected again after the loop, before
  // the scratch pixmaps are destroyed. Their clips are removed so that the bands are copied whole.
  PixmapRecord* maskPrev = sysSelectPixmap(mask, deep);
  sysSelectGCClip(mask, nullptr);
  sysSetViewportOrg(mask, 0, 0);
  SysCacheNode* brush = sysSolidBrush(planeColor);
  sysSelectBrush(mask, brush, nullptr, nullptr);
  sysSetBkColor(mask, planeColor);
  PixmapRecord* monoPrev = mono->pixmap;
  sysSelectGCClip(mono, nullptr);
  for (int y = 0; y < h; y += band) {
    int bh = std::min(band, h - y);
    sysSetViewportOrg(sdc, 0, 0);
    // MERGECOPY ANDs the source with the brush, leaving just the plane's bit in each pixel. The
    // copy to the bitmap then makes pixels equal to the background colour 1. With plane 0x04,
    // pixel 0x0D becomes 0x04 and gives 1, while 0x0A becomes 0 and gives 0.
    BitBlt(mask->hdc, 0, 0, w, bh, sdc->hdc, srcx + src->x, srcy + src->y + y, MERGECOPY);
    // Selected again for each band, and the origins set again, because the copy that ends a pass
    // works through DCs of its own choosing and may leave them changed.
    sysSelectPixmap(mono, bits1);
    sysSetViewportOrg(mono, 0, 0);
    BitBlt(mono->hdc, 0, 0, w, bh, mask->hdc, 0, 0, SRCCOPY);
    // The last band may be shorter, so bh limits what is drawn. A region reported here would speak
    // of the scratch bitmap, not of the client's source, and is dropped.
    Region* r = sysCopyPlane(&bits1->drawable, dst, gc, 0, 0, w, bh, dstx, dsty + y, 1);
    if (r) miFreeRegion(r);
  }
  sysSelectPixmap(mono, monoPrev);
  sysSelectBrush(mask, nullptr, nullptr, nullptr);
  sysReleaseCacheNode(brush);
  sysSelectPixmap(mask, maskPrev);
  sysDestroyPixmap(bits1);
  sysDestroyPixmap(deep);
  if (!(priv->flags & kPrivCopyExposures)) return nullptr;
  // Exposures are computed once for the whole rectangle against the real source. CopyExposures
  // takes over an owned clip, so nothing is left to free here.
  bool ownClip = false;
  Region* clip = CopySourceClip(src, dst, gc, priv, &ownClip);
  return CopyExposures(src, dst, gc, priv, srcx, srcy, w, h, dstx, dsty, plane, clip, ownClip);
}
