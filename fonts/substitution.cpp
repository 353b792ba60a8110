// Font substitution: the waiting client, the listing of suggestions by
// ever less specific patterns, the modeless dialog with its live preview,
// and what a choice is learned as.
#include "fonts/substitution.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/settings.h"
#include "core/base/strings.h"
#include "core/os/client.h"
#include "core/os/connection.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/events.h"
#include "core/protocol/font_requests.h"
#include "core/protocol/gc.h"
#include "core/protocol/resource.h"
#include "core/os/xproto.h"
#include "fonts/dirfile.h"
#include "core/font/fontpath.h"
#include "fonts/xlfd.h"
#include "core/protocol/screen.h"
#include "core/os/deferred.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windc.h"

namespace {

constexpr int kDialogId = 1330;
constexpr int kEditSubstitute = 1331;
constexpr int kEditPattern = 1332;
constexpr int kEditMissing = 1333;
constexpr int kListSuggestions = 1334;
constexpr int kComboScope = 1335;
constexpr int kEditMaximum = 1337;
constexpr int kButtonSuggest = 1338;
constexpr int kCheckAutomatic = 1339;
constexpr int kPreview = 1340;
constexpr int kHelpButton = 9;

// Open and fail have the values of IDOK and IDCANCEL, and the other two actions borrow the IDs of
// the controls that start them.
constexpr int kActionOpen = 1;
constexpr int kActionFail = 2;
constexpr int kActionPreview = kListSuggestions;
constexpr int kActionList = kButtonSuggest;

constexpr int kOpenFontMajor = 45;
// Steps 0 to 15 index kTemplates, step 16 stands for the default font and 17 means the sequence is
// used up.
constexpr int kLastStep = 16;
// Limits the capacity a name list is created with. The user's maximum may be as high as
// kMaximumLimit.
constexpr int kListCapacityMax = 100;
constexpr int kMaximumLimit = 1000;
// The count is lowered before it is tested, so 18 aliases are followed and the 19th ends the walk.
constexpr int kAliasBudget = 19;
// Leaves room for the closing NUL in a buffer of MaxFontNameLength bytes.
constexpr int kNameMax = MaxFontNameLength - 1;

// The order here is the order of trying, since the step is the index. Entry i + 8 repeats entry i
// with a plain + in place of ?iso8859, so the whole series runs first with that prefix and then
// without it.
constexpr const char* kTemplates[16] = {
    "-*-+-+-+-+-+-+-+-+-+-+-+-?iso8859-+", "-+-+-+-+-+-+-*-+-*-*-+-*-?iso8859-+", "-*-+-+-+-+-+-*-+-*-*-+-*-?iso8859-+",
    "-*-*-+-+-+-+-+-+-+-+-+-+-?iso8859-+", "-*-*-+-+-+-+-*-+-*-*-+-*-?iso8859-+", "-+-+-+-+-+-+-+-*-*-*-+-*-?iso8859-+",
    "-*-+-+-+-+-+-+-*-*-*-+-*-?iso8859-+", "-*-*-*-*-*-*-*-*-*-*-*-*-?iso8859-+", "-*-+-+-+-+-+-+-+-+-+-+-+-+-+",
    "-+-+-+-+-+-+-*-+-*-*-+-*-+-+",       "-*-+-+-+-+-+-*-+-*-*-+-*-+-+",       "-*-*-+-+-+-+-+-+-+-+-+-+-+-+",
    "-*-*-+-+-+-+-*-+-*-*-+-*-+-+",       "-+-+-+-+-+-+-+-*-*-*-+-*-+-+",       "-*-+-+-+-+-+-+-*-*-*-+-*-+-+",
    "-*-*-*-*-*-*-*-*-*-*-*-*-+-+",
};

}  // namespace

// The state a listing needs to go on after a wait. The pattern and the name list are owned here,
// and each element in the array carries a reference that CleanUp gives back.
struct ListingState {
  ClientRecord* client;
  char* pattern;
  int32_t patternLength;
  FontPathElement** elements;
  int32_t elementCount;
  // The element to ask next. It does not move when an element suspends, so the same one is asked
  // again after the wait.
  int32_t next;
  FontNameList* names;
  int32_t maximum;
  // Set while this session has the client asleep. It keeps the client from being put to sleep
  // twice and tells CleanUp whether a wake is owed.
  bool asleep;
};

// A preview open that waits for an element (a font server).
struct PreviewWalk {
  // An owned copy, replaced by the alias target each time an alias is followed.
  char* name;
  int32_t nameLength;
  int32_t current;
  int32_t aliasBudget;
};

// One failed open, from FontSubstitutionStart until CleanUp frees it. The same pointer is the
// closure of the sleeping client and the DWLP_USER value of the dialog, so neither may use it
// after CleanUp.
struct FontSubstitution {
  ListingState listing;
  // The ID the client asked for. A preview font is registered under it for a while, so it must be
  // freed before the real open.
  uint32_t fontId;
  uint32_t flags;
  char* substitute;
  int32_t substituteLength;
  char* missing;
  int32_t missingLength;
  int32_t step;
  int32_t action;
  // Set by WakeFor and cleared by FontSubstContinue. While it is set the dialog starts no further
  // action, so the action and substitute fields stay as the client will read them.
  bool pending;
  HWND dialog;
  // Null when the name cannot be made a full pattern. NextSuggestionPattern then searches for the
  // name between stars.
  char* basePattern;
  uint8_t error;  // the X error of the failed open
  PreviewWalk* preview;
};

FontPreviewBitmapHooks gFontPreviewBitmaps;

