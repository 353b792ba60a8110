// Round caps and joins: discs of the line width, drawn with integer
// arithmetic around whole-pixel centres, and with real arithmetic when the
// centre is not whole or the disc must be cut along the line's faces (so
// that it neither spills over a neighbouring butt end or non-round join nor
// draws pixels twice).
#include "mi/round_caps.h"

#include <cmath>
#include <cstring>

#include "mi/raster_alloc.h"

namespace {

// Doubles as the default ymax, which ends neither half of a disc early, and as the clip row of a
// horizontal edge, whose x must not be used.
constexpr int32_t kNoClipY = 65536;  // a scanline no disc reaches

// The dy of -1 is the mark miRoundEndReal looks for. A dy of 0 would be taken for a horizontal cut
// and limit the rows.
void AbsentEdge(EdgeWalker* edge) {
  *edge = {};
  edge->x = 0;
  edge->dy = -1;
}

// A horizontal cut has no x per scanline. Its dy of 0 makes miRoundEndReal turn the cut into a
// first or last row instead of stepping the edge.
void NullEdge(EdgeWalker* edge) {
  edge->height = 0;
  edge->x = -32767;
  edge->stepx = 0;
  edge->signdx = 0;
  edge->e = -1;
  edge->dy = 0;
  edge->dx = 0;
}

// Clips one row [*xl, *xr] by an edge that applies from scanline *edgeY on.
void ClipStepEdge(int32_t row, int32_t* edgeY, EdgeWalker* edge, bool left, int32_t* xl, int32_t* xr) {
  // The edge starts only on an exact match and then moves on one row per call, so rows must come
  // one by one in ascending y. If the first match is skipped, the edge never applies.
  if (row != *edgeY) return;
  if (left) {
    if (edge->x > *xl) *xl = edge->x;
  } else {
    if (edge->x < *xr) *xr = edge->x;
  }
  ++*edgeY;
  miStepEdge(edge);
}

// Builds the edge along a face, at right angles to the face's direction: (dx, dy) becomes (-dy,
// dx). Returns the edge's first scanline. *leftOut tells whether pixels left of the edge are cut
// (true) or those right of it. For a face direction (10, 0) the edge is vertical and *leftOut is
// false, so the row keeps its left part.
int32_t FaceEdge(double xa, double ya, double k, const LineEndFace* face, bool negateOffset, EdgeWalker* edge,
                 bool* leftOut) {
  int64_t dx = -static_cast<int64_t>(face->dy);
  int64_t dy = face->dx;
  bool left = true;
  // Edges are walked towards growing y, so an upward direction is reversed, and the side that is
  // kept changes with it.
  if (dy < 0 || (dy == 0 && dx > 0)) {
    dx = -dx;
    dy = -dy;
    if (negateOffset) {
      xa = -xa;
      ya = -ya;
    }
    left = !left;
  }
  // A face without direction gets a vertical edge, not the horizontal case below.
  if (dx == 0 && dy == 0) dy = 1;
  int32_t y;
  if (dy == 0) {
    y = static_cast<int32_t>(miEdgeCeil(face->ya) + face->y);
    NullEdge(edge);
  } else {
    y = miEdgeFromLine(xa, ya, k, dx, dy, face->x, face->y, !left, edge);
    // The disc's own rows decide how far the edge is walked, so the height only has to be large.
    edge->height = 32767;
  }
  *leftOut = !left;
  return y;
}

}  // namespace

int32_t miRoundCapEdge(const LineEndFace* face, bool isInt, EdgeWalker* edge, bool* left) {
  return FaceEdge(face->xa, face->ya, isInt ? 0.0 : face->k, face, true, edge, left);
}

int32_t miRoundFaceEdge(const LineEndFace* face, EdgeWalker* edge, bool* left) {
  double xa = face->xa, ya = face->ya;
  // With a positive ya the offset is dropped, and a sloped edge is set up from the face's
  // whole-pixel point alone.
  if (face->ya > 0) xa = ya = 0;
  return FaceEdge(xa, ya, 0.0, face, false, edge, left);
}

