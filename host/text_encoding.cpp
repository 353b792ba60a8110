// COMPOUND_TEXT, EUC, JIS and Shift-JIS conversions. Input is untrusted
// (window titles, menu labels, selections): every read is bounded by the
// input's length and every write by the output's size.
#include "host/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/os/xalloc.h"
#include "host/settings.h"
#include "platform/win32/kernel.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t CSI = 0x9B;
constexpr uint8_t SS2 = 0x8E;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

struct Output {
  char* out;
  size_t size;
  size_t n = 0;
  void put(uint8_t b) {
    if (out && n + 1 < size) out[n] = static_cast<char>(b);
    ++n;
  }
  void put(const char* s) {
    while (*s) put(static_cast<uint8_t>(*s++));
  }
  size_t finish() {
    if (out && size > 0) out[n < size ? n : size - 1] = 0;
    return n + 1;
  }
};

struct Input {
  const uint8_t* p;
  size_t len;
  Input(const char* in, size_t length)
      : p(reinterpret_cast<const uint8_t*>(in)), len(in ? (length ? length : std::strlen(in)) : 0) {}
  bool has(size_t i) const { return i < len; }
  // The bytes at i spell s.
  bool at(size_t i, const char* s) const {
    for (size_t k = 0; s[k]; ++k)
      if (!has(i + k) || p[i + k] != static_cast<uint8_t>(s[k])) return false;
    return true;
  }
};

bool SevenBitSetting() { return (gHostSettings.registryConvert & 0xF) != 0; }
bool SjisToEucUnchanged() { return gHostSettings.registryConvert > 15; }

bool IsSjisLead(uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }
bool IsSjisTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

void PutSjisPair(Output& o, const uint8_t pair[2]) {
  o.put(pair[0]);
  o.put(pair[1]);
}

// The JIS pair of a Shift-JIS pair, GR form; a pair with a trail byte that
// no Shift-JIS character has becomes the geta mark.
void SjisPairToGr(uint8_t out[2], uint8_t s1, uint8_t s2) {
  if (!IsSjisTrail(s2)) {
    out[0] = 0xA2;
    out[1] = 0xAE;
    return;
  }
  SjisToJisPair(out, s1, s2);
}

}  // namespace

void JisToSjisPair(uint8_t out[2], uint8_t j1, uint8_t j2) {
  unsigned a = j1 & 0x7F, b = j2 & 0x7F;
  unsigned lead = (a + 1) / 2 + (a <= 0x5E ? 0x70 : 0xB0);
  unsigned trail = (a & 1) ? b + 0x1F + (b >= 0x60 ? 1 : 0) : b + 0x7E;
  out[0] = static_cast<uint8_t>(lead);
  out[1] = static_cast<uint8_t>(trail);
}

void EucToSjisPair(uint8_t out[2], uint8_t e1, uint8_t e2) { JisToSjisPair(out, e1, e2); }

void SjisToJisPair(uint8_t out[2], uint8_t s1, uint8_t s2) {
  int row = s1 < 0xA0 ? s1 - 0x70 : s1 - 0xB0;
  int j1 = 2 * row - 1, j2;
  if (s2 >= 0x9F) {
    ++j1;
    j2 = s2 - 0x7E;
  } else {
    j2 = s2 - (s2 >= 0x80 ? 0x20 : 0x1F);
  }
  out[0] = static_cast<uint8_t>((j1 & 0x7F) | 0x80);
  out[1] = static_cast<uint8_t>((j2 & 0x7F) | 0x80);
}

int JisToSjisString(uint8_t* out, const uint8_t* in, int length) {
  if (!out || !in || length <= 0) return 0;
  int pairs = length / 2;
  for (int k = 0; k < pairs; ++k) JisToSjisPair(out + 2 * k, in[2 * k], in[2 * k + 1]);
  return 2 * pairs;
}

