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
  bool saveUnders = true;          // "SaveUnders": 0 is as "-su"
  int defaultVisualClass = -1;
  int optimizeState = 0;
  bool noAutoStart = true;
  // Display, colour and rendering (the string table's defaults until the
  // profile is loaded).
  int colorMode = 0;                // "ColorMode"
  unsigned colorOptions = 7;        // "ColorOptions"
  int sysHardPlanes = 0;            // "sysHardPlanes"
  int storeColorsDelay = 250;       // "StoreColorsDelay", ms
  int staticColors = 20;            // "StaticColors"
  bool colormapFollowsCreate = false;
  bool paletteEmulation = false;    // "PaletteEmulation"
  bool keepSystemColors = false;    // "KeepSystemColors"
  bool pixel32 = false;             // "Pixel32": depth 24 stored with 32 bits per pixel
  int imageByteOrder = 1;           // "ImageByteOrder": Z images on the wire, 0 LSBFirst, 1 MSBFirst
  int monitorResolution = 0;        // "MonitorResolution", dpi; 0 asks the device
  int32_t drawingOptions[16] = {2, 2, 1, 2, 2, 2, 1, 0, 0, 0, 2, 2, 2, 0x5, 1, 1};
  int complexClipSize = 500;        // "ComplexClipSize"
  bool copyBatch = false;           // "CopyBatch"
  bool desktopCapture = false;      // "DesktopCapture"
  bool directBits = true;           // "DirectBits"
  uint32_t registryDefColor = 0x01000000;  // registry "DefColor"
};

extern CoreSettings gCoreSettings;

// Values the command line sets.
struct CommandLineOptions {
  int pointerAccelNum = 2, pointerAccelDen = 1, pointerThreshold = 4;
  bool accessControlOff = false;  // "-ac"
  bool noBackingStore = false;    // "-bs"
  bool noSaveUnders = false;      // "-su"
  bool backingWhenMapped = false; // "-wm"
  int keyClick = 0;
  int bellVolume = 50;
  int defaultVisualClass = -1;    // "-cc"
  int dpi = 0;
  bool autoRepeat = true;
  const char* colorDatabase = nullptr;
  const char* fontPath = nullptr;
  const char* defaultFont = nullptr;
  const char* cursorFont = nullptr;
};
extern CommandLineOptions gOptions;
