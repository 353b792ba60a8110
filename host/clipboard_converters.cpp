// The clipboard bridge's converters between X targets and Windows clipboard
// formats, and the pixmaps handed to requestors (transfer records).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/drawable.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "gdi/pixmap.h"
#include "gdi/screen.h"
#include "host/clipboard.h"
#include "host/display_class.h"
#include "host/host_links.h"
#include "host/hostapp.h"
#include "host/settings.h"
#include "host/text_encoding.h"
#include "host/wm_atoms.h"
#include "platform/win32/clipboard.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

// Moves data between X targets and Windows clipboard formats through a linked list of converters,
// which RegisterClipConverterTable must fill first. Toward X, ClipConvertFromWindows drops stale
// pixmap records, then runs the converter's toX, which returns an Xalloc block for the caller to
// own. Toward Windows the clipboard must already be open, and toWindows passes a finished handle
// to ClipSetData. Pixmaps made for requestors outlive the call, so a second list remembers them
// until they can be freed. gClipLink carries state between calls: the selection being served and
// the rank of the text already set.
ClipConverter* gClipConverters = nullptr;

namespace {

// One pixmap made for a requestor. The window is kept by id rather than by pointer, so that one
// destroyed in the meantime shows up as a failed lookup in FreeClipTransfers.
struct ClipTransfer {
  ClipTransfer* next;
  uint32_t requestor;
  Atom property;
  ResourceType type;
  uint32_t id;
  DWORD deletedAt;  // 0 until the requestor deleted the property
};
ClipTransfer* gTransfers = nullptr;

// A requestor keeps a pixmap until it deletes the property, and a while
// after: no more than this many wait at once.
constexpr int kMaxTransfers = 32;
constexpr int32_t kTransferGraceMs = 30000;
// MULTIPLE lists are served this far, and never nest.
constexpr uint32_t kMaxMultiplePairs = 64;
// Nonzero while a MULTIPLE list is worked through. Both directions share it, so a list met inside
// another is refused whichever way it goes.
int gMultipleDepth = 0;

WindowRecord* Root() { return WindowTable[0]; }

uint32_t IdOf(const WindowRecord* w) { return w ? w->drawable.id : 0; }

Atom Intern(const char* name) { return InternAtomByName(name, std::strlen(name), true); }

HWND ClipWindow() { return gHostApp.mainWindow; }

// Opens the clipboard for reading unless it is open for us already.
struct ClipboardReader {
  // Set only when this reader opened the clipboard itself, so a reader made while the bridge
  // already has it open does not close it under the outer user.
  bool opened = false;
  bool ok = false;
  ClipboardReader() {
    // GetOpenClipboardWindow returns null when no window has the clipboard open. The second test
    // keeps a null main window from matching that null and passing as an open clipboard.
    if (GetOpenClipboardWindow() == ClipWindow() && ClipWindow()) {
      ok = true;
    } else {
      opened = ok = OpenClipboard(ClipWindow()) != 0;
    }
  }
  ~ClipboardReader() {
    if (opened) CloseClipboard();
  }
};

// ---- transfers ----

void FreeTransfer(ClipTransfer* t) {
  // The pixmap lives in the resource table and may have gone from there before its record does, so
  // it is looked up again before being freed.
  if (LookupResourceOfType(t->id, t->type)) FreeResourceOfType(t->id, t->type, false);
  XallocFree(t);
}

int CountTransfers() {
  int n = 0;
  for (ClipTransfer* t = gTransfers; t; t = t->next) ++n;
  return n;
}

// False only while the window manager is active and the window is top-level, meaning its parent is
// the root (which has no parent) or a window the manager owns. For other requestors the bridge has
// to select property events itself.
bool WantsPropertyEvents(WindowRecord* w) {
  // The window manager already hears of its top-level windows.
  bool topLevel = w->parent && (!w->parent->parent || WmManagesClient(IdOf(w->parent)));
  return !(WmActive() && topLevel);
}

// ---- bitmaps ----

bool CopyBitmap(HBITMAP to, HBITMAP from, int width, int height) {
  // GDI lets a bitmap be selected into one DC at a time, so neither bitmap may sit in another DC
  // during the call. The old objects go back before the DCs are deleted, which leaves both bitmaps
  // free for their next use.
  HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
  bool ok = false;
  if (src && dst) {
    HGDIOBJ os = SelectObject(src, from), od = SelectObject(dst, to);
    if (os && od) ok = BitBlt(dst, 0, 0, width, height, src, 0, 0, SRCCOPY) != 0;
    if (os) SelectObject(src, os);
    if (od) SelectObject(dst, od);
  }
  if (src) DeleteDC(src);
  if (dst) DeleteDC(dst);
  return ok;
}

// The clipboard bitmap's size and bits per pixel; false without one.
bool ClipboardBitmap(HBITMAP* bitmap, BITMAP* info) {
  *bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  // The handle still belongs to the clipboard: callers read it while the clipboard is open and do
  // not delete it.
  if (!*bitmap || GetObject(*bitmap, sizeof *info, info) != sizeof *info) return false;
  return info->bmWidth > 0 && info->bmHeight > 0 && info->bmWidth <= 32767 && info->bmHeight <= 32767;
}

// Answers with the id of a new server-owned pixmap holding a copy of the clipboard bitmap. The
// requestor gets only the id, so a transfer record is needed to free the pixmap later.
int ClipBitmapToX(ClipConverter* c, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* length,
                  Atom property) {
  WindowRecord* root = Root();
  if (!root || !requestor || property == None) return -1;
  // Checked before anything is created. ClipConvertFromWindows has just dropped the expired
  // records, so only pixmaps still waiting count here.
  if (CountTransfers() >= kMaxTransfers) {
    LogPrintf("ClipLink: too many pixmaps wait for their requestors\n");
    return -1;
  }
  ClipboardReader reader;
  if (!reader.ok) return -1;
  HBITMAP bitmap;
  BITMAP bm{};
  if (!ClipboardBitmap(&bitmap, &bm)) return -1;
  int bits = bm.bmPlanes * bm.bmBitsPixel;
  if (c->target == XA_BITMAP && bits != 1) return -1;
  ScreenRecord* screen = root->drawable.screen;
  // A one-bit bitmap stays at depth 1, anything deeper takes the root's depth and BitBlt converts
  // the colors. For example, 1 plane of 32 bits gives bits = 32 and so rootDepth; XA_BITMAP has
  // refused that bitmap by now.
  int depth = bits > 1 ? screen->rootDepth : 1;
  PixmapRecord* p = screen->CreatePixmap ? screen->CreatePixmap(screen, bm.bmWidth, bm.bmHeight, depth) : nullptr;
  if (!p) return -1;
  uint32_t id = FakeClientID(0);
  p->drawable.id = id;
  p->drawable.serialNumber = NextSerialNumber();
  if (!AddResource(id, RT_PIXMAP, p)) return -1;
  // The pixmap's bitmap has to be free for CopyBitmap to select it. The state returned here is
  // restored whether or not the copy worked.
  DCState* was = sysMakeBitmapReadable(p);
  bool copied = sysPixmapBitmap(p) && CopyBitmap(sysPixmapBitmap(p), bitmap, bm.bmWidth, bm.bmHeight);
  sysRestoreSelection(p, was);
  auto* t = copied ? static_cast<ClipTransfer*>(XallocZeroed(1, sizeof(ClipTransfer))) : nullptr;
  auto* out = t ? static_cast<uint32_t*>(Xalloc(sizeof(uint32_t))) : nullptr;
  // Covers a failed copy as well as either failed allocation, since each leaves out null. The
  // pixmap is already in the resource table, so it is undone through its id.
  if (!out) {
    XallocFree(t);
    FreeResourceOfType(id, RT_PIXMAP, false);
    return -1;
  }
  // The grace period starts when the requestor deletes the property, which the server hears of
  // only with PropertyChangeMask selected. The mask is added to what ServerClient already selects
  // there, so that its other events keep coming.
  if (WantsPropertyEvents(requestor))
    SelectWindowEvents(requestor, ServerClient, EventMaskOfClient(requestor, ServerClient) | PropertyChangeMask);
  *t = ClipTransfer{gTransfers, IdOf(requestor), property, RT_PIXMAP, id, 0};
  gTransfers = t;
  *out = id;
  *data = reinterpret_cast<uint8_t*>(out);
  *format = 32;
  *length = 1;
  return 0;
}

// The data is a pixmap id, not pixels; ids after the first are ignored. The pixels are copied into
// a new bitmap, so the clipboard does not depend on how long the X owner keeps its pixmap.
int ClipBitmapToWindows(ClipConverter*, WindowRecord*, const uint8_t* data, int format, uint32_t length) {
  if (format != 32 || length < 1) return -1;
  uint32_t id;
  std::memcpy(&id, data, 4);
  auto* p = static_cast<PixmapRecord*>(LookupResourceOfType(id, RT_PIXMAP));
  if (!p) return -1;
  int w = p->drawable.width, h = p->drawable.height;
  HBITMAP bitmap = sysCreateBitmap(w, h, p->drawable.depth == 1 ? 1 : p->drawable.depth);
  if (!bitmap) return -1;
  DCState* was = sysMakeBitmapReadable(p);
  bool copied = sysPixmapBitmap(p) && CopyBitmap(bitmap, sysPixmapBitmap(p), w, h);
  sysRestoreSelection(p, was);
  // Once ClipSetData succeeds the bitmap belongs to Windows and must not be deleted here; until
  // then it is ours to free.
  if (!copied || !ClipSetData(CF_BITMAP, bitmap)) {
    DeleteObject(bitmap);
    return -1;
  }
  return 0;
}

// XA_PIXMAP and XA_DRAWABLE are answered from the format list alone. XA_BITMAP needs the bitmap's
// depth, so only that case opens the clipboard, and it fails when the clipboard cannot be opened.
int ClipBitmapAvailable(ClipConverter* c) {
  if (!IsClipboardFormatAvailable(CF_BITMAP)) return -1;
  if (c->target != XA_BITMAP) return 0;
  ClipboardReader reader;
  HBITMAP bitmap;
  BITMAP bm{};
  if (!reader.ok || !ClipboardBitmap(&bitmap, &bm)) return -1;
  return bm.bmPlanes * bm.bmBitsPixel == 1 ? 0 : -1;
}

// ---- text ----
// The clipboard's text is Unicode (CF_UNICODETEXT, which the clipboard
// makes from a CF_TEXT and back). Where Shift-JIS holds all of it, X gets
// the Japanese forms made from the Shift-JIS (EUC, COMPOUND_TEXT with the
// "Convert" setting's choices); where it does not, forms that keep every
// letter. UTF8_STRING is always the Unicode text.

bool TargetWantsEuc() {
  // Decides how a STRING request is answered. An empty setting, "STRING" or "MULTIPLE" gives EUC,
  // or Latin-1 when Shift-JIS cannot hold the text; another setting, such as "COMPOUND_TEXT",
  // makes STRING carry compound text.
  const char* t = gHostSettings.clipboardTarget;
  return !t[0] || std::strcmp(t, "STRING") == 0 || std::strcmp(t, "MULTIPLE") == 0;
}

Atom Utf8Atom() { return Intern("UTF8_STRING"); }

// How good a text form is: a worse one does not replace a better one.
int TextRank(Atom target) { return target == Utf8Atom() ? 3 : target == XA_STRING ? 1 : 2; }

// CR LF line ends become LF.
std::string WithoutCr(std::string s) {
  // Compacts in place, which works because k never passes i. A CR without an LF after it stays:
  // "a\r\nb\rc" becomes "a\nb\rc".
  size_t k = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) s[k++] = s[i];
  s.resize(k);
  return s;
}

