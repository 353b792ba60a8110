// The control channel's clipboard commands: a test plays a Windows program
// that puts text and bitmaps on the clipboard and reads them back, and
// moves the activation the way the user switching programs would.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace xtdisplay {
namespace {

// Carries out the clipboard and activation commands that RunControlCommand passes on. For clipput,
// text, files and pictures become a global memory block or a bitmap, which Put hands over in one
// round of open, empty, set and close. For clipget, the data is copied out while the clipboard is
// open, and the file or reply is written after it is closed. Every path that opens the clipboard
// closes it before returning, since other programs cannot use it meanwhile. No state is kept here
// between commands.
constexpr size_t kMaxFile = 256u << 20;
// Bounds a picture read from a file before sizes are worked out from it: 8192 x 8192 pixels at 4
// bytes are 268,435,456 bytes, which still fits an int.
constexpr long kMaxSide = 8192;

// \n \r \t \\ and \xHH in a command line's text.
std::string Unescape(const std::string& s) {
  // An unknown escape gives the character after the backslash, which is also how a doubled
  // backslash becomes one. A lone backslash at the end of the text stays.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // `i` stands on the x: in "\x41" it is 1, the digits at 2 and 3 give "A", and `i` moves on
      // to 3.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The reverse of Unescape, so a reply stays on one line and can be turned back. Bytes from 0x80 up
// pass unchanged, which keeps UTF-8 readable.
std::string Escape(const std::string& s) {
  std::string out;
  // Unsigned, because a negative char would pass the `< 0x20` test and UTF-8 bytes would be
  // escaped.
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The limit is tested after the whole file has been read, so *out is filled even when the size
// makes the result false.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return out->size() <= kMaxFile;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state that the write does not clear, so this one
  // test covers both.
  return static_cast<bool>(f);
}

// GHND zeroes the memory, so the `terminator` bytes after the data are already zeros: 1 for
// CF_TEXT, 2 for UTF-16, 0 for raw data. A null result may go straight to Put, which reports it as
// a failure.
HGLOBAL Block(const std::string& bytes, size_t terminator) {
  HGLOBAL h = GlobalAlloc(GHND, bytes.size() + terminator);
  if (h && !bytes.empty()) {
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
  }
  return h;
}

// Puts one format on the clipboard as another program would: the opener
// is no window of the server's, and the clipboard is emptied first.
bool Put(UINT format, HANDLE data) {
  // Data that could not be made leaves the present clipboard content alone.
  if (!data) return false;
  if (!OpenClipboard(nullptr)) {
    // The clipboard has not taken the data over, so it is freed here: a bitmap is a GDI object,
    // while the other formats come as global blocks.
    if (format == CF_BITMAP) DeleteObject(static_cast<HGDIOBJ>(data));
    else GlobalFree(static_cast<HGLOBAL>(data));
    return false;
  }
  EmptyClipboard();
  // Once this succeeds the system owns the handle, so it must not be freed here.
  bool ok = SetClipboardData(format, data) != nullptr;
  CloseClipboard();
  return ok;
}

// A picture of a PBM (P4, one bit a pixel, kept as its raw bits) or PPM
// (P6, 8-bit RGB) file.
struct Picture {
  long width = 0, height = 0;
  bool mono = false;
  std::string bits;  // P4: rows of (width + 7) / 8 bytes; P6: RGB triples
};

// Reads the header as words parted by white space, then takes exactly the bytes the size calls for
// and ignores what follows. On failure *p may be partly filled and must not be used.
bool ParsePicture(const std::string& file, Picture* p) {
  size_t pos = 0;
  auto token = [&](std::string* t) {
    while (pos < file.size() && std::isspace(static_cast<unsigned char>(file[pos]))) ++pos;
    size_t start = pos;
    while (pos < file.size() && !std::isspace(static_cast<unsigned char>(file[pos]))) ++pos;
    *t = file.substr(start, pos - start);
    return !t->empty();
  };
  std::string magic, w, h, max;
  if (!token(&magic) || !token(&w) || !token(&h)) return false;
  p->mono = magic == "P4";
  // The third number is read for P6 only; P4 has none, and asking for it would swallow picture
  // bits.
  if (!p->mono && (magic != "P6" || !token(&max) || max != "255")) return false;
  p->width = std::strtol(w.c_str(), nullptr, 10);
  p->height = std::strtol(h.c_str(), nullptr, 10);
  if (p->width <= 0 || p->height <= 0 || p->width > kMaxSide || p->height > kMaxSide) return false;
  // Only one is skipped, since the first byte of the bits may itself look like white space.
  ++pos;  // the single blank before the bits
  // 10 x 3 pixels need 2 * 3 = 6 bytes as P4 and 10 * 3 * 3 = 90 as P6.
  size_t need = p->mono ? size_t((p->width + 7) / 8) * size_t(p->height) : size_t(p->width) * size_t(p->height) * 3;
  // When the file ends with its header, `pos` is now one past the end and the subtraction would
  // wrap, so that is tested first.
  if (pos > file.size() || file.size() - pos < need) return false;
  p->bits = file.substr(pos, need);
  return true;
}

HBITMAP BitmapOf(const Picture& p) {
  int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  if (p.mono) {
    // File rows end at a whole byte, while CreateBitmap wants them padded to 16 bits: a width of
    // 17 takes 3 bytes in the file and 4 here.
    size_t in = size_t((w + 7) / 8), out = size_t((w + 15) / 16 * 2);
    std::string rows(out * size_t(h), '\0');
    for (int y = 0; y < h; ++y) std::memcpy(&rows[size_t(y) * out], &p.bits[size_t(y) * in], in);
    return CreateBitmap(w, h, 1, 1, rows.data());
  }
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (size_t i = 0; i < px.size(); ++i) {
    // Goes through unsigned char, or a byte from 0x80 up would be sign-extended into the other
    // colours.
    auto c = [&](int k) { return uint32_t(static_cast<unsigned char>(p.bits[3 * i + size_t(k)])); };
    px[i] = c(0) | (c(1) << 8) | (c(2) << 16);  // a COLORREF
  }
  return CreateBitmap(w, h, 1, 32, px.data());
}

// Builds a packed DIB in one block: the header, two colour entries for a one-bit picture, then the
// rows.
HGLOBAL DibOf(const Picture& p) {
  int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  int bits = p.mono ? 1 : 32;
  // Rows of a DIB are padded to 4 bytes: a one-bit width of 33 gives (33 + 31) / 32 * 4 = 8,
  // though the file's row has only 5.
  size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4, colours = p.mono ? 2 : 0;
  std::string d(sizeof(BITMAPINFOHEADER) + 4 * colours + stride * size_t(h), '\0');
  BITMAPINFOHEADER hd{};
  hd.biSize = sizeof hd;
  hd.biWidth = w;
  // The file also starts with its top row, so the rows can be copied in order.
  hd.biHeight = -h;  // top-down
  hd.biPlanes = 1;
  hd.biBitCount = static_cast<WORD>(bits);
  hd.biCompression = BI_RGB;
  hd.biClrUsed = static_cast<DWORD>(colours);
  std::memcpy(d.data(), &hd, sizeof hd);
  char* at = d.data() + sizeof hd;
  if (p.mono) {
    // Bit 0 black, bit 1 white, as a Windows monochrome bitmap reads.
    const unsigned char white[4] = {255, 255, 255, 0};
    // Only the second entry is written; the first is black already, as the string starts out as
    // zeros.
    std::memcpy(at + 4, white, 4);
    at += 8;
    for (int y = 0; y < h; ++y) std::memcpy(at + size_t(y) * stride, &p.bits[size_t(y) * size_t((w + 7) / 8)], size_t((w + 7) / 8));
  } else {
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
      // A DIB pixel is blue, green, red and an unused byte, while the file has red first.
      at[4 * i] = p.bits[3 * i + 2];
      at[4 * i + 1] = p.bits[3 * i + 1];
      at[4 * i + 2] = p.bits[3 * i];
    }
  }
  return Block(d, 0);
}

// Writes P4 for a one-bit bitmap and P6 for a deeper one; the depth in the reply tells which. The
// handle stays the clipboard's, so it is used only while the clipboard is open and is not deleted.
std::string GetBitmap(const std::string& path) {
  if (!OpenClipboard(nullptr)) return "error clipboard busy";
  HBITMAP b = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  BITMAP bm{};
  // GetObject returns the number of bytes it stored, so less than the full structure means there
  // is no usable bitmap.
  if (!b || GetObject(b, sizeof bm, &bm) != sizeof bm || bm.bmWidth <= 0 || bm.bmHeight <= 0) {
    CloseClipboard();
    return "error no bitmap";
  }
  int w = bm.bmWidth, h = bm.bmHeight, depth = bm.bmPlanes * bm.bmBitsPixel;
  std::string file;
  bool ok = true;
  if (depth == 1) {
    size_t stride = size_t((w + 15) / 16 * 2), row = size_t((w + 7) / 8);
    std::string raw(stride * size_t(h), '\0');
    ok = GetBitmapBits(b, static_cast<LONG>(raw.size()), raw.data()) > 0;
    file = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    // Drops each row's padding: at a width of 17, the first 3 of 4 bytes are kept.
    for (int y = 0; y < h; ++y) file.append(raw, size_t(y) * stride, row);
  } else {
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 16);
    auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = w;
    bi->bmiHeader.biHeight = -h;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = 32;
    bi->bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    HDC dc = GetDC(nullptr);
    // The result is the number of rows copied, so fewer than `h` is a failure.
    ok = GetDIBits(dc, b, 0, static_cast<UINT>(h), px.data(), bi, DIB_RGB_COLORS) == h;
    ReleaseDC(nullptr, dc);
    file = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
      file += static_cast<char>(px[4 * i + 2]);
      file += static_cast<char>(px[4 * i + 1]);
      file += static_cast<char>(px[4 * i]);
    }
  }
  CloseClipboard();
  // Looked at only after CloseClipboard, so that a failed read releases the clipboard too.
  if (!ok) return "error cannot read the bitmap";
  if (!WriteFile(path, file)) return "error cannot write";
  return "ok " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(depth);
}

