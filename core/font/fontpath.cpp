// The element-type registry, installation of a new font path, element
// references and the release of fonts.
#include "core/font/fontpath.h"

#include <cstdio>
#include <cstring>

#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "platform/win32/msgbox.h"

// Keeps a registry of element types, a table of operations indexed by type number, and the current
// font path, a list of reference-counted elements that carry that number. A path string is
// expanded, split and encoded as counted names; InstallFontPath builds a new list from these,
// reuses elements of the old path where their type agrees, and only then swaps the lists. An open
// font holds a reference to its element, so an element dropped from the path lives on until
// ReleaseFont has closed its last font. Types must be registered before a path is installed, since
// names are classified through the registry.
FontPathElementOps* gFontPathTypes = nullptr;
int gFontPathTypeCount = 0;
FontPathElement** gFontPath = nullptr;
int gFontPathCount = 0;
int gFontSubstitutionMode = 0;
void (*gFontDeferCall)(void (*function)(void* argument), void* argument) = nullptr;
void (*gFontReleaseHook)(FontRecord* font) = nullptr;
FontLibraryHooks gFontLibraryHooks;

namespace {

constexpr int kCountedNameMax = 255;

char* gDefaultFontPath = nullptr;
char* gGlobalAliasSetting = nullptr;
char* gGlobalAliasFile = nullptr;  // 256 bytes, copied at the first registration
uint8_t* gPathBytes = nullptr;

// For an element that never joined a list. It does not call freeElement, so an initElement that
// fails has to release its own private data.
void FreeUnusedElement(FontPathElement* fpe) {
  XallocFree(fpe->name);
  XallocFree(fpe);
}

void ShowFontPathWarning(const char* name) {
  char format[256];
  // The loaded text becomes the printf format below, so resource 1604 must hold one %s and no
  // other conversion. A missing string falls back to the built-in text.
  if (LoadString(nullptr, 1604, format, sizeof format) <= 0)
    std::snprintf(format, sizeof format, "%s", "font path element '%s' could not be set up");
  char text[600];
  std::snprintf(text, sizeof text, format, name);
  LogPrintf("%s", text);
  HostMessageBoxText(text, MB_ICONWARNING);
}

// A failed element: the warning waits for the timer when the request that
// set the path is still being served (or the profile asks for it), so no
// box ever opens in the middle of a request.
void WarnAbout(const char* name, bool deferred) {
  if (deferred && gFontDeferCall) {
    // InstallFontPath frees the element right after the warning, so the deferred call needs a copy
    // of its own, which WarnFontPathElement frees. Without memory for it the box opens at once
    // instead.
    char* copy = static_cast<char*>(XallocZeroed(256, 1));
    if (copy) {
      std::snprintf(copy, 256, "%s", name);
      gFontDeferCall(WarnFontPathElement, copy);
      return;
    }
  }
  ShowFontPathWarning(name);
}

}  // namespace

void WarnFontPathElement(void* name) {
  ShowFontPathWarning(static_cast<const char*>(name));
  XallocFree(name);
}

// The old string is freed before the new one is copied, so the argument must not be the pointer
// that DefaultFontPathString returned.
void SetDefaultFontPathString(const char* path) {
  XallocFree(gDefaultFontPath);
  gDefaultFontPath = path ? FontStrndup(path, std::strlen(path)) : nullptr;
}

const char* DefaultFontPathString() { return gDefaultFontPath ? gDefaultFontPath : ""; }

void SetGlobalAliasFileSetting(const char* name) {
  XallocFree(gGlobalAliasSetting);
  gGlobalAliasSetting = name ? FontStrndup(name, std::strlen(name)) : nullptr;
}

const char* GlobalAliasFileName() { return gGlobalAliasFile ? gGlobalAliasFile : "GLOBALS.ALI"; }

