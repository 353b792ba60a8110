// Code page conversions: code page 932 and the others MultiByteToWideChar
// knows through the C library's iconv, UTF-8 and UTF-16 by hand.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/kernel.h"

namespace {

size_t Convert(const char* from, const char* to, const char* in, size_t inLen, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  iconv_t cd = iconv_open(to, from);
  size_t written = 0;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter: pass ASCII through, everything else becomes '?'.
    for (size_t i = 0; i < inLen && written + 1 < outSize; ++i)
      out[written++] = (static_cast<unsigned char>(in[i]) < 0x80) ? in[i] : '?';
    out[written] = 0;
    return written;
  }
  char* ip = const_cast<char*>(in);
  size_t il = inLen;
  char* op = out;
  size_t ol = outSize - 1;
  while (il > 0 && ol > 0) {
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;
    // Invalid or truncated sequence: one byte becomes '?'.
    *op++ = '?';
    --ol;
    ++ip;
    --il;
    // From UTF-8, the rest of the refused character goes with it.
    if (std::strcmp(from, "UTF-8") == 0)
      while (il > 0 && (static_cast<unsigned char>(*ip) & 0xC0) == 0x80) {
        ++ip;
        --il;
      }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  written = static_cast<size_t>(op - out);
  out[written] = 0;
  return written;
}

// The iconv name of a code page; null for one we do not have.
const char* CodePageName(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_SJIS: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28600: return "ISO-8859-10";
    case 28601: return "ISO-8859-11";
    case 28603: return "ISO-8859-13";
    case 28604: return "ISO-8859-14";
    case 28605: return "ISO-8859-15";
    default: return nullptr;
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// The input of a conversion call: its length, the NUL counted for -1.
bool InputLength(const void* in, int inLength, size_t charSize, size_t* out) {
  if (!in || inLength < -1) return false;
  if (inLength >= 0) {
    *out = static_cast<size_t>(inLength);
    return true;
  }
  size_t n = 0;
  if (charSize == 1)
    n = std::strlen(static_cast<const char*>(in));
  else
    while (static_cast<const WCHAR*>(in)[n]) ++n;
  *out = n + 1;
  return true;
}

// Stores a result as the conversion calls do: its size when asked for
// only that, else the whole of it or nothing.
template <typename Text, typename Unit>
int Deliver(const Text& result, Unit* out, int outSize) {
  if (result.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = static_cast<int>(result.size());
  if (outSize == 0) return n;
  if (!out || n > outSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, result.data(), result.size() * sizeof(Unit));
  return n;
}

// Text in a code page to UTF-8; false for a code page we do not have.
bool CodePageToUtf8(UINT codePage, const char* in, size_t len, std::string* out) {
  if (codePage == CP_UTF8) {
    out->assign(in, len);
    return true;
  }
  const char* name = CodePageName(codePage);
  if (!name) return false;
  // A NUL ends iconv's work no sooner than any other byte; every byte
  // gives at most three of UTF-8.
  out->assign(3 * len + 1, '\0');
  out->resize(len ? Convert(name, "UTF-8", in, len, out->data(), out->size()) : 0);
  return true;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR in, int inLength, LPWSTR out, int outSize) {
  size_t len;
  std::string utf8;
  if (outSize < 0 || !InputLength(in, inLength, 1, &len) || !CodePageToUtf8(codePage, in, len, &utf8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Deliver(xtplat::Utf8ToWide(utf8.data(), utf8.size()), out, outSize);
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR in, int inLength, LPSTR out, int outSize, LPCSTR defaultChar,
                        BOOL* usedDefault) {
  size_t len;
  const char* name = CodePageName(codePage);
  if (outSize < 0 || !InputLength(in, inLength, 2, &len) || (codePage != CP_UTF8 && !name) ||
      (codePage == CP_UTF8 && (defaultChar || usedDefault))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string utf8 = xtplat::WideToUtf8(in, len);
  if (usedDefault) *usedDefault = FALSE;
  if (codePage == CP_UTF8) return Deliver(utf8, out, outSize);
  std::string result;
  if (!defaultChar && !usedDefault) {
    // No character takes more bytes in these code pages than in UTF-8.
    result.assign(utf8.size() + 1, '\0');
    result.resize(utf8.empty() ? 0 : Convert("UTF-8", name, utf8.data(), utf8.size(), result.data(), result.size()));
    return Deliver(result, out, outSize);
  }
  // One character at a time, so that each one the code page lacks is known.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  char buf[8];
  for (size_t i = 0; i < utf8.size();) {
    size_t n;
    xtplat::ReadUtf8(utf8.data(), utf8.size(), i, &n);
    size_t got = p[i] < 0x80 ? (buf[0] = static_cast<char>(p[i]), 1)
                             : Convert("UTF-8", name, utf8.data() + i, n, buf, sizeof buf);
    if (p[i] >= 0x80 && (got == 0 || (got == 1 && buf[0] == '?'))) {
      result += defaultChar && *defaultChar ? *defaultChar : '?';
      if (usedDefault) *usedDefault = TRUE;
    } else {
      result.append(buf, got);
    }
    i += n;
  }
  return Deliver(result, out, outSize);
}

namespace xtplat {

void AppendUtf8(std::string& s, char32_t c) {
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

char32_t ReadUtf8(const char* in, size_t length, size_t i, size_t* n) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  unsigned char b = p[i];
  *n = 1;
  if (b < 0x80) return b;
  size_t need;
  char32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    need = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 4, c = b & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  if (need > length - i) return kReplacement;
  for (size_t k = 1; k < need; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (p[i + k] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  *n = need;
  return c;
}

size_t SjisToUtf8(const char* in, size_t inLen, char* out, size_t outSize) {
  return Convert("CP932", "UTF-8", in, inLen, out, outSize);
}

size_t Utf8ToSjis(const char* in, size_t inLen, char* out, size_t outSize) {
  return Convert("UTF-8", "CP932", in, inLen, out, outSize);
}

std::string WideToUtf8(const WCHAR* in, size_t units) {
  std::string out;
  if (!in) return out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToWide(const char* in, size_t length) {
  std::u16string out;
  if (!in) return out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    size_t n;
    char32_t c = ReadUtf8(in, length, i, &n);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace xtplat
