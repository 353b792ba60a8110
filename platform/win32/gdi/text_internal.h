// The raster-font engine's records, shared by its files.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

// One face of a FNT resource: metrics and glyphs as 1-bit rows.
struct FontFace {
  std::string faceName;
  std::string file;  // the file it came from; empty for built-in faces
  int version = 0x200;
  int ascent = 0, height = 0;
  int internalLeading = 0, externalLeading = 0;
  int weight = FW_NORMAL;
  bool italic = false, underline = false, strikeOut = false;
  int charSet = ANSI_CHARSET;
  bool variablePitch = false;
  int family = FF_DONTCARE;
  int avgWidth = 0, maxWidth = 0;
  int firstChar = 0, lastChar = 0, defaultChar = 0, breakChar = 0;
  bool trueType = false;  // a host face, rendered at the size asked for
  int dbcsWidth = 0;      // Shift-JIS faces: the width of every double-byte character
  // Host faces: what renders one of their glyphs again at the same size (the
  // family whose linked faces lend the glyphs it lacks), and the double-byte
  // characters rendered so far (each dbcsWidth wide), made when first drawn.
  std::string hostFamily;
  int faceIndex = 0;
  double pixelsX = 0, pixelsY = 0;
  bool synthBold = false, synthItalic = false;
  mutable std::map<unsigned, std::vector<uint8_t>> dbcsRows;
  mutable std::set<unsigned> dbcsMissing;  // of those, the ones no host face has
  // Host faces: the glyphs of Unicode characters drawn so far (the W
  // calls), each its own advance as the font has it; `missing` for the
  // missing-glyph box.
  struct WideGlyph {
    std::vector<uint8_t> rows;
    int width = 0;
    bool missing = false;
  };
  mutable std::map<char32_t, WideGlyph> wideGlyphs;
  // Per character from firstChar: its width, and its rows (height of them),
  // each (width + 7) / 8 bytes, most significant bit leftmost; and whether
  // the character is drawn as the missing-glyph box (no face had it).
  std::vector<int> widths;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<bool> missing;

  int Index(int ch) const {
    if (ch < firstChar || ch > lastChar) ch = firstChar + defaultChar;
    int i = ch - firstChar;
    return i >= 0 && i < static_cast<int>(widths.size()) ? i : -1;
  }
  bool Missing(int index) const { return index >= 0 && static_cast<size_t>(index) < missing.size() && missing[index]; }
  bool Pixel(int index, int x, int y) const {
    if (index < 0 || x < 0 || y < 0 || x >= widths[index] || y >= height) return false;
    const std::vector<uint8_t>& r = rows[index];
    size_t stride = static_cast<size_t>((widths[index] + 7) / 8);
    size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8);
    return at < r.size() && (r[at] & (0x80 >> (x & 7)));
  }
};

struct RasterFont : Font {
  LOGFONT request{};
  std::shared_ptr<const FontFace> face;  // chosen on first use
};

// Parses the FONT resources of a FON file, or a bare FNT file; empty when
// the bytes are not one.
std::vector<std::shared_ptr<FontFace>> ParseFontFile(const uint8_t* data, size_t size, const std::string& file);
// The face of the font selected into a DC.
const FontFace* SelectedFace(Dc* dc);
// Every face AddFontResource registered, in file order.
std::vector<std::shared_ptr<const FontFace>> RegisteredFaces();
void FaceTextMetrics(const FontFace& f, TEXTMETRIC* tm);
// Shift-JIS: a lead byte, which takes the next byte with it.
inline bool IsSjisLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// The rows of a double-byte character (lead byte << 8 | trail byte) of a
// Shift-JIS host face, dbcsWidth pixels wide: its own glyph, a linked
// face's, else the missing-glyph box (*missing set); null when there is
// nothing to draw.
const std::vector<uint8_t>* DbcsGlyphRows(const FontFace& f, unsigned code, bool* missing = nullptr);
// A character of a face ready to draw: `width` pixels wide, rows of the
// face's height, (width + 7) / 8 bytes each; no rows draw a blank of that
// width. `missing` when it is the missing-glyph box, `code` the character
// for the note of that (a byte, a Shift-JIS pair, or Unicode).
struct DrawnGlyph {
  const std::vector<uint8_t>* rows = nullptr;
  int width = 0;
  unsigned code = 0;
  bool missing = false;
};
// One character of a text: its glyph and the input units it takes.
struct TextCell {
  DrawnGlyph glyph;
  unsigned units = 1;
};
// The glyph of a Unicode character in a face: a host face's own, a linked
// face's, else the box; a raster face's for its character set's byte, else
// its default character.
DrawnGlyph UnicodeGlyph(const FontFace& f, char32_t c);
// The character at unit k of a Shift-JIS (A) or UTF-16 (W) text of
// `count` units.
TextCell AnsiCell(const FontFace& f, const char* text, size_t count, size_t k);
TextCell WideCell(const FontFace& f, const WCHAR* text, size_t count, size_t k);
// A host scalable face of exactly the LOGFONT's face name, rendered at its
// size; null when the host has no such family.
std::shared_ptr<const FontFace> MatchHostFace(const LOGFONT& lf);
// The host family that stands for a face of the character set and pitch
// that the host does not have by name (fontconfig's choice for sans-serif
// or monospace, in Japanese for SHIFTJIS_CHARSET); empty without one.
std::string DefaultHostFamily(int charSet, bool fixedPitch);
// Text output drew a character (a byte, or lead byte << 8 | trail byte) as
// the missing-glyph box.
void NoteMissingGlyph(const FontFace& f, unsigned code);

}  // namespace xtgdi
