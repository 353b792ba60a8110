// Round caps and joins of wide lines: discs of the line's width, whole or
// cut along the line's own faces.
#pragma once

#include <cstdint>

#include "mi/wide_lines.h"

// Draws one disc: a start cap (leftFace), an end cap (rightFace), a join
// (both) or, with neither, a whole disc. With isInt the centre is the given
// face's end point (without a face, the integers xorg, yorg), else
// (xorg, yorg).
void miRoundEnd(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair,
                const LineEndFace* leftFace, const LineEndFace* rightFace, double xorg, double yorg, bool isInt);

// The spans of an uncut disc around an integer centre, in ascending y;
// returns how many were written (at most the line width).
int miRoundEndInteger(DrawableRecord* drawable, GCRecord* gc, int32_t xorg, int32_t yorg, DDXPoint* points,
                      int32_t* widths);
// The spans of a disc around a real centre cut by up to two clip edges
// (an absent edge has dy -1); returns how many were written.
int miRoundEndReal(DrawableRecord* drawable, GCRecord* gc, double xorg, double yorg, DDXPoint* points, int32_t* widths,
                   EdgeWalker* edge1, int32_t clipY1, bool clipLeft1, EdgeWalker* edge2, int32_t clipY2,
                   bool clipLeft2);

int32_t miRoundCapEdge(const LineEndFace* face, bool isInt, EdgeWalker* edge, bool* left);
int32_t miRoundFaceEdge(const LineEndFace* face, EdgeWalker* edge, bool* left);
void miRoundJoinEdges(const LineEndFace* leftFace, const LineEndFace* rightFace, EdgeWalker* edge1, EdgeWalker* edge2,
                      int32_t* clipY1, int32_t* clipY2, bool* left1, bool* left2);
