// The desktop-look fonts element "ORV QMX Fonts": the Windows message and
// menu faces offered in every size between a smallest and a largest one,
// in every weight and slant they have plus the bold and italic forms GDI
// can make. Opening, closing and listing are the Windows-fonts element's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/font/fontpath.h"
#include "platform/win32/gdi.h"

// Option word bits.
constexpr uint16_t QMXOtherCharsets = 0x01;
constexpr uint16_t QMXRasterFonts = 0x02;
constexpr uint16_t QMXScalableFonts = 0x04;
constexpr uint16_t QMXScaleSizes = 0x08;
constexpr uint16_t QMXAskDevice = 0x10;
constexpr uint16_t QMXDeviceFonts = 0x20;

struct QMXFontState {
  char firstFace[1025];
  char secondFace[1025];
  int32_t smallest;
  int32_t largest;
  uint16_t options;
};
extern QMXFontState gQMXFonts;

// The two desktop fonts, whose heights hold the sizes the desktop look
// computed, and the display's internal leading plus 2.
void QMXSetDesktopFonts(const LOGFONT& first, const LOGFONT& second, int margin);
// Appends the element's name to a font path held in capacity bytes.
void QMXAddFontPath(char* path, size_t capacity);
void QMXFontRegisterType();
int QMXFontTypeIndex();
int QMXFontNameCheck(const char* name);
int QMXFontInitElement(FontPathElement* fpe);
