// Bitmap scaling: making a size of a scalable bitmap font from its best
// bitmap size. The ".pcf" renderer's openScaled and readScaledInfo are in
// fonts/renderers.h.
#pragma once

#include "fonts/dirfile.h"

FontEntry* BitmapFindScaleSource(FontPathElement* fpe, FontEntry* scalable, ScalableValues* request,
                                 ScalableValues* best, double* dx, double* dy, double* sdx, double* sdy,
                                 FontPathElement** source);
FontRecord* ScaleFontMetrics(FontRecord* source, double dx, double dy, double sdx, double sdy, ScalableValues* values,
                             double* xmult, double* ymult, int32_t* averageWidth);
FontRecord* BitmapMakeScaledFont(FontRecord* font, FontRecord* source, double dx, double dy, ScalableValues* values);
void ScaleGlyphBitmap(FontRecord* font, const CharInfo* source, CharInfo* glyph, const double* inverse, double dx,
                      double dy);
int ComputeScaledProperties(const FontInfo* source, const char* name, const ScalableValues* values, double dx,
                            double dy, double sdx, double sdy, int32_t averageWidth, FontProp** props,
                            uint8_t** isString);
void ScaledFontUnload(FontRecord* font);
int32_t RoundHalfAway(double x);
