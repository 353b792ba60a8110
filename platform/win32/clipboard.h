// USER32 subset: the clipboard and its viewer chain. One clipboard for the
// whole desktop: a window opens it, EmptyClipboard makes that window the
// owner, SetClipboardData hands the data to the clipboard (global memory for
// the text formats and CF_DIB, GDI objects for CF_BITMAP and CF_PALETTE),
// and CloseClipboard after a change tells the first viewer (WM_DRAWCLIPBOARD),
// which passes it on down the chain.
//
// Formats the clipboard makes from others when asked: CF_TEXT, CF_OEMTEXT
// and CF_UNICODETEXT from one another (the ANSI and OEM code pages are both
// 932 here), CF_BITMAP and CF_DIB from one another. Text is read up to its
// first NUL or the end of its block, whichever comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/types.h"

#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_OEMTEXT 7
#define CF_DIB 8
#define CF_PALETTE 9
#define CF_UNICODETEXT 13

#define WM_RENDERFORMAT 0x0305
#define WM_RENDERALLFORMATS 0x0306
#define WM_DESTROYCLIPBOARD 0x0307
#define WM_DRAWCLIPBOARD 0x0308
#define WM_CHANGECBCHAIN 0x030D

// Fails while another window has the clipboard open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees the data; the previous owner gets WM_DESTROYCLIPBOARD. Needs the
// clipboard open; the opener becomes the owner.
BOOL EmptyClipboard();
// Needs the clipboard open; the clipboard owns the data from then on (the
// handle is returned) and frees what the format held before. Delayed
// rendering (no data) is not offered: null fails.
HANDLE SetClipboardData(UINT format, HANDLE data);
// Needs the clipboard open; the handle stays the clipboard's.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// Needs the clipboard open: the formats held, then those it can make; 0
// after the last.
UINT EnumClipboardFormats(UINT format);
int CountClipboardFormats();
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
// Raised by every change of the contents.
DWORD GetClipboardSequenceNumber();

// The viewer chain: the new first viewer gets WM_DRAWCLIPBOARD at once;
// the answer is the viewer it must pass messages on to.
HWND SetClipboardViewer(HWND viewer);
HWND GetClipboardViewer();
// Takes `remove` out of the chain: the first viewer gets WM_CHANGECBCHAIN
// (remove, next) unless it is the one removed.
BOOL ChangeClipboardChain(HWND remove, HWND next);

namespace xtplat {
// UTF-16LE (CF_UNICODETEXT) and UTF-8; an unpaired surrogate or a
// malformed UTF-8 byte becomes U+FFFD.
std::string Utf16ToUtf8(const uint8_t* p, size_t units);
std::vector<uint8_t> Utf8ToUtf16(const std::string& s);
// Tests: empties the clipboard and forgets its owner, opener and viewers.
void ResetClipboardForTest();
}  // namespace xtplat