// LF line ends become CR LF (ones that are CR LF already stay).
std::string WithCr(const std::string& s) {
  // Looks back one byte, so existing pairs are not doubled: "a\nb\r\n" becomes "a\r\nb\r\n". The
  // reserve is only an estimate, and the string grows past it if there are many short lines.
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

// The bytes of a clipboard text format before its terminator.
std::string ClipboardBytes(UINT format, size_t unit) {
  // Needs the clipboard open. A missing format and an empty text both come back as an empty
  // string.
  HGLOBAL h = static_cast<HGLOBAL>(GetClipboardData(format));
  const auto* p = h ? static_cast<const char*>(GlobalLock(h)) : nullptr;
  if (!p) return {};
  // GlobalSize can exceed what was asked for, so the text ends at the first all-zero unit, or at
  // the end of the block if there is none. With unit 2 the bytes 41 00 00 00 give n = 2: the zero
  // in the first unit does not end the text, because 41 stands beside it.
  size_t size = GlobalSize(h) / unit * unit, n = 0;
  while (n + unit <= size && std::any_of(p + n, p + n + unit, [](char c) { return c != 0; })) n += unit;
  std::string out(p, n);
  GlobalUnlock(h);
  return out;
}

int ClipTextToX(ClipConverter* c, WindowRecord*, uint8_t** data, int* format, uint32_t* length, Atom) {
  ClipboardReader reader;
  if (!reader.ok || !IsClipboardFormatAvailable(CF_UNICODETEXT)) return -1;
  std::string wide = ClipboardBytes(CF_UNICODETEXT, 2);
  std::string sjis = ClipboardBytes(CF_TEXT, 1);
  if (wide.size() / 2 > kClipMaxBytes || sjis.size() > kClipMaxBytes) return -1;
  std::string unicode = xtplat::Utf16ToUtf8(reinterpret_cast<const uint8_t*>(wide.data()), wide.size() / 2);
  // One Shift-JIS byte needs at most three in UTF-8, as a half-width katakana does, so this buffer
  // holds the whole conversion.
  std::string fromSjis(sjis.size() * 3 + 1, '\0');
  fromSjis.resize(xtplat::SjisToUtf8(sjis.data(), sjis.size(), fromSjis.data(), fromSjis.size()));
  // Shift-JIS is used only if it converts back to exactly the Unicode text, so a letter lost in
  // CF_TEXT sends the request down the other branch. Plain ASCII passes the comparison too.
  bool japanese = fromSjis == unicode && c->target != Utf8Atom();
  std::string out;
  if (japanese) {
    // COMPOUND_TEXT is always the ISO 2022 form; STRING is EUC as the
    // ClipboardTarget setting asks.
    auto convert = c->target == XA_STRING && TargetWantsEuc() ? SjisToEuc : SjisToCompoundText;
    // The converters count a terminator: the first call measures, the second writes, and the last
    // byte is then dropped. Empty text skips both calls, and 1 - 1 leaves an empty string.
    out.resize(sjis.empty() ? 1 : convert(nullptr, 0, sjis.data(), sjis.size()));
    if (!sjis.empty()) convert(out.data(), out.size(), sjis.data(), sjis.size());
    out.resize(out.size() - 1);
  } else {
    std::string lf = WithoutCr(unicode);
    if (c->target == Utf8Atom())
      out = std::move(lf);
    else if (c->target == XA_STRING && TargetWantsEuc())
      out = Utf8ToLatin1(lf.data(), lf.size());
    else
      out = Utf8ToCompoundText(lf.data(), lf.size());
  }
  // Checked again because the conversion can make the text longer than the input that passed the
  // first check.
  if (out.size() > kClipMaxBytes) return -1;
  // The extra byte holds a zero terminator that is not counted in length. It also keeps the
  // request above zero bytes for empty text.
  auto* block = static_cast<uint8_t*>(Xalloc(out.size() + 1));
  if (!block) return -1;
  std::memcpy(block, out.data(), out.size());
  block[out.size()] = 0;
  *data = block;
  *format = 8;
  *length = static_cast<uint32_t>(out.size());
  return 0;
}

// Whether STRING bytes read as EUC: every byte past ASCII in a pair of JIS
// X 0208 or a half-width katakana after SS2. Owners of other locales write
// STRING as the conventions say, in Latin-1.
bool IsEuc(const uint8_t* p, uint32_t n) {
  // Pure ASCII, and an empty string, count as EUC. Traced: A4 A2 passes as a pair, while E9 20, a
  // Latin-1 accented letter and a space, fails because 20 is below A1.
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b < 0x80) continue;
    // A lead byte with nothing after it cannot be EUC.
    if (i + 1 >= n) return false;
    uint8_t t = p[++i];
    if (b == 0x8E) {
      if (t < 0xA1 || t > 0xDF) return false;
      continue;
    }
    // The row number is the lead byte minus A0 (hex). JIS X 0208 fills rows 1 to 8 and 16 to 84,
    // hence A1 to A8 and B0 to F4, with the gap between them refused.
    bool row = (b >= 0xA1 && b <= 0xA8) || (b >= 0xB0 && b <= 0xF4);
    if (!row || t < 0xA1 || t > 0xFE) return false;
  }
  return true;
}