// The parameters do not follow slot order: freeElement comes before resetElement, and the two
// alias-listing operations stand near the end. The result is the type number stored in elements,
// or -1 without memory.
int RegisterFontPathType(int (*nameCheck)(const char*), int (*initElement)(FontPathElement*),
                         int (*freeElement)(FontPathElement*), int (*resetElement)(FontPathElement*),
                         decltype(FontPathElementOps::openFont) openFont,
                         decltype(FontPathElementOps::closeFont) closeFont,
                         decltype(FontPathElementOps::listFonts) listFonts,
                         decltype(FontPathElementOps::startListWithInfo) startListWithInfo,
                         decltype(FontPathElementOps::listNextWithInfo) listNextWithInfo,
                         decltype(FontPathElementOps::wakeup) wakeup,
                         decltype(FontPathElementOps::clientGone) clientGone,
                         decltype(FontPathElementOps::loadGlyphs) loadGlyphs,
                         decltype(FontPathElementOps::startListWithAliases) startListWithAliases,
                         decltype(FontPathElementOps::listNextOrAlias) listNextOrAlias, void (*pathHook)()) {
  // Growing may move the table, so a pointer to an entry must not be kept across a registration;
  // the index stays valid.
  auto* grown = XallocResizeArray<FontPathElementOps>(gFontPathTypes, static_cast<size_t>(gFontPathTypeCount) + 1);
  if (!grown) return -1;
  gFontPathTypes = grown;
  FontPathElementOps& t = gFontPathTypes[gFontPathTypeCount];
  t.nameCheck = nameCheck;
  t.initElement = initElement;
  t.resetElement = resetElement;
  t.freeElement = freeElement;
  t.openFont = openFont;
  t.closeFont = closeFont;
  t.listFonts = listFonts;
  t.startListWithAliases = startListWithAliases;
  t.listNextOrAlias = listNextOrAlias;
  t.startListWithInfo = startListWithInfo;
  t.listNextWithInfo = listNextWithInfo;
  t.wakeup = wakeup;
  t.clientGone = clientGone;
  t.loadGlyphs = loadGlyphs;
  t.pathHook = pathHook;
  return gFontPathTypeCount++;
}

// The alias file name is fixed at the first call and outlives FreeFontPathTypes, so a later
// SetGlobalAliasFileSetting no longer changes it.
void InitFontPathTypes() {
  if (!gGlobalAliasFile) {
    gGlobalAliasFile = static_cast<char*>(XallocZeroed(256, 1));
    if (gGlobalAliasFile)
      std::snprintf(gGlobalAliasFile, 256, "%s", gGlobalAliasSetting ? gGlobalAliasSetting : "GLOBALS.ALI");
  }
  if (!gFontNameCache) gFontNameCache = NewFontNameCache();
  if (gFontLibraryHooks.registerTypes) gFontLibraryHooks.registerTypes();
}

// The order matters: the path goes before the type table because releasing an element calls
// freeElement through that table. The repair disregards references held outside the list, so a
// font still open here would be left with a dangling element.
void FreeFontPathTypes() {
  FreeFontNameCache(gFontNameCache);
  gFontNameCache = nullptr;
  FreeFontPath(gFontPath, gFontPathCount, true);
  gFontPath = nullptr;
  gFontPathCount = 0;
  XallocFree(gFontPathTypes);
  gFontPathTypes = nullptr;
  gFontPathTypeCount = 0;
  if (gFontLibraryHooks.typesFreed) gFontLibraryHooks.typesFreed();
}

// The first type that accepts a name wins, so the order of registration is the order of priority.
int ClassifyFontPathName(const char* name) {
  for (int i = 0; i < gFontPathTypeCount; ++i)
    if (gFontPathTypes[i].nameCheck && gFontPathTypes[i].nameCheck(name)) return i;
  return -1;
}

FontPathElement* FindFontPathElement(FontPathElement** list, int count, const char* name, int length) {
  for (int i = 0; i < count; ++i)
    if (list[i]->nameLength == length && std::memcmp(list[i]->name, name, static_cast<size_t>(length)) == 0)
      return list[i];
  return nullptr;
}

void AddFontPathElementReference(FontPathElement* fpe) { ++fpe->refcount; }

// Drops one reference and accepts null. At zero the type frees its private data first, while the
// name and the element still exist.
void ReleaseFontPathElement(FontPathElement* fpe) {
  if (!fpe || --fpe->refcount > 0) return;
  // The range test also covers a release after FreeFontPathTypes has set the type count to 0.
  if (fpe->type >= 0 && fpe->type < gFontPathTypeCount && gFontPathTypes[fpe->type].freeElement)
    gFontPathTypes[fpe->type].freeElement(fpe);
  XallocFree(fpe->name);
  XallocFree(fpe);
}

