// The clipboard and its viewer chain. Its own lock guards its state; no
// window procedure is called with it held.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/clipboard.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

namespace {

// Keeps one process-wide clipboard and answers the Win32 clipboard calls from it. A writer opens
// it, empties it, sets data and closes it; emptying is what makes the opener's window the owner,
// and closing after a change tells the first viewer. A reader that asks for an absent text or
// bitmap format gets one converted from a stored format, and the result is cached as an entry
// marked as made. Handles to be freed and windows to be messaged are picked under the lock and
// dealt with after its release.
struct Entry {
  UINT format;
  // Never null in a stored entry: null data is refused on setting, and a failed conversion is not
  // stored.
  HANDLE data;
  bool made;  // made from another format on request; dropped when data changes
};

struct Clipboard {
  std::mutex lock;
  bool open = false;
  // Can be null while the clipboard is open, so `open` and `openThread` decide who holds it.
  HWND opener = nullptr;
  DWORD openThread = 0;
  bool changed = false;  // since it was opened
  HWND owner = nullptr;
  HWND viewer = nullptr;
  DWORD sequence = 1;
  std::vector<Entry> entries;  // in the order they were set
};

Clipboard& Board() {
  static Clipboard c;
  return c;
}

// Largest bitmap the clipboard converts between CF_BITMAP and CF_DIB.
constexpr LONG kMaxBitmapSide = 32767;
constexpr uint64_t kMaxDibBytes = 256ull << 20;

bool IsText(UINT f) { return f == CF_TEXT || f == CF_OEMTEXT || f == CF_UNICODETEXT; }

// Bitmaps and palettes are GDI objects; every other format is taken to be a global memory block.
void FreeData(UINT format, HANDLE data) {
  if (!data) return;
  if (format == CF_BITMAP || format == CF_PALETTE)
    DeleteObject(static_cast<HGDIOBJ>(data));
  else
    GlobalFree(static_cast<HGLOBAL>(data));
}

// The pointer goes into the vector, so it is good only while the lock is held and until an entry
// is added or erased.
Entry* Find(Clipboard& c, UINT format) {
  for (Entry& e : c.entries)
    if (e.format == format) return &e;
  return nullptr;
}

// The format another one would be made from, 0 for none.
UINT SourceFor(Clipboard& c, UINT format) {
  // Only data that was set counts as a source. A made entry never feeds another conversion, so
  // losses do not add up.
  auto real = [&](UINT f) {
    Entry* e = Find(c, f);
    return e && !e->made && e->data;
  };
  switch (format) {
    case CF_TEXT:
      // The other 8-bit format is preferred because its bytes are copied unchanged, while Unicode
      // text has to be converted.
      if (real(CF_OEMTEXT)) return CF_OEMTEXT;
      if (real(CF_UNICODETEXT)) return CF_UNICODETEXT;
      return 0;
    case CF_OEMTEXT:
      if (real(CF_TEXT)) return CF_TEXT;
      if (real(CF_UNICODETEXT)) return CF_UNICODETEXT;
      return 0;
    case CF_UNICODETEXT:
      if (real(CF_TEXT)) return CF_TEXT;
      if (real(CF_OEMTEXT)) return CF_OEMTEXT;
      return 0;
    case CF_BITMAP: return real(CF_DIB) ? CF_DIB : 0;
    case CF_DIB: return real(CF_BITMAP) ? CF_BITMAP : 0;
  }
  return 0;
}

// ---- text ----

// The units (of `unit` bytes) of a text block before its NUL.
size_t TextLength(HGLOBAL h, size_t unit) {
  const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
  if (!p) return 0;
  // Rounded down to whole units: a 7-byte block read in 2-byte units is searched up to byte 6.
  // Text with no NUL ends at that limit.
  size_t size = GlobalSize(h) / unit * unit, n = 0;
  while (n + unit <= size) {
    bool zero = true;
    for (size_t i = 0; i < unit; ++i) zero = zero && p[n + i] == 0;
    if (zero) break;
    n += unit;
  }
  GlobalUnlock(h);
  return n / unit;
}

HGLOBAL BlockOf(const void* bytes, size_t n, size_t terminator) {
  // GHND zeroes the block, so the terminator bytes need no writing and an empty text is still
  // terminated.
  HGLOBAL h = GlobalAlloc(GHND, n + terminator);
  if (!h) return nullptr;
  if (n) std::memcpy(GlobalLock(h), bytes, n), GlobalUnlock(h);
  return h;
}


HANDLE MakeText(UINT format, UINT from, HGLOBAL source) {
  // CF_TEXT and CF_OEMTEXT are treated as the same encoding, so this is a copy up to the NUL.
  // Conversions to and from Unicode go through UTF-8.
  if (format != CF_UNICODETEXT && from != CF_UNICODETEXT) {
    size_t n = TextLength(source, 1);
    HANDLE h = BlockOf(GlobalLock(source), n, 1);
    GlobalUnlock(source);
    return h;
  }
  if (format == CF_UNICODETEXT) {
    size_t n = TextLength(source, 1);
    // One Shift-JIS byte becomes at most three UTF-8 bytes, as half-width katakana do; two-byte
    // characters need less per byte.
    std::string utf8(n * 3 + 1, '\0');
    size_t m = xtplat::SjisToUtf8(static_cast<const char*>(GlobalLock(source)), n, utf8.data(), utf8.size());
    GlobalUnlock(source);
    utf8.resize(m);
    std::vector<uint8_t> wide = xtplat::Utf8ToUtf16(utf8);
    return BlockOf(wide.data(), wide.size(), 2);
  }
  size_t units = TextLength(source, 2);
  std::string utf8 = xtplat::Utf16ToUtf8(static_cast<const uint8_t*>(GlobalLock(source)), units);
  GlobalUnlock(source);
  std::string sjis(utf8.size() + 1, '\0');
  size_t m = xtplat::Utf8ToSjis(utf8.data(), utf8.size(), sjis.data(), sjis.size());
  return BlockOf(sjis.data(), m, 1);
}

// ---- bitmaps ----

HANDLE DibFromBitmap(HBITMAP bitmap) {
  BITMAP bm{};
  if (GetObject(bitmap, sizeof bm, &bm) != sizeof bm || bm.bmWidth <= 0 || bm.bmHeight <= 0 ||
      bm.bmWidth > kMaxBitmapSide || bm.bmHeight > kMaxBitmapSide)
    return nullptr;
  // Monochrome stays at 1 bit with a two-colour table; every other depth is written as 32 bits
  // without a table.
  int bits = bm.bmPlanes * bm.bmBitsPixel == 1 ? 1 : 32;
  int colours = bits == 1 ? 2 : 0;
  // Rows are padded to 4 bytes: 10 pixels at 1 bit give (10 + 31) / 32 * 4 = 4 bytes, 33 pixels
  // give 8. The 64-bit sums cannot overflow for sides within the limit.
  uint64_t stride = (uint64_t(bm.bmWidth) * bits + 31) / 32 * 4;
  uint64_t image = stride * uint64_t(bm.bmHeight);
  uint64_t total = sizeof(BITMAPINFOHEADER) + 4ull * colours + image;
  // 8192 x 8192 at 32 bits is exactly 256 MiB of pixels, so the header alone pushes it over the
  // limit.
  if (total > kMaxDibBytes) return nullptr;
  HGLOBAL h = GlobalAlloc(GHND, static_cast<SIZE_T>(total));
  if (!h) return nullptr;
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  // GetDIBits fills the colour table after the header.
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 4 * 2);
  auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
  bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi->bmiHeader.biWidth = bm.bmWidth;
  bi->bmiHeader.biHeight = bm.bmHeight;
  bi->bmiHeader.biPlanes = 1;
  bi->bmiHeader.biBitCount = static_cast<WORD>(bits);
  bi->bmiHeader.biCompression = BI_RGB;
  bi->bmiHeader.biSizeImage = static_cast<DWORD>(image);
  bi->bmiHeader.biClrUsed = static_cast<DWORD>(colours);
  HDC dc = GetDC(nullptr);
  int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight),
                        p + sizeof(BITMAPINFOHEADER) + 4 * colours, bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  std::memcpy(p, info.data(), sizeof(BITMAPINFOHEADER) + 4 * colours);
  GlobalUnlock(h);
  // A partial read is discarded, so a block with missing rows is never handed out.
  if (lines != bm.bmHeight) {
    GlobalFree(h);
    return nullptr;
  }
  return h;
}