// X text of a target to UTF-8 with CR LF line ends.
std::string TextFromX(Atom target, const uint8_t* data, uint32_t length) {
  const char* in = reinterpret_cast<const char*>(data);
  if (target == Utf8Atom()) return WithCr(SanitizeUtf8(in, length));
  if (target == XA_STRING && !IsEuc(data, length)) return WithCr(Latin1ToUtf8(in, length));
  if (target == XA_STRING) {
    // EUC text takes the route through Shift-JIS. The measured size includes the terminator, which
    // is why one is taken off after the second call.
    size_t need = CompoundTextToSjis(nullptr, 0, in, length);
    std::string sjis(need, '\0');
    sjis.resize(CompoundTextToSjis(sjis.data(), need, in, length) - 1);
    std::string utf8(sjis.size() * 3 + 1, '\0');
    utf8.resize(xtplat::SjisToUtf8(sjis.data(), sjis.size(), utf8.data(), utf8.size()));
    return utf8;
  }
  return WithCr(CompoundTextToUtf8(in, length));
}

int ClipTextToWindows(ClipConverter* c, WindowRecord*, const uint8_t* data, int format, uint32_t length) {
  if (format != 8 || length == 0 || length > kClipMaxBytes) return -1;
  // The best text of a transfer wins: STRING, a Latin-1 form that may have
  // lost characters, does not replace a COMPOUND_TEXT that came before it.
  int rank = TextRank(c->target);
  // Returning 0 reports success although nothing is set, because better text is already there.
  // With textRank 2, a STRING (1) is skipped and a UTF8_STRING (3) goes on to replace the text; an
  // equal rank replaces it too.
  if (rank < gClipLink.textRank) return 0;
  std::vector<uint8_t> wide = xtplat::Utf8ToUtf16(TextFromX(c->target, data, length));
  // Failing before ClipSetData matters: the first format set empties the clipboard, so unusable X
  // text leaves what Windows had.
  if (wide.empty()) return -1;
  // SetClipboardData wants movable memory, which GHND gives. It also zero-fills, so the two extra
  // bytes are already the UTF-16 terminator.
  HGLOBAL h = GlobalAlloc(GHND, wide.size() + 2);
  if (!h) return -1;
  std::memcpy(GlobalLock(h), wide.data(), wide.size());
  GlobalUnlock(h);
  if (!ClipSetData(CF_UNICODETEXT, h)) {
    GlobalFree(h);
    return -1;
  }
  // Recorded only after the text is on the clipboard, so that a failed better form does not shut
  // out a worse one that arrives later.
  gClipLink.textRank = rank;
  return 0;
}

