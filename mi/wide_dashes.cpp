// Dashed wide polylines: each dash is its own four-sided polygon with its own
// caps (LineOnOffDash) or meets its neighbours edge to edge
// (LineDoubleDash); dashes that run across a vertex are joined there.
#include <cmath>

#include "mi/dashes.h"
#include "mi/raster_alloc.h"
#include "mi/round_caps.h"

namespace {

// Corner i is joined to corner i + 1 by edge i, so the same names index vertices and slopes: V_TOP
// and V_LEFT are the dash's start corners, V_RIGHT and V_BOTTOM its end corners, and edge V_LEFT
// closes the start.
enum { V_TOP = 0, V_RIGHT = 1, V_BOTTOM = 2, V_LEFT = 3 };

// On and off follow the parity of the index, so the colours keep alternating across this wrap only
// when the list has an even length.
int NextDash(int index, int n) { return index + 1 >= n ? 0 : index + 1; }

// Vertices are relative to (xi, yi), and the edge arrays hold four per side, which bounds count.
void FillPiece(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, const RealPoint* vertices,
               const EdgeSlope* slopes, int count, int32_t xi, int32_t yi) {
  EdgeWalker lefts[4], rights[4];
  int nleft, nright;
  int32_t height;
  int32_t y = miEdgesFromPolygon(vertices, slopes, count, xi, yi, lefts, rights, &nleft, &nright, &height);
  miFillEdgePolygon(drawable, gc, pixel, pair, y, height, lefts, rights, nleft, nright);
}

void Move(RealPoint* p, double dx, double dy) {
  p->x += dx;
  p->y += dy;
}

// The face of a dash start for its round cap, offsets relative to the
// segment start: the cap edge code negates the offset of faces with dx < 0.
void StartCapFace(LineEndFace* face, int32_t dx, const RealPoint* vertices, const EdgeSlope* slopes) {
  if (dx < 0) {
    face->xa = -vertices[V_LEFT].x;
    face->ya = -vertices[V_LEFT].y;
    face->k = slopes[V_LEFT].k;
  } else {
    face->xa = vertices[V_TOP].x;
    face->ya = vertices[V_TOP].y;
    face->k = -slopes[V_LEFT].k;
  }
}

}  // namespace