HANDLE BitmapFromDib(HGLOBAL dib) {
  size_t size = GlobalSize(dib);
  if (size < sizeof(BITMAPINFOHEADER)) return nullptr;
  const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
  BITMAPINFOHEADER h;
  // Copied out so that the checks work on an aligned local header.
  std::memcpy(&h, p, sizeof h);
  HANDLE result = nullptr;
  uint64_t width = h.biWidth > 0 ? uint64_t(h.biWidth) : 0;
  // A negative height marks a top-down image. It is widened before negation because the lowest
  // 32-bit value has no positive counterpart in 32 bits.
  uint64_t height = h.biHeight < 0 ? uint64_t(-int64_t{h.biHeight}) : uint64_t(h.biHeight);
  bool depthOk = h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 16 ||
                 h.biBitCount == 24 || h.biBitCount == 32;
  if (h.biSize >= sizeof h && h.biSize <= size && width && height && width <= kMaxBitmapSide &&
      height <= kMaxBitmapSide && h.biPlanes == 1 && depthOk &&
      (h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && h.biBitCount >= 16))) {
    // Counts the 4-byte items between header and pixels: three masks for BI_BITFIELDS, otherwise
    // the colour table, where zero at 8 bits or fewer means the full table, such as 16 entries at
    // 4 bits.
    uint64_t colours = h.biCompression == BI_BITFIELDS ? 3
                       : h.biBitCount <= 8 ? (h.biClrUsed ? uint64_t{h.biClrUsed} : 1ull << h.biBitCount)
                                           : uint64_t{h.biClrUsed};
    uint64_t stride = (width * h.biBitCount + 31) / 32 * 4;
    uint64_t bitsAt = uint64_t{h.biSize} + 4 * colours;
    // The order matters: `size - bitsAt` would wrap if `bitsAt` were larger. A 10 x 10 image at 24
    // bits without a table has a stride of 32, starts at 40 and needs 360 bytes.
    if (colours <= 256 && bitsAt <= size && stride * height <= size - bitsAt) {
      // The header is copied into an info of the usual layout (a longer
      // header's extra fields are dropped).
      std::vector<uint8_t> info(sizeof h + 4 * colours);
      std::memcpy(info.data(), &h, sizeof h);
      // The table now follows a plain header directly, so the size must say so, or GDI would look
      // for the colours at the old offset.
      reinterpret_cast<BITMAPINFOHEADER*>(info.data())->biSize = sizeof h;
      std::memcpy(info.data() + sizeof h, p + h.biSize, 4 * colours);
      HDC dc = GetDC(nullptr);
      if (h.biBitCount == 1) {
        // One bit stays one bit: a monochrome bitmap, as Windows keeps it.
        HBITMAP b = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
        // Unless every row is taken over, the bitmap is deleted and the result stays null.
        if (b && SetDIBits(dc, b, 0, static_cast<UINT>(height), p + bitsAt,
                           reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS) == static_cast<int>(height))
          result = b;
        else if (b)
          DeleteObject(b);
      } else {
        result = CreateDIBitmap(dc, reinterpret_cast<BITMAPINFOHEADER*>(info.data()), CBM_INIT, p + bitsAt,
                                reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
      }
      ReleaseDC(nullptr, dc);
    }
  }
  GlobalUnlock(dib);
  return result;
}