// IsClipboardFormatAvailable does not need the clipboard open, so no reader is made here.
int ClipFormatAvailable(ClipConverter* c) { return IsClipboardFormatAvailable(static_cast<UINT>(c->windowsFormat)) ? 0 : -1; }

// ---- colormaps ----

int ClipColormapToWindows(ClipConverter*, WindowRecord*, const uint8_t* data, int format, uint32_t length) {
  if (format != 32 || length < 1) return -1;
  uint32_t id;
  std::memcpy(&id, data, 4);
  auto* cmap = static_cast<ColormapRecord*>(LookupResourceOfType(id, RT_COLORMAP));
  // The colormap itself supplies only the number of entries; the colors are copied from the
  // server's palette, which must therefore exist. The limit of 8 planes keeps the count at 256 or
  // less.
  if (!cmap || !cmap->pVisual || cmap->pVisual->nplanes > 8 || !gHostPalette.serverPalette) return -1;
  int count = 1 << cmap->pVisual->nplanes;
  HPALETTE palette = CreateServerPalette(0);
  if (!palette) return -1;
  // The order matters: the palette is sized, then filled, and handed over last, because Windows
  // owns it once ClipSetData succeeds. A failure at any step leaves it ours to delete.
  if (!ResizePalette(palette, static_cast<UINT>(count)) ||
      CopyPaletteEntries(palette, gHostPalette.serverPalette, count) < 0 || !ClipSetData(CF_PALETTE, palette)) {
    DeleteObject(palette);
    return -1;
  }
  return 0;
}

