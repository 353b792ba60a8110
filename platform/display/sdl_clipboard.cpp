// The SDL backend's clipboard: text copied on the Linux desktop reaches the
// Windows clipboard as another program's CF_UNICODETEXT, and text put on
// the Windows clipboard goes to the Linux desktop. The text both sides last
// agreed on stops a copy from coming back as a new one.
#include "platform/display/display.h"

#ifdef XT_HAVE_SDL
#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace xtdisplay {
namespace {

struct SdlClipboard {
  bool active = false;
  DWORD seenSequence = 0;
  std::string agreed;  // UTF-8
} gClip;

std::string Utf16ToUtf8(const uint8_t* p, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = p[2 * i] | (p[2 * i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t d = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (d >= 0xDC00 && d < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<uint8_t> Utf8ToUtf16(const std::string& s) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    uint32_t c = len == 1 ? (b < 0x80 ? b : 0xFFFD) : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= s.size() || (s[i + k] & 0xC0) != 0x80) {
        c = 0xFFFD;
        len = k;
        break;
      }
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    i += len;
    if (c >= 0x10000 && c < 0x110000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c < 0x110000 ? c : 0xFFFD);
    }
  }
  return out;
}

}  // namespace

void SdlClipboardStart() {
  gClip = SdlClipboard{};
  gClip.active = true;
  gClip.seenSequence = GetClipboardSequenceNumber();
  SdlClipboardFromLinux();
}

void SdlClipboardStop() { gClip = SdlClipboard{}; }

void SdlClipboardFromLinux() {
  if (!gClip.active || !SDL_HasClipboardText()) return;
  char* text = SDL_GetClipboardText();
  if (!text) return;
  std::string utf8 = text;
  SDL_free(text);
  if (utf8.empty() || utf8 == gClip.agreed) return;
  std::vector<uint8_t> wide = Utf8ToUtf16(utf8);
  HGLOBAL h = GlobalAlloc(GHND, wide.size() + 2);
  if (!h) return;
  std::memcpy(GlobalLock(h), wide.data(), wide.size());
  GlobalUnlock(h);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(h);
    return;  // busy: the next update tries again
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, h)) GlobalFree(h);
  CloseClipboard();
  gClip.agreed = utf8;
  gClip.seenSequence = GetClipboardSequenceNumber();
}

void SdlClipboardToLinux() {
  if (!gClip.active) return;
  DWORD sequence = GetClipboardSequenceNumber();
  if (sequence == gClip.seenSequence) return;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    gClip.seenSequence = sequence;
    return;
  }
  if (!OpenClipboard(nullptr)) return;  // open elsewhere: the next pump
  gClip.seenSequence = sequence;
  HGLOBAL h = static_cast<HGLOBAL>(GetClipboardData(CF_UNICODETEXT));
  std::string utf8;
  if (h) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    size_t units = GlobalSize(h) / 2, n = 0;
    while (n < units && (p[2 * n] || p[2 * n + 1])) ++n;
    utf8 = Utf16ToUtf8(p, n);
    GlobalUnlock(h);
  }
  CloseClipboard();
  if (utf8.empty() || utf8 == gClip.agreed) return;
  gClip.agreed = utf8;
  SDL_SetClipboardText(utf8.c_str());
}

bool SdlClipboardText(std::string* out) {
  if (!gClip.active) return false;
  char* text = SDL_GetClipboardText();
  *out = text ? text : "";
  SDL_free(text);
  return true;
}

bool SdlClipboardCopy(const std::string& utf8) {
  if (!gClip.active || SDL_SetClipboardText(utf8.c_str()) != 0) return false;
  // Drivers without a clipboard of their own send no update: one is made.
  SDL_Event e{};
  e.type = SDL_CLIPBOARDUPDATE;
  return SDL_PushEvent(&e) == 1;
}

}  // namespace xtdisplay

#else

namespace xtdisplay {
void SdlClipboardStart() {}
void SdlClipboardStop() {}
void SdlClipboardFromLinux() {}
void SdlClipboardToLinux() {}
bool SdlClipboardText(std::string*) { return false; }
bool SdlClipboardCopy(const std::string&) { return false; }
}  // namespace xtdisplay

#endif