void FreeFontPath(FontPathElement** list, int count, bool repair) {
  if (!list) return;
  if (repair) {
    for (int i = 0; i < count; ++i) {
      // Counts are repaired at an element's first appearance. For a list A, B, A with A's count at
      // 5, found is 2; the release loop then takes A to 1 and frees it at the third slot.
      bool seen = false;
      for (int j = 0; j < i && !seen; ++j) seen = list[j] == list[i];
      if (seen) continue;
      int found = 0;
      for (int j = i; j < count; ++j)
        if (list[j] == list[i]) ++found;
      if (list[i]->refcount != found) {
        LogPrintf("FreeFontPath: FPE \"%.*s\" refcount is %d, should be %d; fixing.\n", list[i]->nameLength,
                  list[i]->name, list[i]->refcount, found);
        list[i]->refcount = found;
      }
    }
  }
  for (int i = 0; i < count; ++i) ReleaseFontPathElement(list[i]);
  XallocFree(list);
}

// Indexes the type table unchecked, relying on InstallFontPath to list only elements with a valid
// type. An element listed twice gets the call twice.
void FontPathClientGone(ClientRecord* client) {
  for (int i = 0; i < gFontPathCount; ++i) {
    FontPathElement* fpe = gFontPath[i];
    if (gFontPathTypes[fpe->type].clientGone) gFontPathTypes[fpe->type].clientGone(client, fpe);
  }
}

namespace {

// A piece of a path string that holds this token stands for two: the piece
// with the screen's font resolution (100 at 96 dpi), then with the other.
// The shipped path names its 75 and 100 dpi families so: a pattern that
// leaves the resolution open (xcalc's "*-120-*") then opens the size that
// the screen shows at the point size asked for.
constexpr char kResolutionToken[] = "%XT_FONT_DPI%";
// Leaves out the terminating NUL, since the token is matched inside longer text.
constexpr size_t kResolutionTokenLength = sizeof kResolutionToken - 1;

// Copies the piece with every token replaced by the resolution.
size_t PutPieceAt(char* out, const char* piece, size_t n, int resolution) {
  size_t w = 0;
  for (size_t i = 0; i < n;) {
    if (n - i >= kResolutionTokenLength && std::memcmp(piece + i, kResolutionToken, kResolutionTokenLength) == 0) {
      // Four bytes hold "100" and its NUL. The return value leaves the NUL out, so the next byte
      // written replaces it.
      w += static_cast<size_t>(std::snprintf(out + w, 4, "%d", resolution));
      i += kResolutionTokenLength;
    } else {
      out[w++] = piece[i++];
    }
  }
  return w;
}

// The path with its resolution pieces written out; an allocator block.
char* ExpandResolutionPieces(const char* path, size_t len) {
  // Twice the length is enough for doubled pieces: the token has 13 characters and its replacement
  // at most 3, so the added comma fits too. One more byte takes the NUL.
  auto* out = static_cast<char*>(FontAlloc(2 * len + 2));
  if (!out) return nullptr;
  // An answer other than 75 counts as 100, so the two resolutions always differ.
  int first = gFontLibraryHooks.pathResolution && gFontLibraryHooks.pathResolution() == 75 ? 75 : 100;
  int second = first == 100 ? 75 : 100;
  size_t w = 0;
  for (size_t i = 0;;) {
    size_t start = i;
    while (i < len && path[i] != '\t' && path[i] != ',' && path[i] != ';') ++i;
    const char* piece = path + start;
    size_t n = i - start;
    void* token = n >= kResolutionTokenLength ? memmem(piece, n, kResolutionToken, kResolutionTokenLength) : nullptr;
    if (token) {
      // With 100 first, "/f/%XT_FONT_DPI%dpi" becomes "/f/100dpi,/f/75dpi". The comma makes them
      // two separate elements when SetFontPathString splits the result.
      w += PutPieceAt(out + w, piece, n, first);
      out[w++] = ',';
      w += PutPieceAt(out + w, piece, n, second);
    } else {
      std::memcpy(out + w, piece, n);
      w += n;
    }
    if (i >= len) break;
    out[w++] = path[i++];
  }
  out[w] = '\0';
  return out;
}

}  // namespace