// ---- the small targets ----

uint32_t* Items(uint32_t n) { return static_cast<uint32_t*>(Xalloc(uint64_t{n ? n : 1} * sizeof(uint32_t))); }

int Answer(uint32_t value, uint8_t** data, int* format, uint32_t* length) {
  uint32_t* out = Items(1);
  if (!out) return -1;
  *out = value;
  *data = reinterpret_cast<uint8_t*>(out);
  *format = 32;
  *length = 1;
  return 0;
}

// Relies on gClipLink.serving naming the selection whose request is being answered. With a cut
// buffer linked there is no selection to date, so the request fails.
int ClipTimestampToX(ClipConverter*, WindowRecord*, uint8_t** data, int* format, uint32_t* length, Atom) {
  const SelectionRecord* s = gClipLink.mode == kClipLinkSelection ? FindSelection(gClipLink.serving) : nullptr;
  if (!s) return -1;
  return Answer(s->lastChangeMilliseconds, data, format, length);
}

// Room is taken for every converter, but length counts just the available ones. With nothing on
// the clipboard the answer is TIMESTAMP alone, since its test always passes and MULTIPLE needs
// another target that is available.
int ClipTargetsToX(ClipConverter*, WindowRecord*, uint8_t** data, int* format, uint32_t* length, Atom) {
  uint32_t n = 0;
  for (ClipConverter* c = gClipConverters; c; c = c->next) ++n;
  uint32_t* out = Items(n);
  if (!out) return -1;
  uint32_t k = 0;
  for (ClipConverter* c = gClipConverters; c; c = c->next)
    if (c->available(c) == 0) out[k++] = c->target;
  *data = reinterpret_cast<uint8_t*>(out);
  *format = 32;
  *length = k;
  return 0;
}

