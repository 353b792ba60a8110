// Which code serves a CopyArea, a copy's source, a block copy, a CopyPlane
// and a PutImage (gdi/block_transfer.cpp): each choice is a pure function of
// named facts, and a list of cases in the order they are tested, first
// match wins, says the same; a static_assert compares the two for every
// combination of the facts. The functions take the facts as an object F
// with a function per fact and ask each only when the choice needs it, as
// the code's own conditions did: a hot case asks no more than before.
//
// XT_GENERAL_PATH changes no choice here: it turns the facts. The GC's
// tables read as wrapped, so a ZPixmap in least significant byte first
// order is never drawn where it lies (sysPutZImageLsb declines) and image
// rows are never drawn in place (sysZImageDibHeader declines): such an
// image is PutImageCase::kZDib with its rows converted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blit {

// A fact in a row of cases: it must be false, true, or either.
enum class Is : uint8_t { kNo, kYes, kAny };

constexpr bool Matches(Is want, bool fact) { return want == Is::kAny || (want == Is::kYes) == fact; }

// The first row whose facts all match, for a combination given as bits
// (fact i is bit i); the last row of a list matches everything.
template <class Row, size_t N, size_t Facts>
constexpr auto FirstMatch(const Row (&rows)[N], Is Row::*const (&facts)[Facts], unsigned bits) {
  for (const Row& row : rows) {
    bool all = true;
    for (size_t i = 0; i < Facts; ++i) all = all && Matches(row.*facts[i], (bits >> i) & 1u);
    if (all) return row.served;
  }
  return rows[N - 1].served;
}

// ---- CopyArea: what draws the destination region (sysCopyArea) ----
// Before the choice: a window destination that is not viewable or not
// realized draws nothing and reports nothing; an empty destination region
// draws nothing (the exposures are still computed).
enum class CopyAreaCase : uint8_t {
  kBatched,  // the request joins the copy batch (sysBatchCopy); a window with parts without a source flushes first
  kInPlace,  // one box within one window under all planes: one BatchCopy on the window's DC
  kBlock,    // anything else: sysCopyBlock, through the destination region
};
template <class F>
constexpr CopyAreaCase CopyAreaCaseOf(const F& f) {
  if (f.batching()) return CopyAreaCase::kBatched;
  return f.windowOntoItself() && f.oneBox() && f.allPlanes() ? CopyAreaCase::kInPlace : CopyAreaCase::kBlock;
}
struct CopyAreaRow {
  Is batching, windowOntoItself, oneBox, allPlanes;
  CopyAreaCase served;
};
constexpr CopyAreaRow kCopyAreaCases[] = {
    // batching  window onto itself  one box   all planes
    {Is::kYes, Is::kAny, Is::kAny, Is::kAny, CopyAreaCase::kBatched},
    {Is::kNo, Is::kYes, Is::kYes, Is::kYes, CopyAreaCase::kInPlace},
    {Is::kAny, Is::kAny, Is::kAny, Is::kAny, CopyAreaCase::kBlock},
};

// ---- the clip of a copy's source (CopySourceClip) ----
enum class CopyClipCase : uint8_t {
  kPixmapBox,      // a pixmap: its own bounds (no region)
  kComposite,      // the drawable onto itself without a client clip: the GC's composite clip
  kWholeRoot,      // the root of the multi-window screen with its inferiors: its bounds (no region)
  kVisibleRegion,  // a window with its inferiors: its visible region, made for the copy
  kClipList,       // a window without its inferiors: its clip list
};
template <class F>
constexpr CopyClipCase CopyClipCaseOf(const F& f) {
  if (f.pixmap()) return f.ontoItselfUnclipped() ? CopyClipCase::kComposite : CopyClipCase::kPixmapBox;
  if (!f.inferiors()) return CopyClipCase::kClipList;
  if (f.multiWindowRoot()) return CopyClipCase::kWholeRoot;
  return f.ontoItselfUnclipped() ? CopyClipCase::kComposite : CopyClipCase::kVisibleRegion;
}
struct CopyClipRow {
  Is pixmap, ontoItselfUnclipped, inferiors, multiWindowRoot;
  CopyClipCase served;
};
constexpr CopyClipRow kCopyClipCases[] = {
    // pixmap   onto itself, no client clip   inferiors   multi-window root
    {Is::kYes, Is::kYes, Is::kAny, Is::kAny, CopyClipCase::kComposite},
    {Is::kYes, Is::kNo, Is::kAny, Is::kAny, CopyClipCase::kPixmapBox},
    {Is::kNo, Is::kAny, Is::kNo, Is::kAny, CopyClipCase::kClipList},
    {Is::kNo, Is::kAny, Is::kYes, Is::kYes, CopyClipCase::kWholeRoot},
    {Is::kNo, Is::kYes, Is::kYes, Is::kNo, CopyClipCase::kComposite},
    {Is::kAny, Is::kAny, Is::kAny, Is::kAny, CopyClipCase::kVisibleRegion},
};
// A window source's clip is then cut by its host window's visible region
// unless the host is known to be wholly visible.