namespace {

// A null dialog marks a free slot. The pixmap keeps the drawn sample, so the control can be
// repainted after the font has been released.
struct PreviewEntry {
  HWND dialog;
  PixmapRecord* pixmap;
  bool busy;
};

// Mode 2 picks the first suggestion by itself, and modes 0 and 1 differ for
// FontSubstitutionConfigure, which does not raise 0 to 2.
int gMode = 0;
// The last scope picked in the dialog, as an index in its combo box. Learn stores an alias for 1
// and 2 and nothing for 0.
int gScope = 1;
int gMaximum = 50;
int gDialogCount = 0;
PreviewEntry* gPreviews = nullptr;
int gPreviewCapacity = 0;

// Opens of a chosen substitute in progress: a failure of theirs is not
// substituted again (a listed name that cannot be opened would otherwise
// ask for ever).
struct Reopen {
  ClientRecord* client;
  uint32_t fontId;
};
// Used as a ring: the seventeenth mark overwrites the oldest slot, whether or not that one has
// been taken.
Reopen gReopens[16];
int gReopenNext = 0;

// Finding a mark also clears it, so one mark stops one round of substitution. The client pointer
// is compared and not followed.
bool TakeReopen(ClientRecord* client, uint32_t fontId) {
  for (Reopen& r : gReopens)
    if (r.client == client && r.fontId == fontId) {
      r = Reopen{nullptr, 0};
      return true;
    }
  return false;
}

// Below 1 means the default, not the smallest value: 0 gives 50, 7 stays 7 and 1500 gives 1000.
int ClampMaximum(int64_t v) { return v < 1 ? 50 : v > kMaximumLimit ? kMaximumLimit : static_cast<int>(v); }

// The text need not end in NUL, and anything past kNameMax bytes is cut off. The caller frees the
// copy with XallocFree.
char* CopyText(const char* text, size_t length) {
  if (length > static_cast<size_t>(kNameMax)) length = static_cast<size_t>(kNameMax);
  char* c = static_cast<char*>(Xalloc(length + 1));
  if (!c) return nullptr;
  std::memcpy(c, text, length);
  c[length] = '\0';
  return c;
}

// The base pattern of a name: itself when it parses as an XLFD name, else
// its expansion to a full pattern, else none.
char* BasePatternOf(const char* name, int length) {
  if (length <= 0 || length > kNameMax) return nullptr;
  char buffer[MaxFontNameLength];
  // The incoming name is given by length, so the parser gets a terminated copy.
  std::memcpy(buffer, name, static_cast<size_t>(length));
  buffer[length] = '\0';
  ScalableValues values{};
  if (ParseXlfdName(buffer, &values, XlfdParseOnly)) return CopyText(name, static_cast<size_t>(length));
  return ExpandToFullPattern(name, length);
}

// Takes ownership of the pattern and frees the one before it. A null pattern becomes length 0,
// which RunListing passes over.
void SetPattern(FontSubstitution* s, char* pattern) {
  XallocFree(s->listing.pattern);
  s->listing.pattern = pattern;
  s->listing.patternLength = pattern ? static_cast<int32_t>(std::strlen(pattern)) : 0;
}

// The next pattern of the sequence; -1 when none is left.
int NextSuggestionPattern(FontSubstitution* s) {
  if (s->step > kLastStep) return -1;
  char* pattern = nullptr;
  if (s->step == kLastStep) {
    pattern = CopyText(gCoreSettings.defaultFont, std::strlen(gCoreSettings.defaultFont));
  } else if (s->basePattern) {
    pattern = ComposeNameFromTemplate(s->basePattern, kTemplates[s->step]);
  } else {
    // "*name*", never longer than a font name may be.
    size_t n = static_cast<size_t>(s->missingLength);
    // The two stars need room as well, so the name between them is cut to kNameMax - 2 bytes.
    if (n + 2 > static_cast<size_t>(kNameMax)) n = static_cast<size_t>(kNameMax) - 2;
    pattern = static_cast<char*>(Xalloc(n + 3));
    if (pattern) {
      pattern[0] = '*';
      std::memcpy(pattern + 1, s->missing, n);
      pattern[n + 1] = '*';
      pattern[n + 2] = '\0';
    }
    // The increment below makes this 16, so the default font follows at once and the templates,
    // which need a base pattern, are skipped.
    s->step = 15;
  }
  // A null result ends the sequence and leaves the step and the current pattern as they were.
  if (!pattern) return -1;
  ++s->step;
  SetPattern(s, pattern);
  return 0;
}

void SjisLoad(UINT id, char* out, int size) {
  // A string that cannot be loaded comes out empty, so callers can use the buffer without a check
  // of their own.
  if (LoadStringRes(id, out, size) <= 0) out[0] = '\0';
}

ScreenRecord* FirstScreen() { return ScreenCount > 0 ? ScreenTable[0] : nullptr; }

// ---- the preview table ----

PreviewEntry* PreviewOf(HWND dialog) {
  // Pass a real window: free slots hold a null dialog, and a null argument would match one of
  // them.
  for (int i = 0; i < gPreviewCapacity; ++i)
    if (gPreviews[i].dialog == dialog) return &gPreviews[i];
  return nullptr;
}

PreviewEntry* TakePreviewEntry(HWND dialog) {
  if (!gPreviews) {
    gPreviews = static_cast<PreviewEntry*>(XallocZeroed(3, sizeof(PreviewEntry)));
    if (!gPreviews) return nullptr;
    gPreviewCapacity = 3;
  }
  for (int i = 0; i < gPreviewCapacity; ++i)
    if (!gPreviews[i].dialog) {
      gPreviews[i] = PreviewEntry{dialog, nullptr, false};
      return &gPreviews[i];
    }
  // The table grows by one entry and may move, so a pointer to an entry must not be kept across a
  // later call of this function.
  auto* grown =
      static_cast<PreviewEntry*>(XallocResize(gPreviews, (static_cast<size_t>(gPreviewCapacity) + 1) * sizeof(PreviewEntry)));
  if (!grown) return nullptr;
  gPreviews = grown;
  gPreviews[gPreviewCapacity] = PreviewEntry{dialog, nullptr, false};
  return &gPreviews[gPreviewCapacity++];
}

// When the last entry in use goes, the whole table is freed, and the pointer passed in must not be
// used afterwards.
void EmptyPreviewEntry(PreviewEntry* e) {
  *e = PreviewEntry{nullptr, nullptr, false};
  for (int i = 0; i < gPreviewCapacity; ++i)
    if (gPreviews[i].dialog) return;
  XallocFree(gPreviews);
  gPreviews = nullptr;
  gPreviewCapacity = 0;
}

void SetPreviewBusy(HWND dialog, bool busy) {
  if (PreviewEntry* e = PreviewOf(dialog)) e->busy = busy;
  // The cursor changes at once. WM_SETCURSOR then keeps it for as long as the entry is marked
  // busy.
  if (busy) SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

// Clears the preview pixmap to white and, with a font, draws the sample
// text in it.
void DrawPreviewText(PixmapRecord* pixmap, FontRecord* font) {
  ScreenRecord* screen = pixmap ? pixmap->drawable.screen : nullptr;
  if (!screen) return;
  GCRecord* gc = TakeScratchGC(pixmap->drawable.depth, screen);
  if (!gc) return;
  GCValue v[2];
  v[0].val = screen->whitePixel;
  ChangeGCInternal(gc, GCForeground, v);
  // A changed GC must be validated against the drawable before its ops are called, here and again
  // after the font is set.
  ValidateGCIfNeeded(&pixmap->drawable, gc);
  xRectangle all{0, 0, pixmap->drawable.width, pixmap->drawable.height};
  gc->ops->PolyFillRect(&pixmap->drawable, gc, 1, &all);
  if (font) {
    char text[43];
    // Blanks fill what the loaded string does not cover, so 42 characters are drawn however short
    // the string is.
    std::memset(text, ' ', sizeof text);
    char loaded[64];
    SjisLoad(556, loaded, sizeof loaded);
    std::memcpy(text, loaded, std::min(std::strlen(loaded), sizeof text));
    uint8_t chars[2 * 42];
    for (int i = 0; i < 42; ++i) {
      // Uses the first row the font has, so a font whose rows begin above 0 still shows glyphs.
      // With firstRow 33 the letter A goes out as the bytes 33 and 65.
      chars[2 * i] = static_cast<uint8_t>(font->info.firstRow);
      chars[2 * i + 1] = static_cast<uint8_t>(text[i]);
    }
    GCValue f[3];
    f[0].val = screen->blackPixel;
    f[1].val = screen->whitePixel;
    f[2].ptr = font;
    ChangeGCInternal(gc, GCForeground | GCBackground | GCFont, f);
    ValidateGCIfNeeded(&pixmap->drawable, gc);
    // The characters go by the byte pair, row then column.
    uint16_t wide[42];
    std::memcpy(wide, chars, sizeof wide);
    gc->ops->ImageText16(&pixmap->drawable, gc, 12, 43, 42, wide);
    // The scratch GC must not keep the previewed font open.
    if (defaultFont) {
      GCValue d;
      d.ptr = defaultFont;
      ChangeGCInternal(gc, GCFont, &d);
    }
  }
  ReturnScratchGC(gc);
}

void ShowPreviewText(FontSubstitution* s) {
  PreviewEntry* e = s->dialog ? PreviewOf(s->dialog) : nullptr;
  auto* font = static_cast<FontRecord*>(LookupResourceOfType(s->fontId, RT_FONT));
  if (e && e->pixmap) DrawPreviewText(e->pixmap, font);
  if (s->dialog)
    if (HWND item = GetDlgItem(s->dialog, kPreview)) InvalidateRect(item, nullptr, FALSE);
  // The drawn pixels stay in the pixmap, so the font can go at once. That leaves the ID free for
  // the open the client is waiting for.
  if (font) FreeResourceID(s->fontId, 0);
}

void ClearPreview(FontSubstitution* s) {
  PreviewEntry* e = s->dialog ? PreviewOf(s->dialog) : nullptr;
  if (e && e->pixmap) DrawPreviewText(e->pixmap, nullptr);
  if (s->dialog)
    if (HWND item = GetDlgItem(s->dialog, kPreview)) InvalidateRect(item, nullptr, FALSE);
}

bool RealizeOnScreens(FontRecord* font) {
  // A screen without a RealizeFont hook counts as done, and the first refusal stops the loop.
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* screen = ScreenTable[i];
    if (screen && screen->RealizeFont && !screen->RealizeFont(screen, font)) return false;
  }
  return true;
}

bool FontSubstPreviewContinue(ClientRecord* client, void* closure);

void FreePreviewWalk(FontSubstitution* s) {
  if (!s->preview) return;
  XallocFree(s->preview->name);
  XallocFree(s->preview);
  // FontSubstPreviewContinue reads a null here as no walk in progress.
  s->preview = nullptr;
}

// The walk of the font path for the preview, as an OpenFont makes it.
// false when it waits for an element.
bool RunPreviewWalk(FontSubstitution* s) {
  ClientRecord* client = s->listing.client;
  PreviewWalk* w = s->preview;
  ListingState& l = s->listing;
  FontRecord* font = nullptr;
  int status = FontBadName;
  // Tries the elements in order. A missing name moves on to the next one, an alias starts again
  // with a new name, a suspension leaves everything in place for a retry, and any other status
  // ends the walk.
  while (w->current < l.elementCount) {
    FontPathElement* fpe = l.elements[w->current];
    const FontPathElementOps& ops = gFontPathTypes[fpe->type];
    const char* alias = nullptr;
    font = nullptr;
    status = ops.openFont ? ops.openFont(client, fpe, s->flags, w->name, w->nameLength, 259, 31, s->fontId, &font,
                                         &alias, nullptr)
                          : FontBadName;
    if (status == FontIsAlias && alias) {
      // The alias length is capped before copying, so a long target is cut to a legal name length.
      char* next = CopyText(alias, strnlen(alias, static_cast<size_t>(kNameMax)));
      if (!next || --w->aliasBudget <= 0) {
        XallocFree(next);
        status = FontBadName;
        break;
      }
      XallocFree(w->name);
      w->name = next;
      w->nameLength = static_cast<int32_t>(std::strlen(next));
      // The target of an alias may lie in any element, so the search starts again at the first.
      w->current = 0;
      continue;
    }
    if (status == FontBadName) {
      ++w->current;
      continue;
    }
    if (status == FontSuspended) {
      SetPreviewBusy(s->dialog, true);
      // FontSubstPreviewContinue comes back to the same element, since current has not moved.
      if (!l.asleep) l.asleep = PutClientToSleep(client, FontSubstPreviewContinue, s);
      return false;
    }
    break;
  }
  if (status == FontOk && font) {
    FontPathElement* fpe = l.elements[w->current];
    // An element that filled in the owner itself is left alone.
    if (!font->element) font->element = fpe;
    bool ok = true;
    // The first reference also takes one on the element and realizes the font. A font that is
    // already open elsewhere just gains a reference.
    if (++font->refcount == 1) {
      AddFontPathElementReference(font->element);
      if (!RealizeOnScreens(font)) {
        ReleaseFont(font, 0);
        ok = false;
      }
    }
    // After aliases, w->name is the name that finally opened, and the cache entry is made under
    // that one.
    if (ok && AddResource(s->fontId, RT_FONT, font) && gFontNameCache && (font->info.flags & FontInfoCachable))
      AddFontNameCache(gFontNameCache, w->name, w->nameLength, font);
  }
  return true;
}

// Success is read from the resource table: a font under the ID is shown, and anything else clears
// the sample. The client then sleeps until the next dialog command.
void FinishPreview(FontSubstitution* s) {
  FreePreviewWalk(s);
  if (s->dialog) SetPreviewBusy(s->dialog, false);
  if (LookupResourceOfType(s->fontId, RT_FONT))
    ShowPreviewText(s);
  else
    ClearPreview(s);
  if (!s->listing.asleep) s->listing.asleep = PutClientToSleep(s->listing.client, FontSubstContinue, s);
}

void FontSubstPreviewOpen(FontSubstitution* s) {
  // With nothing chosen the client just goes back to waiting for the dialog.
  if (!s->substitute || !s->substituteLength) {
    if (!s->listing.asleep) s->listing.asleep = PutClientToSleep(s->listing.client, FontSubstContinue, s);
    return;
  }
  // A preview of an earlier choice still held under the ID goes first.
  if (LookupResourceOfType(s->fontId, RT_FONT)) FreeResourceID(s->fontId, 0);
  FontRecord* cached =
      gFontNameCache ? LookupFontNameCache(gFontNameCache, s->substitute, s->substituteLength) : nullptr;
  if (cached && (cached->info.flags & FontInfoCachable)) {
    // The resource entry needs a reference of its own, which goes when the ID is freed after
    // drawing.
    ++cached->refcount;
    AddResource(s->fontId, RT_FONT, cached);
    FinishPreview(s);
    return;
  }
  FreePreviewWalk(s);
  s->preview = static_cast<PreviewWalk*>(XallocZeroed(1, sizeof(PreviewWalk)));
  if (s->preview) s->preview->name = CopyText(s->substitute, static_cast<size_t>(s->substituteLength));
  if (!s->preview || !s->preview->name) {
    FinishPreview(s);
    return;
  }
  s->preview->nameLength = s->substituteLength;
  s->preview->aliasBudget = kAliasBudget;
  // When the walk waits instead, FontSubstPreviewContinue finishes the preview later.
  if (RunPreviewWalk(s)) FinishPreview(s);
}

bool FontSubstPreviewContinue(ClientRecord* client, void* closure) {
  auto* s = static_cast<FontSubstitution*>(closure);
  if (s->listing.asleep) {
    // Wakes the client before anything else, so a walk that suspends again can put it back to
    // sleep.
    s->listing.asleep = false;
    WakeSleepingClient(client);
  }
  if (client->clientGone || !s->preview) {
    // The waiting substitution carries on (and ends) as it would.
    return FontSubstContinue(client, s);
  }
  if (RunPreviewWalk(s)) FinishPreview(s);
  return true;
}

// ---- the dialog ----

int ListBoxCount(HWND dialog) {
  LRESULT n = SendDlgItemMessage(dialog, kListSuggestions, LB_GETCOUNT, 0, 0);
  // LB_ERR is negative and counts as an empty list.
  return n > 0 ? static_cast<int>(n) : 0;
}

bool DialogText(HWND dialog, int id, char* out, int size) {
  UINT n = GetDlgItemText(dialog, id, out, size);
  return n > 0;
}

void FontSubstOpenDialog(FontSubstitution* s) {
  RegisterCtl3dOnce();
  HWND dialog = CreateDialogParam(HostInstance(), MAKEINTRESOURCE(kDialogId), nullptr, FontSubstDlgProc,
                                  reinterpret_cast<LPARAM>(s));
  // s->dialog stays null here, and RunListing answers that by failing the open.
  if (!dialog) {
    LogPrintf("FontSubstitution: dialog %d cannot be made\n", kDialogId);
    return;
  }
  s->dialog = dialog;
  ++gDialogCount;
  // A missing entry, screen or pixmap costs the sample only, and the dialog works without it.
  PreviewEntry* e = TakePreviewEntry(dialog);
  ScreenRecord* screen = FirstScreen();
  HWND item = GetDlgItem(dialog, kPreview);
  if (e && screen && screen->CreatePixmap && item) {
    RECT r;
    GetClientRect(item, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w > 0 && h > 0) e->pixmap = screen->CreatePixmap(screen, w, h, screen->rootDepth);
    if (e->pixmap) DrawPreviewText(e->pixmap, nullptr);
  }
}

void FontSubstCloseDialog(FontSubstitution* s) {
  HWND dialog = s->dialog;
  if (!dialog) return;
  // Cleared before the window goes, so a second call, such as the one from CleanUp after OK, finds
  // nothing to do.
  s->dialog = nullptr;
  PreviewEntry* e = PreviewOf(dialog);
  // The window goes before the pixmap because painting the preview control reads from that pixmap.
  DestroyWindow(dialog);
  if (e) {
    if (e->pixmap && e->pixmap->drawable.screen && e->pixmap->drawable.screen->DestroyPixmap)
      e->pixmap->drawable.screen->DestroyPixmap(e->pixmap);
    EmptyPreviewEntry(e);
  }
  if (gDialogCount > 0) --gDialogCount;
}

void DrawPreviewFrame(HDC dc, const RECT& r) {
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  RECT frame{r.left, r.top, r.right - 2, r.bottom - 2};
  FrameRect(dc, &frame, face);
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, r.left + 1, r.bottom - 1, nullptr);
  LineTo(dc, r.left + 1, r.top + 1);
  LineTo(dc, r.right - 1, r.top + 1);
  // A pen must be out of the device context before it is deleted.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void DrawPreviewItem(HWND dialog, const DRAWITEMSTRUCT* di) {
  PreviewEntry* e = PreviewOf(dialog);
  const FontPreviewBitmapHooks& bitmaps = gFontPreviewBitmaps;
  // Without both hooks or a pixmap, the control shows just its frame.
  if (e && e->pixmap && bitmaps.Acquire && bitmaps.Release) {
    void* selected = nullptr;
    HBITMAP bitmap = bitmaps.Acquire(e->pixmap, &selected);
    HDC memory = CreateCompatibleDC(di->hDC);
    if (memory && bitmap) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      BitBlt(di->hDC, di->rcItem.left, di->rcItem.top, di->rcItem.right - di->rcItem.left,
             di->rcItem.bottom - di->rcItem.top, memory, 0, 0, SRCCOPY);
      // A bitmap can be selected into one device context at a time, so it is taken out of this one
      // before Release gives it back.
      SelectObject(memory, old);
    }
    if (memory) DeleteDC(memory);
    // Release follows each Acquire, even when no bitmap came back or the memory context could not
    // be made.
    bitmaps.Release(e->pixmap, selected);
  }
  DrawPreviewFrame(di->hDC, di->rcItem);
}