// Takes the first converter that can answer, newest first. A bitmap therefore wins over text and
// gives 1, and for text COMPOUND_TEXT is tried before STRING. UTF8_STRING is not considered,
// because its format is CF_UNICODETEXT rather than CF_TEXT.
int ClipLengthToX(ClipConverter*, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* length,
                  Atom property) {
  for (ClipConverter* c = gClipConverters; c; c = c->next) {
    if (c->windowsFormat == CF_BITMAP) {
      // A bitmap target's value is one pixmap id: no pixmap is made to say so.
      if (c->available(c) == 0) return Answer(1, data, format, length);
      continue;
    }
    if (c->windowsFormat != CF_TEXT) continue;
    uint8_t* d = nullptr;
    int f = 8;
    uint32_t n = 0;
    // The text is really converted, because its length in the target's encoding is not known
    // beforehand; the block is then thrown away.
    if (c->toX(c, requestor, &d, &f, &n, property) == 0) {
      XallocFree(d);
      return Answer(n, data, format, length);
    }
  }
  return -1;
}

// Gives up the selection being served and answers 1. With a cut buffer linked, or no selection
// being served, it releases nothing and still answers 1.
int ClipSelnYieldToX(ClipConverter*, WindowRecord*, uint8_t** data, int* format, uint32_t* length, Atom) {
  if (gClipLink.mode == kClipLinkSelection && gClipLink.serving) ClipLinkReleaseSelection(gClipLink.serving);
  return Answer(1, data, format, length);
}

// As an availability test this keeps a target out of the TARGETS answer; it does not block
// conversion, since ClipConvertFromWindows runs toX without asking it.
int ClipRefuse(ClipConverter*) { return -1; }
int ClipRefuseToX(ClipConverter*, WindowRecord*, uint8_t**, int*, uint32_t*, Atom) { return -1; }
int ClipRefuseToWindows(ClipConverter*, WindowRecord*, const uint8_t*, int, uint32_t) { return -1; }
int ClipAlways(ClipConverter*) { return 0; }

// ---- MULTIPLE ----

bool IsMultiple(Atom a) { return a == WmAtoms[kAtomMULTIPLE]; }