// Draws one segment's dashes and moves the caller's dash position on by its length. With dashes
// {4, 2}, offset 1 and length 10 it draws 3, skips 2, draws 4 and stops 1 into the off dash,
// returning index 1, offset 1. What happens at the segment's two ends is left to the caller,
// through the returned faces; both point into the segment.
void miWideDashPiece(DrawableRecord* drawable, GCRecord* gc, SpanGroupPair* pair, int* pDashOffset, int* pDashIndex,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool projectStart, bool projectEnd,
                     LineEndFace* leftFace, LineEndFace* rightFace) {
  int lw = gc->lineWidth ? gc->lineWidth : 1;
  double l = lw / 2.0;
  int32_t dx = x2 - x1, dy = y2 - y1;
  const uint8_t* dash = gc->dash;
  int numDash = gc->numInDashList;
  int dashIndex = *pDashIndex;
  bool doubleDash = gc->lineStyle == LineDoubleDash;
  bool onOff = gc->lineStyle == LineOnOffDash;
  int cap = gc->capStyle;
  double dashRemain = dash[dashIndex] - *pDashOffset;

  double L, rdx, rdy;
  // (rdx, rdy) is half the width along the segment. Width 6 over (30, 40) gives l = 3, L = 50 and
  // (1.8, 2.4); axis-aligned segments skip the rounding of hypot.
  if (dx == 0) {
    L = dy < 0 ? -dy : dy;
    rdx = 0;
    rdy = dy < 0 ? -l : l;
  } else if (dy == 0) {
    L = dx < 0 ? -dx : dx;
    rdx = dx < 0 ? -l : l;
    rdy = 0;
  } else {
    L = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    double r = l / L;
    rdx = r * dx;
    rdy = r * dy;
  }
  double k = l * L;
  double lenLeft = L;

  RealPoint vertices[4];
  EdgeSlope slopes[4];
  // Start and end corners coincide at first; the loop pushes the end pair forward by one dash at a
  // time.
  vertices[V_TOP] = vertices[V_RIGHT] = {rdy, -rdx};
  vertices[V_BOTTOM] = vertices[V_LEFT] = {-rdy, rdx};
  // Each k is x * dy - y * dx for a point on the edge, using that edge's own direction. For (30,
  // 40) at width 6 the top corner (2.4, -1.8) gives 96 + 54 = 150 = l * L. Sliding a corner along
  // the line leaves the long sides' k unchanged, so only the two end edges need updating.
  slopes[V_TOP] = {dx, dy, k};
  slopes[V_RIGHT] = {-dy, dx, 0};
  slopes[V_BOTTOM] = {-dx, -dy, k};
  slopes[V_LEFT] = {dy, -dx, 0};
  // Shows only if the segment's first dash is drawn, since the start corners are replaced after
  // the first pass.
  if (projectStart) {
    Move(&vertices[V_TOP], -rdx, -rdy);
    Move(&vertices[V_LEFT], -rdx, -rdy);
    slopes[V_LEFT].k = rdx * dx + rdy * dy;
  }
  double lcenterx = x1, lcentery = y1;
  LineEndFace lcapFace = {}, rcapFace = {};
  if (cap == CapRound) {
    lcapFace.dx = dx;
    lcapFace.dy = dy;
    lcapFace.x = x1;
    lcapFace.y = y1;
    rcapFace.dx = -dx;
    rcapFace.dy = -dy;
    rcapFace.x = x1;
    rcapFace.y = y1;
  }

  bool first = true;
  // The comparison is strict so that a dash ending exactly on the segment's end falls to the code
  // after the loop, and the caller decides between cap and join there. A zero-length dash leaves
  // lenLeft as it was, so the list needs a nonzero entry for the loop to end.
  while (lenLeft > dashRemain) {
    double dashDx = dashRemain * dx / L;
    double dashDy = dashRemain * dy / L;
    double rcenterx = lcenterx + dashDx;
    double rcentery = lcentery + dashDy;
    Move(&vertices[V_RIGHT], dashDx, dashDy);
    Move(&vertices[V_BOTTOM], dashDx, dashDy);
    slopes[V_RIGHT].k = vertices[V_RIGHT].x * dx + vertices[V_RIGHT].y * dy;
    if (doubleDash || !(dashIndex & 1)) {
      uint32_t pixel = (dashIndex & 1) ? gc->bgPixel : gc->fgPixel;
      // Projecting caps stretch the end corners for this fill only; the next dash must start from
      // the unstretched ones. The start corners need no saving because they are overwritten below.
      RealPoint saveRight = vertices[V_RIGHT], saveBottom = vertices[V_BOTTOM];
      double saveK = slopes[V_RIGHT].k;
      if (onOff && cap == CapProjecting) {
        if (!first) {
          Move(&vertices[V_TOP], -rdx, -rdy);
          Move(&vertices[V_LEFT], -rdx, -rdy);
          slopes[V_LEFT].k = -dx * vertices[V_LEFT].x - dy * vertices[V_LEFT].y;
        }
        Move(&vertices[V_RIGHT], rdx, rdy);
        Move(&vertices[V_BOTTOM], rdx, rdy);
        slopes[V_RIGHT].k = dx * vertices[V_RIGHT].x + dy * vertices[V_RIGHT].y;
      }
      FillPiece(drawable, gc, pixel, pair, vertices, slopes, 4, x1, y1);
      if (onOff) {
        if (cap == CapProjecting) {
          vertices[V_RIGHT] = saveRight;
          vertices[V_BOTTOM] = saveBottom;
          slopes[V_RIGHT].k = saveK;
        }
        if (cap == CapRound) {
          // The first dash starts at the segment's own start, where the caller draws the cap or
          // join. The end cap needs no such test, as a dash finished in this loop ends inside the
          // segment.
          if (!first) {
            StartCapFace(&lcapFace, dx, vertices, slopes);
            miRoundEnd(drawable, gc, pixel, pair, &lcapFace, nullptr, lcenterx, lcentery, false);
          }
          if (dx < 0) {
            rcapFace.xa = vertices[V_BOTTOM].x;
            rcapFace.ya = vertices[V_BOTTOM].y;
            rcapFace.k = slopes[V_RIGHT].k;
          } else {
            rcapFace.xa = -vertices[V_RIGHT].x;
            rcapFace.ya = -vertices[V_RIGHT].y;
            rcapFace.k = -slopes[V_RIGHT].k;
          }
          miRoundEnd(drawable, gc, pixel, pair, nullptr, &rcapFace, rcenterx, rcentery, false);
        }
      }
    }
    lenLeft -= dashRemain;
    dashIndex = NextDash(dashIndex, numDash);
    dashRemain = dash[dashIndex];
    lcenterx = rcenterx;
    lcentery = rcentery;
    vertices[V_TOP] = vertices[V_RIGHT];
    vertices[V_LEFT] = vertices[V_BOTTOM];
    // The next dash's start edge is this one's end edge run the other way, hence the changed sign.
    slopes[V_LEFT].k = -slopes[V_RIGHT].k;
    first = false;
  }

  if (doubleDash || !(dashIndex & 1)) {
    uint32_t pixel = (dashIndex & 1) ? gc->bgPixel : gc->fgPixel;
    // The last dash is measured from (x2, y2) instead of (x1, y1), so its end corners are set
    // directly, free of the rounding gathered in the loop, and agree with rightFace.
    Move(&vertices[V_TOP], -dx, -dy);
    Move(&vertices[V_LEFT], -dx, -dy);
    vertices[V_RIGHT] = {rdy, -rdx};
    vertices[V_BOTTOM] = {-rdy, rdx};
    if (projectEnd) {
      Move(&vertices[V_RIGHT], rdx, rdy);
      Move(&vertices[V_BOTTOM], rdx, rdy);
      slopes[V_RIGHT].k = dx * vertices[V_RIGHT].x + dy * vertices[V_RIGHT].y;
    } else {
      slopes[V_RIGHT].k = 0;
    }
    if (!first && onOff && cap == CapProjecting) {
      Move(&vertices[V_TOP], -rdx, -rdy);
      Move(&vertices[V_LEFT], -rdx, -rdy);
      slopes[V_LEFT].k = -dx * vertices[V_LEFT].x - dy * vertices[V_LEFT].y;
    } else {
      // Moving the origin by (dx, dy) adds the squared length to this k: 2500 for (30, 40). The
      // branch above recomputes it from the moved corners instead.
      slopes[V_LEFT].k += static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
    }
    FillPiece(drawable, gc, pixel, pair, vertices, slopes, 4, x2, y2);
    if (!first && onOff && cap == CapRound) {
      lcapFace.x = x2;
      lcapFace.y = y2;
      StartCapFace(&lcapFace, dx, vertices, slopes);
      miRoundEnd(drawable, gc, pixel, pair, &lcapFace, nullptr, lcenterx, lcentery, false);
    }
  }
  // The position is carried on in whole units. With 10 left of a 10-long dash and a segment 7.07
  // long, 2.93 becomes 2 and the offset 8. Less than one unit left counts as finished, so the next
  // dash begins at offset 0.
  auto remain = static_cast<int>(dashRemain - lenLeft);
  if (remain <= 0) {
    dashIndex = NextDash(dashIndex, numDash);
    remain = dash[dashIndex];
  }
  *pDashIndex = dashIndex;
  *pDashOffset = dash[dashIndex] - remain;

  *leftFace = {rdy, -rdx, dx, dy, x1, y1, k};
  *rightFace = {-rdy, rdx, -dx, -dy, x2, y2, k};
}

