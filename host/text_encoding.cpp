// COMPOUND_TEXT, EUC, JIS and Shift-JIS conversions. Input is untrusted
// (window titles, menu labels, selections): every read is bounded by the
// input's length and every write by the output's size.
#include "host/text_encoding.h"

#include <cstring>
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
  char* utf8 = static_cast<char*>(Xalloc(2 * in.len + 1));
  if (!utf8) {
    Output o{outBuf, outSize};
    return o.finish();
  }
  size_t n = 0;
  for (size_t i = 0; i < in.len; ++i) {
    uint8_t b = in.p[i];
    if (b < 0x80) {
      utf8[n++] = static_cast<char>(b);
    } else {
      utf8[n++] = static_cast<char>(0xC0 | (b >> 6));
      utf8[n++] = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  utf8[n] = 0;
  size_t result = n ? Utf8TextToSjis(outBuf, outSize, utf8, n) : Output{outBuf, outSize}.finish();
  XallocFree(utf8);
  return result;
}

// ---- Unicode forms ----

namespace {

void PutUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UTF-8 character at p[i]; its length in *n, or 0 (with *n = 1) when
// the bytes there are not a well-formed character.
uint32_t NextUtf8(const uint8_t* p, size_t len, size_t i, size_t* n) {
  uint8_t b = p[i];
  *n = 1;
  if (b < 0x80) return b;
  size_t need;
  uint32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    need = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + need > len) return 0;
  for (size_t k = 1; k < need; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i + k] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *n = need;
  return c;
}

// Shift-JIS bytes to UTF-8, appended.
void AppendSjis(std::string& out, const std::string& sjis) {
  if (sjis.empty()) return;
  std::string buf(sjis.size() * 3 + 1, '\0');
  size_t n = xtplat::SjisToUtf8(sjis.data(), sjis.size(), buf.data(), buf.size());
  out.append(buf.data(), n);
}

bool IsJisRow(uint8_t j1) {
  // JIS X 0208 has rows 1-8 and 16-84.
  unsigned row = (j1 & 0x7F) - 0x20;
  return (row >= 1 && row <= 8) || (row >= 16 && row <= 84);
}

}  // namespace