// Hands an action from the dialog to the client. The fields are set before the signal because
// FontSubstContinue reads them when it runs.
void WakeFor(FontSubstitution* s, int action) {
  s->action = action;
  s->pending = true;
  SignalSleepingClient(s->listing.client);
}

// Names stored for later must read back as they were written: the alias
// file escapes quotes and backslashes, and control characters have no
// place in a font name.
bool SafeForAliasFile(const char* text) {
  // The cast keeps bytes from 0x80 up from looking negative, so they pass, while 0x00 to 0x1F and
  // 0x7F do not.
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return true;
}

char* EscapeForAliasFile(const char* text) {
  size_t n = std::strlen(text);
  // Sized for the worst case, where every character gets a backslash. The three characters a"b
  // become the four a\"b.
  char* out = static_cast<char*>(Xalloc(2 * n + 1));
  if (!out) return nullptr;
  char* p = out;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '"' || text[i] == '\\') *p++ = '\\';
    *p++ = text[i];
  }
  *p = '\0';
  return out;
}

void ReinstallFontPath() {
  int count = 0, length = 0;
  const uint8_t* bytes = FontPathBytes(&count, &length);
  if (!bytes) return;
  // The path comes as length-prefixed strings and leaves as a comma-separated one: 3 abc 2 de
  // becomes abc,de. The length bytes alone would pay for the commas, so the buffer is large
  // enough.
  char* text = static_cast<char*>(Xalloc(static_cast<size_t>(length) + static_cast<size_t>(count) + 1));
  if (!text) return;
  size_t out = 0;
  int64_t at = 0;
  for (int i = 0; i < count && at < length; ++i) {
    size_t n = bytes[at++];
    // An entry whose length runs past the end stops the conversion, and the entries before it are
    // still installed.
    if (at + static_cast<int64_t>(n) > length) break;
    if (out) text[out++] = ',';
    std::memcpy(text + out, bytes + at, n);
    out += n;
    at += static_cast<int64_t>(n);
  }
  text[out] = '\0';
  if (SetFontPathString(text) != 0) LogPrintf("FontSubstitution: the font path could not be installed again\n");
  XallocFree(text);
}