size_t CompoundTextToSjis(char* outBuf, size_t outSize, const char* inBuf, size_t length) {
  // Ascii: GL is ASCII, GR two-byte (JIS X 0208 in G1, or EUC); Kana: JIS
  // X 0201 katakana in G1; TwoByte: JIS X 0208 in G0 (the 7-bit form).
  enum { Ascii, Kana, TwoByte } state = Ascii;
  Input in(inBuf, length);
  Output o{outBuf, outSize};
  size_t i = 0;
  while (in.has(i)) {
    uint8_t b = in.p[i];
    if (b == ESC) {
      if (in.at(i + 1, "(B") || in.at(i + 1, "(J") || in.at(i + 1, "-A") || in.at(i + 1, ",A")) {
        state = Ascii;
        i += 3;
      } else if (in.at(i + 1, ")I")) {
        state = Kana;
        i += 3;
      } else if (in.at(i + 1, "$(B")) {
        state = TwoByte;
        i += 4;
      } else if (in.at(i + 1, "$)B")) {
        // The two-byte set in G1: GR bytes pair up, GL stays ASCII, so
        // ASCII after kanji without a designation back is still ASCII.
        state = Ascii;
        i += 4;
      } else if (in.at(i + 1, "#")) {
        state = Ascii;
        i += 5;
      } else {
        state = Ascii;
        i += 1;
      }
      continue;
    }
    if (b == CSI) {
      // Directionality: skipped up to and including the next ']'.
      while (in.has(i) && in.p[i] != 0x5D) ++i;
      ++i;
      continue;
    }
    if (b == LF) {
      o.put(CR);
      o.put(LF);
      ++i;
      continue;
    }
    if (state == Kana) {
      if (b == SS2) {
        if (in.has(i + 1)) o.put(in.p[i + 1]);
        i += 2;
      } else {
        o.put(b);
        ++i;
      }
      continue;
    }
    if (state == TwoByte && b > 0x20 && b < 0x7F) {
      // Control characters and the space are never half of a character.
      if (in.has(i + 1) && in.p[i + 1] > 0x20 && in.p[i + 1] != 0x7F) {
        uint8_t pair[2];
        JisToSjisPair(pair, b, in.p[i + 1]);
        PutSjisPair(o, pair);
        i += 2;
      } else {
        o.put('?');
        ++i;
      }
      continue;
    }
    if (b < 0x80) {
      o.put(b);
      ++i;
    } else if (b == SS2) {
      if (in.has(i + 1)) o.put(in.p[i + 1]);
      i += 2;
    } else if (in.has(i + 1) && in.p[i + 1] >= 0x80) {
      uint8_t pair[2];
      EucToSjisPair(pair, b, in.p[i + 1]);
      PutSjisPair(o, pair);
      i += 2;
    } else {
      // A lone GR byte (a truncated pair, or Latin-1 text mislabelled):
      // the byte after it is kept.
      o.put('?');
      ++i;
    }
  }
  return o.finish();
}

size_t SjisToCompoundText(char* outBuf, size_t outSize, const char* inBuf, size_t length) {
  enum { Ascii, Kana, TwoByte } state = Ascii;
  bool sevenBit = SevenBitSetting();
  Input in(inBuf, length);
  Output o{outBuf, outSize};
  for (size_t i = 0; in.has(i) && in.p[i]; ++i) {
    uint8_t b = in.p[i];
    if (b == CR && in.has(i + 1) && in.p[i + 1] == LF) continue;
    if (IsSjisLead(b)) {
      if (!in.has(i + 1) || !in.p[i + 1]) break;
      if (state != TwoByte) {
        o.put(sevenBit ? "\x1b$(B" : "\x1b$)B");
        state = TwoByte;
      }
      uint8_t pair[2];
      SjisPairToGr(pair, b, in.p[++i]);
      o.put(sevenBit ? pair[0] & 0x7F : pair[0]);
      o.put(sevenBit ? pair[1] & 0x7F : pair[1]);
    } else if (b >= 0xA0) {
      if (state != Kana) {
        o.put("\x1b)I");
        state = Kana;
      }
      o.put(b);
    } else {
      if (state != Ascii) {
        o.put("\x1b(B");
        state = Ascii;
      }
      o.put(b);
    }
  }
  return o.finish();
}

size_t SjisToEuc(char* outBuf, size_t outSize, const char* inBuf, size_t length) {
  bool unchanged = SjisToEucUnchanged();
  Input in(inBuf, length);
  Output o{outBuf, outSize};
  for (size_t i = 0; in.has(i) && in.p[i]; ++i) {
    uint8_t b = in.p[i];
    if (b == CR) continue;
    if (IsSjisLead(b)) {
      if (!in.has(i + 1) || !in.p[i + 1]) break;
      uint8_t s2 = in.p[++i];
      if (unchanged) {
        o.put(b);
        o.put(s2);
        continue;
      }
      uint8_t pair[2];
      SjisPairToGr(pair, b, s2);
      PutSjisPair(o, pair);
    } else if (b >= 0xA0) {
      if (!unchanged) o.put(SS2);
      o.put(b);
    } else {
      o.put(b);
    }
  }
  return o.finish();
}

