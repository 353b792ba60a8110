// The "Windows fonts" element: TrueType faces that the registry names are
// offered under synthesised XLFD names (foundry "Microsoft Windows"), and
// opened as fonts without bitmaps that the device layer draws through the
// Windows font handle. The desktop-look fonts element shares every
// operation here but the name check and the set-up.
#pragma once

#include <cstdint>

#include "fonts/dirfile.h"
#include "core/font/fontpath.h"
#include "platform/win32/gdi.h"

// Option bits (profile key FontsOptions).
constexpr int32_t WinFontOfferFaces = 0x1;
constexpr int32_t WinFontShiftJisNames = 0x4;
constexpr int32_t WinFontOwnDefaultChar = 0x8;

// The per-entry data of the two entry types of this element.
struct WindowsFontRecord {
  int32_t encodingCode;
  int32_t pointSize;  // whole points
  int32_t xResolution;
  int32_t yResolution;
  LOGFONT logFont;
};

struct RegisteredFace {
  char faceName[32];
  char familyName[32];
  int32_t baseline;  // percent
};
constexpr int MaxRegisteredFaces = 10;
extern RegisteredFace gRegisteredFaces[MaxRegisteredFaces];
extern int gRegisteredFaceCount;

void WinFontSetOptions(int options, int minSize, int maxSize);
// The option bits in force when the element last enumerated a face.
int32_t WinFontEnumeratedOptions();
void WinFontRegisterType();

int WinFontNameCheck(const char* name);
int WinFontInitElement(FontPathElement* fpe);
int WinFontResetElement(FontPathElement* fpe);
int WinFontFreeElement(FontPathElement* fpe);
int WinFontOpenFont(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                    uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font, const char** aliasName,
                    FontRecord* avoid);
void WinFontCloseFont(FontPathElement* fpe, FontRecord* font);
int WinFontListFonts(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                     FontNameList* names);
int WinFontStartListFontsWithInfo(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length,
                                  int max, void** priv);
int WinFontListNextWithInfo(ClientRecord* client, FontPathElement* fpe, const char** name, int* length,
                            FontInfo** info, int* numFonts, const char** aliasName, void* priv);

// Builds the element's directory from the registered faces.
int BuildWindowsFontTable(FontDirectory** out);
// The name of a Windows font (buffer of MaxFontNameLength bytes); false
// when it does not fit.
bool FormatWindowsFontName(char* out, const LOGFONT& lf, const TEXTMETRIC& tm, int pointSize, int encodingCode,
                           const char* addStyle);
// One size of a face: pixels; width 0 means the size is absent, and entry
// 0 with width -1 marks a scalable face.
struct WindowsFontSize {
  int32_t width;
  int32_t height;
};
// The names of one enumerated style, one per size in use (point size = the
// index) and per X character set its Windows character set yields.
void AddWindowsFontEntries(FontDirectory* dir, const LOGFONT& lf, const TEXTMETRIC& tm, const WindowsFontSize* sizes,
                           int largest, bool italic, int weightClass);
// Adds a lowered name for a record to the fixed or the scalable table.
int AddWindowsFontName(FontDirectory* dir, const WindowsFontRecord& record, const char* name);
void FreeWindowsFontEntry(FontEntry* entry);