// The requestor's property lists pairs of target and destination property. Each pair is exported
// by itself, and the list goes back with None in place of the properties that failed. A size of 7
// gives 3 pairs, the odd item being dropped.
int ClipMultipleToX(ClipConverter*, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* length,
                    Atom property) {
  PropertyRecord* p = requestor ? FindWindowProperty(requestor, property) : nullptr;
  if (!p || p->format != 32 || p->size < 2 || gMultipleDepth > 0) return -1;
  uint32_t pairs = std::min<uint32_t>(p->size / 2, kMaxMultiplePairs);
  uint32_t* out = Items(2 * pairs);
  if (!out) return -1;
  // The list is copied before the loop because the exports store properties on the same window; p
  // is not used after this.
  std::memcpy(out, p->data, uint64_t{pairs} * 8);
  ++gMultipleDepth;
  for (uint32_t i = 0; i < pairs; ++i) {
    Atom target = out[2 * i], prop = out[2 * i + 1];
    // The pairs' own properties must not rewrite the list being served.
    bool ok = prop != None && prop != property && !IsMultiple(target) && IsValidAtom(target) &&
              IsValidAtom(prop) && ClipLinkExportToProperty(requestor, prop, target);
    if (!ok) out[2 * i + 1] = None;
  }
  // Nothing may return between the increment and this line, or every later MULTIPLE would be
  // refused.
  --gMultipleDepth;
  *data = reinterpret_cast<uint8_t*>(out);
  *format = 32;
  *length = 2 * pairs;
  return 0;
}

// Takes in the answered pairs. One pair's failure does not stop the rest, and the result is 0 even
// when none could be converted.
int ClipMultipleToWindows(ClipConverter*, WindowRecord* window, const uint8_t* data, int format, uint32_t length) {
  if (format != 32 || gMultipleDepth > 0) return -1;
  uint32_t pairs = std::min<uint32_t>(length / 2, kMaxMultiplePairs);
  ++gMultipleDepth;
  for (uint32_t i = 0; i < pairs; ++i) {
    uint32_t pair[2];
    // Each pair is 8 bytes, copied out so that data needs no particular alignment. Halving length
    // first keeps the last read inside the data: a length of 5 gives 2 pairs.
    std::memcpy(pair, data + 8 * uint64_t{i}, 8);
    // None marks a conversion the owner refused. WIN_CLIPBOARD is the bridge's own transfer
    // property, so it is neither read as a pair nor removed here.
    if (pair[1] == None || pair[1] == WmAtoms[kAtomWIN_CLIPBOARD]) continue;
    // Text forms may come in any order, since textRank keeps the best one.
    ClipLinkPropertyToWindows(window, pair[1], pair[0]);
    // The requestor takes its properties away once it has read them.
    RemoveWindowProperty(window, pair[1]);
  }
  --gMultipleDepth;
  return 0;
}

int ClipMultipleAvailable(ClipConverter*) {
  for (ClipConverter* c = gClipConverters; c; c = c->next) {
    Atom t = c->target;
    // MULTIPLE must stay out of this set: its own test is this function, which would then call
    // itself without end.
    bool listed = t == XA_STRING || t == XA_PIXMAP || t == XA_BITMAP || t == XA_COLORMAP || t == WmCompoundTextAtom();
    if (listed && c->available(c) == 0) return 0;
  }
  return -1;
}

// atom is read only when name is null; a named target gets its atom at registration.
struct ConverterSpec {
  const char* name;  // or null for a predefined atom
  Atom atom;
  int16_t windowsFormat;
  int16_t format;
  ClipToXProc toX;
  ClipToWindowsProc toWindows;
  ClipAvailableProc available;
};