void miRoundJoinEdges(const LineEndFace* leftIn, const LineEndFace* rightIn, EdgeWalker* edge1, EdgeWalker* edge2,
                      int32_t* clipY1, int32_t* clipY2, bool* left1, bool* left2) {
  LineEndFace pLeft = *leftIn;
  LineEndFace pRight = *rightIn;
  // The cross product of the two directions tells which way the line turns, and so which face has
  // its offset negated. It is computed in double because the product of two 32-bit values may not
  // fit an int. For left (10, 0) and right (0, 10) it is -100, so the right face is negated.
  double denom = static_cast<double>(pLeft.dy) * pRight.dx - static_cast<double>(pRight.dy) * pLeft.dx;
  if (denom >= 0) {
    pLeft.xa = -pLeft.xa;
    pLeft.ya = -pLeft.ya;
  } else {
    pRight.xa = -pRight.xa;
    pRight.ya = -pRight.ya;
  }
  *clipY1 = miRoundFaceEdge(&pLeft, edge1, left1);
  *clipY2 = miRoundFaceEdge(&pRight, edge2, left2);
}

int miRoundEndInteger(DrawableRecord* drawable, GCRecord* gc, int32_t xorg, int32_t yorg, DDXPoint* points,
                      int32_t* widths) {
  int lw = gc->lineWidth ? gc->lineWidth : 1;
  int32_t xo, yo;
  // The centre is moved by the span origin once here, so the rows below need no further
  // translation.
  miSpanOrigin(drawable, gc, &xo, &yo);
  int64_t cx = static_cast<int64_t>(xorg) + xo;
  int64_t cy = static_cast<int64_t>(yorg) + yo;
  int n = 0;
  if (lw == 1) {
    miAppendSpan(points, widths, &n, cx, cy, 1);
    return n;
  }
  // Upper rows fill the arrays from the front, lower rows from the back, so
  // the result is in ascending y once the two parts are put side by side.
  int nUpper = 0;
  // The arrays hold lw entries. The two parts grow towards each other and stop before they meet.
  int lowerStart = lw;  // the lower rows occupy [lowerStart, lw)
  int64_t y = (lw >> 1) + 1;
  int64_t e = (lw & 1) ? -((y << 2) + 3) : -(y << 3);
  int64_t ex = -4;
  int64_t x = 0;
  while (y != 0) {
    e += (y << 3) - 4;
    while (e >= 0) {
      ++x;
      ex = -((x << 3) + 4);
      e += ex;
    }
    --y;
    int64_t slw = (x << 1) + 1;
    // An error term equal to its last step means the boundary passes exactly through the end
    // pixels; the right one is then left out. For lw 2 this gives one pixel at cx on row cy - 1
    // and two from cx - 1 on row cy.
    if (e == ex && slw > 1) --slw;
    if (nUpper < lowerStart) miAppendSpan(points, widths, &nUpper, cx - x, cy - y, slw);
    // The centre row has no mirror image, and a one-pixel tip exactly on the boundary is drawn
    // only at the top. So an even width gets lw rows, not lw + 1.
    if (y != 0 && (slw > 1 || e != ex) && lowerStart > nUpper) {
      int one = 0;
      miAppendSpan(points + lowerStart - 1, widths + lowerStart - 1, &one, cx - x, cy + y, slw);
      lowerStart -= one;
    }
  }
  int nLower = lw - lowerStart;
  if (lowerStart != nUpper && nLower > 0) {
    // The gap between the parts may be shorter than the lower part, so the ranges can overlap and
    // memcpy would not do.
    std::memmove(points + nUpper, points + lowerStart, sizeof(DDXPoint) * nLower);
    std::memmove(widths + nUpper, widths + lowerStart, sizeof(int32_t) * nLower);
  }
  return nUpper + nLower;
}

