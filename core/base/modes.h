// The modes every layer reads: what the display was found to be and how
// windows are shown. Each is set by the one layer that decides it (the
// host's display measurement, the window manager's start and end) and only
// read by the others, so that no layer has to ask one above it.
#pragma once

// What the screen set-up turns into visuals; the host measures it.
struct DisplayDescription {
  bool detected;
  int planes;        // 1..8, or 24 for anything deeper
  long colors;       // 2 to the planes
  int displayClass;  // 0 monochrome, 2 StaticColor, 3 PseudoColor, 4 TrueColor
  bool monochrome;
  int colorMode;       // 2: 4 bits per RGB value, 3: 6 bits (4-plane displays only), else 8
  int bitsPerPixel;    // of the display depth's pixmap format, written by InitOutput
  bool paletteDevice;  // the device itself has a palette
};
extern DisplayDescription gDisplayDescription;

// The 8-bit emulation of a true-colour display is on (the host's
// PaletteEmulationDepth gives the real depth).
extern bool PseudoColorEmulation;

// The window manager shows each top-level window as a host window of its
// own (multi-window mode) rather than inside one root window.
extern bool gMultiWindowMode;
inline bool MultiWindowMode() { return gMultiWindowMode; }

// Every drawing shortcut is off and the general procedures do all the work
// (XT_GENERAL_PATH set to anything but "" or "0" in the server's
// environment, read once at start-up): the pixels must not change, so a
// run with it set checks the shortcuts against the general path.
extern const bool gGeneralPath;