// Registered in this order; the list keeps the newest first.
const ConverterSpec kConverters[] = {
    {"MULTIPLE", None, -1, 32, ClipMultipleToX, ClipMultipleToWindows, ClipMultipleAvailable},
    {nullptr, XA_STRING, CF_TEXT, 8, ClipTextToX, ClipTextToWindows, ClipFormatAvailable},
    {"COMPOUND_TEXT", None, CF_TEXT, 8, ClipTextToX, ClipTextToWindows, ClipFormatAvailable},
    {"UTF8_STRING", None, CF_UNICODETEXT, 8, ClipTextToX, ClipTextToWindows, ClipFormatAvailable},
    {"TIMESTAMP", None, -1, 32, ClipTimestampToX, ClipRefuseToWindows, ClipAlways},
    {"TARGETS", None, -1, 32, ClipTargetsToX, ClipRefuseToWindows, ClipRefuse},
    {nullptr, XA_PIXMAP, CF_BITMAP, 32, ClipBitmapToX, ClipBitmapToWindows, ClipBitmapAvailable},
    {nullptr, XA_BITMAP, CF_BITMAP, 32, ClipBitmapToX, ClipBitmapToWindows, ClipBitmapAvailable},
    {nullptr, XA_COLORMAP, CF_PALETTE, 32, ClipRefuseToX, ClipColormapToWindows, ClipFormatAvailable},
    {"LENGTH", None, -1, 32, ClipLengthToX, ClipRefuseToWindows, ClipRefuse},
    {"_SUN_SELN_YIELD", None, -1, 32, ClipSelnYieldToX, ClipRefuseToWindows, ClipRefuse},
    {nullptr, XA_DRAWABLE, CF_BITMAP, 32, ClipBitmapToX, ClipBitmapToWindows, ClipBitmapAvailable},
};

}  // namespace

// The old list goes first, so registering again does not leave duplicates. A converter that cannot
// be set up is logged and skipped, and the others still work.
void RegisterClipConverterTable() {
  FreeClipConverters();
  for (const ConverterSpec& s : kConverters) {
    Atom atom = s.name ? Intern(s.name) : s.atom;
    auto* c = static_cast<ClipConverter*>(XallocZeroed(1, sizeof(ClipConverter)));
    if (!atom || !c) {
      XallocFree(c);
      LogPrintf("ClipLink: cannot register the %s converter\n", s.name ? s.name : AtomName(s.atom));
      continue;
    }
    *c = ClipConverter{gClipConverters, atom, s.windowsFormat, s.format, s.toX, s.toWindows, s.available};
    gClipConverters = c;
  }
}

void FreeClipConverters() {
  // The head moves on before the record is freed, and it ends null, so a second call finds nothing
  // to do.
  while (ClipConverter* c = gClipConverters) {
    gClipConverters = c->next;
    XallocFree(c);
  }
}

ClipConverter* FindClipConverter(Atom target) {
  for (ClipConverter* c = gClipConverters; c; c = c->next)
    if (c->target == target) return c;
  return nullptr;
}

void FreeClipTransfers(bool all) {
  DWORD now = GetTickCount();
  // link points at the pointer that leads to the current record, so removing the first record
  // needs no special case. It moves on only when the record stays.
  for (ClipTransfer** link = &gTransfers; *link;) {
    ClipTransfer* t = *link;
    // A requestor that went never deletes its property.
    bool expired = all || !LookupResourceOfType(t->requestor, RT_WINDOW) ||
                   (t->deletedAt && static_cast<int32_t>(now - t->deletedAt) >= kTransferGraceMs);
    // Without a deletion stamp, a record stays as long as its requestor's window exists. The
    // unsigned subtraction survives the tick counter's wrap: deleted at FFFFF000 and now 00007000
    // (hex) gives 32768 ms, past the 30000 allowed.
    if (expired) {
      *link = t->next;
      FreeTransfer(t);
    } else {
      link = &t->next;
    }
  }
}

int ClipConvertFromWindows(ClipConverter* c, WindowRecord* requestor, uint8_t** data, int* format,
                           uint32_t* length, Atom property) {
  // Runs before the conversion, so that expired pixmaps no longer count against kMaxTransfers when
  // ClipBitmapToX checks it.
  FreeClipTransfers(false);
  *data = nullptr;
  int r = c->toX(c, requestor, data, format, length, property);
  // The caller owns a block only when the result is 0; after a failure *data is null and there is
  // nothing to free.
  if (r != 0) {
    XallocFree(*data);
    *data = nullptr;
  }
  return r;
}

// Only starts the grace period; the pixmap is freed by a later FreeClipTransfers. Each unstamped
// record for this window and property is marked, and one stamped earlier keeps its first time, so
// repeated deletions do not prolong its life.
void ClipStampTransferDeleted(uint32_t window, Atom atom) {
  for (ClipTransfer* t = gTransfers; t; t = t->next)
    if (t->requestor == window && t->property == atom && !t->deletedAt) {
      t->deletedAt = GetTickCount();
      // 0 means "not deleted".
      if (!t->deletedAt) t->deletedAt = 1;
    }
}
