// The profile values the server core reads, copied from the profile when it
// is loaded and again when the settings dialog applies a change.
#pragma once

#include <cstdint>

struct CoreSettings {
  char profileName[80];
  unsigned transportMask = 0x11;   // TCP and local
  unsigned networkOptions = 0;     // bit 0: re-create TCP after a failed accept; bit 1: TCP no-delay
  unsigned accessControl = 1;      // bit 0 host access control on, bit 4 XDMCP
  unsigned serverOptions = 21;     // 0x10 reset when the last client leaves, 0x20 terminate
  unsigned debugOptions = 0;
  bool requestCoalescing = true;
  unsigned writeTimeout = 2;       // 30-second units
  unsigned extensionMask = 0;
  unsigned secureExtensionMask = 0;
  int displayMode = 0;             // 0 single-window, else multi-window
  int displayWidth = 0, displayHeight = 0;
  char fontPath[1024];
  char defaultFont[256] = "fixed";
  char cursorFont[256] = "cursor";
  char rgbDatabase[260] = "RGB.TXT";
  char hostsFile[260];
  char authFile[260];
  unsigned backingStore = 0;
  int defaultVisualClass = -1;
  int optimizeState = 0;
  bool noAutoStart = true;
};

extern CoreSettings gCoreSettings;