// Expects a pair chosen by SourceFor. The bitmap cases ignore `from`, since each has a single
// possible source. Null means that the conversion failed.
HANDLE Make(UINT format, UINT from, HANDLE source) {
  if (IsText(format)) return MakeText(format, from, static_cast<HGLOBAL>(source));
  if (format == CF_DIB) return DibFromBitmap(static_cast<HBITMAP>(source));
  if (format == CF_BITMAP) return BitmapFromDib(static_cast<HGLOBAL>(source));
  return nullptr;
}

// Call with the lock held. The thread is compared, not the window, because the data calls get no
// window argument.
bool OpenedByCaller(Clipboard& c) { return c.open && c.openThread == GetCurrentThreadId(); }

}  // namespace

BOOL OpenClipboard(HWND owner) {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  // The same window on the same thread may open again. Opens are not counted, so one
  // CloseClipboard ends them all.
  if (c.open && (c.opener != owner || c.openThread != GetCurrentThreadId())) {
    SetLastError(5);
    return FALSE;
  }
  if (owner && !IsWindow(owner)) {
    SetLastError(1400);
    return FALSE;
  }
  // A repeated open keeps the flag, otherwise changes made before it would go unannounced on
  // closing.
  if (!c.open) c.changed = false;
  c.open = true;
  c.opener = owner;
  c.openThread = GetCurrentThreadId();
  return TRUE;
}