size_t Utf8TextToSjis(char* outBuf, size_t outSize, const char* inBuf, size_t length) {
  Input in(inBuf, length);
  // Shift-JIS never takes more bytes than the UTF-8 it comes from; a
  // refused byte becomes one '?'.
  size_t cap = in.len + 1;
  char* tmp = static_cast<char*>(Xalloc(cap));
  if (!tmp) {
    Output o{outBuf, outSize};
    return o.finish();
  }
  size_t n = in.len ? xtplat::Utf8ToSjis(reinterpret_cast<const char*>(in.p), in.len, tmp, cap) : 0;
  Output o{outBuf, outSize};
  for (size_t k = 0; k < n; ++k) o.put(static_cast<uint8_t>(tmp[k]));
  XallocFree(tmp);
  return o.finish();
}

size_t Latin1TextToSjis(char* outBuf, size_t outSize, const char* inBuf, size_t length) {
  Input in(inBuf, length);
  std::string utf8 = Latin1ToUtf8(reinterpret_cast<const char*>(in.p), in.len);
  if (utf8.empty()) return Output{outBuf, outSize}.finish();
  return Utf8TextToSjis(outBuf, outSize, utf8.data(), utf8.size());
}

// ---- Unicode forms ----

namespace {

constexpr char32_t kNone = 0;  // a cell or byte no character has

void PutUtf8(std::string& s, char32_t c) { xtplat::AppendUtf8(s, c); }

// The UTF-8 character at p[i], its length in *n; *malformed when the
// bytes there start no well-formed character (then of length 1).
char32_t NextUtf8(const uint8_t* p, size_t len, size_t i, size_t* n, bool* malformed) {
  char32_t c = xtplat::ReadUtf8(reinterpret_cast<const char*>(p), len, i, n);
  *malformed = c == 0xFFFD && *n == 1;
  return c;
}

// ---- the character sets of COMPOUND_TEXT, as tables of Unicode ----

// A 96-set's right half (GR 0xA0-0xFF) or a 94x94 set's cells (row and
// cell 0-93 each), in Unicode; kNone where the set has no character.
using LatinTable = std::array<char32_t, 96>;
using WideTable = std::array<char32_t, 94 * 94>;

// Where X's JIS X 0208 and code page 932 part: X clients mean these
// characters by these cells, code page 932 others (U+FF5E, U+2225,
// U+FF0D, U+FFE0, U+FFE1, U+FFE2).
constexpr struct {
  int row, cell;
  char32_t c;
} kJisCells[] = {{0, 32, 0x301C}, {0, 33, 0x2016}, {0, 60, 0x2212},
                 {0, 80, 0x00A2}, {0, 81, 0x00A3}, {1, 43, 0x00AC}};

// The characters of a run of one-character units of a code page, each
// unit followed by a LF: a unit the code page has gives exactly one
// character before its LF, one it lacks a '?' and perhaps more.
void UnitsToUnicode(UINT codePage, const std::string& units, size_t count, char32_t* out) {
  int n = MultiByteToWideChar(codePage, 0, units.data(), static_cast<int>(units.size()), nullptr, 0);
  std::u16string w(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, units.data(), static_cast<int>(units.size()), w.data(), n);
  size_t k = 0, i = 0;
  for (; k < count && i <= w.size(); ++k) {
    size_t end = w.find(u'\n', i);
    if (end == std::u16string::npos) end = w.size();
    char32_t c = kNone;
    if (end - i == 1 && w[i] != u'?' && w[i] != 0xFFFD) c = w[i];
    if (end - i == 2 && w[i] >= 0xD800 && w[i] < 0xDC00) c = 0x10000 + ((w[i] - 0xD800) << 10) + (w[i + 1] - 0xDC00);
    // Private-use and user-defined areas are no character of the set.
    out[k] = (c >= 0xE000 && c <= 0xF8FF) ? kNone : c;
    i = end + 1;
  }
  for (; k < count; ++k) out[k] = kNone;
}

LatinTable MakeLatinTable(UINT codePage) {
  LatinTable t{};
  std::string units;
  for (int b = 0xA0; b <= 0xFF; ++b) {
    units += static_cast<char>(b);
    units += '\n';
  }
  UnitsToUnicode(codePage, units, t.size(), t.data());
  return t;
}

// A 94x94 set whose cells a code page writes as two bytes: `pair` gives
// them for a row and cell.
template <typename Pair>
WideTable MakeWideTable(UINT codePage, Pair pair) {
  WideTable t{};
  for (int row = 0; row < 94; ++row) {
    std::string units;
    for (int cell = 0; cell < 94; ++cell) {
      uint8_t b[2];
      pair(row, cell, b);
      units += static_cast<char>(b[0]);
      units += static_cast<char>(b[1]);
      units += '\n';
    }
    UnitsToUnicode(codePage, units, 94, t.data() + 94 * row);
  }
  return t;
}

const WideTable& JisX0208() {
  static const WideTable t = [] {
    WideTable j = MakeWideTable(CP_SJIS, [](int row, int cell, uint8_t b[2]) {
      JisToSjisPair(b, static_cast<uint8_t>(0x21 + row), static_cast<uint8_t>(0x21 + cell));
    });
    // Only rows 1-8 and 16-84 are JIS X 0208; code page 932 puts vendor
    // characters in the others.
    for (int row = 0; row < 94; ++row)
      if (!((row >= 0 && row <= 7) || (row >= 15 && row <= 83)))
        for (int cell = 0; cell < 94; ++cell) j[94 * row + cell] = kNone;
    for (const auto& c : kJisCells) j[94 * c.row + c.cell] = c.c;
    return j;
  }();
  return t;
}

// GB 2312 and KS C 5601 in their EUC forms, which code pages 936 and 949
// take in.
const WideTable& EucSet(UINT codePage) {
  auto make = [](UINT cp) {
    return MakeWideTable(cp, [](int row, int cell, uint8_t b[2]) {
      b[0] = static_cast<uint8_t>(0xA1 + row);
      b[1] = static_cast<uint8_t>(0xA1 + cell);
    });
  };
  static const WideTable gb = make(936);
  static const WideTable ks = make(949);
  return codePage == 936 ? gb : ks;
}

// The right halves of ISO 8859 by the final byte of their designation
// (ESC - F); null for none we know.
const LatinTable* Iso8859(uint8_t final) {
  static const struct {
    uint8_t final;
    UINT codePage;
  } kSets[] = {{'A', 28591}, {'B', 28592}, {'C', 28593}, {'D', 28594}, {'L', 28595}, {'G', 28596},
               {'F', 28597}, {'H', 28598}, {'M', 28599}, {'V', 28600}, {'Y', 28603}, {'_', 28604},
               {'b', 28605}};
  static LatinTable tables[std::size(kSets)];
  static bool made[std::size(kSets)];
  for (size_t k = 0; k < std::size(kSets); ++k) {
    if (kSets[k].final != final) continue;
    if (!made[k]) {
      tables[k] = MakeLatinTable(kSets[k].codePage);
      made[k] = true;
    }
    return &tables[k];
  }
  return nullptr;
}

// Unicode to a JIS X 0208 cell (row << 8 | cell, 0-93 each), or -1.
int UnicodeToJisCell(char32_t c) {
  static const std::vector<std::pair<char32_t, uint16_t>> index = [] {
    std::vector<std::pair<char32_t, uint16_t>> v;
    const WideTable& j = JisX0208();
    for (size_t k = 0; k < j.size(); ++k)
      if (j[k] != kNone) v.emplace_back(j[k], static_cast<uint16_t>(((k / 94) << 8) | (k % 94)));
    // The first cell of a character wins; sorted for the search.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    v.erase(std::unique(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), v.end());
    return v;
  }();
  auto it = std::lower_bound(index.begin(), index.end(), c, [](const auto& e, char32_t v) { return e.first < v; });
  return it != index.end() && it->first == c ? it->second : -1;
}

// What a half of the code space (GL or GR) holds.
struct Charset {
  enum Kind : uint8_t { Ascii, JisRoman, Kana, Latin, Wide, Unknown94, Unknown96, UnknownWide } kind = Ascii;
  const LatinTable* latin = nullptr;
  const WideTable* wide = nullptr;
};

// The set a designation names: `inter` its intermediate bytes, `final`
// its final byte.
Charset Designated(const std::string& inter, uint8_t final) {
  Charset s;
  bool wide = !inter.empty() && inter[0] == '$';
  bool set96 = inter == "-";
  if (wide) {
    if (final == 'B' || final == '@') s.wide = &JisX0208();
    if (final == 'A') s.wide = &EucSet(936);
    if (final == 'C') s.wide = &EucSet(949);
    s.kind = s.wide ? Charset::Wide : Charset::UnknownWide;
  } else if (set96) {
    s.latin = Iso8859(final);
    s.kind = s.latin ? Charset::Latin : Charset::Unknown96;
  } else {
    s.kind = final == 'B' ? Charset::Ascii : final == 'J' ? Charset::JisRoman : final == 'I' ? Charset::Kana
                                                                                             : Charset::Unknown94;
  }
  return s;
}

// The character of one byte (its low seven bits) in a one-byte set.
char32_t NarrowChar(const Charset& s, uint8_t c) {
  switch (s.kind) {
    case Charset::Ascii: return c >= 0x21 && c <= 0x7E ? c : kNone;
    case Charset::JisRoman: return c == 0x5C ? 0xA5 : c == 0x7E ? 0x203E : (c >= 0x21 && c <= 0x7E ? c : kNone);
    case Charset::Kana: return c >= 0x21 && c <= 0x5F ? 0xFF61 + (c - 0x21) : kNone;
    case Charset::Latin: return c >= 0x20 ? (*s.latin)[c - 0x20] : kNone;
    default: return kNone;
  }
}

}  // namespace