int SetFontPathString(const char* given) {
  char* path = ExpandResolutionPieces(given, std::strlen(given));
  if (!path) return BadAlloc;
  size_t len = std::strlen(path);
  // A length byte takes the place of each separator, and the last piece, which has none, needs one
  // byte more.
  auto* names = static_cast<uint8_t*>(FontAlloc(len + 1));
  if (!names) {
    XallocFree(path);
    return BadAlloc;
  }
  size_t out = 0;
  int count = 0;
  bool refused = false;
  size_t i = 0;
  for (;;) {
    size_t start = i;
    while (i < len && path[i] != '\t' && path[i] != ',' && path[i] != ';') ++i;
    size_t n = i - start;
    if (n > kCountedNameMax) {
      LogPrintf("SetFontPathString: font path element of %zu bytes refused", n);
      // An overlong piece cannot be described by a one-byte length. It is left out and the others
      // are still installed, but the final result becomes BadValue.
      refused = true;
    } else if (n > 0 || i >= len) {
      // Empty pieces between separators are dropped, so "a,,b" gives two names. An empty last
      // piece is written as a zero length, which InstallFontPath skips; an empty string therefore
      // installs an empty path.
      names[out++] = static_cast<uint8_t>(n);
      std::memcpy(names + out, path + start, n);
      out += n;
      ++count;
    }
    if (i >= len) break;
    ++i;
  }
  int bad = 0;
  // A null client selects the lenient handling: a name that no type accepts draws a warning and is
  // skipped.
  int result = InstallFontPath(count, names, out, &bad, nullptr);
  XallocFree(names);
  XallocFree(path);
  if (result == Success && refused) result = BadValue;
  return result;
}

// BadValue has two outcomes. If a client's name has no type, the old path stands; if an element
// merely fails to set up, the remaining ones are installed and the error is still returned, with
// the index of the first such element.
int InstallFontPath(int count, const uint8_t* names, size_t namesLength, int* badIndex, ClientRecord* client) {
  if (count < 0) count = 0;
  // At least one slot is requested, so an empty path still has a list of its own.
  auto** list = XallocArray<FontPathElement*>(static_cast<size_t>(count ? count : 1));
  if (!list) {
    *badIndex = 0;
    return BadAlloc;
  }
  for (int t = 0; t < gFontPathTypeCount; ++t)
    if (gFontPathTypes[t].pathHook) gFontPathTypes[t].pathHook();

  int valid = 0;
  int result = Success;
  bool failed = false;
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    // Data that ends early stops the loop without an error, and the names read up to there are
    // installed.
    if (pos >= namesLength) break;
    size_t n = names[pos];
    if (pos + 1 + n > namesLength) break;
    const char* name = reinterpret_cast<const char*>(names + pos + 1);
    pos += 1 + n;
    if (n == 0) continue;

    // The search covers the current path, not the new list. A name given twice can thus yield the
    // same old element twice, with one reference for each place.
    FontPathElement* old = FindFontPathElement(gFontPath, gFontPathCount, name, static_cast<int>(n));
    if (old && gFontPathTypes[old->type].resetElement && gFontPathTypes[old->type].resetElement(old) == FontOk) {
      // This reference carries the element over the release of the old path below: its count goes
      // from 1 to 2 here and back to 1 there.
      AddFontPathElementReference(old);
      list[valid++] = old;
      continue;
    }
    auto* fpe = static_cast<FontPathElement*>(XallocZeroed(1, sizeof(FontPathElement)));
    char* copy = fpe ? FontStrndup(name, n) : nullptr;
    if (!copy) {
      XallocFree(fpe);
      *badIndex = i;
      result = BadAlloc;
      failed = true;
      break;
    }
    // "host.:7000" is installed as "host:7000".
    if (char* dot = std::strstr(copy, ".:")) std::memmove(dot, dot + 1, std::strlen(dot + 1) + 1);
    fpe->name = copy;
    // Measured again because removing the dot shortens the name by one byte.
    fpe->nameLength = static_cast<int32_t>(std::strlen(copy));
    fpe->refcount = 1;
    fpe->type = ClassifyFontPathName(copy);
    // An unknown type in a client's request fails the whole request before an element is set up
    // for it.
    if (fpe->type < 0 && client) {
      FreeUnusedElement(fpe);
      *badIndex = i;
      result = BadValue;
      failed = true;
      break;
    }
    // initElement is called without a null test, so a type whose nameCheck can accept names must
    // supply it.
    if (fpe->type >= 0 && gFontPathTypes[fpe->type].initElement(fpe) == FontOk) {
      list[valid++] = fpe;
      continue;
    }
    WarnAbout(fpe->name, client != nullptr || gFontSubstitutionMode == 2);
    FreeUnusedElement(fpe);
    // Later failures still draw their warnings, but the index reported stays that of the first.
    if (result == Success) {
      result = BadValue;
      *badIndex = i;
    }
  }
  if (failed) {
    // Reused elements fall back to the count they had, and new ones are freed through their type.
    // The current path has not been touched yet.
    for (int k = 0; k < valid; ++k) ReleaseFontPathElement(list[k]);
    XallocFree(list);
    if (gFontLibraryHooks.pathInstalled) gFontLibraryHooks.pathInstalled();
    return result;
  }
  // The new list already holds its references, so shared elements survive this. No repair here:
  // open fonts may hold further references, which have to remain.
  FreeFontPath(gFontPath, gFontPathCount, false);
  gFontPath = list;
  gFontPathCount = valid;
  if (gFontLibraryHooks.pathInstalled) gFontLibraryHooks.pathInstalled();
  // Under the new path a cached name may lead to another font, so the names are forgotten; the
  // fonts themselves stay open.
  ClearFontNameCache(gFontNameCache);
  return result;
}

