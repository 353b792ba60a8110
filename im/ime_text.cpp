// A committed IME string (Shift-JIS) as COMPOUND_TEXT: two-byte text in
// the 7-bit form of JIS X 0208, half-width katakana in the right half of
// JIS X 0201, CR LF as LF.
#include <cstring>

#include "im/im.h"

namespace {

enum class CtSet { Ascii, Katakana, Kanji };

constexpr uint8_t kToAscii[] = {0x1B, 0x28, 0x42};
constexpr uint8_t kToKatakana[] = {0x1B, 0x29, 0x49};
constexpr uint8_t kToKanji[] = {0x1B, 0x24, 0x28, 0x42};

void SjisToJis7(uint8_t s1, uint8_t s2, uint8_t* row, uint8_t* cell) {
  if (s1 >= 0xE0) s1 = static_cast<uint8_t>(s1 - 0x40);
  if (s2 < 0x9F) {
    *row = static_cast<uint8_t>((s1 * 2 + 0x1F) & 0x7F);
    *cell = static_cast<uint8_t>((s2 - (s2 >= 0x7F ? 1 : 0) - 0x1F) & 0x7F);
  } else {
    *row = static_cast<uint8_t>(((s1 + 0x10) * 2) & 0x7F);
    *cell = static_cast<uint8_t>((s2 + 2) & 0x7F);
  }
}

}  // namespace

size_t ImeResultToCompoundText(const char* text, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!text) return 0;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  size_t n = std::strlen(text);
  size_t o = 0;
  CtSet set = CtSet::Ascii;
  // Writes one character with the designation it needs, or nothing when it
  // would not fit with the terminator.
  auto put = [&](const uint8_t* esc, size_t escLen, const uint8_t* bytes, size_t count) {
    if (o + escLen + count + 1 > size) return false;
    if (escLen) std::memcpy(out + o, esc, escLen);
    o += escLen;
    std::memcpy(out + o, bytes, count);
    o += count;
    return true;
  };
  for (size_t i = 0; i < n;) {
    uint8_t c = in[i];
    if (c == '\r' && i + 1 < n && in[i + 1] == '\n') {
      const uint8_t lf = 0x0A;
      if (!put(nullptr, 0, &lf, 1)) break;
      i += 2;
    } else if (c < 0x80) {
      bool designate = set != CtSet::Ascii;
      if (!put(designate ? kToAscii : nullptr, designate ? sizeof kToAscii : 0, &c, 1)) break;
      set = CtSet::Ascii;
      ++i;
    } else if (c >= 0xA0 && c <= 0xDF) {
      bool designate = set != CtSet::Katakana;
      if (!put(designate ? kToKatakana : nullptr, designate ? sizeof kToKatakana : 0, &c, 1)) break;
      set = CtSet::Katakana;
      ++i;
    } else {
      if (i + 1 >= n) break;  // a lead byte without its trail byte
      uint8_t jis[2];
      SjisToJis7(c, in[i + 1], &jis[0], &jis[1]);
      bool designate = set != CtSet::Kanji;
      if (!put(designate ? kToKanji : nullptr, designate ? sizeof kToKanji : 0, jis, 2)) break;
      set = CtSet::Kanji;
      i += 2;
    }
  }
  out[o] = 0;
  return o;
}
