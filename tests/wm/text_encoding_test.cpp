// COMPOUND_TEXT, EUC, JIS and Shift-JIS conversions: tables of conversions,
// the size-only convention, and malformed input that must neither crash nor
// read or write out of bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/settings.h"
#include "host/text_encoding.h"
#include "platform/win32/kernel.h"

namespace {

using Converter = size_t (*)(char*, size_t, const char*, size_t);

// Converts in two passes, as a caller would. The first call has no buffer and returns the bytes
// needed with the NUL counted, the second writes into exactly that many. The NUL is taken off
// again before the text is compared.
std::string Convert(Converter f, const std::string& in) {
  size_t need = f(nullptr, 0, in.data(), in.size());
  // Filled with a byte that is not NUL, so the check on the last byte fails if the converter
  // forgets its terminator.
  std::string out(need, '\x7f');
  size_t again = f(out.data(), out.size(), in.data(), in.size());
  EXPECT_EQ(again, need) << "the size pass and the writing pass disagree";
  EXPECT_EQ(out[need - 1], '\0');
  out.resize(need - 1);
  return out;
}

struct Case {
  const char* name;
  Converter f;
  // The value of gHostSettings.registryConvert while this row runs.
  uint32_t convert;
  std::string in, out;
};

class TextEncodings : public ::testing::Test {
 protected:
  // The setting is global and the tests leave their last value in it, so it goes back to 0 for
  // whichever test runs next.
  void TearDown() override { gHostSettings.registryConvert = 0; }
};

TEST_F(TextEncodings, ConversionTable) {
  // Some literals are split, as in "\x9F" "a", because a hex escape takes every hex digit that
  // follows it. The two JIS X 0208 forms differ only in the high bit: 30 21 in G0 and B0 A1 in G1
  // both give 88 9F.
  const Case cases[] = {
      {"EUC pair to Shift-JIS", CompoundTextToSjis, 0, "\xB0\xA1", "\x88\x9F"},
      {"Shift-JIS pair to EUC", SjisToEuc, 0, "\x88\x9F", "\xB0\xA1"},
      {"CT with JIS X 0208 in G1", CompoundTextToSjis, 0, "\x1b$)B\xB0\xA1", "\x88\x9F"},
      {"ASCII after kanji in CT stays ASCII", CompoundTextToSjis, 0, "\x1b$)B\xC6\xFC abc", "\x93\xFA abc"},
      {"7-bit JIS X 0208 in G0", CompoundTextToSjis, 0, "\x1b$(B\x30\x21\x1b(Bx", "\x88\x9Fx"},
      {"LF gains CR toward Shift-JIS", CompoundTextToSjis, 0, "a\nb", "a\r\nb"},
      {"CR LF becomes LF in CT", SjisToCompoundText, 0, "a\r\nb", "a\nb"},
      {"CR LF becomes LF in EUC", SjisToEuc, 0, "a\r\nb", "a\nb"},
      {"half-width katakana to CT", SjisToCompoundText, 0, "\xB1", "\x1b)I\xB1"},
      {"half-width katakana to EUC", SjisToEuc, 0, "\xB1", "\x8E\xB1"},
      {"EUC SS2 katakana", CompoundTextToSjis, 0, "\x8E\xB1z", "\xB1z"},
      {"CSI directionality skipped", CompoundTextToSjis, 0, "\x9B\x31\x5D", ""},
      {"kanji then ASCII in CT", SjisToCompoundText, 0, "\x88\x9F" "a", "\x1b$)B\xB0\xA1\x1b(Ba"},
      {"7-bit setting", SjisToCompoundText, 1, "\x88\x9F", "\x1b$(B\x30\x21"},
      {"Convert above 15 keeps Shift-JIS", SjisToEuc, 16, "\x88\x9F\xB1", "\x88\x9F\xB1"},
      {"ESC # and three bytes skipped", CompoundTextToSjis, 0, "\x1b#abcd", "d"},
      {"unknown escape drops only ESC", CompoundTextToSjis, 0, "\x1bQx", "Qx"},
      {"UTF-8 title", Utf8TextToSjis, 0, "\xE6\x97\xA5 x", "\x93\xFA x"},
      {"Latin-1 title", Latin1TextToSjis, 0, "\xD7" "a", "\x81\x7E" "a"},
  };
  for (const Case& c : cases) {
    gHostSettings.registryConvert = c.convert;
    EXPECT_EQ(Convert(c.f, c.in), c.out) << c.name;
  }
}

TEST_F(TextEncodings, PairsAndJisStrings) {
  uint8_t pair[2];
  // Shift-JIS lead bytes jump from 9F to E0, since A0 to DF is left to half-width katakana. Row 5E
  // is the last below the gap, so row 5F is the first with lead E0.
  JisToSjisPair(pair, 0x5F, 0x21);
  EXPECT_EQ(pair[0], 0xE0);
  EXPECT_EQ(pair[1], 0x40);
  // Every JIS X 0208 pair goes to Shift-JIS and back.
  for (int j1 = 0x21; j1 <= 0x7E; ++j1)
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      uint8_t s[2], back[2];
      JisToSjisPair(s, static_cast<uint8_t>(j1), static_cast<uint8_t>(j2));
      SjisToJisPair(back, s[0], s[1]);
      // SjisToJisPair gives its bytes with the high bit set, the EUC form, so 30 21 comes back as
      // B0 A1.
      ASSERT_EQ(back[0], j1 | 0x80);
      ASSERT_EQ(back[1], j2 | 0x80);
    }
  const uint8_t jis[] = {0x30, 0x21, 0x5F, 0x21, 0x41};
  uint8_t out[5] = {};
  EXPECT_EQ(JisToSjisString(out, jis, 5), 4);  // the odd byte is dropped
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x88, 0x9F, 0xE0, 0x40}));
  // Length 0 means no input here, unlike CompoundTextToSjis below, where 0 means that the text
  // ends at its NUL.
  EXPECT_EQ(JisToSjisString(out, jis, 0), 0);
}