// ---- sysCopyBlock: where the source is read ----
// Then the function: all planes through RopSourceTable, a partial plane
// mask through a brush of the mask's colour and
// RopSourceThroughPatternTable; one box is copied as it is, more through
// the region selected as the clip.
enum class CopySourceCase : uint8_t {
  kSameDC,          // the drawable onto itself: one DC
  kPixmap,          // a pixmap's DC, as the colours are
  kPixmapColoured,  // a bitmap onto a deep drawable, or any pixmap on a monochrome display: the
                    // destination's text and background colours made the bitmap's 1 and 0
  kWindow,          // a window's host DC
  kWindowToBitmap,  // a window onto a bitmap on a monochrome display: the source's colours black and white
};
template <class F>
constexpr CopySourceCase CopySourceCaseOf(const F& f) {
  if (f.same()) return CopySourceCase::kSameDC;
  if (f.pixmap()) return f.mono() || f.bitmapOntoDeep() ? CopySourceCase::kPixmapColoured : CopySourceCase::kPixmap;
  return f.ontoBitmap() && f.mono() ? CopySourceCase::kWindowToBitmap : CopySourceCase::kWindow;
}
struct CopySourceRow {
  Is same, pixmap, mono, bitmapOntoDeep, ontoBitmap;
  CopySourceCase served;
};
constexpr CopySourceRow kCopySourceCases[] = {
    // same   pixmap   monochrome display   bitmap onto deep   onto a bitmap
    {Is::kYes, Is::kAny, Is::kAny, Is::kAny, Is::kAny, CopySourceCase::kSameDC},
    {Is::kNo, Is::kYes, Is::kYes, Is::kAny, Is::kAny, CopySourceCase::kPixmapColoured},
    {Is::kNo, Is::kYes, Is::kAny, Is::kYes, Is::kAny, CopySourceCase::kPixmapColoured},
    {Is::kNo, Is::kYes, Is::kAny, Is::kAny, Is::kAny, CopySourceCase::kPixmap},
    {Is::kNo, Is::kNo, Is::kYes, Is::kAny, Is::kYes, CopySourceCase::kWindowToBitmap},
    {Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny, CopySourceCase::kWindow},
};

// ---- CopyPlane (sysCopyPlane) ----
// Before the choice: no plane or an empty rectangle draws nothing.
enum class CopyPlaneCase : uint8_t {
  kAsItIs,     // a bitmap onto a bitmap in colours 1 and 0: the GC's CopyArea
  kRemapped,   // a bitmap onto a bitmap in other colours: the GC's CopyArea by the function that gives
               // them (the source inverted, or a constant source when both colours are one)
  kColoured,   // a bitmap onto a deep drawable: the GC's CopyArea, the block copy colouring 1 and 0
  kDeepBands,  // a deep source: the plane cut out in bands of bitmap, each copied on as above
};
template <class F>
constexpr CopyPlaneCase CopyPlaneCaseOf(const F& f) {
  if (!f.bitmapSource()) return CopyPlaneCase::kDeepBands;
  if (!f.ontoBitmap()) return CopyPlaneCase::kColoured;
  return f.colours10() ? CopyPlaneCase::kAsItIs : CopyPlaneCase::kRemapped;
}
struct CopyPlaneRow {
  Is bitmapSource, ontoBitmap, colours10;
  CopyPlaneCase served;
};
constexpr CopyPlaneRow kCopyPlaneCases[] = {
    // bitmap source   onto a bitmap   colours 1 and 0
    {Is::kYes, Is::kYes, Is::kYes, CopyPlaneCase::kAsItIs},
    {Is::kYes, Is::kYes, Is::kNo, CopyPlaneCase::kRemapped},
    {Is::kYes, Is::kNo, Is::kAny, CopyPlaneCase::kColoured},
    {Is::kAny, Is::kAny, Is::kAny, CopyPlaneCase::kDeepBands},
};

