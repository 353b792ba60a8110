// Program entry, the command line and the server generations.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showMode);
uint32_t ScanLaunchFlags(int argc, char** argv);
bool ParseCommandLine(int argc, char** argv);
int SkipHostOption(int argc, char** argv, int i);
int ServerMain(int argc, char** argv);

// What a termination signal (SIGTERM, SIGINT, SIGHUP) does before the
// process ends at once: remove the local sockets, then run these, each of
// async-signal-safe calls alone. At most four; a cleanup is added once.
void AddTerminationCleanup(void (*cleanup)());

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
extern int gSavedArgc;
extern char** gSavedArgv;