TEST_F(TextEncodings, NulTerminatedInputAndSmallBuffers) {
  char out[4];
  // Length 0: the input ends at its NUL.
  EXPECT_EQ(CompoundTextToSjis(out, sizeof out, "ab\nc", 0), 6u);
  // The whole result is a, b, CR, LF, c and NUL, so 6 is returned although only 4 bytes fit. The
  // return value is the size needed, not the size written.
  EXPECT_STREQ(out, "ab\r");  // cut short, still terminated
  EXPECT_EQ(SjisToCompoundText(nullptr, 0, "a\0b", 3), 2u);  // a NUL ends the text
  // One byte of room holds the terminator alone, and the full need of 4 is still reported.
  EXPECT_EQ(CompoundTextToSjis(out, 1, "abc", 3), 4u);
  EXPECT_STREQ(out, "");
}

TEST_F(TextEncodings, TruncatedAndMalformedInput) {
  // Inputs that end inside an escape sequence or a pair, or pair a lead byte with a wrong trail.
  // The one holding a NUL is built with its length, because a plain literal would end there.
  const std::string bad[] = {
      "\x1b",         "\x1b$",         "\x1b$)",     "\x1b#a",      "\x9B\x31",       "\xB0",
      "\x8E",         "\x1b$(B\x30",   "\xE9t",      "\x1b)I\x8E",  "\x88",           "\x88\x0A",
      "\x1b$(B\n\x30", std::string("\x88\0", 2), "\xFF\xFF\xFF",
  };
  // No expected text here: what is checked is what Convert checks for itself, that both passes
  // agree and the result is terminated.
  for (const std::string& s : bad)
    for (Converter f : {CompoundTextToSjis, SjisToCompoundText, SjisToEuc, Utf8TextToSjis, Latin1TextToSjis})
      Convert(f, s);
  // A lone GR byte does not swallow the ASCII after it.
  EXPECT_EQ(Convert(CompoundTextToSjis, "\xE9t"), "?t");
  // A Shift-JIS pair with a trail byte no character has is the geta mark.
  EXPECT_EQ(Convert(SjisToEuc, "\x88\x0A"), "\xA2\xAE");
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 40, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    // Values 0 to 19 fall on both sides of the limit of 15 above which Shift-JIS is kept.
    gHostSettings.registryConvert = rng() % 20;
    for (Converter f : {CompoundTextToSjis, SjisToCompoundText, SjisToEuc, Utf8TextToSjis, Latin1TextToSjis})
      Convert(f, s);
  }
}

}  // namespace

