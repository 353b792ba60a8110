// Code page 932 conversions, through the C library's iconv.
#include <iconv.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

namespace xtplat {

size_t SjisToUtf8(const char* in, size_t inLen, char* out, size_t outSize) {
  return Convert("CP932", "UTF-8", in, inLen, out, outSize);
}

size_t Utf8ToSjis(const char* in, size_t inLen, char* out, size_t outSize) {
  return Convert("UTF-8", "CP932", in, inLen, out, outSize);
}

}  // namespace xtplat