std::string CompoundTextToUtf8(const char* inBuf, size_t length) {
  if (!inBuf || length == 0) return {};
  Input in(inBuf, length);
  Charset gl, gr;
  gr.kind = Charset::Latin;
  gr.latin = Iso8859('A');
  std::string out;
  size_t i = 0;
  while (in.has(i)) {
    uint8_t b = in.p[i];
    if (b == ESC) {
      if (in.at(i + 1, "%G")) {
        // A UTF-8 segment, up to ESC % @ or the end.
        size_t j = i + 3;
        size_t end = j;
        while (in.has(end) && !(in.p[end] == ESC && in.at(end + 1, "%@"))) ++end;
        out += SanitizeUtf8(reinterpret_cast<const char*>(in.p + j), end - j);
        i = in.has(end) ? end + 3 : end;
        continue;
      }
      if (in.at(i + 1, "%/") && in.has(i + 5) && in.p[i + 3] >= '0' && in.p[i + 3] <= '4' && in.p[i + 4] >= 0x80 &&
          in.p[i + 5] >= 0x80) {
        // An extended segment of an encoding of its own: its length is
        // in the two bytes after the final one; its text is none we read.
        size_t n = (size_t{in.p[i + 4]} - 0x80) * 128 + (in.p[i + 5] - 0x80);
        out += '?';
        i = std::min(in.len, i + 6 + n);
        continue;
      }
      // Designations: ESC, intermediates 0x20-0x2F, a final 0x30-0x7E.
      size_t j = i + 1;
      while (in.has(j) && in.p[j] >= 0x20 && in.p[j] <= 0x2F) ++j;
      if (!in.has(j) || in.p[j] < 0x30 || in.p[j] > 0x7E) {
        i = j;
        continue;
      }
      std::string inter(reinterpret_cast<const char*>(in.p + i + 1), j - i - 1);
      uint8_t fin = in.p[j];
      i = j + 1;
      // "$" alone is the old form of "$(" for the first three sets.
      if (inter == "$") inter = "$(";
      if (inter == "(" || inter == "$(") gl = Designated(inter, fin);
      if (inter == ")" || inter == "$)" || inter == "-") gr = Designated(inter, fin);
      // Anything else (directions, other sequences) changes nothing.
      continue;
    }
    if (b == CSI) {
      while (in.has(i) && in.p[i] != 0x5D) ++i;
      ++i;
      continue;
    }
    bool high = b >= 0x80;
    const Charset& set = high ? gr : gl;
    uint8_t c = b & 0x7F;
    if (b < 0x20 || (b >= 0x80 && b < 0xA0) || b == 0x7F || (c == 0x20 && !high)) {
      // Controls (TAB and LF are the ones text has) and the space.
      if (b == 0x09 || b == 0x0A || b == 0x20) out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (set.kind == Charset::Wide || set.kind == Charset::UnknownWide) {
      if (!in.has(i + 1) || (in.p[i + 1] & 0x7F) < 0x21 || (in.p[i + 1] & 0x7F) > 0x7E ||
          ((in.p[i + 1] >= 0x80) != high) || c < 0x21 || c > 0x7E) {
        out += '?';
        ++i;
        continue;
      }
      char32_t u = set.wide ? (*set.wide)[94 * (c - 0x21) + ((in.p[i + 1] & 0x7F) - 0x21)] : kNone;
      if (u != kNone)
        PutUtf8(out, u);
      else
        out += '?';
      i += 2;
      continue;
    }
    char32_t u = NarrowChar(set, c);
    if (u != kNone)
      PutUtf8(out, u);
    else
      out += '?';
    ++i;
  }
  return out;
}

std::string Utf8ToCompoundText(const char* inBuf, size_t length) {
  if (!inBuf || length == 0) return {};
  Input in(inBuf, length);
  // GL stays ASCII throughout; GR holds Latin-1 at the start. After a
  // UTF-8 segment GR is designated again, whatever a reader makes of the
  // state a segment leaves.
  enum Set { Latin1, Kana, Jis, Utf8, Unknown } gr = Latin1;
  std::string out;
  auto enter = [&](Set s) {
    if (s == Utf8) {
      if (gr != Utf8) out += "\x1b%G";
      gr = Utf8;
      return;
    }
    if (gr == Utf8) {
      out += "\x1b%@";
      gr = Unknown;
    }
    if (s == Unknown || s == gr) return;
    out += s == Latin1 ? "\x1b-A" : s == Kana ? "\x1b)I" : "\x1b$)B";
    gr = s;
  };
  for (size_t i = 0; in.has(i);) {
    size_t n;
    bool malformed;
    char32_t c = NextUtf8(in.p, in.len, i, &n, &malformed);
    if (malformed) c = '?';
    if (c < 0xA0) {
      // Controls other than TAB and LF, and those of C1, are no text.
      if ((c >= 0x20 && c < 0x7F) || c == 0x09 || c == 0x0A) {
        enter(Unknown);
        out += static_cast<char>(c);
      }
    } else if (c < 0x100) {
      enter(Latin1);
      out += static_cast<char>(c);
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      enter(Kana);
      out += static_cast<char>(0xA1 + (c - 0xFF61));
    } else if (int cell = UnicodeToJisCell(c); cell >= 0) {
      enter(Jis);
      out += static_cast<char>(0xA1 + (cell >> 8));
      out += static_cast<char>(0xA1 + (cell & 0xFF));
    } else {
      // What no set here has goes whole, in UTF-8.
      enter(Utf8);
      out.append(reinterpret_cast<const char*>(in.p + i), n);
    }
    i += n;
  }
  enter(Unknown);
  return out;
}

std::string Latin1ToUtf8(const char* inBuf, size_t length) {
  if (!inBuf || length == 0) return {};
  Input in(inBuf, length);
  std::string out;
  out.reserve(in.len + in.len / 4);
  for (size_t i = 0; i < in.len; ++i) PutUtf8(out, in.p[i]);
  return out;
}

std::string Utf8ToLatin1(const char* inBuf, size_t length) {
  if (!inBuf || length == 0) return {};
  Input in(inBuf, length);
  std::string out;
  out.reserve(in.len);
  for (size_t i = 0; i < in.len;) {
    size_t n;
    bool malformed;
    char32_t c = NextUtf8(in.p, in.len, i, &n, &malformed);
    out += static_cast<char>(c < 0x100 && !malformed ? c : '?');
    i += n;
  }
  return out;
}

std::string SanitizeUtf8(const char* inBuf, size_t length) {
  if (!inBuf || length == 0) return {};
  Input in(inBuf, length);
  std::string out;
  out.reserve(in.len);
  for (size_t i = 0; i < in.len;) {
    size_t n;
    bool malformed;
    NextUtf8(in.p, in.len, i, &n, &malformed);
    if (malformed)
      out += "\xEF\xBF\xBD";
    else
      out.append(reinterpret_cast<const char*>(in.p + i), n);
    i += n;
  }
  return out;
}

std::string XTextToUtf8(XTextType type, const char* in, size_t length) {
  switch (type) {
    case XTextType::String: return Latin1ToUtf8(in, length);
    case XTextType::Utf8String: return SanitizeUtf8(in, length);
    default: return CompoundTextToUtf8(in, length);
  }
}

std::string Utf8ToXText(XTextType type, const char* in, size_t length) {
  switch (type) {
    case XTextType::String: return Utf8ToLatin1(in, length);
    case XTextType::Utf8String: return SanitizeUtf8(in, length);
    default: return Utf8ToCompoundText(in, length);
  }
}