// The Unicode forms: titles and the clipboard go through these, so every
// letter must survive both ways and hostile input must stay in bounds.
namespace {

// Empty when the texts are the same, else where they part: a failure says
// that much, never the whole of a long text.
std::string Difference(const std::string& got, const std::string& want) {
  if (got == want) return {};
  // The first byte that differs, or the length of the shorter text when it begins the longer one.
  // For "ab" against "abc" this is 2, and the message shows (end) for the first and 63 for the
  // second.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  auto hex = [at](const std::string& s) {
    std::string h;
    char b[4];
    for (size_t k = at; k < s.size() && k < at + 8; ++k) {
      // Without the cast a byte above 7F would be sign-extended and print as FFFFFFxx, which b has
      // no room for.
      std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(s[k]));
      h += b;
    }
    return h.empty() ? std::string("(end)") : h;
  };
  return "byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (want " +
         std::to_string(want.size()) + "): got " + hex(got) + "want " + hex(want);
}

std::string Utf8Of(char32_t c) {
  std::string s;
  xtplat::AppendUtf8(s, c);
  return s;
}

std::string RoundTrip(const std::string& utf8) {
  std::string ct = Utf8ToCompoundText(utf8.data(), utf8.size());
  return CompoundTextToUtf8(ct.data(), ct.size());
}

}  // namespace

