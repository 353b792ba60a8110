// Font directories: the "fonts.dir" index and "fonts.ali" aliases of a
// directory on the font path, and the "Global aliases" element read from the
// global alias file plus the aliases learned during the run.
#pragma once

#include <cstdint>

#include "core/font/fontpath.h"
#include "fonts/xlfd.h"

struct FontRenderer;
struct FontEntry;

// FontEntry types.
constexpr int32_t FontEntryScalable = 0;
constexpr int32_t FontEntryBitmap = 2;
constexpr int32_t FontEntryAlias = 3;
constexpr int32_t FontEntryWindowsFixed = 5;
constexpr int32_t FontEntryWindowsScalable = 6;

struct ScaledInstance {
  ScalableValues values;  // completed, with the ranges it was made for
  char* bitmapName;       // before sorting: the fixed-table entry of this size
  FontEntry* bitmap;      // after sorting
  FontRecord* font;       // the font made for these values, or null
};

// The information of a size of a scalable font as ListFontsWithInfo last
// gave it: sizes are scaled from the bitmap sources of the path, so it
// holds only for the path it was made under.
struct ListedSize {
  char* name;  // lowered; null for an empty slot
  uint32_t pathSerial;
  FontInfo info;
};
constexpr int ListedSizesKept = 4;

struct ScalableExtra {
  ScalableValues defaults;
  int32_t numScaled;
  int32_t sizeScaled;
  ScaledInstance* scaled;
  void* privateData;
  ListedSize listed[ListedSizesKept];  // listing again reads and scales nothing
  int32_t nextListed;
};

struct FontEntry {
  char* name;  // lowered
  int16_t length;
  int16_t dashes;
  int32_t type;
  // bitmap and scalable entries
  FontRenderer* renderer;
  char* fileName;
  FontRecord* font;       // bitmap: its open font
  FontInfo* listedInfo;   // bitmap: its information as listed, kept (the file is read once)
  ScalableExtra* extra;   // scalable
  char* aliasTarget;      // alias
  void* windowsRecord;    // the two Windows-font types: their WindowsFontRecord
};

struct FontTable {
  int32_t used;
  int32_t size;
  FontEntry* entries;
  bool sorted;
};

struct FontDirectory {
  char* directory;  // ends in a backslash
  uint32_t dirTime;
  uint32_t aliasTime;
  FontTable scalable;
  FontTable nonScalable;
};

// ---- element types ----
void FontDirRegisterType();
void GlobalAliasRegisterType();
int FontDirNameCheck(const char* path);
int FontDirInitElement(FontPathElement* fpe);
int FontDirResetElement(FontPathElement* fpe);
int FontDirFreeElement(FontPathElement* fpe);
void FontDirPathHook();
int GlobalAliasNameCheck(const char* path);
int GlobalAliasInitElement(FontPathElement* fpe);
int GlobalAliasResetElement(FontPathElement* fpe);

// ---- reading ----
int ReadFontDirectory(const char* directoryName, FontDirectory** out);
int ReadFontAliasFile(const char* name, bool isFile, FontDirectory** directory);
FontDirectory* MakeFontDirectory(const char* name, int capacity);
void FreeFontDirectory(FontDirectory* dir);
void FreeFontTable(FontTable* table);
void FreeFontEntry(FontEntry* entry);
void SortFontDirectory(FontDirectory* dir);
int AddFontFileEntry(FontDirectory* dir, const char* fontName, const char* fileName);
int AddFontAlias(FontDirectory* dir, char* aliasName, const char* target);
int AddFileNameAliases(FontDirectory* dir);
int AddFontEntry(FontTable* table, const FontEntry* entry);
int FontDirectoryChanged(const FontDirectory* dir);

// ---- bitmap sources: directories whose fixed table is not empty ----
extern FontPathElement** gBitmapSources;
extern int gBitmapSourceCount;
int RegisterBitmapSource(FontPathElement* fpe);
void UnregisterBitmapSource(FontPathElement* fpe);

// ---- learned and global aliases ----
int AddLearnedAlias(const char* alias, const char* target);
void FreeLearnedAliases();
int AppendGlobalAlias(const char* alias, const char* target);
char* StripStars(const char* text);

// ---- lookup, listing and scaled instances ----
int FontDirOpenFont(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                    uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font,
                    const char** aliasName, FontRecord* avoid);
void FontDirCloseFont(FontPathElement* fpe, FontRecord* font);
int FontDirListFonts(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                     FontNameList* names);
int FontDirStartListWithAliases(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length,
                                int max, void** priv);
int FontDirListNextOrAlias(ClientRecord* client, FontPathElement* fpe, const char** name, int* length,
                           const char** resolved, int* resolvedLength, void* priv);
int FontDirStartListWithInfo(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                             void** priv);
int FontDirListNextWithInfo(ClientRecord* client, FontPathElement* fpe, const char** name, int* length,
                            FontInfo** info, int* numFonts, const char** aliasName, void* priv);

FontEntry* FindNameInTable(FontTable* table, const char* name);
FontEntry* FindNameInScalableTable(FontTable* table, const char* name, ScalableValues* values);
int FindNamesInTable(FontTable* table, const char* pattern, int max, FontNameList* names, ScalableValues* values,
                     int behaviour, int* maxLeft);
int OpenBitmapEntry(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, uint32_t format,
                    uint32_t formatMask, FontRecord* avoid);
int GetBitmapEntryInfo(FontPathElement* fpe, FontInfo* info, FontEntry* entry);
// A bitmap entry's font without its glyph bitmaps, not kept with the entry
// (free it with its unloadFont): the source of sizes listed, not opened.
int LoadBitmapEntryMetrics(FontPathElement* fpe, FontRecord** font, FontEntry* entry);
// The information ListFontsWithInfo gives, kept with the entry: only the
// first listing of a font reads its file (or scales a size for it).
int ListedBitmapInfo(FontPathElement* fpe, FontEntry* entry, FontInfo** info);
int ListedScaledInfo(FontPathElement* fpe, FontEntry* entry, char* name, const char* zeroName,
                     ScalableValues* values, FontInfo** info);
void FreeListedInfo(FontInfo* info);
// Raised at every path installation: the sizes kept for listing were
// scaled from the bitmap sources of an older path.
extern uint32_t gFontPathSerial;
int AddScaledInstance(FontEntry* entry, const ScalableValues* values, FontRecord* font, const char* bitmapName);
void RemoveScaledInstance(FontEntry* entry, FontRecord* font);
ScaledInstance* FindScaledInstance(FontEntry* entry, const ScalableValues* values);
int ScaledValuesMatch(const ScalableValues* instance, const ScalableValues* request);
int MatchBitmapSource(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, const char* name,
                      ScalableValues* values, uint32_t format, uint32_t formatMask);