BOOL CloseClipboard() {
  Clipboard& c = Board();
  HWND viewer = nullptr;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (!OpenedByCaller(c)) {
      SetLastError(1418);
      return FALSE;
    }
    c.open = false;
    c.opener = nullptr;
    // Without a change no viewer is told, so a reader's open and close stays silent.
    if (c.changed) viewer = c.viewer;
    c.changed = false;
  }
  // Sent after the lock is released: a viewer usually opens the clipboard in its handler, which
  // would block on the non-recursive mutex.
  if (viewer && IsWindow(viewer)) SendMessage(viewer, WM_DRAWCLIPBOARD, 0, 0);
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard& c = Board();
  std::vector<Entry> gone;
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (!OpenedByCaller(c)) {
      SetLastError(1418);
      return FALSE;
    }
    gone.swap(c.entries);
    previous = c.owner;
    // Null if the clipboard was opened without a window; it then has contents but no owner.
    c.owner = c.opener;
    c.changed = true;
    ++c.sequence;
  }
  // The old owner hears of it before the old handles are freed, though the entries are already
  // gone from the clipboard.
  if (previous && IsWindow(previous)) SendMessage(previous, WM_DESTROYCLIPBOARD, 0, 0);
  for (Entry& e : gone) FreeData(e.format, e.data);
  return TRUE;
}

// On success the handle belongs to the clipboard, which frees it when it is replaced or emptied.
// On failure it stays with the caller. The owner is not changed here.
HANDLE SetClipboardData(UINT format, HANDLE data) {
  Clipboard& c = Board();
  std::vector<Entry> gone;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (!OpenedByCaller(c) || !format || !data) {
      SetLastError(1418);
      return nullptr;
    }
    // What was made from the old contents no longer matches them.
    for (auto it = c.entries.begin(); it != c.entries.end();) {
      if (it->made || it->format == format) {
        // Setting the handle that is already stored must not free it, as it goes back into the
        // list below.
        if (it->data != data) gone.push_back(*it);
        it = c.entries.erase(it);
      } else {
        ++it;
      }
    }
    c.entries.push_back(Entry{format, data, false});
    c.changed = true;
    ++c.sequence;
  }
  for (Entry& e : gone) FreeData(e.format, e.data);
  return data;
}

// The handle remains the clipboard's; the caller must not free it, and it lasts only until the
// entry is dropped.
HANDLE GetClipboardData(UINT format) {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  if (!OpenedByCaller(c)) {
    SetLastError(1418);
    return nullptr;
  }
  if (Entry* e = Find(c, format)) return e->data;
  UINT from = SourceFor(c, format);
  if (!from) return nullptr;
  // Made under the lock: the conversion calls no window procedure.
  HANDLE made = Make(format, from, Find(c, from)->data);
  // Neither `changed` nor `sequence` moves: reading a converted format is no change of contents. A
  // failed conversion is not remembered and is tried again next time.
  if (made) c.entries.push_back(Entry{format, made, true});
  return made;
}

// Needs no open clipboard. For a format yet to be made, TRUE means that a source exists; the
// conversion itself can still fail.
BOOL IsClipboardFormatAvailable(UINT format) {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  return (Find(c, format) || SourceFor(c, format)) ? TRUE : FALSE;
}

