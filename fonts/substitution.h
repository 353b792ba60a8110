// Font substitution: an OpenFont that no element of the font path could
// serve keeps its client waiting while similar names are listed and the
// user picks a substitute in a modeless dialog (or the first suggestion is
// taken by itself); the choice holds for the request, for the session (a
// learned alias) or for good (a line of the global alias file).
#pragma once

#include <cstdint>

#include "platform/win32/user.h"

struct ClientRecord;
struct PixmapRecord;

// How the dialog's preview reads the bitmap of the pixmap it drew the
// sample text into: the device layer fills the record when its screen is
// set up. Acquire makes the bitmap readable and answers it, leaving in
// *state what Release needs to put the pixmap back. While a field is null
// the preview shows its frame alone.
struct FontPreviewBitmapHooks {
  HBITMAP (*Acquire)(PixmapRecord* pixmap, void** state);
  void (*Release)(PixmapRecord* pixmap, void* state);
};
extern FontPreviewBitmapHooks gFontPreviewBitmaps;

// The profile's settings: the mode (0 off, 1 the dialog, 2 automatic),
// "AutomaticAliasing" (non-zero makes an enabled mode automatic) and the
// initial maximum number of suggestions.
void FontSubstitutionConfigure(int mode, int automaticAliasing, int maxSuggestions);

// Called when no element opened the font; the client's stored error
// (lastError.code) is the error of the failed open. 0, or 11 (BadAlloc)
// when memory ran out and no substitution takes place.
int FontSubstitutionStart(ClientRecord* client, const char* name, int length, int maxSuggestions, uint32_t fontId,
                          uint32_t flags);
// The waiting client's wake-up function.
bool FontSubstContinue(ClientRecord* client, void* substitution);
INT_PTR FontSubstDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
struct FontSubstitution;
FontSubstitution* FontSubstFindSession(HWND dialog);

// The remembered scope (0 this request, 1 the session, 2 permanent) and
// maximum, and the number of substitution dialogs open, for tests.
int FontSubstitutionScope();
int FontSubstitutionMaximum();
int FontSubstitutionDialogCount();