TEST(UnicodeTextEncodings, CompoundTextToUtf8Table) {
  // In an extended segment the two bytes after the 1 hold the length, seven bits each: 80 89 is 0
  // * 128 + 9, which covers "big5-0", the 02 and A4 A4, so b is text again. 80 FF claims 127
  // bytes, more than are left, and the rest becomes one question mark.
  struct Row {
    const char* name;
    std::string in, out;
  } rows[] = {
      {"ASCII", "Title", "Title"},
      {"GR is Latin-1 at the start", "Gr\xF6\xDF" "e \xC4", "Gr\xC3\xB6\xC3\x9F" "e \xC3\x84"},
      {"a UTF-8 segment", "Title \x1b%G\xE2\x80\x94\x1b%@ end", "Title \xE2\x80\x94 end"},
      {"a UTF-8 segment to the end", "a\x1b%G\xE6\x97\xA5", "a\xE6\x97\xA5"},
      {"malformed UTF-8 in a segment", "\x1b%G\xE2\x80\x1b%@x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"JIS X 0208 in G1", "\x1b$)B\xC6\xFC\xCB\xDC\x1b(B!", "\xE6\x97\xA5\xE6\x9C\xAC!"},
      {"JIS X 0208 in G0", "\x1b$(B\x46\x7C\x1b(Bx", "\xE6\x97\xA5x"},
      {"JIS X 0208's old designation", "\x1b$B\x46\x7C", "\xE6\x97\xA5"},
      {"JIS X 0208 as X clients read it", "\x1b$)B\xA1\xC1\xA1\xBD\xA1\xF1", "\xE3\x80\x9C\xE2\x80\x95\xC2\xA2"},
      {"Latin-1 again after kanji", "\x1b$)B\xC6\xFC\x1b-A\xE9", "\xE6\x97\xA5\xC3\xA9"},
      {"katakana of JIS X 0201", "\x1b)I\xB1", "\xEF\xBD\xB1"},
      {"JIS X 0201 roman", "\x1b(J\x5C\x7E" "a", "\xC2\xA5\xE2\x80\xBE" "a"},
      {"Latin-2", "\x1b-B\xA3\xF3" "d\xBC", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
      {"Greek", "\x1b-F\xE1\xE2", "\xCE\xB1\xCE\xB2"},
      {"Cyrillic", "\x1b-L\xD0\xB0", "\xD0\xB0\xD0\x90"},
      {"Latin-9's euro", "\x1b-b\xA4", "\xE2\x82\xAC"},
      {"GB 2312", "\x1b$)A\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"KS C 5601", "\x1b$)C\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},
      {"a cell no character has", "\x1b$)B\xA2\xAF" "a", "?a"},
      {"a set we lack", "\x1b$)D\xB0\xA1z", "?z"},
      {"an extended segment", "a\x1b%/1\x80\x89" "big5-0\x02\xA4\xA4" "b", "a?b"},
      {"an extended segment cut short", "a\x1b%/1\x80\xFF" "big5", "a?"},
      {"a truncated pair", "\x1b$)B\xC6", "?"},
      {"controls but TAB and LF go", "a\tb\nc\x01\x85" "d", "a\tb\ncd"},
      {"a lone ESC at the end", "ab\x1b", "ab"},
  };
  for (const Row& r : rows) EXPECT_EQ(CompoundTextToUtf8(r.in.data(), r.in.size()), r.out) << r.name;
  // Length 0 is an empty text in this converter, not a sign to look for a NUL.
  EXPECT_EQ(CompoundTextToUtf8("abc", 0), "");
}

TEST(UnicodeTextEncodings, Utf8ToCompoundTextAndBack) {
  // Each row is checked in both directions, so ct must be the exact bytes the encoder chooses.
  // Latin-1 needs no escape at the start of a text, but does once another set has been put in GR.
  struct Row {
    const char* name;
    std::string utf8, ct;
  } rows[] = {
      {"ASCII", "plain", "plain"},
      {"Latin-1 in GR", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e"},
      {"kanji in JIS X 0208", "\xE6\x97\xA5\xE6\x9C\xAC", "\x1b$)B\xC6\xFC\xCB\xDC"},
      {"kanji then Latin-1", "\xE6\x97\xA5\xC3\xA9", "\x1b$)B\xC6\xFC\x1b-A\xE9"},
      {"an em dash in a UTF-8 segment", "a\xE2\x80\x94" "b", "a\x1b%G\xE2\x80\x94\x1b%@b"},
      {"a horizontal bar in JIS X 0208", "\xE2\x80\x95", "\x1b$)B\xA1\xBD"},
      {"a wave dash in JIS X 0208, a fullwidth tilde in UTF-8", "\xE3\x80\x9C\xEF\xBD\x9E",
       "\x1b$)B\xA1\xC1\x1b%G\xEF\xBD\x9E\x1b%@"},
      {"an emoji", "\xF0\x9F\x98\x80", "\x1b%G\xF0\x9F\x98\x80\x1b%@"},
      {"GR designated again after a segment", "\xE6\x97\xA5\xF0\x9F\x98\x80\xE6\x9C\xAC\xC3\xA9",
       "\x1b$)B\xC6\xFC\x1b%G\xF0\x9F\x98\x80\x1b%@\x1b$)B\xCB\xDC\x1b-A\xE9"},
      {"half-width katakana", "\xEF\xBD\xB1", "\x1b)I\xB1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Utf8ToCompoundText(r.utf8.data(), r.utf8.size()), r.ct) << r.name;
    EXPECT_EQ(CompoundTextToUtf8(r.ct.data(), r.ct.size()), r.utf8) << r.name << " back";
  }
  // A long mixed text goes there and back unchanged.
  std::string mixed;
  // Each line is 22 bytes, 110,000 in all, which is why the result goes through Difference and not
  // straight into EXPECT_EQ.
  for (int k = 0; k < 5000; ++k) mixed += "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n";
  EXPECT_EQ(Difference(RoundTrip(mixed), mixed), "");
}

TEST(UnicodeTextEncodings, EveryCharacterSurvivesTheRoundTrip) {
  // Every character of the first three planes and the last one, in one
  // text; a failure names the first characters that do not come back.
  std::vector<char32_t> chars;
  // DEL and the C1 controls are left out because they are not kept as text, and the surrogates
  // because UTF-8 cannot hold them. TAB and LF, the two controls that survive, are added below.
  for (char32_t c = 0x20; c <= 0x2FFFF; ++c)
    if (c != 0x7F && !(c >= 0x80 && c < 0xA0) && !(c >= 0xD800 && c < 0xE000)) chars.push_back(c);
  for (char32_t c = 0x10FF00; c <= 0x10FFFF; ++c) chars.push_back(c);
  chars.push_back('\t');
  chars.push_back('\n');
  std::string all;
  for (char32_t c : chars) all += Utf8Of(c);
  // One text with all characters also tests each switch of character set between neighbours. The
  // slow search one by one runs only after a failure.
  std::string diff = Difference(RoundTrip(all), all);
  if (!diff.empty()) {
    std::string lost;
    int shown = 0;
    for (char32_t c : chars) {
      // Tries the character alone. If none is lost that way, the message says "none" and the loss
      // depends on the neighbours.
      if (RoundTrip(Utf8Of(c)) == Utf8Of(c)) continue;
      char b[16];
      std::snprintf(b, sizeof b, "U+%04X ", static_cast<unsigned>(c));
      lost += b;
      if (++shown == 8) break;
    }
    ADD_FAILURE() << diff << "; characters lost alone: " << (lost.empty() ? "none" : lost);
  }
  // Each type's pair of calls keeps what the type can hold.
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE6\x97\xA5";
  for (XTextType t : {XTextType::CompoundText, XTextType::Utf8String}) {
    std::string x = Utf8ToXText(t, text.data(), text.size());
    EXPECT_EQ(XTextToUtf8(t, x.data(), x.size()), text) << static_cast<int>(t);
  }
  std::string s = Utf8ToXText(XTextType::String, text.data(), text.size());
  // A STRING holds Latin-1 only, so the dash and the kanji become one question mark each, however
  // many bytes they had.
  EXPECT_EQ(s, "Gr\xFC\xDF" "e ? ?");
  EXPECT_EQ(XTextToUtf8(XTextType::String, s.data(), s.size()), "Gr\xC3\xBC\xC3\x9F" "e ? ?");
}

TEST(UnicodeTextEncodings, Latin1AndMalformedInput) {
  EXPECT_EQ(Latin1ToUtf8("\xC4\xFF", 2), "\xC3\x84\xC3\xBF");
  // The three bytes of the kanji give one question mark, the stray FF another.
  EXPECT_EQ(Utf8ToLatin1("\xC3\x84\xE6\x97\xA5\xFF", 6), "\xC4??");
  // Each bad byte is replaced on its own: two for the overlong C0 AF, three for ED A0 80, which
  // would be a surrogate.
  EXPECT_EQ(SanitizeUtf8("a\xC0\xAF" "b\xED\xA0\x80", 7), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Random bytes: every converter stays in bounds and gives well-formed
  // UTF-8 (the sanitizer build checks the bounds).
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string in(rng() % 40, '\0');
    // About one byte in four is ESC, so that the escape parser is reached far more often than
    // plain random bytes would reach it.
    for (char& ch : in) ch = static_cast<char>(rng() % 4 == 0 ? 0x1b : rng());
    std::string u = CompoundTextToUtf8(in.data(), in.size());
    // SanitizeUtf8 changes only malformed text, so a text equal to its own sanitized form is well
    // formed.
    EXPECT_EQ(Difference(SanitizeUtf8(u.data(), u.size()), u), "");
    std::string ct = Utf8ToCompoundText(in.data(), in.size());
    std::string back = CompoundTextToUtf8(ct.data(), ct.size());
    EXPECT_EQ(Difference(SanitizeUtf8(back.data(), back.size()), back), "");
  }
}