void Learn(FontSubstitution* s, int scope) {
  // Scope 0 uses the substitute this once and stores nothing. Both names must be non-null here,
  // which ChooseOk sees to by testing the substitute first.
  if (scope != 1 && scope != 2) return;
  if (!SafeForAliasFile(s->missing) || !SafeForAliasFile(s->substitute)) {
    LogPrintf("FontSubstitution: a name with control characters is not learned\n");
    return;
  }
  char* alias = StripStars(s->missing);
  if (!alias) return;
  int status;
  if (scope == 1) {
    status = AddLearnedAlias(alias, s->substitute);
  } else {
    // Escaping is done here for the global file alone, and AddLearnedAlias is given the names
    // unescaped.
    char* a = EscapeForAliasFile(alias);
    char* t = EscapeForAliasFile(s->substitute);
    status = a && t ? AppendGlobalAlias(a, t) : FontNoMemory;
    XallocFree(a);
    XallocFree(t);
  }
  XallocFree(alias);
  // The path is installed again only after an alias has really been stored.
  if (status != FontOk) {
    LogPrintf("FontSubstitution: the alias could not be kept (%d)\n", status);
    return;
  }
  ReinstallFontPath();
}

void ChooseOk(HWND dialog, FontSubstitution* s) {
  char text[MaxFontNameLength];
  GetDlgItemText(dialog, kEditSubstitute, text, sizeof text);
  XallocFree(s->substitute);
  s->substitute = CopyText(text, std::strlen(text));
  s->substituteLength = s->substitute ? static_cast<int32_t>(std::strlen(s->substitute)) : 0;
  LRESULT scope = SendDlgItemMessage(dialog, kComboScope, CB_GETCURSEL, 0, 0);
  // The missing name itself is no substitute, as it has just failed, so choosing it or leaving the
  // field empty counts as a refusal.
  bool different = s->substitute && s->substituteLength > 0 && std::strcmp(s->substitute, s->missing) != 0;
  // The alias is learned before the open is tried, so it stays even if that open fails.
  if (different) Learn(s, static_cast<int>(scope));
  // In automatic mode RunListing sets the scope itself, so the dialog's values are not taken over
  // as the user's preferences.
  if (gMode != 2) {
    if (scope >= 0 && scope <= 2) gScope = static_cast<int>(scope);
    BOOL ok = FALSE;
    UINT max = GetDlgItemInt(dialog, kEditMaximum, &ok, FALSE);
    if (ok) gMaximum = ClampMaximum(max);
  }
  WakeFor(s, different ? kActionOpen : kActionFail);
}