int miRoundEndReal(DrawableRecord* drawable, GCRecord* gc, double xorg, double yorg, DDXPoint* points, int32_t* widths,
                   EdgeWalker* edge1, int32_t clipY1, bool clipLeft1, EdgeWalker* edge2, int32_t clipY2,
                   bool clipLeft2) {
  int lw = gc->lineWidth ? gc->lineWidth : 1;
  int limit = lw;  // the arrays' size
  double fx = std::floor(xorg);
  auto xbase = static_cast<int32_t>(fx);
  double x0 = xorg - fx;
  auto ybase = static_cast<int32_t>(miEdgeCeil(yorg));
  double y0 = yorg - ybase;
  // The edges and their start rows are compared with translated span coordinates, so they must
  // move along with the centre. This changes the caller's edges.
  if (gc->miTranslate) {
    xbase += drawable->x;
    edge1->x += drawable->x;
    edge2->x += drawable->x;
    ybase += drawable->y;
    clipY1 += drawable->y;
    clipY2 += drawable->y;
  }
  double xlk = x0 + x0 + 1.0;
  double xrk = x0 + x0 - 1.0;
  double yk = y0 + y0 - 1.0;
  double radius = lw / 2.0;
  // One row above the top of the disc, because the loops step y before they emit.
  auto y = static_cast<int32_t>(std::floor(radius - y0 + 1.0));
  ybase -= y;
  int32_t ymin = ybase;
  int32_t ymax = kNoClipY;

  bool min1 = false, min2 = false;
  int32_t minY1 = clipY1, minY2 = clipY2;
  if (edge1->dy >= 0) {
    if (edge1->dy == 0) {
      if (clipLeft1)
        min1 = true;
      else
        ymax = clipY1;
      // The cut now lives in ymin or ymax. Without this reset ClipStepEdge would apply the null
      // edge's meaningless x.
      clipY1 = kNoClipY;
    } else if ((edge1->signdx < 0) == clipLeft1) {
      min1 = true;
    }
  }
  if (edge2->dy >= 0) {
    if (edge2->dy == 0) {
      if (clipLeft2)
        min2 = true;
      else
        ymax = clipY2;
      clipY2 = kNoClipY;
    } else if ((edge2->signdx < 0) == clipLeft2) {
      min2 = true;
    }
  }
  // With two lower bounds the smaller one counts, so the edge that starts first still meets its
  // first row.
  if (min1 && min2)
    ymin = minY1 < minY2 ? minY1 : minY2;
  else if (min1)
    ymin = minY1;
  else if (min2)
    ymin = minY2;

  // el and er are the radius squared minus the squared distance of the next pixel outside the row
  // on the left and on the right; the row grows while that pixel is inside. Starting with xl 1 and
  // xr 0 makes the row empty until a pixel qualifies.
  double el = radius * radius - (y + y0) * (y + y0) - x0 * x0;
  double er = el + xrk;
  int32_t xl = 1, xr = 0;
  if (x0 < 0.5) {
    xl = 0;
    el -= xlk;
  }
  int n = 0;
  auto emitRow = [&]() {
    if (ybase < ymin) return;
    int32_t xcl = xl + xbase;
    int32_t xcr = xr + xbase;
    ClipStepEdge(ybase, &clipY1, edge1, clipLeft1, &xcl, &xcr);
    ClipStepEdge(ybase, &clipY2, edge2, clipLeft2, &xcl, &xcr);
    if (xcr >= xcl && n < limit) miAppendSpan(points, widths, &n, xcl, ybase, static_cast<int64_t>(xcr) - xcl + 1);
  };
  // The centre row is ybase + y throughout; a row limit ymax ends either
  // half there.
  int32_t yStop = y0 < -0.5 ? 1 : 0;
  if (ybase + y - yStop > ymax) yStop = ybase + y - ymax;
  while (y > yStop) {
    double k = (y << 1) + yk;
    er += k;
    while (er > 0) {
      ++xr;
      er += xrk - (xr << 1);
    }
    el += k;
    // A pixel exactly on the boundary counts on the left (>= 0) but not on the right (> 0), so a
    // width of 2 around a whole centre gives columns -1 and 0.
    while (el >= 0) {
      --xl;
      el += (xl << 1) - xlk;
    }
    --y;
    ++ybase;
    emitRow();
  }
  // For the shrinking half the terms change sign and refer to the outermost pixels still in the
  // row, not to those beyond it.
  er = xrk - (xr << 1) - er;
  el = (xl << 1) - xlk - el;
  yStop = static_cast<int32_t>(std::floor(-y0 - radius + 1.0));
  if (ybase + y - yStop > ymax) yStop = ybase + y - ymax;
  while (y > yStop) {
    double k = (y << 1) + yk;
    er -= k;
    // The bound on xr, like that on xl below, stops the shrinking near the centre column. A row
    // that ends up with xr < xl is dropped by emitRow.
    while (er >= 0 && xr >= 0) {
      --xr;
      er += xrk - (xr << 1);
    }
    el -= k;
    while (el > 0 && xl <= 0) {
      ++xl;
      el += (xl << 1) - xlk;
    }
    --y;
    ++ybase;
    emitRow();
  }
  return n;
}

