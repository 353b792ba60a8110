// Font names in the X Logical Font Description: parsing into values,
// writing values back, completing partial sizes, wildcard matching and
// composing names. Names are at most 1024 bytes, compared lowered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/font.h"

constexpr int MaxFontNameLength = 1024;  // including the terminator

// ScalableValues::supplied bits.
constexpr uint32_t PixelSizeMask = 0x3;
constexpr uint32_t PixelSizeScalar = 0x1;
constexpr uint32_t PixelSizeArray = 0x2;
constexpr uint32_t PixelSizeScalarNormalized = 0x3;
constexpr uint32_t PointSizeMask = 0xC;
constexpr uint32_t PointSizeScalar = 0x4;
constexpr uint32_t PointSizeArray = 0x8;
constexpr uint32_t PixelSizeWildcard = 0x10;
constexpr uint32_t PointSizeWildcard = 0x20;
constexpr uint32_t CharSubsetSpecified = 0x40;

struct ScalableValues {
  uint32_t supplied;
  double pixelMatrix[4];  // a, b, c, d; a scalar s is s, 0, 0, s
  double pointMatrix[4];  // in points
  int32_t pixel;
  int32_t point;  // decipoints
  int32_t x;      // dpi; -1 for '*'
  int32_t y;
  int32_t width;  // tenths of a pixel; -1 for '*'
  char* requestedName;  // set only while a scaled font is opened
  int32_t rangeCount;
  FontCharRange* ranges;
  char addStyle[16];
};

// ParseXlfdName modes.
constexpr int XlfdParseOnly = 0;
constexpr int XlfdReplaceWithWildcards = 1;
constexpr int XlfdReplaceWithZeros = 2;
constexpr int XlfdWriteValues = 3;
constexpr int XlfdClearAddStyle = 4;
constexpr int XlfdWriteAddStyle = 5;

void LowerLatin1Copy(char* dst, const char* src, size_t length);
int CountDashes(const char* name, size_t length);
// The buffer must hold MaxFontNameLength bytes for every mode but 0.
int ParseXlfdName(char* name, ScalableValues* values, int mode);
const char* ParseXlfdNumber(const char* text, int32_t* value);
const char* ParseXlfdSize(const char* text, ScalableValues* values, int which);  // 3 pixel, 12 point
const char* ParseXlfdReal(const char* text, double* value);
char* FormatXlfdReal(double value, char* buffer, bool leadingSpace);  // buffer of 80 bytes
double RoundToThreeDigits(double value);
void AppendCharRanges(char* name, int32_t count, const FontCharRange* ranges);
FontCharRange* ParseCharRanges(const char* name, int32_t* count);
int CompleteScalableValues(ScalableValues* values, const ScalableValues* defaults);
int PatternMatch(const char* pattern, int patternDashes, const char* string, int stringDashes);
int TransferValuesToAlias(const char* aliasName, int aliasLength, const char* target, const char** outName,
                          ScalableValues* values);
char* ExpandToFullPattern(const char* name, int length);
char* ComposeNameFromTemplate(const char* missing, const char* templ);

// What the core tells the fonts of the screen: the resolution to assume
// and the default point size.
struct FontResolution {
  int32_t xResolution;
  int32_t yResolution;
  int32_t pointSize;  // decipoints
};
int DefaultFontPointSize();
const FontResolution* ScreenResolutionsForFonts(int* count);
// The first screen's size in pixels and millimetres decides; before there
// is a screen, what was set here (0 mm: unknown, taken as 75 dpi).
void SetFontScreenGeometry(int width, int height, int mmWidth, int mmHeight);

// Double to int without undefined behaviour: saturates, NaN gives 0.
int32_t ClampToInt32(double v);
