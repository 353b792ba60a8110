// Text encodings between X clients and Windows: COMPOUND_TEXT or EUC to
// Shift-JIS with CR LF line ends and back, Shift-JIS to EUC, two-byte JIS
// strings to Shift-JIS for text output with Windows fonts, and the ICCCM
// STRING (Latin-1) and UTF8_STRING forms toward Shift-JIS.
//
// Every string converter has the same convention: (output or null, its
// size in bytes, input, input length with 0 meaning NUL-terminated) and
// returns the number of bytes the whole result takes, the terminating NUL
// included. With no output only that size is computed; with one, at most
// its size is written and the result is always NUL-terminated, cut short
// when the buffer is too small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

size_t CompoundTextToSjis(char* out, size_t outSize, const char* in, size_t length);
size_t SjisToCompoundText(char* out, size_t outSize, const char* in, size_t length);
size_t SjisToEuc(char* out, size_t outSize, const char* in, size_t length);
size_t Utf8TextToSjis(char* out, size_t outSize, const char* in, size_t length);
size_t Latin1TextToSjis(char* out, size_t outSize, const char* in, size_t length);

// A string of two-byte JIS codes (GL form) to Shift-JIS pairs; the even
// byte count written (a trailing odd byte is dropped); `out` holds at
// least `length` bytes. Length 0 gives 0.
int JisToSjisString(uint8_t* out, const uint8_t* in, int length);

// Pair converters. The JIS and EUC forms take their bytes with the high bit
// ignored; SjisToJisPair gives the GR (EUC) form, high bits set.
void JisToSjisPair(uint8_t out[2], uint8_t j1, uint8_t j2);
void EucToSjisPair(uint8_t out[2], uint8_t e1, uint8_t e2);
void SjisToJisPair(uint8_t out[2], uint8_t s1, uint8_t s2);

// The registry value "Convert" (gHostSettings.registryConvert) steers the
// Shift-JIS side: its low four bits ask for 7-bit two-byte text in
// COMPOUND_TEXT, a value above 15 passes Shift-JIS to EUC unchanged.

// ---- Unicode forms ----
// These take exactly `length` bytes (0 is the empty string) and give
// their result as a std::string of UTF-8 (or of the X form asked for);
// they never fail: what cannot be converted becomes '?' (U+FFFD for
// malformed UTF-8).

// COMPOUND_TEXT to UTF-8. GL starts as ASCII and GR as Latin-1; the sets
// read are ASCII, JIS X 0201 (roman and katakana), the right halves of
// ISO 8859 (1-10, 13-15), JIS X 0208, GB 2312 and KS C 5601 in GL or GR,
// and the UTF-8 segments (ESC % G ... ESC % @) that clients write for
// characters no set has: the sets X clients write. Other sets become '?'
// a character, an extended segment (ESC % / F) one '?'.
std::string CompoundTextToUtf8(const char* in, size_t length);
// UTF-8 to COMPOUND_TEXT: ASCII as it is, Latin-1 in GR, what JIS X 0208
// or JIS X 0201 katakana has in those sets, and any other character in a
// UTF-8 segment, so that CompoundTextToUtf8 gives back every character
// but the controls COMPOUND_TEXT has no room for (all but TAB and LF).
std::string Utf8ToCompoundText(const char* in, size_t length);
// ICCCM STRING (Latin-1, with LF and TAB) and UTF-8, both ways; toward
// STRING a character beyond Latin-1 becomes '?'. Malformed UTF-8 input
// becomes '?' a byte.
std::string Latin1ToUtf8(const char* in, size_t length);
std::string Utf8ToLatin1(const char* in, size_t length);
// Well-formed UTF-8: every malformed byte of the input becomes U+FFFD.
std::string SanitizeUtf8(const char* in, size_t length);

// The text types of properties and selections, for the two calls below
// that choose among the forms above by type. A type other than these
// three is best read as CompoundText, which takes STRING too.
enum class XTextType { String, CompoundText, Utf8String };
std::string XTextToUtf8(XTextType type, const char* in, size_t length);
std::string Utf8ToXText(XTextType type, const char* in, size_t length);