void miRoundEnd(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair,
                const LineEndFace* leftFace, const LineEndFace* rightFace, double xorg, double yorg, bool isInt) {
  int lw = gc->lineWidth ? gc->lineWidth : 1;
  int32_t xi = 0, yi = 0;
  if (isInt) {
    // Without a face the disc stands whole around (xorg, yorg).
    const LineEndFace* f = leftFace ? leftFace : rightFace;
    xi = f ? f->x : static_cast<int32_t>(xorg);
    yi = f ? f->y : static_cast<int32_t>(yorg);
  }
  EdgeWalker edge1, edge2;
  AbsentEdge(&edge1);
  AbsentEdge(&edge2);
  int32_t clipY1 = kNoClipY, clipY2 = kNoClipY;
  bool left1 = false, left2 = false;
  int cap = gc->capStyle, join = gc->joinStyle;
  // A cut is needed only where a round end meets a different style: round caps with other joins,
  // or round joins with butt caps. Solid lines up to two pixels wide are left uncut.
  if ((gc->lineStyle != LineSolid || lw > 2) &&
      ((cap == CapRound && join != JoinRound) || (join == JoinRound && cap == CapButt))) {
    if (isInt) {
      xorg = xi;
      yorg = yi;
    }
    if (leftFace && rightFace)
      miRoundJoinEdges(leftFace, rightFace, &edge1, &edge2, &clipY1, &clipY2, &left1, &left2);
    else if (leftFace)
      clipY1 = miRoundCapEdge(leftFace, isInt, &edge1, &left1);
    else if (rightFace)
      clipY2 = miRoundCapEdge(rightFace, isInt, &edge2, &left2);
    // Only the real version takes clip edges. The flag is cleared after the edges are built, since
    // miRoundCapEdge still needs the caller's value to choose k.
    isInt = false;
  }
  Spans spans;
  // A disc has at most lw rows, so room for lw spans is enough. Without it the disc is not drawn.
  if (!miPieceRoom(gc, pixel, pair, lw, &spans)) return;
  if (isInt)
    spans.count = miRoundEndInteger(drawable, gc, xi, yi, spans.points, spans.widths);
  else
    spans.count = miRoundEndReal(drawable, gc, xorg, yorg, spans.points, spans.widths, &edge1, clipY1, left1, &edge2,
                                 clipY2, left2);
  miPieceDone(drawable, gc, pixel, pair, &spans);
}