// ---- PutImage of a ZPixmap in least significant byte first order ----
// The request offers it to sysPutZImageLsb first, which draws the rows
// where they lie as one 24-bit DIB when this holds (and its DIB header can
// be made) and declines otherwise: the request then swaps the pixels to
// the device's order and calls the GC's PutImage.
template <class F>
constexpr bool ZImageLsbRowsInPlace(const F& f) {
  return !f.tableWrapped() && f.rowsSuit() && f.allPlanes();
}

// ---- PutImage (sysPutimage) ----
// Before the choice: no plane of the GC's depth, an empty image or a
// negative left pad draws nothing.
enum class PutImageCase : uint8_t {
  kZDib,          // a ZPixmap deeper than 1 under all planes: one DIB, the rows drawn as they lie
                  // when they can be (sysZImageDibHeader), else converted first
  kPixmapBits,    // a whole pixmap written at 0,0 by Copy under all planes without a client clip (a
                  // bitmap image only onto a bitmap in colours 1 and 0): SetPixmapBits
  kScratchPlane,  // a left pad, depth 1 or a partial plane mask, an XYBitmap in colours 0 and 1: a
                  // scratch pixmap drawn by sysCopyPlane
  kScratchCopy,   // a left pad, depth 1 or a partial plane mask otherwise: a scratch pixmap drawn by
                  // the GC's CopyArea
  kXYPlanes,      // an XYPixmap of every plane: the planes combined into one DIB
};
template <class F>
constexpr PutImageCase PutImageCaseOf(const F& f) {
  if (f.deepZ() && f.allPlanes()) return PutImageCase::kZDib;
  if (f.wholePixmap()) return PutImageCase::kPixmapBits;
  if (f.padOrBitmap() || !f.allPlanes()) return f.bitmap01() ? PutImageCase::kScratchPlane : PutImageCase::kScratchCopy;
  return PutImageCase::kXYPlanes;
}
struct PutImageRow {
  Is deepZ, allPlanes, wholePixmap, padOrBitmap, bitmap01;
  PutImageCase served;
};
constexpr PutImageRow kPutImageCases[] = {
    // deep Z   all planes   whole pixmap   left pad or depth 1   bitmap in 0 and 1
    {Is::kYes, Is::kYes, Is::kAny, Is::kAny, Is::kAny, PutImageCase::kZDib},
    {Is::kAny, Is::kAny, Is::kYes, Is::kAny, Is::kAny, PutImageCase::kPixmapBits},
    {Is::kAny, Is::kNo, Is::kAny, Is::kAny, Is::kYes, PutImageCase::kScratchPlane},
    {Is::kAny, Is::kNo, Is::kAny, Is::kAny, Is::kNo, PutImageCase::kScratchCopy},
    {Is::kAny, Is::kAny, Is::kAny, Is::kYes, Is::kYes, PutImageCase::kScratchPlane},
    {Is::kAny, Is::kAny, Is::kAny, Is::kYes, Is::kNo, PutImageCase::kScratchCopy},
    {Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny, PutImageCase::kXYPlanes},
};

