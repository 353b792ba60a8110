// Basic types of the Win32 subset that the server's host and device code is
// written against. Handles are opaque pointers of our own; nothing here
// depends on the platform's real headers.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using INT = int;
using UINT = unsigned int;
using BOOL = int;
using BOOLEAN = uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using WCHAR = char16_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using SIZE_T = size_t;
using UINT_PTR = uintptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = WORD;
using COLORREF = DWORD;
using HRESULT = LONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Each handle gets a pointer to its own struct, declared but not defined, so passing an HDC where
// an HWND is wanted fails to compile. Any of them still converts to HANDLE, which is void*, but
// coming back needs a cast.
#define XT_DECLARE_HANDLE(name) \
  struct name##__;              \
  using name = name##__*

using HANDLE = void*;
using HGDIOBJ = void*;
XT_DECLARE_HANDLE(HWND);
XT_DECLARE_HANDLE(HINSTANCE);
XT_DECLARE_HANDLE(HDC);
XT_DECLARE_HANDLE(HBITMAP);
XT_DECLARE_HANDLE(HBRUSH);
XT_DECLARE_HANDLE(HPEN);
XT_DECLARE_HANDLE(HRGN);
XT_DECLARE_HANDLE(HPALETTE);
XT_DECLARE_HANDLE(HFONT);
XT_DECLARE_HANDLE(HMENU);
XT_DECLARE_HANDLE(HICON);
XT_DECLARE_HANDLE(HCURSOR);
XT_DECLARE_HANDLE(HKEY);
XT_DECLARE_HANDLE(HGLRC);
XT_DECLARE_HANDLE(HIMC);
XT_DECLARE_HANDLE(HKL);
using HMODULE = HINSTANCE;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using HFILE = int;

// All bits set, so a test for null does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define HFILE_ERROR (-1)
// Counts the terminating null, leaving 259 characters for the path.
#define MAX_PATH 260

struct POINT {
  LONG x;
  LONG y;
};
// Signed 16-bit halves, as packed in a message's LPARAM; POINT holds 32-bit values.
struct POINTS {
  SHORT x;
  SHORT y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
// By Win32 convention right and bottom lie just outside, so the width is right - left.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPPOINT = POINT*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPSIZE = SIZE*;

// The result is unsigned: a packed coordinate of -2 reads as 65534 until cast to SHORT.
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 only; where uintptr_t has 64 bits, the upper half is ignored.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(uintptr_t v) { return static_cast<BYTE>(v & 0xFF); }
constexpr BYTE HIBYTE(uintptr_t v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
// The high word is widened before the shift, since a WORD would promote to int and 0x8000 << 16
// does not fit one. MAKELONG(0x1234, 0x8000) gives 0x80001234.
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return static_cast<WORD>(lo | (hi << 8)); }
// Going through the unsigned DWORD means no sign extension: with a 64-bit LPARAM, a high word of
// 0xFFFF gives a positive value.
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(MAKELONG(lo, hi)); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(MAKELONG(lo, hi)); }

// Red is the lowest byte and the top byte stays 0: RGB(0x12, 0x34, 0x56) is 0x00563412. Pixels
// stored as ARGB need red and blue swapped.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
// The top byte 0x01 marks the low 16 bits as a palette index, so GetRValue and its fellows give no
// colour for it.
constexpr COLORREF PALETTEINDEX(WORD i) { return 0x01000000u | i; }
constexpr COLORREF PALETTERGB(BYTE r, BYTE g, BYTE b) { return 0x02000000u | RGB(r, g, b); }
// Cannot equal a value from RGB, PALETTEINDEX or PALETTERGB, whose top bytes are 0, 1 and 2.
#define CLR_INVALID 0xFFFFFFFFu

// Last-error codes the stand-ins report.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILE_EXISTS 80L