void miProjectingCapBox(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair,
                        const LineEndFace* face) {
  int lw = gc->lineWidth ? gc->lineWidth : 1;
  int32_t dx = face->dx, dy = face->dy;
  // A face without direction would make L zero and divide by it below.
  if (dx == 0 && dy == 0) return;
  double l = lw / 2.0;
  double L = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
  double lL = l * L;
  // (nx, ny) half a width across the line, (ux, uy) half a width along it
  // into the segment; the box lies on the other side of the face line.
  double nx = l * dy / L, ny = -l * dx / L;
  double ux = l * dx / L, uy = l * dy / L;
  // For width 6 and direction (10, 0) the box runs from x = -3 to 0 and from y = -3 to 3 around
  // the face's point.
  RealPoint vertices[4] = {
      {nx, ny},
      {nx - ux, ny - uy},
      {-nx - ux, -ny - uy},
      {-nx, -ny},
  };
  EdgeSlope slopes[4] = {
      {-dx, -dy, -lL},  // the side through (nx, ny)
      {-dy, dx, -lL},   // the far end, half a width beyond the face
      {dx, dy, -lL},    // the side through (-nx, -ny)
      {dy, -dx, 0},     // the face line itself
  };
  FillPiece(drawable, gc, pixel, pair, vertices, slopes, 4, face->x, face->y);
}

