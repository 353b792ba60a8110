// Shared helpers of the font tests: a generation of font state, a
// synchronous font-path walk as the core does it, temporary directories, an
// independent PCF reference reader and a small PCF writer for crafted files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fonts/dirfile.h"
#include "fonts/font.h"
#include "core/font/fontpath.h"

namespace fonttest {

// The built font directory (xfonts-base unpacked by the build).
std::string MiscFontDir();
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);

// A fresh temporary directory, removed with the object.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// Atoms and the font types for one test; the path is freed at the end.
class FontGeneration : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Installs these elements; returns the X error of the installation.
  int SetPath(const std::vector<std::string>& elements, ClientRecord* client = nullptr, int* bad = nullptr);
  // Opens a name through the path as the core does (aliases followed, at
  // most 20 steps): the font holds one reference; its status.
  int Open(const std::string& name, FontRecord** font);
  void Close(FontRecord* font) { ReleaseFont(font, 0); }
  // Lists through an element's operations as ListFonts does: names, and
  // for aliases "alias -> target".
  std::vector<std::string> List(const std::string& pattern, int max = 10000);
  // Lists the first element with information as ListFontsWithInfo does,
  // asking again while it answers that it is suspended.
  struct Listed {
    std::string name;
    const FontInfo* kept;  // null when the caller's record was filled
    int ascent;
  };
  std::vector<Listed> ListWithInfo(const std::string& pattern, int max = 100);
};

// ---- reference PCF reader ----
struct RefMetric {
  int left, right, width, ascent, descent, attributes;
  bool operator==(const RefMetric&) const = default;
};
struct RefProp {
  std::string name;
  bool isString;
  std::string text;
  int32_t value;
};
struct RefPcf {
  bool ok = false;
  std::vector<RefProp> props;
  uint8_t accelFlags[8] = {};
  int ascent = 0, descent = 0, maxOverlap = 0;
  RefMetric minb{}, maxb{}, inkMin{}, inkMax{};
  std::vector<RefMetric> metrics, ink;
  int firstCol = 0, lastCol = 0, firstRow = 0, lastRow = 0, defaultCh = 0;
  std::vector<int> indices;  // per cell, -1 missing
  // Glyph pixels, one string of '#' and '.' rows per glyph.
  std::vector<std::vector<std::string>> pixels;
  const RefMetric& GlyphMetric(int glyph) const { return ink.empty() ? metrics[glyph] : ink[glyph]; }
};
RefPcf ReadReferencePcf(const std::vector<uint8_t>& data);

// Pixels of a glyph in the server's format (MSB first, rows of 16 bits).
std::vector<std::string> GlyphPixels(const CharInfo* g);

// ---- PCF writer for crafted files ----
struct PcfGlyph {
  RefMetric m;
  std::vector<std::string> rows;  // '#' set
};
struct PcfSpec {
  std::vector<PcfGlyph> glyphs;
  int firstCol = 32, lastCol = 0, firstRow = 0, lastRow = 0, defaultCh = 32;  // lastCol 0: from glyphs
  std::vector<int> encoding;  // per cell, -1 missing; empty: glyph i at cell i
  int ascent = 10, descent = 2;
  bool msbByte = true, msbBit = true;
  int padIndex = 0, scanIndex = 0;
  bool compressedMetrics = false;
  bool inkMetrics = false;
  bool bdfAccelerators = false;
  bool swapTableOrder = false;  // metrics before properties in the file
  std::vector<std::pair<std::string, std::string>> stringProps{{"FONT", "-test-crafted-medium-r-normal--12-120-75-75-c-80-iso8859-1"}};
  std::vector<std::pair<std::string, int32_t>> intProps{{"PIXEL_SIZE", 12}};
};
std::vector<uint8_t> WritePcf(const PcfSpec& spec);
PcfSpec SimpleSpec(int glyphs = 4, int width = 8, int ascent = 10, int descent = 2);

}  // namespace fonttest