std::string CompoundTextToUtf8(const char* inBuf, size_t length) {
  if (!inBuf || length == 0) return {};
  Input in(inBuf, length);
  // What each half holds now.
  enum Set { Ascii, Latin1, Kana, Jis, Unknown94, Unknown96, UnknownWide };
  Set gl = Ascii, gr = Latin1;
  std::string out, sjis;
  auto flush = [&] {
    AppendSjis(out, sjis);
    sjis.clear();
  };
  size_t i = 0;
  while (in.has(i)) {
    uint8_t b = in.p[i];
    if (b == ESC) {
      flush();
      if (in.at(i + 1, "%G")) {
        // A UTF-8 segment, up to ESC % @ or the end.
        size_t j = i + 3;
        size_t end = j;
        while (in.has(end) && !(in.p[end] == ESC && in.at(end + 1, "%@"))) ++end;
        out += SanitizeUtf8(reinterpret_cast<const char*>(in.p + j), end - j);
        i = in.has(end) ? end + 3 : end;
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
      if (inter == "(") {
        gl = (fin == 'B' || fin == 'J') ? Ascii : Unknown94;
      } else if (inter == ")") {
        gr = fin == 'I' ? Kana : (fin == 'B' || fin == 'J') ? Ascii : Unknown94;
      } else if (inter == "-") {
        gr = fin == 'A' ? Latin1 : Unknown96;
      } else if (inter == "$(" || inter == "$") {
        gl = fin == 'B' || fin == '@' ? Jis : UnknownWide;
      } else if (inter == "$)") {
        gr = fin == 'B' || fin == '@' ? Jis : UnknownWide;
      }
      // Anything else (directions, other sequences) changes nothing.
      continue;
    }
    if (b == CSI) {
      flush();
      while (in.has(i) && in.p[i] != 0x5D) ++i;
      ++i;
      continue;
    }
    bool high = b >= 0x80;
    Set set = high ? gr : gl;
    uint8_t c = b & 0x7F;
    if (b < 0x20 || (b >= 0x80 && b < 0xA0) || b == 0x7F || (c == 0x20 && !high)) {
      // Controls (TAB and LF are the ones text has) and the space.
      flush();
      if (b == 0x09 || b == 0x0A || b == 0x20) out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (set == Jis || set == UnknownWide) {
      if (!in.has(i + 1) || (in.p[i + 1] & 0x7F) < 0x21 || (in.p[i + 1] & 0x7F) > 0x7E ||
          ((in.p[i + 1] >= 0x80) != high)) {
        flush();
        out += '?';
        ++i;
        continue;
      }
      if (set == Jis && IsJisRow(b)) {
        uint8_t pair[2];
        JisToSjisPair(pair, b, in.p[i + 1]);
        sjis += static_cast<char>(pair[0]);
        sjis += static_cast<char>(pair[1]);
      } else {
        flush();
        out += '?';
      }
      i += 2;
      continue;
    }
    flush();
    switch (set) {
      case Ascii:
        out += static_cast<char>(c);
        break;
      case Latin1:
        PutUtf8(out, 0x80 | c);
        break;
      case Kana:
        if (c >= 0x21 && c <= 0x5F)
          PutUtf8(out, 0xFF61 + (c - 0x21));
        else
          out += '?';
        break;
      default:
        out += '?';
        break;
    }
    ++i;
  }
  flush();
  return out;
}

std::string Utf8ToCompoundText(const char* inBuf, size_t length) {
  if (!inBuf || length == 0) return {};
  Input in(inBuf, length);
  enum Set { Ascii, Latin1, Kana, Jis };
  Set gr = Latin1;
  std::string out;
  bool inUtf8 = false;
  auto leaveUtf8 = [&] {
    if (inUtf8) out += "\x1b%@";
    inUtf8 = false;
  };
  auto designate = [&](Set s) {
    leaveUtf8();
    if (gr == s) return;
    out += s == Latin1 ? "\x1b-A" : s == Kana ? "\x1b)I" : "\x1b$)B";
    gr = s;
  };
  size_t i = 0;
  while (in.has(i)) {
    // A run of characters beyond Latin-1 goes to Shift-JIS at once; each
    // character becomes one Shift-JIS character or one '?'.
    size_t n;
    uint32_t c = NextUtf8(in.p, in.len, i, &n);
    if (c == 0 && n == 1 && in.p[i] != 0) {
      leaveUtf8();
      out += '?';
      ++i;
      continue;
    }
    if (c < 0x80) {
      leaveUtf8();
      // GL stays ASCII throughout; controls other than TAB and LF go.
      if (c >= 0x20 || c == 0x09 || c == 0x0A) out += static_cast<char>(c);
      i += n;
      continue;
    }
    if (c < 0x100) {
      if (c >= 0xA0) {
        designate(Latin1);
        out += static_cast<char>(c);
      }
      i += n;
      continue;
    }
    size_t end = i;
    std::vector<std::pair<size_t, size_t>> chars;  // offset, length
    while (in.has(end)) {
      size_t m;
      uint32_t d = NextUtf8(in.p, in.len, end, &m);
      if (d < 0x100) break;
      chars.emplace_back(end, m);
      end += m;
    }
    std::string buf(2 * chars.size() + 1, '\0');
    size_t got = xtplat::Utf8ToSjis(reinterpret_cast<const char*>(in.p + i), end - i, buf.data(), buf.size());
    size_t k = 0;
    for (const auto& [off, m] : chars) {
      uint8_t s1 = k < got ? static_cast<uint8_t>(buf[k]) : '?';
      bool two = IsSjisLead(s1) && k + 1 < got;
      uint8_t pair[2] = {0, 0};
      if (two) SjisToJisPair(pair, s1, static_cast<uint8_t>(buf[k + 1]));
      if (two && s1 < 0xF0 && IsJisRow(pair[0])) {
        designate(Jis);
        out += static_cast<char>(pair[0]);
        out += static_cast<char>(pair[1]);
      } else if (!two && s1 >= 0xA1 && s1 <= 0xDF) {
        designate(Kana);
        out += static_cast<char>(s1);
      } else {
        if (!inUtf8) out += "\x1b%G";
        inUtf8 = true;
        out.append(reinterpret_cast<const char*>(in.p + off), m);
      }
      k += two ? 2 : 1;
    }
    i = end;
  }
  leaveUtf8();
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
    uint32_t c = NextUtf8(in.p, in.len, i, &n);
    if (c == 0 && in.p[i] != 0) c = '?';
    out += static_cast<char>(c < 0x100 ? c : '?');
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
    uint32_t c = NextUtf8(in.p, in.len, i, &n);
    if (c == 0 && in.p[i] != 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(reinterpret_cast<const char*>(in.p + i), n);
    i += n;
  }
  return out;
}