UINT EnumClipboardFormats(UINT format) {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  if (!OpenedByCaller(c)) {
    SetLastError(1418);
    return 0;
  }
  // Rebuilt on each call: stored formats first, then those that could be made. With only
  // CF_UNICODETEXT set, the caller sees it, then CF_TEXT, CF_OEMTEXT and 0.
  std::vector<UINT> all;
  for (const Entry& e : c.entries) all.push_back(e.format);
  for (UINT f : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT, CF_BITMAP, CF_DIB})
    if (!Find(c, f) && SourceFor(c, f)) all.push_back(f);
  if (format == 0) return all.empty() ? 0 : all[0];
  auto it = std::find(all.begin(), all.end(), format);
  // An unknown format yields 0, just like the end of the list.
  return (it == all.end() || it + 1 == all.end()) ? 0 : *(it + 1);
}

int CountClipboardFormats() {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  int n = static_cast<int>(c.entries.size());
  // Must count what EnumClipboardFormats lists. A format that gets made moves from this part to
  // the stored one, so the total stays the same.
  for (UINT f : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT, CF_BITMAP, CF_DIB})
    if (!Find(c, f) && SourceFor(c, f)) ++n;
  return n;
}

HWND GetClipboardOwner() {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  return c.owner;
}

// Null also when the clipboard is open but was opened without a window.
HWND GetOpenClipboardWindow() {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  return c.open ? c.opener : nullptr;
}

// Goes up on emptying, setting and the test reset, so equal values mean that the contents were not
// replaced in between, short of wraparound.
DWORD GetClipboardSequenceNumber() {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  return c.sequence;
}

HWND SetClipboardViewer(HWND viewer) {
  Clipboard& c = Board();
  HWND next;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (!viewer || !IsWindow(viewer)) {
      SetLastError(1400);
      return nullptr;
    }
    // The new viewer becomes the head and has to keep the returned window, to which it passes
    // chain messages on. Null is also the normal answer for the first viewer.
    next = c.viewer;
    c.viewer = viewer;
  }
  SendMessage(viewer, WM_DRAWCLIPBOARD, 0, 0);
  return next;
}

HWND GetClipboardViewer() {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  return c.viewer;
}

BOOL ChangeClipboardChain(HWND remove, HWND next) {
  Clipboard& c = Board();
  HWND first;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (!remove) return FALSE;
    // Only the head is stored here. Further links are kept by the viewers themselves, so any other
    // removal is sent down the chain from the head.
    if (c.viewer == remove) {
      c.viewer = next;
      return TRUE;
    }
    first = c.viewer;
  }
  if (!first || !IsWindow(first)) return FALSE;
  SendMessage(first, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(remove), reinterpret_cast<LPARAM>(next));
  return TRUE;
}

namespace xtuser {

void ClipboardWindowGone(HWND hwnd) {
  Clipboard& c = Board();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.owner == hwnd) c.owner = nullptr;
  // Closes the clipboard for a window that vanished while holding it, or other callers would stay
  // locked out. Entries are kept, and no viewer is told.
  if (c.open && c.opener == hwnd) {
    c.open = false;
    c.opener = nullptr;
    c.changed = false;
  }
  // A viewer that went without leaving the chain takes the chain with it.
  if (c.viewer == hwnd) c.viewer = nullptr;
}

}  // namespace xtuser

namespace xtplat {

// `units` counts 16-bit units, not bytes. They are put together low byte first, so 42 30 becomes
// 0x3042, and `p` needs no alignment.
std::string Utf16ToUtf8(const uint8_t* p, size_t units) {
  std::u16string w(units, u'\0');
  for (size_t i = 0; i < units; ++i) w[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return WideToUtf8(w.data(), w.size());
}

// Returns the bytes low byte first and without a terminator; MakeText has BlockOf add the two zero
// bytes.
std::vector<uint8_t> Utf8ToUtf16(const std::string& s) {
  std::u16string w = Utf8ToWide(s.data(), s.size());
  std::vector<uint8_t> out;
  out.reserve(2 * w.size());
  for (char16_t u : w) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

void ResetClipboardForTest() {
  Clipboard& c = Board();
  std::vector<Entry> gone;
  {
    std::lock_guard<std::mutex> g(c.lock);
    gone.swap(c.entries);
    c.open = false;
    c.opener = nullptr;
    c.owner = nullptr;
    c.viewer = nullptr;
    c.changed = false;
    // Moved on rather than set back to 1, so a number noted before the reset does not match
    // afterwards.
    ++c.sequence;
  }
  for (Entry& e : gone) FreeData(e.format, e.data);
}

}  // namespace xtplat
