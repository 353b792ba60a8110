// The desktop look: the Windows system colours, desktop font names and
// scroll-bar sizes published on the root windows for X toolkits, kept
// current as Windows reports changes; the desktop fonts themselves are
// served by the "ORV QMX Fonts" element.
#pragma once

#include <cstdint>

struct WindowRecord;
struct PixmapRecord;

constexpr int QMXColorCount = 21;

struct QMXColorEntry {
  uint16_t index;
  uint16_t flags;  // 0x1 stored and published, 0x2 excluded
  uint32_t color;  // COLORREF
};

// One record of NB_COLOR_PROPS.
struct QMXColorRecord {
  int32_t entry;
  uint32_t pixel;
  uint16_t red, green, blue;
  uint16_t flags;
};

void QMXInitFonts();
void QMXUpdateFonts(int reset);
void QMXInitColormap(WindowRecord* root);
void QMXUpdateColors(WindowRecord* window, int force);
void QMXUpdateScrollBar(WindowRecord* window);
int QMXPutColorTable(const QMXColorRecord* records, WindowRecord* window);
// The desktop fonts again, before a new font path is installed.
void QMXRebuildDesktopFonts();
// The menu-font and message-font names as last published.
const char* QMXMenuFontName();
const char* QMXMessageFontName();
// The root background that shows the Windows desktop, while the root has it.
PixmapRecord* DesktopLookPixmap();