void miDrawWideDashedLines(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points) {
  if (gc->lineWidth == 0) {
    // Thin dashes are thin lines: the pixels of their path, each in its
    // dash's colour, not dashes of width one with caps of their own.
    miThinDashedLines(drawable, gc, mode, npt, points);
    return;
  }
  // These fill styles take their colours from the tile or from both pixels, so odd dashes look
  // like even ones and a solid wide line gives the same picture.
  if (gc->lineStyle == LineDoubleDash && (gc->fillStyle == FillTiled || gc->fillStyle == FillOpaqueStippled)) {
    miDrawWideLines(drawable, gc, mode, npt, points);
    return;
  }
  if (npt <= 0 || !points || gc->numInDashList <= 0 || !gc->dash) return;
  // If all dashes were zero, miWideDashPiece would never use up its segment and would loop
  // forever.
  int64_t dashTotal = 0;
  for (int i = 0; i < gc->numInDashList; ++i) dashTotal += gc->dash[i];
  if (dashTotal == 0) return;  // no pattern to walk
  AbsolutePolyline absolute(mode, npt, points);
  const DDXPoint* pts = absolute.get();
  if (!pts) return;
  int lw = gc->lineWidth;
  bool doubleDash = gc->lineStyle == LineDoubleDash;
  bool onOff = !doubleDash;
  int cap = gc->capStyle;
  SpanGroupPair spanPair;
  SpanGroupPair* pair = miWideLineSpanSetup(gc, &spanPair, npt);

  bool closed = npt > 1 && pts[npt - 1].x == pts[0].x && pts[npt - 1].y == pts[0].y;
  // Repeated points at the end add no segment, so the end projection belongs to the last one with
  // length: for (0,0), (10,0), (10,0) that is index 1.
  int lastReal = 0;
  for (int i = npt - 1; i > 0; --i)
    if (pts[i].x != pts[i - 1].x || pts[i].y != pts[i - 1].y) {
      lastReal = i;
      break;
    }
  bool projectStart = cap == CapProjecting && !closed;
  int dashIndex = 0, dashOffset = 0;
  miDashAdvance(gc->dashOffset, &dashIndex, gc->dash, gc->numInDashList, &dashOffset);

  bool first = true, drawn = false, endIsOn = false, firstIsOn = false;
  LineEndFace leftFace, rightFace, firstFace = {}, prevRightFace = {};
  for (int i = 1; i < npt; ++i) {
    int32_t x1 = pts[i - 1].x, y1 = pts[i - 1].y, x2 = pts[i].x, y2 = pts[i].y;
    if (x1 == x2 && y1 == y2) continue;
    int prevDashIndex = dashIndex;
    // The closing point of a closed line is a join unless an on dash ends
    // there with LineOnOffDash while the first dash was off.
    bool projectEnd = i == lastReal && cap == CapProjecting && (!closed || (onOff && !firstIsOn));
    // An on dash that ended exactly on the vertex before an off dash needs
    // its end cap here: nothing joins it.
    if (!first && onOff && endIsOn && (prevDashIndex & 1)) {
      if (cap == CapRound)
        miRoundEnd(drawable, gc, gc->fgPixel, pair, nullptr, &prevRightFace, 0.0, 0.0, true);
      else if (cap == CapProjecting)
        miProjectingCapBox(drawable, gc, gc->fgPixel, pair, &prevRightFace);
    }
    miWideDashPiece(drawable, gc, pair, &dashOffset, &dashIndex, x1, y1, x2, y2, projectStart, projectEnd, &leftFace,
                    &rightFace);
    if (doubleDash || !(prevDashIndex & 1)) {
      uint32_t pixel = (prevDashIndex & 1) ? gc->bgPixel : gc->fgPixel;
      if (first || (onOff && !endIsOn)) {
        // On a closed line the start is settled only after the last segment, when it is known
        // whether a dash arrives there to join; until then its face is kept.
        if (first && closed) {
          firstFace = leftFace;
          firstIsOn = !(prevDashIndex & 1);
        } else if (cap == CapRound) {
          // An open line's first projecting start is already part of the polygon through
          // projectStart, so only later ones need a box.
          miRoundEnd(drawable, gc, pixel, pair, &leftFace, nullptr, 0.0, 0.0, true);
        } else if (cap == CapProjecting && !first) {
          // A dash that starts exactly on a vertex gets its own square start.
          miProjectingCapBox(drawable, gc, pixel, pair, &leftFace);
        }
      } else {
        miWideLineJoin(drawable, gc, pixel, pair, &leftFace, &prevRightFace);
      }
    }
    prevRightFace = rightFace;
    // True when the segment ended in an on dash. Offset 0 means the previous dash finished exactly
    // here, which reverses the parity: index 1 with offset 0 is on, index 0 with offset 0 is off.
    endIsOn = ((dashIndex & 1) != 0) != (dashOffset != 0);
    first = false;
    projectStart = false;
    drawn = true;
  }
  if (drawn) {
    // A projecting end needs nothing here, as projectEnd already lengthened the last dash.
    if (doubleDash || endIsOn) {
      uint32_t pixel = endIsOn ? gc->fgPixel : gc->bgPixel;
      if (closed && (doubleDash || firstIsOn))
        miWideLineJoin(drawable, gc, pixel, pair, &firstFace, &prevRightFace);
      else if (cap == CapRound)
        miRoundEnd(drawable, gc, pixel, pair, nullptr, &prevRightFace, 0.0, 0.0, true);
    } else if (closed && firstIsOn) {
      // The first dash is on but no on dash reaches it, so it now gets the start cap held back in
      // the loop.
      if (cap == CapProjecting)
        miProjectingCapBox(drawable, gc, gc->fgPixel, pair, &firstFace);
      else if (cap == CapRound)
        miRoundEnd(drawable, gc, gc->fgPixel, pair, &firstFace, nullptr, 0.0, 0.0, true);
    }
  } else if (doubleDash || !(dashIndex & 1)) {
    // No segment had any length, so the line is a dot in the colour of the starting dash; butt
    // caps draw nothing. For width 5 at x = 10 the square covers 8 to 12.
    uint32_t pixel = (dashIndex & 1) ? gc->bgPixel : gc->fgPixel;
    int32_t x = pts[npt - 1].x, y = pts[npt - 1].y;
    if (cap == CapRound)
      miRoundEnd(drawable, gc, pixel, pair, nullptr, nullptr, x, y, false);
    else if (cap == CapProjecting)
      miWideLineRect(drawable, gc, pixel, pair, x - (lw >> 1), y - (lw >> 1), lw, lw);
  }
  // With a span group, what was drawn is handed over only here, so nothing after
  // miWideLineSpanSetup may return early.
  if (pair) miWideLineSpanFlush(drawable, gc, pair);
}
