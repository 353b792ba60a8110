// Drawing-optimisation runs: each drawing operation is measured in each of
// its three rendering modes on the running server, in a small X test
// window, and the fastest mode is chosen; interactively in the "server
// optimisation" dialog, one operation at a time when the configuration
// library asks, or at start-up ("-optimize", or the profile's tuning word).
#pragma once

#include <cstdint>

#include "platform/config/config.h"
#include "platform/win32/user.h"

// The configuration library's tuning callback: with the dialog flag the
// dialog runs over the whole sequence, else the one operation is tuned.
// Returns the tuning-in-progress flag.
int TuneCallback(int dialog, HWND window, int operation, DrawingOptions* options, int firstId, int middleId,
                 int lastId);
INT_PTR TuneDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The best mode; the block gets it for the operation.
int TuneOperation(HWND owner, HWND dialog, int operation, DrawingOptions* options, int row);
// Operations per second; 0 when nothing could be drawn.
uint32_t RunBenchmark(int operation);

struct SavedPlacement {
  bool saved;
  HWND insertAfter;
  RECT rect;
  bool minimised;
};
void PrepareTestWindow(HWND dialog, SavedPlacement* saved);
int CreateTestWindow(int x, int y, int width, int height);
void RestoreAfterTest(SavedPlacement* saved);
void DestroyTestWindow();

void DrawResultBars(HWND dialog, int control, const uint32_t* results, int count);
void DrawModeBox(HWND dialog, int control, int mode, bool focus);
void HighlightLabel(HWND dialog, int control, bool on);

void StartOptimizeMode();
void RunAutoTune(HWND window);
// The first pass of the request loop: "-optimize", or an automatic tuning
// that the profile asked for.
void RunStartupTuning();

// The results of the last run (operations per second, 11 rows x 3 modes),
// for tests.
const uint32_t* TuneResults();
