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
  std::vector<uint8_t> wide = xtplat::Utf8ToUtf16(utf8);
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
    utf8 = xtplat::Utf16ToUtf8(p, n);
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