// The flag belongs to the client and not to this session, so it also decides how that client's
// later failed opens are handled.
void SetAutomaticFlag(ClientRecord* client, bool on) {
  if (on)
    client->flags |= ClientFlagAutomaticAliasing;
  else
    client->flags &= ~ClientFlagAutomaticAliasing;
}

// ---- the waiting client ----

void CleanUp(FontSubstitution* s) {
  // The client pointer and the asleep mark are copied out because s is freed before the wake. No
  // caller may touch s after this returns.
  ClientRecord* client = s->listing.client;
  FontSubstCloseDialog(s);
  FreePreviewWalk(s);
  ListingState& l = s->listing;
  for (int i = 0; i < l.elementCount; ++i) ReleaseFontPathElement(l.elements[i]);
  XallocFree(l.elements);
  FontNameListFree(l.names);
  XallocFree(l.pattern);
  XallocFree(s->substitute);
  XallocFree(s->missing);
  XallocFree(s->basePattern);
  bool asleep = l.asleep;
  XallocFree(s);
  // Last: a client that went meanwhile is shut down by the wake.
  if (asleep) WakeSleepingClient(client);
}

void Fail(FontSubstitution* s) {
  ClientRecord* client = s->listing.client;
  // The name is reported before CleanUp frees it. The error sent to the client is the one saved at
  // the start, not one from a preview.
  ReportMessage(1495, s->missing);
  // A preview still held under the ID goes: the open failed.
  if (!client->clientGone && LookupResourceOfType(s->fontId, RT_FONT)) FreeResourceID(s->fontId, 0);
  if (!client->clientGone) SendProtocolError(client, kOpenFontMajor, 0, s->fontId, s->error);
  CleanUp(s);
}