// Facts given as the bits of a number, bit i the i-th of a row.
struct FactBits {
  unsigned bits;
  constexpr bool operator[](unsigned i) const { return (bits >> i) & 1u; }
};
struct CopyAreaBits : FactBits {
  constexpr bool batching() const { return (*this)[0]; }
  constexpr bool windowOntoItself() const { return (*this)[1]; }
  constexpr bool oneBox() const { return (*this)[2]; }
  constexpr bool allPlanes() const { return (*this)[3]; }
};
struct CopyClipBits : FactBits {
  constexpr bool pixmap() const { return (*this)[0]; }
  constexpr bool ontoItselfUnclipped() const { return (*this)[1]; }
  constexpr bool inferiors() const { return (*this)[2]; }
  constexpr bool multiWindowRoot() const { return (*this)[3]; }
};
struct CopyPlaneBits : FactBits {
  constexpr bool bitmapSource() const { return (*this)[0]; }
  constexpr bool ontoBitmap() const { return (*this)[1]; }
  constexpr bool colours10() const { return (*this)[2]; }
};
struct CopySourceBits : FactBits {
  constexpr bool same() const { return (*this)[0]; }
  constexpr bool pixmap() const { return (*this)[1]; }
  constexpr bool mono() const { return (*this)[2]; }
  constexpr bool bitmapOntoDeep() const { return (*this)[3]; }
  constexpr bool ontoBitmap() const { return (*this)[4]; }
};
struct PutImageBits : FactBits {
  constexpr bool deepZ() const { return (*this)[0]; }
  constexpr bool allPlanes() const { return (*this)[1]; }
  constexpr bool wholePixmap() const { return (*this)[2]; }
  constexpr bool padOrBitmap() const { return (*this)[3]; }
  constexpr bool bitmap01() const { return (*this)[4]; }
};
// Every combination of the facts gives the case its list gives; Bits names
// the facts of a row in the order of its members.
template <class Bits, class Row, size_t N, size_t Facts, class Choice>
constexpr bool CasesHold(const Row (&rows)[N], Is Row::*const (&facts)[Facts], Choice choose) {
  for (unsigned b = 0; b < (1u << Facts); ++b)
    if (FirstMatch(rows, facts, b) != choose(Bits{{b}})) return false;
  return true;
}
constexpr Is CopyAreaRow::*kCopyAreaFacts[] = {&CopyAreaRow::batching, &CopyAreaRow::windowOntoItself,
                                               &CopyAreaRow::oneBox, &CopyAreaRow::allPlanes};
constexpr Is CopyClipRow::*kCopyClipFacts[] = {&CopyClipRow::pixmap, &CopyClipRow::ontoItselfUnclipped,
                                               &CopyClipRow::inferiors, &CopyClipRow::multiWindowRoot};
constexpr Is CopySourceRow::*kCopySourceFacts[] = {&CopySourceRow::same, &CopySourceRow::pixmap, &CopySourceRow::mono,
                                                   &CopySourceRow::bitmapOntoDeep, &CopySourceRow::ontoBitmap};
constexpr Is CopyPlaneRow::*kCopyPlaneFacts[] = {&CopyPlaneRow::bitmapSource, &CopyPlaneRow::ontoBitmap,
                                                 &CopyPlaneRow::colours10};
constexpr Is PutImageRow::*kPutImageFacts[] = {&PutImageRow::deepZ, &PutImageRow::allPlanes, &PutImageRow::wholePixmap,
                                               &PutImageRow::padOrBitmap, &PutImageRow::bitmap01};
static_assert(CasesHold<CopyAreaBits>(kCopyAreaCases, kCopyAreaFacts, [](auto f) { return CopyAreaCaseOf(f); }),
              "kCopyAreaCases lists what CopyAreaCaseOf chooses");
static_assert(CasesHold<CopyClipBits>(kCopyClipCases, kCopyClipFacts, [](auto f) { return CopyClipCaseOf(f); }),
              "kCopyClipCases lists what CopyClipCaseOf chooses");
static_assert(CasesHold<CopySourceBits>(kCopySourceCases, kCopySourceFacts, [](auto f) { return CopySourceCaseOf(f); }),
              "kCopySourceCases lists what CopySourceCaseOf chooses");
static_assert(CasesHold<CopyPlaneBits>(kCopyPlaneCases, kCopyPlaneFacts, [](auto f) { return CopyPlaneCaseOf(f); }),
              "kCopyPlaneCases lists what CopyPlaneCaseOf chooses");
static_assert(CasesHold<PutImageBits>(kPutImageCases, kPutImageFacts, [](auto f) { return PutImageCaseOf(f); }),
              "kPutImageCases lists what PutImageCaseOf chooses");

}  // namespace blit
