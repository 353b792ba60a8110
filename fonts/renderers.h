// Font renderers: what opens a font file named in "fonts.dir", chosen by
// the file's suffix.
#pragma once

#include <cstdint>

#include "fonts/font.h"

struct FontEntry;
struct ScalableValues;

// Renderer capability bits.
constexpr int32_t RendererCapMatrix = 0x1;     // sizes given as matrices
constexpr int32_t RendererCapCharSubset = 0x2;  // character subsets

struct FontRenderer {
  const char* suffix;
  int32_t suffixLength;
  int (*openFile)(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, const char* path,
                  uint32_t format, uint32_t formatMask, FontRecord* avoid);
  int (*openScaled)(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, const char* path,
                    ScalableValues* values, uint32_t format, uint32_t formatMask, FontRecord* avoid);
  int (*readFileInfo)(FontPathElement* fpe, FontInfo* info, FontEntry* entry, const char* path);
  int (*readScaledInfo)(FontPathElement* fpe, FontInfo* info, FontEntry* entry, const char* name, const char* path,
                        ScalableValues* values);
  int32_t number;
  int32_t capabilities;
};

void RegisterFontRenderers();
int RegisterFontRenderer(FontRenderer* renderer);
FontRenderer* MatchFontRenderer(const char* fileName);

int PcfRendererOpen(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, const char* path,
                    uint32_t format, uint32_t formatMask, FontRecord* avoid);
int PcfRendererInfo(FontPathElement* fpe, FontInfo* info, FontEntry* entry, const char* path);
// The file's font without glyph bitmaps (PcfFileLoadMetrics).
int PcfRendererLoadMetrics(const char* path, FontRecord** font);
int PcfRendererOpenScaled(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry,
                          const char* path, ScalableValues* values, uint32_t format, uint32_t formatMask,
                          FontRecord* avoid);
int PcfRendererScaledInfo(FontPathElement* fpe, FontInfo* info, FontEntry* entry, const char* name,
                          const char* path, ScalableValues* values);

// ---- the readers (memory images always come with their length) ----
// A PCF file's bytes, glyph bitmaps included, into the format asked for.
int PcfFileLoadFont(FontRecord* font, const uint8_t* data, size_t length, int bit, int byte, int glyph, int scan);
int PcfFileLoadInfo(FontInfo* info, const uint8_t* data, size_t length);
// A PCF file's information and glyph metrics, without its bitmaps or glyph
// strips: what sizes scaled from it need for their own information.
int PcfFileLoadMetrics(FontRecord* font, const uint8_t* data, size_t length);
// How much of a PCF file its reader can use, told by the file's first bytes:
// the end of the last table it reads. 0 while those bytes do not yet hold
// the whole table directory, -1 when they cannot begin a PCF file.
int64_t PcfFileExtent(const uint8_t* head, size_t length);
// PCF and SNF images inside FON files: metrics and properties only, every
// number least significant byte first.
int PcfMemLoadFont(FontRecord* font, const uint8_t* image, size_t length);
int PcfMemLoadInfo(FontInfo* info, const uint8_t* image, size_t length);
int SnfMemLoadFont(FontRecord* font, const uint8_t* image, size_t length);
int SnfMemLoadInfo(FontInfo* info, const uint8_t* image, size_t length);
void SnfMemFontUnload(FontRecord* font);

// The largest font file the readers take.
constexpr size_t MaxFontFileBytes = 64u << 20;
