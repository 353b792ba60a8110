// The bridge to the Windows IME: always through the input context of the
// server's main window, taken and given back around every call.
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/window.h"
#include "core/base/host_state.h"
#include "im/im.h"
#include "platform/win32/imm.h"
#include "platform/win32/kernel.h"
#include "wm/wm.h"

namespace {

// The main window's input context for the length of one operation.
struct ImeContextHold {
  HWND window;
  HIMC context;
  // The context is fetched with the window member, so window must stay declared first. Without a
  // main window the context is null, and every user of the hold has to test for that.
  ImeContextHold() : window(gHostState.mainWindow), context(window ? ImmGetContext(window) : nullptr) {}
  ~ImeContextHold() {
    if (context) ImmReleaseContext(window, context);
  }
  ImeContextHold(const ImeContextHold&) = delete;
  ImeContextHold& operator=(const ImeContextHold&) = delete;
};

constexpr int32_t kDefaultSpotX = 9;
constexpr int32_t kDefaultSpotY = 21;
constexpr int kAboveBaseline = 14;
constexpr int kBelowWindow = 8;

}  // namespace

void ImeEnableForThread(bool on) { WINNLSEnableIME(nullptr, on ? TRUE : FALSE); }

// Returns 1 when the IME was just opened, 0 when it was just closed and 9 when nothing changed.
// With *lastSeen at 1 and the IME closed, the first call gives 0 and the next 9. Without a context
// the last result is repeated and *lastSeen stays.
int ImeCheckOpenChange(int32_t* lastSeen) {
  ImeContextHold ime;
  if (!ime.context || !lastSeen) return ImeOpenState;
  int result;
  if (ImmGetOpenStatus(ime.context)) {
    result = *lastSeen ? 9 : 1;
    *lastSeen = 1;
  } else {
    result = *lastSeen == 1 ? 0 : 9;
    *lastSeen = 0;
  }
  ImeOpenState = result;
  return result;
}

// The result tells only that there was an input context, not that the IME followed the request.
int ImeSetOpen(int open) {
  ImeContextHold ime;
  if (!ime.context) return 0;
  ImmSetOpenStatus(ime.context, open ? TRUE : FALSE);
  return 1;
}

int ImeClose() {
  ImeOpenState = 0;
  ImeSetOpen(0);
  return 1;
}

int ImePlaceComposition(ConversionState* state, WindowRecord* focus, WindowRecord* client) {
  ImeContextHold ime;
  if (!ime.context) return 1;
  COMPOSITIONFORM form{};
  form.dwStyle = CFS_DEFAULT;
  if (state && (state->placement & kPlaceSpot) && focus && client) {
    // -1 marks a spot the client never set. The defaults are stored in the state, so later calls
    // see them as an ordinary spot.
    if (state->spotX == -1) state->spotX = kDefaultSpotX;
    if (state->spotY == -1) state->spotY = kDefaultSpotY;
    form.dwStyle = CFS_FORCE_POSITION;
    int64_t x = int64_t{state->spotX} + focus->drawable.x;
    // The spot is taken as a baseline, and the composition window starts 14 above it: a window at
    // y 100 with spot 21 gives 107.
    int64_t y = int64_t{state->spotY} + focus->drawable.y - kAboveBaseline;
    // In multi-window mode the position is made relative to the client window; otherwise it stays
    // in root coordinates.
    if (MultiWindowMode()) {
      x -= client->drawable.x;
      y -= client->drawable.y;
    }
    form.ptCurrentPos = POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
  } else if (state && (state->placement & (kPlaceArea | kPlaceCallbacks)) && focus && client) {
    // Places the composition just below the focus window. With focus y 110, client y 100 and
    // height 200, y is 110 - 100 + 200 + 8 = 218.
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = POINT{static_cast<LONG>(focus->drawable.x - client->drawable.x),
                              static_cast<LONG>(focus->drawable.y - client->drawable.y + focus->drawable.height +
                                                kBelowWindow)};
  }
  ImmSetCompositionWindow(ime.context, &form);
  return 1;
}

void ImeSaveComposition(ConversionState* state) {
  if (!state) return;
  ImeContextHold ime;
  if (!ime.context) return;
  // The first call asks only for the length in bytes. With no composition the function leaves, and
  // text saved earlier stays in the state.
  LONG n = ImmGetCompositionStringA(ime.context, GCS_COMPSTR, nullptr, 0);
  if (n <= 0) return;
  auto* memory = static_cast<char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(n)));
  if (!memory) FatalServerError("Not enough memory");
  LONG got = ImmGetCompositionStringA(ime.context, GCS_COMPSTR, memory, static_cast<DWORD>(n));
  if (got < 0) got = 0;
  // Text too long for the state is cut so that the terminator still fits. The cut counts bytes,
  // not characters.
  size_t keep = static_cast<size_t>(got) < kSavedCompositionSize - 1 ? static_cast<size_t>(got)
                                                                      : kSavedCompositionSize - 1;
  std::memcpy(state->saved, memory, keep);
  state->saved[keep] = 0;
  state->savedLength = static_cast<uint32_t>(keep);
  GlobalFree(memory);
  if (keep == 0) return;
  LONG a = ImmGetCompositionStringA(ime.context, GCS_COMPATTR, state->savedAttr, sizeof state->savedAttr);
  // IMM reports errors as negative numbers, which are stored as no attributes.
  state->savedAttrLength = a > 0 ? static_cast<uint32_t>(a) : 0;
  state->savedCursor = ImmGetCompositionStringA(ime.context, GCS_CURSORPOS, nullptr, 0);
}

void ImeRestoreComposition(ConversionState* state) {
  if (!state) return;
  {
    ImeContextHold ime;
    if (ime.context && state->savedLength) {
      // Any composition in progress is cancelled before the saved one is set. The attributes
      // follow the text because they apply to it.
      ImmNotifyIME(ime.context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
      ImmSetCompositionStringA(ime.context, SCS_SETSTR, state->saved, state->savedLength, nullptr, 0);
      if (state->savedAttrLength)
        ImmSetCompositionStringA(ime.context, SCS_CHANGEATTR, state->savedAttr, state->savedAttrLength, nullptr, 0);
    }
  }
  // Cleared even when nothing could be put back, so a saved composition is restored at most once.
  state->saved[0] = 0;
  state->savedLength = 0;
  state->savedAttr[0] = 0;
  state->savedAttrLength = 0;
}

void ImeCancelComposition() {
  ImeContextHold ime;
  if (ime.context) ImmNotifyIME(ime.context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
}

// The caller owns the state and gets null when memory runs out. The spot of -1 means not set and
// is filled in by ImePlaceComposition.
ConversionState* NewConversionState(uint32_t placement) {
  auto* s = static_cast<ConversionState*>(Xalloc(sizeof(ConversionState)));
  if (!s) return nullptr;
  s->placement = placement;
  s->converting = 0;
  s->lastOpen = 0;
  s->spotX = -1;
  s->spotY = -1;
  s->savedLength = 0;
  s->saved[0] = 0;
  s->savedAttrLength = 0;
  s->savedAttr[0] = 0;
  s->savedCursor = 0;
  return s;
}