// Base 0 lets 13 and 0xD name the same format. Zero is refused because it is no format:
// EnumClipboardFormats uses it to mark the end.
bool ParseFormat(const std::string& s, UINT* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (s.empty() || !end || *end || v == 0 || v > 0xFFFF) return false;
  *out = static_cast<UINT>(v);
  return true;
}

}  // namespace

// clipput text|unicode <text>, clipput file <format> <path>,
// clipput bitmap|dib <path>, clipempty, clipget text,
// clipget file <format> <path>, clipget bitmap <path>, clipformats,
// clipowner, activate <hwnd>.
std::string RunClipboardCommand(const std::vector<std::string>& t, const std::string& rest) {
  // `t` must hold at least one token; RunControlCommand has already turned an empty line away.
  const std::string& cmd = t[0];
  if (cmd == "clipput" && t.size() >= 2) {
    // Steps over the kind and one blank, so the text keeps its other blanks: "text a  b" gives "a
    // b".
    std::string args = rest.size() > t[1].size() ? rest.substr(t[1].size() + 1) : std::string();
    if (t[1] == "text") {
      std::string utf8 = Unescape(args);
      // Shift-JIS needs no more bytes than UTF-8 for the same character, so this is large enough;
      // it is cut to the length written below.
      std::string sjis(utf8.size() + 1, '\0');
      size_t n = xtplat::Utf8ToSjis(utf8.data(), utf8.size(), sjis.data(), sjis.size());
      sjis.resize(n);
      return Put(CF_TEXT, Block(sjis, 1)) ? "ok" : "error clipboard busy";
    }
    if (t[1] == "unicode") {
      std::string utf8 = Unescape(args), wide;
      // Through code page 932 and back would lose what it lacks: straight.
      for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        uint32_t c = b;
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        // The mask strips the length bits from the lead byte, and each following byte adds six
        // bits: E3 81 82 gives 3, then 0xC1, then 0x3042.
        if (len > 1) c = b & (0x7F >> len);
        // The bound keeps a text that ends in the middle of a character from being read past its
        // end.
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        i += len;
        if (c >= 0x10000) {
          // Beyond 16 bits a character becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
          // which gives D83D and DE00. Each unit goes out low byte first.
          c -= 0x10000;
          uint32_t hi = 0xD800 + (c >> 10), lo = 0xDC00 + (c & 0x3FF);
          wide += static_cast<char>(hi & 0xFF), wide += static_cast<char>(hi >> 8);
          wide += static_cast<char>(lo & 0xFF), wide += static_cast<char>(lo >> 8);
        } else {
          wide += static_cast<char>(c & 0xFF), wide += static_cast<char>(c >> 8);
        }
      }
      return Put(CF_UNICODETEXT, Block(wide, 2)) ? "ok" : "error clipboard busy";
    }
    if (t[1] == "file" && t.size() == 4) {
      UINT format;
      std::string bytes;
      if (!ParseFormat(t[2], &format)) return "error format";
      if (!ReadFile(t[3], &bytes)) return "error cannot read";
      // Nothing is added to the bytes, so a file for a text format must bring its own terminating
      // zero.
      return Put(format, Block(bytes, 0)) ? "ok" : "error clipboard busy";
    }
    if ((t[1] == "bitmap" || t[1] == "dib") && t.size() == 3) {
      std::string bytes;
      Picture p;
      if (!ReadFile(t[2], &bytes) || !ParsePicture(bytes, &p)) return "error not a PBM or PPM file";
      if (t[1] == "dib") return Put(CF_DIB, DibOf(p)) ? "ok" : "error clipboard busy";
      return Put(CF_BITMAP, BitmapOf(p)) ? "ok" : "error cannot make the bitmap";
    }
    return "error clipput";
  }
  if (cmd == "clipempty") {
    if (!OpenClipboard(nullptr)) return "error clipboard busy";
    EmptyClipboard();
    CloseClipboard();
    return "ok";
  }
  if (cmd == "clipget" && t.size() >= 2) {
    if (t[1] == "text") {
      if (!OpenClipboard(nullptr)) return "error clipboard busy";
      HGLOBAL h = static_cast<HGLOBAL>(GetClipboardData(CF_TEXT));
      std::string sjis;
      if (h) {
        const char* p = static_cast<const char*>(GlobalLock(h));
        size_t size = GlobalSize(h);
        // The block may be larger than its text or lack a terminator, so the length ends at the
        // first zero or at the block's end.
        sjis.assign(p, strnlen(p, size));
        GlobalUnlock(h);
      }
      CloseClipboard();
      // `h` is only compared here; after CloseClipboard it must not be locked, which is why the
      // text was copied before.
      if (!h) return "error no text";
      // A half-width kana grows from one byte to three, the largest growth there is.
      std::string utf8(sjis.size() * 3 + 1, '\0');
      utf8.resize(xtplat::SjisToUtf8(sjis.data(), sjis.size(), utf8.data(), utf8.size()));
      return "ok text " + Escape(utf8);
    }
    if (t[1] == "file" && t.size() == 4) {
      UINT format;
      if (!ParseFormat(t[2], &format)) return "error format";
      if (!OpenClipboard(nullptr)) return "error clipboard busy";
      // These two formats are GDI handles, not global memory, and cannot be locked as a block, so
      // they are answered as absent.
      HGLOBAL h = format == CF_BITMAP || format == CF_PALETTE ? nullptr : static_cast<HGLOBAL>(GetClipboardData(format));
      std::string bytes;
      if (h) {
        // Takes the whole block, terminator included, unlike "clipget text".
        bytes.assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
        GlobalUnlock(h);
      }
      CloseClipboard();
      if (!h) return "error no such format";
      return WriteFile(t[3], bytes) ? "ok bytes " + std::to_string(bytes.size()) : "error cannot write";
    }
    if (t[1] == "bitmap" && t.size() == 3) return GetBitmap(t[2]);
    return "error clipget";
  }
  if (cmd == "clipformats") {
    std::string r;
    int n = 0;
    if (!OpenClipboard(nullptr)) return "error clipboard busy";
    // Zero both starts the walk and ends it, and the clipboard has to stay open throughout.
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) {
      r += "\n" + std::to_string(f);
      ++n;
    }
    CloseClipboard();
    return "ok " + std::to_string(n) + r;
  }
  if (cmd == "clipowner") {
    char b[32];
    // With no owner window this prints 0x0.
    std::snprintf(b, sizeof b, "ok 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(GetClipboardOwner())));
    return b;
  }
  if (cmd == "sdlclip") {
    std::string text;
    if (t.size() >= 3 && t[1] == "copy") {
      // The 5 is the word "copy" and one blank, so further blanks belong to the text.
      std::string args = rest.substr(rest.find("copy") + 5);
      return SdlClipboardCopy(Unescape(args)) ? "ok" : "error no SDL backend";
    }
    return SdlClipboardText(&text) ? "ok text " + Escape(text) : "error no SDL backend";
  }
  if (cmd == "activate" && t.size() == 2) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(t[1].c_str(), &end, 0);
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
    if (t[1].empty() || !end || *end || !IsWindow(h)) return "error activate";
    // "ok" says that the handle was valid and the request was made; the result of the call is not
    // reported.
    SetForegroundWindow(h);
    return "ok";
  }
  return "error unknown command";
}

}  // namespace xtdisplay