// The buffer belongs to this function, and the next call may move or overwrite it. On null, count
// and length are left unset.
const uint8_t* FontPathBytes(int* count, int* length) {
  size_t total = 0;
  for (int i = 0; i < gFontPathCount; ++i) total += 1 + static_cast<size_t>(gFontPath[i]->nameLength);
  // An empty path still asks for one byte, so that null can stand for a failed allocation.
  auto* grown = static_cast<uint8_t*>(XallocResize(gPathBytes, total ? total : 1));
  if (!grown) return nullptr;
  gPathBytes = grown;
  size_t p = 0;
  for (int i = 0; i < gFontPathCount; ++i) {
    size_t n = static_cast<size_t>(gFontPath[i]->nameLength);
    if (n > kCountedNameMax) n = kCountedNameMax;
    gPathBytes[p++] = static_cast<uint8_t>(n);
    std::memcpy(gPathBytes + p, gFontPath[i]->name, n);
    p += n;
  }
  *count = gFontPathCount;
  *length = static_cast<int>(p);
  return gPathBytes;
}

void RemoveFontPathEntry(const char* name) {
  size_t nlen = std::strlen(name);
  size_t total = 0;
  int keep = 0;
  bool present = false;
  // The first pass sizes the buffer and checks that the name occurs at all; without a match the
  // path is not reinstalled. Each entry of that name is dropped, not just the first.
  for (int i = 0; i < gFontPathCount; ++i) {
    FontPathElement* e = gFontPath[i];
    if (static_cast<size_t>(e->nameLength) == nlen && std::memcmp(e->name, name, nlen) == 0) {
      present = true;
      continue;
    }
    total += 1 + static_cast<size_t>(e->nameLength);
    ++keep;
  }
  if (!present) return;
  auto* bytes = static_cast<uint8_t*>(FontAlloc(total));
  if (!bytes) return;
  size_t p = 0;
  for (int i = 0; i < gFontPathCount; ++i) {
    FontPathElement* e = gFontPath[i];
    if (static_cast<size_t>(e->nameLength) == nlen && std::memcmp(e->name, name, nlen) == 0) continue;
    size_t n = static_cast<size_t>(e->nameLength) > kCountedNameMax ? kCountedNameMax : e->nameLength;
    bytes[p++] = static_cast<uint8_t>(n);
    std::memcpy(bytes + p, e->name, n);
    p += n;
  }
  int bad = 0;
  // The remaining elements pass through resetElement again and are normally kept rather than
  // rebuilt.
  InstallFontPath(keep, bytes, p, &bad, nullptr);
  XallocFree(bytes);
}

int ReleaseFont(void* value, uint32_t id) {
  auto* font = static_cast<FontRecord*>(value);
  if (!font || --font->refcount > 0) return Success;
  // The cache may hold fonts whatever their sharable flag says: never leave
  // it pointing at a closed font.
  RemoveFontFromNameCache(gFontNameCache, font);
  if (gFontReleaseHook) gFontReleaseHook(font);
  // Read before closing, since the font record may be gone afterwards. The element is released
  // last because closeFont still works on it.
  FontPathElement* fpe = font->element;
  if (fpe && fpe->type >= 0 && fpe->type < gFontPathTypeCount && gFontPathTypes[fpe->type].closeFont)
    gFontPathTypes[fpe->type].closeFont(fpe, font);
  else if (font->unloadFont)
    font->unloadFont(font);
  ReleaseFontPathElement(fpe);
  return Success;
}
