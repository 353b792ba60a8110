// FON files: 16-bit Windows font resource files whose named resources carry
// an X font's PCF or SNF image and its Windows face name; reading them,
// registering them with Windows, writing them from fonts in memory, and the
// temporary FON files through which a font becomes a Windows font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fonts/renderers.h"
#include "platform/win32/types.h"

int FonRendererOpen(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, const char* path,
                    uint32_t format, uint32_t formatMask, FontRecord* avoid);
int FonRendererInfo(FontPathElement* fpe, FontInfo* info, FontEntry* entry, const char* path);

// A named resource of a FON image: its bytes, or null.
struct FonResource {
  const uint8_t* data;
  size_t length;
};
bool FindFonResource(const uint8_t* file, size_t size, const char* name, FonResource* out);

// The whole file in memory while a resource of it is used.
struct FonMapping {
  uint8_t* file;
  size_t size;
};
const uint8_t* MapFonResource(const char* path, const char* name, FonMapping* mapping, size_t* length);
void UnmapFonResource(FonMapping* mapping);

// On failure *freed tells whether the record went with the font's own unload.
int FonFileLoadFont(const char* path, FontRecord* font, bool* freed);
int FonFileLoadInfo(const char* path, FontInfo* info);
void FonFileUnloadFont(FontRecord* font);
int RegisterFonWithWindows(const char* path, FontRecord* font);
HFONT CreateFonLogicalFont(int height, bool fixed, const char* face);
bool CreateFonWindowsFont(FontRecord* font);

// FON writer: FontOk, or 0.
int WriteFonFile(FontRecord* font, FILE* stream, const char* moduleName, const uint8_t* templ, size_t templLength);
// The template the writer starts from: the program's "OLDEXE" resource.
const uint8_t* LockTemplateResource(size_t* length);
void ReleaseTemplateResource(const uint8_t* templ);

// A font in memory becomes a Windows font through a temporary FON file;
// FontOk when it has a font handle.
int MakeTemporaryFon(FontRecord* font);
// The directory the temporary FON files go to, made on first use (mode 0700)
// and removed with what is in it at reset and at exit.
const char* TemporaryFonDirectory();
void RemoveTemporaryFonDirectory();
// Removes the directories that servers of this user left when they died.
void RemoveStaleTemporaryFonDirectories();

// Called after a font's Windows font was selected into a DC.
void CheckFont(FontRecord* font, HDC dc);