void Sleep(FontSubstitution* s) {
  if (!s->listing.asleep) s->listing.asleep = PutClientToSleep(s->listing.client, FontSubstContinue, s);
}

bool FreshNameList(ListingState* l) {
  // Each pattern starts with an empty list at the first element. On failure names stays null,
  // which the loops that use it check for.
  FontNameListFree(l->names);
  l->names = FontNameListNew(l->maximum < kListCapacityMax ? l->maximum : kListCapacityMax);
  l->next = 0;
  return l->names != nullptr;
}

bool Automatic(const FontSubstitution* s) {
  return gMode == 2 || (s->listing.client->flags & ClientFlagAutomaticAliasing);
}

// The listing of suggestions for the current pattern and the ones after it.
bool RunListing(FontSubstitution* s) {
  // Each round asks the elements for the current pattern, adds the new names to the list box and
  // moves to a less specific pattern while the box is short of the maximum. After a wait the
  // function is entered again and goes on from l.next.
  ClientRecord* client = s->listing.client;
  ListingState& l = s->listing;
  for (;;) {
    // A pattern that came out empty (a name too long for a template) is
    // passed over rather than taken as the end.
    if (l.patternLength == 0) {
      if (NextSuggestionPattern(s) == 0) {
        if (!FreshNameList(&l)) break;
        continue;
      }
      break;
    }
    while (l.next < l.elementCount && l.names) {
      FontPathElement* fpe = l.elements[l.next];
      const FontPathElementOps& ops = gFontPathTypes[fpe->type];
      // The limit applies to one pattern at a time. With a maximum of 50, a first pattern that
      // gives 30 names leads to a second that may add 50 more, so the box can end with 80.
      int room = l.maximum - l.names->count;
      if (room <= 0) break;
      int status = ops.listFonts ? ops.listFonts(client, fpe, l.pattern, l.patternLength, room, l.names) : FontOk;
      if (status == FontSuspended) {
        // The dialog takes no input while an element is being waited for, and it is enabled again
        // once the listing is complete.
        if (s->dialog) EnableWindow(s->dialog, FALSE);
        Sleep(s);
        return true;
      }
      // Any other error ends the asking for this pattern, but the names found so far are still
      // shown.
      if (status != FontOk && status != FontBadName) break;
      ++l.next;
    }
    if (!s->dialog) FontSubstOpenDialog(s);
    if (!s->dialog) break;
    for (int i = 0; l.names && i < l.names->count; ++i) {
      const char* name = l.names->names[i];
      // Less specific patterns tend to find the earlier names again, so a name already in the box
      // is left out. A start of -1 searches the whole box.
      if (SendDlgItemMessage(s->dialog, kListSuggestions, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>(name)) == LB_ERR)
        SendDlgItemMessage(s->dialog, kListSuggestions, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    // The count is tested first, so the sequence does not advance when enough names are shown.
    if (ListBoxCount(s->dialog) < l.maximum && NextSuggestionPattern(s) == 0) {
      if (!FreshNameList(&l)) break;
      continue;
    }
    break;
  }
  if (!s->dialog) {
    // Fail frees the session, so this must return without touching s or l again.
    Fail(s);
    return true;
  }
  HWND dialog = s->dialog;
  if (ListBoxCount(dialog) > 0) {
    // LB_SETCURSEL sends no LBN_SELCHANGE of its own, which is why one is posted below to start
    // the preview.
    SendDlgItemMessage(dialog, kListSuggestions, LB_SETCURSEL, 0, 0);
    LRESULT n = SendDlgItemMessage(dialog, kListSuggestions, LB_GETTEXTLEN, 0, 0);
    if (n > 0 && n <= kNameMax) {
      char first[MaxFontNameLength];
      SendDlgItemMessage(dialog, kListSuggestions, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
      SetDlgItemText(dialog, kEditSubstitute, first);
    }
    // No one looks at a preview that automatic mode would show.
    if (!Automatic(s))
      MyPostMessage(dialog, WM_COMMAND, MAKEWPARAM(kListSuggestions, LBN_SELCHANGE),
                    reinterpret_cast<LPARAM>(GetDlgItem(dialog, kListSuggestions)));
  }
  // A short buffer is enough, because the text is tested for being empty and then dropped.
  char chosen[8];
  bool haveChoice = DialogText(dialog, kEditSubstitute, chosen, sizeof chosen);
  EnableWindow(GetDlgItem(dialog, IDOK), haveChoice ? TRUE : FALSE);
  EnableWindow(dialog, TRUE);
  if (Automatic(s) && haveChoice) {
    // Automatic choices are learned with scope 1. Posting IDOK sends them through the same
    // ChooseOk path as a click.
    SendDlgItemMessage(dialog, kComboScope, CB_SETCURSEL, 1, 0);
    MyPostMessage(dialog, WM_COMMAND, IDOK, 0);
  } else if (Automatic(s) || !xtplat::DialogAnswererPresent()) {
    // Nobody to ask (or nothing to take by itself): the safe answer.
    LogPrintf("FontSubstitution: no one can choose a substitute for %s\n", s->missing);
    MyPostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
  } else if (!IsWindowVisible(dialog)) {
    // A server window that holds the mouse capture would keep the clicks meant for the dialog.
    if (HWND capture = GetCapture(); capture && IsServerWindow(capture)) ReleaseCapture();
    SetFocus(GetDlgItem(dialog, kComboScope));
    ShowWindow(dialog, SW_SHOWNORMAL);
  }
  // The client now stays asleep until a dialog command calls WakeFor.
  Sleep(s);
  return true;
}

}  // namespace

void FontSubstitutionConfigure(int mode, int automaticAliasing, int maxSuggestions) {
  // A mode out of range becomes 1, and automatic aliasing raises any mode but 0 to 2. So 5 without
  // it gives 1, 1 with it gives 2, and 0 stays 0 either way.
  gMode = mode < 0 || mode > 2 ? 1 : mode;
  if (gMode != 0 && automaticAliasing) gMode = 2;
  gFontSubstitutionMode = gMode;
  gMaximum = ClampMaximum(maxSuggestions);
}

int FontSubstitutionScope() { return gScope; }
int FontSubstitutionMaximum() { return gMaximum; }
int FontSubstitutionDialogCount() { return gDialogCount; }

int FontSubstitutionStart(ClientRecord* client, const char* name, int length, int, uint32_t fontId, uint32_t flags) {
  // The error of the failed open is kept from the start, with BadName when none was recorded. A
  // return of 0 means the reply is taken care of here, by an error already sent or by the waiting
  // session, while BadAlloc leaves it to the caller.
  uint8_t error = client->lastError.code ? client->lastError.code : BadName;
  if (TakeReopen(client, fontId) || length <= 0 || !name) {
    // The substitute chosen for this open failed as well: its error stands.
    ReportMessage(1495, name ? name : "");
    SendProtocolError(client, kOpenFontMajor, 0, fontId, error);
    return 0;
  }
  if (gMode != 2 && !(client->flags & ClientFlagAutomaticAliasing) && !xtplat::DialogAnswererPresent()) {
    // Nobody sees a dialog to choose in: the safe answer, the open's own
    // error, at once.
    LogPrintf("FontSubstitution: no one can choose a substitute for %s\n", std::string(name, length).c_str());
    ReportMessage(1495, std::string(name, length).c_str());
    SendProtocolError(client, kOpenFontMajor, 0, fontId, error);
    return 0;
  }
  auto* s = static_cast<FontSubstitution*>(XallocZeroed(1, sizeof(FontSubstitution)));
  if (!s) return BadAlloc;
  ListingState& l = s->listing;
  l.client = client;
  l.maximum = gMaximum;
  s->fontId = fontId;
  s->flags = flags;
  s->error = error;
  s->missing = CopyText(name, static_cast<size_t>(length));
  s->missingLength = s->missing ? static_cast<int32_t>(std::strlen(s->missing)) : 0;
  // One slot at least, so an empty font path does not ask for a zero-sized array.
  l.elements = XallocArray<FontPathElement*>(static_cast<size_t>(gFontPathCount > 0 ? gFontPathCount : 1));
  // No element reference has been taken yet, so plain frees undo everything.
  if (!s->missing || !l.elements || !FreshNameList(&l)) {
    XallocFree(s->missing);
    XallocFree(l.elements);
    FontNameListFree(l.names);
    XallocFree(s);
    return BadAlloc;
  }
  for (int i = 0; i < gFontPathCount; ++i) {
    l.elements[i] = gFontPath[i];
    // The session works on its own copy of the path. The references keep the elements alive if the
    // path is replaced while the client waits.
    AddFontPathElementReference(l.elements[i]);
  }
  l.elementCount = gFontPathCount;
  s->basePattern = BasePatternOf(s->missing, s->missingLength);
  // The result can be ignored, since RunListing copes with an empty pattern.
  NextSuggestionPattern(s);
  FontSubstContinue(client, s);
  return 0;
}

bool FontSubstContinue(ClientRecord* client, void* closure) {
  // Runs for the client each time it is woken. It either carries out the dialog's pending action
  // or, with none pending, goes on with the listing.
  auto* s = static_cast<FontSubstitution*>(closure);
  ListingState& l = s->listing;
  if (l.asleep) {
    // Every pass starts awake; the passes that wait put the client back.
    l.asleep = false;
    WakeSleepingClient(client);
  }
  // Tested before any action, so a client that has gone causes cleaning up and no open or error
  // reply.
  if (client->clientGone) {
    CleanUp(s);
    return true;
  }
  if (s->pending) {
    // Cleared before the action runs, so the dialog accepts commands again while a preview or a
    // listing waits.
    s->pending = false;
    switch (s->action) {
      case kActionOpen: {
        // A preview may still hold the ID, and the open below needs it free.
        if (LookupResourceOfType(s->fontId, RT_FONT)) FreeResourceID(s->fontId, 0);
        // The mark is set before the open because a failure comes back through
        // FontSubstitutionStart, where TakeReopen finds it and lets the error stand.
        gReopens[gReopenNext] = Reopen{client, s->fontId};
        gReopenNext = (gReopenNext + 1) % static_cast<int>(sizeof gReopens / sizeof gReopens[0]);
        int error = OpenFontCore(client, s->fontId, s->flags, static_cast<unsigned>(s->substituteLength), s->substitute);
        // Opened, or refused at once: the mark is not needed any more. An
        // open that goes on later keeps it for its end.
        if (error != Success || LookupResourceOfType(s->fontId, RT_FONT)) TakeReopen(client, s->fontId);
        if (error != Success) SendProtocolError(client, kOpenFontMajor, 0, s->fontId, error);
        // The session is freed after the open because s->substitute is passed to it.
        CleanUp(s);
        return true;
      }
      case kActionFail: Fail(s); return true;
      case kActionPreview: FontSubstPreviewOpen(s); return true;
      case kActionList: {
        if (!FreshNameList(&l)) {
          Sleep(s);
          return true;
        }
        s->step = 0;
        XallocFree(s->basePattern);
        // A typed pattern that can be made a full one becomes the new base, and the first template
        // result replaces it as the current pattern.
        s->basePattern = l.pattern ? BasePatternOf(l.pattern, l.patternLength) : nullptr;
        if (!s->basePattern) {
          // The typed pattern itself is listed first.
          s->step = kLastStep + 1;
        }
        if (s->basePattern) NextSuggestionPattern(s);
        return RunListing(s);
      }
      default: Sleep(s); return true;
    }
  }
  return RunListing(s);
}

FontSubstitution* FontSubstFindSession(HWND dialog) {
  // The handle is tested first, so one whose window is gone gives null and not a stale session.
  return IsWindow(dialog) ? reinterpret_cast<FontSubstitution*>(GetWindowLongPtr(dialog, DWLP_USER)) : nullptr;
}

INT_PTR FontSubstDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* s = reinterpret_cast<FontSubstitution*>(lParam);
      // Stored before the controls are filled, because setting their text sends WM_COMMAND
      // messages that look the session up.
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      if (RegisterModelessDialog(dialog, s) != 0) LogPrintf("FontSubstitution: the modeless table is full\n");
      SetDlgItemText(dialog, kEditMissing, s ? s->missing : "");
      SendDlgItemMessage(dialog, kEditMissing, EM_SETREADONLY, TRUE, 0);
      SetDlgItemText(dialog, kEditPattern, "");
      SetDlgItemInt(dialog, kEditMaximum, static_cast<UINT>(s ? s->listing.maximum : gMaximum), FALSE);
      // OK stays disabled until EN_CHANGE reports text in the substitute field.
      EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
      EnableWindow(GetDlgItem(dialog, kButtonSuggest), FALSE);
      // In an unsorted box the order of adding gives the indices 0 to 2, which ChooseOk passes to
      // Learn as the scope.
      for (UINT id = 1570; id <= 1572; ++id) {
        char text[128];
        SjisLoad(id, text, sizeof text);
        SendDlgItemMessage(dialog, kComboScope, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      }
      SendDlgItemMessage(dialog, kComboScope, CB_SETCURSEL, static_cast<WPARAM>(gScope), 0);
      CheckDlgButton(dialog, kCheckAutomatic,
                     s && (s->listing.client->flags & ClientFlagAutomaticAliasing) ? BST_CHECKED : BST_UNCHECKED);
      return 1;
    }
    case WM_DESTROY: {
      UnregisterModelessDialog(dialog, FontSubstFindSession(dialog));
      WinHelp(dialog, gProfileSettings.helpFile, HELP_QUIT, 0);
      return 1;
    }
    case WM_SETCURSOR: {
      PreviewEntry* e = PreviewOf(dialog);
      if (e && e->busy) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        // A dialog procedure hands back its result through DWLP_MSGRESULT. TRUE stops Windows from
        // setting another cursor over this one.
        SetWindowLongPtr(dialog, DWLP_MSGRESULT, TRUE);
        return 1;
      }
      return 0;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!di || di->CtlID != kPreview) return 0;
      DrawPreviewItem(dialog, di);
      return 1;
    }
    case WM_COMMAND: {
      FontSubstitution* s = FontSubstFindSession(dialog);
      if (!s) return 1;
      int id = LOWORD(wParam), code = HIWORD(wParam);
      if (s->pending) {
        // The user's decision is not lost while the last move is carried
        // out: it comes again once the client has had its turn.
        if (id == IDOK || id == IDCANCEL || (id == kListSuggestions && code == LBN_DBLCLK))
          MyPostMessage(dialog, WM_COMMAND, wParam, lParam);
        return 1;
      }
      char text[MaxFontNameLength];
      switch (id) {
        case kEditSubstitute:
          if (code == EN_CHANGE)
            EnableWindow(GetDlgItem(dialog, IDOK), DialogText(dialog, kEditSubstitute, text, sizeof text));
          return 1;
        case kEditPattern:
          if (code == EN_CHANGE) {
            bool any = DialogText(dialog, kEditPattern, text, sizeof text);
            EnableWindow(GetDlgItem(dialog, kButtonSuggest), any ? TRUE : FALSE);
            // The default button follows the pattern field, so Enter starts a new listing while a
            // pattern is typed and means OK otherwise.
            SendMessage(dialog, DM_SETDEFID, any ? kButtonSuggest : IDOK, 0);
          }
          return 1;
        case kListSuggestions: {
          // ChooseOk reads the substitute field, which the selection change before the double
          // click has filled.
          if (code == LBN_DBLCLK) {
            ChooseOk(dialog, s);
            break;
          }
          if (code != LBN_SELCHANGE) return 1;
          LRESULT sel = SendDlgItemMessage(dialog, kListSuggestions, LB_GETCURSEL, 0, 0);
          LRESULT n = sel >= 0 ? SendDlgItemMessage(dialog, kListSuggestions, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) : 0;
          // Covers no selection, an empty entry and a name that would not fit in text with its
          // NUL.
          if (n <= 0 || n > kNameMax) return 1;
          SendDlgItemMessage(dialog, kListSuggestions, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text));
          SetDlgItemText(dialog, kEditSubstitute, text);
          XallocFree(s->substitute);
          s->substitute = CopyText(text, std::strlen(text));
          s->substituteLength = s->substitute ? static_cast<int32_t>(std::strlen(s->substitute)) : 0;
          WakeFor(s, kActionPreview);
          return 1;
        }
        case kButtonSuggest: {
          GetDlgItemText(dialog, kEditPattern, text, sizeof text);
          if (!text[0]) return 1;
          SetPattern(s, CopyText(text, std::strlen(text)));
          BOOL ok = FALSE;
          UINT max = GetDlgItemInt(dialog, kEditMaximum, &ok, FALSE);
          // A field that is not a number keeps the maximum in force. A typed 0 is a number and
          // becomes 50.
          s->listing.maximum = ok ? ClampMaximum(max) : s->listing.maximum;
          SendDlgItemMessage(dialog, kListSuggestions, LB_RESETCONTENT, 0, 0);
          EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
          InvalidateRect(dialog, nullptr, TRUE);
          // The box has already been emptied, so the new listing does not mix with the old names.
          WakeFor(s, kActionList);
          return 1;
        }
        case IDOK: ChooseOk(dialog, s); break;
        // The client gets the original error of its open through Fail.
        case IDCANCEL: WakeFor(s, kActionFail); break;
        case kHelpButton: WinHelp(dialog, gProfileSettings.helpFile, HELP_CONTEXT, 134); return 1;
        default: return 1;
      }
      // OK or Cancel: the dialog goes; the client carries the choice out.
      SetAutomaticFlag(s->listing.client, IsDlgButtonChecked(dialog, kCheckAutomatic) == BST_CHECKED);
      FontSubstCloseDialog(s);
      return 1;
    }
  }
  return 0;
}
