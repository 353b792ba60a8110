// Finding fonts in a font directory: opening by name (fixed fonts, aliases,
// scaled sizes of scalable fonts), closing, listing for ListFonts and
// ListFontsWithInfo, and the scaled instances that let a size be shared.
#include <cstdio>
#include <cstring>

#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/dirfile.h"
#include "fonts/renderers.h"
#include "platform/win32/kernel.h"

namespace {

// Looks names up in a directory's two tables, nonScalable for bitmap files and aliases and
// scalable for outlines, to open, close and list fonts. Names are lowercased first; opening tries
// nonScalable, then scalable, where sizes are completed and a stored instance is reused before the
// renderer is asked. Entry, instance and font record are linked when a font opens and unlinked
// when it closes. Listing collects the names into a list up front and hands them out one per call
// from a state that the final call frees. Listed information is cached on the entries.
constexpr int kNameMax = MaxFontNameLength - 1;
// The bits a completed request may carry and still be looked up among the stored instances
// directly in FontDirOpenFont; a bit outside this set skips that lookup.
constexpr uint32_t kSizeAndSubsetBits = PixelSizeMask | PointSizeMask | CharSubsetSpecified;

bool HasWildcards(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

// Both size masks cover more than one bit, so the masked value is compared with the array form; a
// plain nonzero test would also accept scalar sizes.
bool HasMatrix(const ScalableValues& v) {
  return (v.supplied & PixelSizeMask) == PixelSizeArray || (v.supplied & PointSizeMask) == PointSizeArray;
}

// The entries a name may match: an exact index (or -1) and the range to test.
int SetupNameSearch(FontTable* table, const char* name, int32_t* first, int32_t* end, int* patternDashes) {
  *first = 0;
  *end = table->used;
  // Without wildcards at most one entry is wanted. The dash count of -1 set here tells callers
  // that a miss is final and that no pattern test should follow.
  if (!HasWildcards(name)) {
    *patternDashes = -1;
    if (!table->sorted) {
      for (int32_t i = 0; i < table->used; ++i)
        if (std::strcmp(table->entries[i].name, name) == 0) {
          *first = i;
          *end = i + 1;
          return i;
        }
      *end = 0;
      return -1;
    }
    // Binary search over the half-open range [lo, hi); it relies on the table being in strcmp
    // order, which the sorted flag vouches for.
    int32_t lo = 0, hi = table->used;
    while (lo < hi) {
      int32_t mid = (lo + hi) / 2;
      int c = std::strcmp(table->entries[mid].name, name);
      if (c == 0) {
        *first = mid;
        *end = mid + 1;
        return mid;
      }
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    *first = *end = 0;
    return -1;
  }
  *patternDashes = CountDashes(name, std::strlen(name));
  // An unsorted table gives no run to narrow to, so the range stays the whole table and the caller
  // tests each entry.
  if (!table->sorted) return -1;
  // The literal text before the first wildcard narrows the search. A pattern that starts with a
  // wildcard has an empty prefix and keeps the full range.
  size_t prefix = std::strcspn(name, "*?");
  if (prefix == 0) return -1;
  // Every entry that begins with the prefix lies in one run of the sorted table.
  int32_t lo = 0, hi = table->used;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (std::strncmp(table->entries[mid].name, name, prefix) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The search above stops at the first entry not below the prefix; this scan finds the end. With
  // the prefix "-a" and the entries "-a1", "-a2", "-b", lo is 0 and top ends at 2, so the range is
  // [0, 2). If no entry has the prefix, the range is empty.
  int32_t top = lo;
  while (top < table->used && std::strncmp(table->entries[top].name, name, prefix) == 0) ++top;
  *first = lo;
  *end = top;
  return -1;
}

// An alias draws nothing itself, so it claims both capabilities: the matrix or subset is carried
// over to its target's name, and the entry found there is tested in its turn. Bitmaps claim none.
int EntryCapabilities(const FontEntry* e) {
  if (e->type == FontEntryAlias) return RendererCapMatrix | RendererCapCharSubset;
  if (e->type == FontEntryScalable && e->renderer) return e->renderer->capabilities;
  return 0;
}

// Null values mean that the caller sets no condition. Otherwise a matrix and a character subset
// each need their own capability, and lacking either one rules the entry out.
bool CanServe(const FontEntry* e, const ScalableValues* v) {
  if (!v) return true;
  int caps = EntryCapabilities(e);
  if (HasMatrix(*v) && !(caps & RendererCapMatrix)) return false;
  if ((v->supplied & CharSubsetSpecified) && !(caps & RendererCapCharSubset)) return false;
  return true;
}

// Nothing is put between the two parts, so the directory string has to end in its own separator.
// snprintf returns the length it wanted to write, so a path that was cut short fails here instead
// of naming another file.
bool FontPathFor(const FontDirectory* dir, const FontEntry* e, char* path, size_t size) {
  int n = std::snprintf(path, size, "%s%s", dir->directory, e->fileName);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool NameMatchesPattern(const char* name, const char* pattern, int patternDashes) {
  return PatternMatch(pattern, patternDashes, name, CountDashes(name, std::strlen(name)));
}

// The allowance shrinks only when the name was really added, so maxLeft stays equal to the room
// left after a failure too.
int Append(FontNameList* names, const char* name, int length, int* maxLeft) {
  int st = FontNameListAppend(names, name, length);
  if (st == FontOk) --*maxLeft;
  return st;
}

// Turns the names of scalable fonts (and marked aliases) collected for a
// sized pattern into names carrying the sizes asked for.
int AddScalableNames(FontNameList* scratch, FontNameList* names, const ScalableValues* request, const char* pattern,
                     int patternDashes, const FontCharRange* ranges, int32_t rangeCount, int* maxLeft) {
  for (int32_t i = 0; i < scratch->count && *maxLeft > 0; ++i) {
    // A negative length marks an alias, and the name after it is its target. Each path that skips
    // an alias must therefore step i once more, or the target would be handled as a font of its
    // own.
    bool alias = scratch->lengths[i] < 0 && i + 1 < scratch->count;
    const char* name = scratch->names[i];
    char work[MaxFontNameLength];
    // Parsing works on a copy, because name is needed unchanged below for writing the sized form
    // and for the pattern test.
    std::snprintf(work, sizeof work, "%s", name);
    ScalableValues own;
    if (!ParseXlfdName(work, &own, XlfdParseOnly)) {
      if (alias) ++i;
      continue;
    }
    // The request is completed from the sizes in the font's own name, then the fields below are
    // put back to what was asked. Without that, sizes filled in by completion would appear in
    // names where the client left them open.
    ScalableValues v = *request;
    if (!CompleteScalableValues(&v, &own)) {
      if (alias) ++i;
      continue;
    }
    // The request's own sizes are kept unless it asked for them with '*':
    // those it gets completed, so that the listed name can be opened.
    if ((request->supplied & PixelSizeMask) || !(request->supplied & PixelSizeWildcard) || request->y == 0) {
      v.supplied = (v.supplied & ~PixelSizeMask) | (request->supplied & PixelSizeMask);
      std::memcpy(v.pixelMatrix, request->pixelMatrix, sizeof v.pixelMatrix);
    }
    if ((request->supplied & PointSizeMask) || !(request->supplied & PointSizeWildcard) || request->y == 0) {
      v.supplied = (v.supplied & ~PointSizeMask) | (request->supplied & PointSizeMask);
      std::memcpy(v.pointMatrix, request->pointMatrix, sizeof v.pointMatrix);
    }
    // Completion may have filled these in as well; a zero restores "not given", so the listed name
    // stays as general as the request was.
    if (request->width <= 0) v.width = 0;
    if (request->x == 0) v.x = 0;
    if (request->y == 0) v.y = 0;
    // The ranges are only lent for writing the name. ListDirectoryFonts still owns them and frees
    // them once, after all names are made.
    v.ranges = const_cast<FontCharRange*>(ranges);
    v.rangeCount = rangeCount;
    v.requestedName = nullptr;

    char sized[MaxFontNameLength];
    std::snprintf(sized, sizeof sized, "%s", name);
    if (!ParseXlfdName(sized, &v, XlfdWriteValues)) {
      if (alias) ++i;
      continue;
    }
    int st;
    if (!alias) {
      st = Append(names, sized, static_cast<int>(std::strlen(sized)), maxLeft);
      if (st != FontOk) return st;
      // The unsized name is listed too, but only if it differs from the sized one and the client's
      // pattern covers it: a pattern that fixes a nonzero size does not match a name with zeros
      // there.
      if (std::strcmp(sized, name) != 0 && *maxLeft > 0 && NameMatchesPattern(name, pattern, patternDashes)) {
        st = Append(names, name, static_cast<int>(std::strlen(name)), maxLeft);
        if (st != FontOk) return st;
      }
      continue;
    }
    // Moves i onto the target, so the loop's own increment then lands on the next font.
    const char* target = scratch->names[++i];
    const char* sizedTarget = nullptr;
    ScalableValues tv = v;
    if (TransferValuesToAlias(name, static_cast<int>(std::strlen(name)), target, &sizedTarget, &tv)) {
      char keep[MaxFontNameLength];
      std::snprintf(keep, sizeof keep, "%s", sizedTarget);
      // The alias goes out in the same form as it came in, negative length first and target right
      // after. The pair uses up one unit of maxLeft, not two.
      st = FontNameListAppend(names, sized, -static_cast<int>(std::strlen(sized)));
      if (st == FontOk) st = FontNameListAppend(names, keep, static_cast<int>(std::strlen(keep)));
      if (st != FontOk) return st;
      --*maxLeft;
      if (std::strcmp(sized, name) != 0 && *maxLeft > 0 && NameMatchesPattern(name, pattern, patternDashes)) {
        st = FontNameListAppend(names, name, -static_cast<int>(std::strlen(name)));
        if (st == FontOk) st = FontNameListAppend(names, target, static_cast<int>(std::strlen(target)));
        if (st != FontOk) return st;
        --*maxLeft;
      }
    }
  }
  return FontOk;
}

// A pattern with 14 dashes that parses as an XLFD name can ask for sizes and takes the long way
// through a scratch list; any other pattern is matched against the stored names as they are. With
// markAliases, aliases come out as pairs of name and target.
int ListDirectoryFonts(FontPathElement* fpe, const char* pattern, int length, int max, FontNameList* names,
                       bool markAliases) {
  // The buffers hold kNameMax characters and a terminator, so this check has to come before any
  // copying.
  if (length < 0 || length > kNameMax) return FontNoMemory;
  // A maximum of nothing lists nothing; it is not a failure.
  if (max <= 0) return FontOk;
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  if (!dir) return FontOk;
  char lowered[MaxFontNameLength];
  LowerLatin1Copy(lowered, pattern, static_cast<size_t>(length));
  int dashes = CountDashes(lowered, static_cast<size_t>(length));
  int maxLeft = max;
  const int mark = markAliases ? 1 : 0;

  // A second copy is needed because parsing rewrites its buffer: zero becomes the form under which
  // scalable fonts are stored, while lowered keeps the sizes the client typed.
  char zero[MaxFontNameLength];
  std::memcpy(zero, lowered, static_cast<size_t>(length) + 1);
  ScalableValues vals;
  if (dashes == 14 && ParseXlfdName(zero, &vals, XlfdReplaceWithZeros)) {
    int32_t rangeCount = 0;
    FontCharRange* ranges = ParseCharRanges(lowered, &rangeCount);
    // Bit 2 leaves out aliases whose names carry no sizes. Those are picked up with the zeroed
    // pattern below and listed with sizes, and would otherwise appear twice.
    int st = FindNamesInTable(&dir->nonScalable, lowered, maxLeft, names, nullptr, mark | 2, &maxLeft);
    // The scratch names do not go out as they are: they count only as the
    // sized names made from them do.
    int scratchLeft = maxLeft;
    FontNameList* scratch = FontNameListNew(0);
    if (!scratch) st = FontNoMemory;
    if (st == FontOk) st = FindNamesInTable(&dir->scalable, zero, scratchLeft, scratch, &vals, mark, &scratchLeft);
    // Aliases to scalable fonts live in the nonScalable table, so it is searched again, this time
    // with the zeroed pattern.
    if (st == FontOk) st = FindNamesInTable(&dir->nonScalable, zero, scratchLeft, scratch, &vals, mark, &scratchLeft);
    if (st == FontOk) st = AddScalableNames(scratch, names, &vals, lowered, dashes, ranges, rangeCount, &maxLeft);
    FontNameListFree(scratch);
    XallocFree(ranges);
    return st;
  }
  int st = FindNamesInTable(&dir->nonScalable, lowered, maxLeft, names, nullptr, mark, &maxLeft);
  if (st == FontOk) st = FindNamesInTable(&dir->scalable, lowered, maxLeft, names, nullptr, mark, &maxLeft);
  return st;
}

// Progress of one listing between calls: the list is owned by this state, and next is the index of
// the first name not yet handed out.
struct DirListState {
  FontNameList* names;
  int32_t next;
};

// All names are gathered here, so later calls only walk the list. The zeroed allocation starts
// next at 0. On failure both allocations are released and *priv is left untouched, so there is
// nothing for the caller to end.
int StartList(FontPathElement* fpe, const char* pattern, int length, int max, void** priv, bool mark) {
  FontNameList* names = FontNameListNew(0);
  auto* state = static_cast<DirListState*>(XallocZeroed(1, sizeof(DirListState)));
  if (!names || !state) {
    FontNameListFree(names);
    XallocFree(state);
    return FontNoMemory;
  }
  int st = ListDirectoryFonts(fpe, pattern, length, max, names, mark);
  if (st != FontOk) {
    FontNameListFree(names);
    XallocFree(state);
    return st;
  }
  state->names = names;
  *priv = state;
  return FontOk;
}

void EndList(DirListState* state) {
  FontNameListFree(state->names);
  XallocFree(state);
}

// Tries the name as a size of a scalable font first, then as an exact bitmap or alias. The record
// *info ends up pointing at usually belongs to an open font or a cache, so the caller must not
// free it.
int ListOneFontWithInfo(FontPathElement* fpe, const char* name, int length, FontInfo** info, const char** target) {
  if (length < 0 || length > kNameMax) return FontNoMemory;
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  if (!dir) return FontBadName;
  char lowered[MaxFontNameLength];
  LowerLatin1Copy(lowered, name, static_cast<size_t>(length));
  char zero[MaxFontNameLength];
  std::memcpy(zero, lowered, static_cast<size_t>(length) + 1);
  ScalableValues vals;
  if (CountDashes(lowered, static_cast<size_t>(length)) == 14 && ParseXlfdName(zero, &vals, XlfdReplaceWithZeros)) {
    FontEntry* e = FindNameInScalableTable(&dir->scalable, zero, &vals);
    if (e && e->type == FontEntryScalable && CompleteScalableValues(&vals, &e->extra->defaults)) {
      int st = FontBadName;
      // A size that already has an instance is answered from its open font or its bitmap, which
      // spares asking the renderer to scale.
      if (ScaledInstance* inst = FindScaledInstance(e, &vals)) {
        if (inst->font) {
          *info = &inst->font->info;
          st = FontOk;
        } else if (inst->bitmap) {
          st = ListedBitmapInfo(fpe, inst->bitmap, info);
        }
      } else {
        st = ListedScaledInfo(fpe, e, lowered, zero, &vals, info);
      }
      // A failure here is not final: the same name may still be in the nonScalable table, so
      // control falls through.
      if (st == FontOk) return FontOk;
    }
  }
  int32_t first, end;
  int dashesUnused;
  // Only an exact hit counts, since a listed name stands for one font. A name with wildcard
  // characters is treated as not found, not as a pattern.
  int exact = HasWildcards(lowered) ? -1 : SetupNameSearch(&dir->nonScalable, lowered, &first, &end, &dashesUnused);
  FontEntry* e = exact >= 0 ? &dir->nonScalable.entries[exact] : nullptr;
  if (!e) return FontBadName;
  if (e->type == FontEntryBitmap) return ListedBitmapInfo(fpe, e, info);
  if (e->type == FontEntryAlias) {
    *target = e->aliasTarget;
    return FontIsAlias;
  }
  return FontBadName;
}

}  // namespace

// Returns the exact entry, or for a pattern the first match in table order. A negative dash count
// means a plain name that was not found, so the loop is skipped.
FontEntry* FindNameInTable(FontTable* table, const char* name) {
  int32_t first, end;
  int dashes;
  int exact = SetupNameSearch(table, name, &first, &end, &dashes);
  if (exact >= 0) return &table->entries[exact];
  if (dashes < 0) return nullptr;
  for (int32_t i = first; i < end; ++i)
    if (PatternMatch(name, dashes, table->entries[i].name, table->entries[i].dashes)) return &table->entries[i];
  return nullptr;
}

// Works like FindNameInTable but passes over entries that cannot serve the values. For a pattern
// the search goes on to the next match; for an exact name that cannot serve, the result is null.
FontEntry* FindNameInScalableTable(FontTable* table, const char* name, ScalableValues* values) {
  int32_t first, end;
  int dashes;
  int exact = SetupNameSearch(table, name, &first, &end, &dashes);
  if (exact >= 0 && CanServe(&table->entries[exact], values)) return &table->entries[exact];
  if (dashes < 0) return nullptr;
  for (int32_t i = first; i < end; ++i) {
    FontEntry* e = &table->entries[i];
    if (PatternMatch(name, dashes, e->name, e->dashes) && CanServe(e, values)) return e;
  }
  return nullptr;
}

// Adds up to max matching names and reports the room left. In behaviour, bit 1 writes aliases as a
// negative length followed by the target, and bit 2 drops aliases whose XLFD names have no sizes.
// A max of zero or less is a success that adds nothing.
int FindNamesInTable(FontTable* table, const char* pattern, int max, FontNameList* names, ScalableValues* values,
                     int behaviour, int* maxLeft) {
  *maxLeft = max;
  if (max <= 0) return FontOk;
  int32_t first, end;
  int dashes;
  int exact = SetupNameSearch(table, pattern, &first, &end, &dashes);
  // An exact hit can be added at once unless it is an alias with a behaviour bit set; that one
  // goes through the loop, whose range is then just this entry.
  if (exact >= 0 && (table->entries[exact].type != FontEntryAlias || behaviour == 0)) {
    FontEntry* e = &table->entries[exact];
    int st = FontNameListAppend(names, e->name, e->length);
    if (st == FontOk) *maxLeft = max - 1;
    return st;
  }
  for (int32_t i = first; i < end && *maxLeft > 0; ++i) {
    FontEntry* e = &table->entries[i];
    // With an exact hit dashes is -1 and the name is known to match, so the pattern test is left
    // out.
    if (exact < 0 && !PatternMatch(pattern, dashes, e->name, e->dashes)) continue;
    if (values && !CanServe(e, values)) continue;
    bool isAlias = e->type == FontEntryAlias;
    if ((behaviour & 2) && isAlias) {
      char work[MaxFontNameLength];
      std::snprintf(work, sizeof work, "%s", e->name);
      ScalableValues v;
      if (ParseXlfdName(work, &v, XlfdParseOnly) && !(v.supplied & (PixelSizeMask | PointSizeMask))) continue;
    }
    int st;
    if ((behaviour & 1) && isAlias) {
      st = FontNameListAppend(names, e->name, -e->length);
      if (st == FontOk) st = FontNameListAppend(names, e->aliasTarget, static_cast<int>(std::strlen(e->aliasTarget)));
    } else {
      st = FontNameListAppend(names, e->name, e->length);
    }
    if (st != FontOk) return st;
    // Counts one per font, also where an alias added two names to the list.
    --*maxLeft;
  }
  return FontOk;
}

// On success the entry and the font point at each other: entry->font lets the next open share the
// record, and elementPrivate lets FontDirCloseFont find the entry to clear. The caller sets the
// font's element.
int OpenBitmapEntry(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, uint32_t format,
                    uint32_t formatMask, FontRecord* avoid) {
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  char path[4096];
  if (!dir || !entry->renderer || !entry->renderer->openFile || !FontPathFor(dir, entry, path, sizeof path))
    return FontBadName;
  int st = entry->renderer->openFile(fpe, font, flags, entry, path, format, formatMask, avoid);
  if (st == FontOk) {
    entry->font = *font;
    (*font)->elementPrivate = entry;
  }
  return st;
}

int LoadBitmapEntryMetrics(FontPathElement* fpe, FontRecord** font, FontEntry* entry) {
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  char path[4096];
  if (!dir || !entry->renderer || !entry->renderer->readScaledInfo || !FontPathFor(dir, entry, path, sizeof path))
    return FontBadName;
  return PcfRendererLoadMetrics(path, font);
}

// Reads only the information from the file; entry->font is not set, so the font does not count as
// open.
int GetBitmapEntryInfo(FontPathElement* fpe, FontInfo* info, FontEntry* entry) {
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  char path[4096];
  if (!dir || !entry->renderer || !entry->renderer->readFileInfo || !FontPathFor(dir, entry, path, sizeof path))
    return FontBadName;
  return entry->renderer->readFileInfo(fpe, info, entry, path);
}

namespace {

// Fonts of real files have a few dozen properties; one with thousands is
// listed but not kept.
constexpr int32_t kMostListedProps = 1024;

}  // namespace

// The record owns both property arrays. Where they have been handed to another record, only the
// record itself may be freed.
void FreeListedInfo(FontInfo* info) {
  if (!info) return;
  XallocFree(info->props);
  XallocFree(info->isStringProp);
  XallocFree(info);
}

// Looks in the open font, then in the information kept from an earlier listing, and reads the file
// last. On entry *info must point at a record of the caller's, which is filled when the result is
// not kept.
int ListedBitmapInfo(FontPathElement* fpe, FontEntry* entry, FontInfo** info) {
  if (entry->font) {
    *info = &entry->font->info;
    return FontOk;
  }
  if (entry->listedInfo) {
    *info = entry->listedInfo;
    return FontOk;
  }
  auto* kept = static_cast<FontInfo*>(XallocZeroed(1, sizeof(FontInfo)));
  // If no record can be allocated the answer is still given, read straight into the caller's
  // record and not cached.
  FontInfo* into = kept ? kept : *info;
  int st = GetBitmapEntryInfo(fpe, into, entry);
  if (!kept) return st;
  if (st != FontOk) {
    FreeListedInfo(kept);
    return st;
  }
  if (kept->nprops > kMostListedProps) {
    **info = *kept;  // the caller's record takes the properties
    // Frees the record alone: the copy above shares its property arrays, and FreeListedInfo would
    // take them away from the caller.
    XallocFree(kept);
    return FontOk;
  }
  entry->listedInfo = kept;
  *info = kept;
  return FontOk;
}

// Keeps the last ListedSizesKept answers per entry in a ring, so listing the same sizes again does
// not go back to the renderer. As in ListedBitmapInfo, *info must point at a record of the
// caller's on entry.
int ListedScaledInfo(FontPathElement* fpe, FontEntry* entry, char* name, const char* zeroName,
                     ScalableValues* values, FontInfo** info) {
  ScalableExtra* x = entry->extra;
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  if (!x || !dir || !entry->renderer || !entry->renderer->readScaledInfo) return FontBadName;
  // A kept size counts only while the font path serial is the one it was made under; after a
  // change the same name misses and is read again.
  for (ListedSize& l : x->listed)
    if (l.name && l.pathSerial == gFontPathSerial && std::strcmp(l.name, name) == 0) {
      *info = &l.info;
      return FontOk;
    }
  char path[4096];
  if (!FontPathFor(dir, entry, path, sizeof path)) return FontBadName;
  FontInfo made{};
  // The name is lent for the length of the call and cleared afterwards, so values never keeps a
  // pointer into the caller's buffer.
  values->requestedName = name;
  int st = entry->renderer->readScaledInfo(fpe, &made, entry, zeroName, path, values);
  values->requestedName = nullptr;
  if (st != FontOk) return st;
  // Too many properties or a failed copy of the name both leave copy null, and the information
  // then goes to the caller's record without being kept.
  char* copy = made.nprops <= kMostListedProps ? FontStrndup(name, std::strlen(name)) : nullptr;
  if (!copy) {
    **info = made;
    return FontOk;
  }
  // Takes the oldest slot and frees what it held. A record handed out from that slot earlier is
  // overwritten, so callers must be done with one before ListedSizesKept more new sizes are listed
  // for this entry.
  ListedSize& l = x->listed[x->nextListed];
  x->nextListed = (x->nextListed + 1) % ListedSizesKept;
  XallocFree(l.name);
  XallocFree(l.info.props);
  XallocFree(l.info.isStringProp);
  l.name = copy;
  l.pathSerial = gFontPathSerial;
  l.info = made;
  *info = &l.info;
  return FontOk;
}

// Returns 1 when the instance was stored and 0 when it was not. Values are copied with their
// ranges pointer, so on 1 the instance owns the ranges and the caller must let go of them; on 0
// they remain the caller's.
int AddScaledInstance(FontEntry* entry, const ScalableValues* values, FontRecord* font, const char* bitmapName) {
  ScalableExtra* x = entry->extra;
  if (!x) return 0;
  if (x->numScaled == x->sizeScaled) {
    // Room grows by four at a time, 0 to 4 to 8. The array may move, so a ScaledInstance pointer
    // obtained earlier must not be used after this.
    auto* grown = XallocResizeArray<ScaledInstance>(x->scaled, static_cast<size_t>(x->sizeScaled) + 4);
    if (!grown) return 0;
    x->scaled = grown;
    x->sizeScaled += 4;
  }
  ScaledInstance& inst = x->scaled[x->numScaled];
  std::memset(&inst, 0, sizeof inst);
  inst.values = *values;
  inst.values.requestedName = nullptr;
  if (bitmapName) {
    inst.bitmapName = FontStrndup(bitmapName, std::strlen(bitmapName));
    if (!inst.bitmapName) return 0;
  }
  inst.font = font;
  if (font) font->elementPrivate = entry;
  // Counted only once everything has succeeded; a failed name copy above leaves the slot outside
  // the array's used part.
  ++x->numScaled;
  return 1;
}

// Drops the instances made for this font and frees their ranges and names, but leaves the font
// itself loaded. The font should not be null, since instances that have only a bitmap hold a null
// font and would match.
void RemoveScaledInstance(FontEntry* entry, FontRecord* font) {
  ScalableExtra* x = entry->extra;
  if (!x) return;
  for (int32_t i = 0; i < x->numScaled;) {
    if (x->scaled[i].font != font) {
      ++i;
      continue;
    }
    XallocFree(x->scaled[i].values.ranges);
    XallocFree(x->scaled[i].bitmapName);
    // Closes the gap and leaves i where it is, because the next instance has moved into that
    // place. With 3 instances and i at 1, one element moves down.
    std::memmove(&x->scaled[i], &x->scaled[i + 1], static_cast<size_t>(x->numScaled - i - 1) * sizeof(ScaledInstance));
    --x->numScaled;
  }
}

// The test is not symmetric: inst is what exists and req what is wanted. Sizes are compared only
// where the request gives them, while both resolutions must always be equal.
int ScaledValuesMatch(const ScalableValues* inst, const ScalableValues* req) {
  if (inst->x != req->x || inst->y != req->y) return 0;
  // A width of 0 on either side means "not stated" and fits any other: 60 matches 0, but 60 does
  // not match 70.
  if (inst->width != req->width && inst->width != 0 && req->width != 0) return 0;
  if (req->supplied & PixelSizeMask) {
    if ((inst->supplied & PixelSizeMask) != (req->supplied & PixelSizeMask)) return 0;
    for (int i = 0; i < 4; ++i)
      if (inst->pixelMatrix[i] != req->pixelMatrix[i]) return 0;
  }
  if (req->supplied & PointSizeMask) {
    if ((inst->supplied & PointSizeMask) != (req->supplied & PointSizeMask)) return 0;
    for (int i = 0; i < 4; ++i)
      if (inst->pointMatrix[i] != req->pointMatrix[i]) return 0;
  }
  // An instance without ranges fits a request with any subset. One made for a subset fits only the
  // same ranges in the same order, as it lacks the other characters.
  if (inst->rangeCount > 0) {
    if (req->rangeCount != inst->rangeCount) return 0;
    if (std::memcmp(inst->ranges, req->ranges, static_cast<size_t>(inst->rangeCount) * sizeof(FontCharRange)) != 0)
      return 0;
  }
  return 1;
}

ScaledInstance* FindScaledInstance(FontEntry* entry, const ScalableValues* values) {
  ScalableExtra* x = entry->extra;
  if (!x) return nullptr;
  for (int32_t i = 0; i < x->numScaled; ++i) {
    ScaledInstance* inst = &x->scaled[i];
    // An open font that is not marked cachable must not be shared. Instances with only a bitmap
    // pass, as there is no open font to ask.
    if (inst->font && !(inst->font->info.flags & FontInfoCachable)) continue;
    if (ScaledValuesMatch(&inst->values, values)) return inst;
  }
  return nullptr;
}

// Uses the instance's own font, then its bitmap's open font, and opens the bitmap file only if
// neither is there. An instance with neither font nor bitmap gives FontBadName.
static int FontFromInstance(FontPathElement* fpe, ScaledInstance* inst, FontRecord** font, uint32_t flags,
                            uint32_t format, uint32_t formatMask) {
  if (inst->font) {
    *font = inst->font;
  } else if (inst->bitmap) {
    if (inst->bitmap->font) {
      *font = inst->bitmap->font;
    } else {
      int st = OpenBitmapEntry(fpe, font, flags, inst->bitmap, format, formatMask, nullptr);
      if (st != FontOk) return st;
    }
  } else {
    return FontBadName;
  }
  (*font)->element = fpe;
  return FontOk;
}

// Answers only for elements registered in gBitmapSources. Each failure is turned into FontBadName,
// which FontDirOpenFont takes as "go on and scale" rather than as an error of its own.
int MatchBitmapSource(FontPathElement* fpe, FontRecord** font, uint32_t flags, FontEntry* entry, const char* name,
                      ScalableValues* values, uint32_t format, uint32_t formatMask) {
  bool source = false;
  for (int i = 0; i < gBitmapSourceCount && !source; ++i) source = gBitmapSources[i] == fpe;
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  if (!source || !dir) return FontBadName;
  FontEntry* e = FindNameInTable(&dir->scalable, name);
  if (!e || e->type != FontEntryScalable) return FontBadName;
  ScaledInstance* inst = FindScaledInstance(e, values);
  if (!inst) return FontBadName;
  return FontFromInstance(fpe, inst, font, flags, format, formatMask) == FontOk ? FontOk : FontBadName;
}

// Tries in turn a bitmap or alias, an instance already made, a bitmap source, and at last the
// renderer. FontIsAlias means no font was opened and *aliasName holds the name to try next.
int FontDirOpenFont(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                    uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font,
                    const char** aliasName, FontRecord* avoid) {
  if (length < 0 || length > kNameMax) return FontNoMemory;
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  if (!dir) return FontBadName;
  char lowered[MaxFontNameLength];
  LowerLatin1Copy(lowered, name, static_cast<size_t>(length));
  int32_t rangeCount = 0;
  FontCharRange* ranges = ParseCharRanges(lowered, &rangeCount);
  int dashes = CountDashes(lowered, static_cast<size_t>(length));
  ScalableValues vals;
  {
    char work[MaxFontNameLength];
    std::memcpy(work, lowered, static_cast<size_t>(length) + 1);
    // Names that are not XLFD names, such as short aliases, go on with cleared values, which ask
    // for no size, matrix or subset.
    if (!ParseXlfdName(work, &vals, XlfdParseOnly)) std::memset(&vals, 0, sizeof vals);
  }
  // Each return from here on goes through done, which frees the ranges. It captures by reference,
  // so setting ranges to null further down hands them over to the instance.
  auto done = [&](int st) {
    XallocFree(ranges);
    return st;
  };

  char zero[MaxFontNameLength];
  std::memcpy(zero, lowered, static_cast<size_t>(length) + 1);
  ScalableValues zeroVals;
  bool zeroOk = dashes == 14 && ParseXlfdName(zero, &zeroVals, XlfdReplaceWithZeros);

  FontEntry* e = FindNameInTable(&dir->nonScalable, lowered);
  // The name as typed comes first, so a bitmap made for that exact size wins over an alias stored
  // under the zeroed name.
  if (!e && zeroOk) e = FindNameInTable(&dir->nonScalable, zero);
  if (e && e->type == FontEntryBitmap) {
    if (e->font) {
      *font = e->font;
      (*font)->element = fpe;
      return done(FontOk);
    }
    int st = OpenBitmapEntry(fpe, font, flags, e, format, formatMask, avoid);
    if (st == FontOk) (*font)->element = fpe;
    return done(st);
  }
  if (e && e->type == FontEntryAlias) {
    vals.ranges = ranges;
    vals.rangeCount = rangeCount;
    // Sizes and ranges from the request are written into the target's name, so opening a sized
    // alias leads to that size of the target.
    int ok = TransferValuesToAlias(e->name, e->length, e->aliasTarget, aliasName, &vals);
    return done(ok ? FontIsAlias : FontBadName);
  }

  // The lookup uses the zeroed name but the values as typed, because zeroing has wiped the sizes
  // that CanServe and the completion need.
  FontEntry* s = zeroOk ? FindNameInScalableTable(&dir->scalable, zero, &vals) : nullptr;
  if (!s) s = FindNameInScalableTable(&dir->scalable, lowered, &vals);
  if (!s || s->type != FontEntryScalable || !s->extra || !CompleteScalableValues(&vals, &s->extra->defaults))
    return done(FontBadName);

  const bool plain = !HasMatrix(vals) && !(vals.supplied & ~kSizeAndSubsetBits);
  if (plain) {
    vals.ranges = ranges;
    vals.rangeCount = rangeCount;
    ScaledInstance* inst = FindScaledInstance(s, &vals);
    vals.ranges = nullptr;
    vals.rangeCount = 0;
    // The request's ranges are freed here; a matching instance has its own copy or none.
    if (inst) return done(FontFromInstance(fpe, inst, font, flags, format, formatMask));
  }
  vals.ranges = ranges;
  vals.rangeCount = rangeCount;
  if (MatchBitmapSource(fpe, font, flags, s, s->name, &vals, format, formatMask) == FontOk) return done(FontOk);

  char path[4096];
  if (!s->renderer || !s->renderer->openScaled || !FontPathFor(dir, s, path, sizeof path)) return done(FontBadName);
  // Lent to the renderer for this call only: lowered is a local buffer, so the pointer is cleared
  // again before the values are stored.
  vals.requestedName = lowered;
  int st = s->renderer->openScaled(fpe, font, flags, s, path, &vals, format, formatMask, avoid);
  vals.requestedName = nullptr;
  if (st != FontOk) return done(st);
  FontRecord* f = *font;
  // A font with an empty column or row range has no characters to offer, so it is unloaded and
  // reported as a bad name before any instance refers to it.
  if (f->info.lastCol < f->info.firstCol || f->info.lastRow < f->info.firstRow) {
    f->unloadFont(f);
    *font = nullptr;
    return done(FontBadName);
  }
  // Failing to store the instance does not fail the open: the font works but is not shared. Its
  // elementPrivate is then null, so closing it looks for no entry.
  if (AddScaledInstance(s, &vals, f, nullptr))
    ranges = nullptr;  // the instance keeps them
  else
    f->elementPrivate = nullptr;
  f->element = fpe;
  return done(FontOk);
}

// Unlinks the font before unloading it, so no later open can pick up a record that is gone. A font
// opened through an instance's bitmap points at the bitmap entry, so only entry->font is cleared;
// the instance stays and can open the file again.
void FontDirCloseFont(FontPathElement* fpe, FontRecord* font) {
  if (auto* e = static_cast<FontEntry*>(font->elementPrivate)) {
    if (e->type == FontEntryScalable)
      RemoveScaledInstance(e, font);
    else if (e->type == FontEntryBitmap && e->font == font)
      e->font = nullptr;
  }
  font->elementPrivate = nullptr;
  font->unloadFont(font);
}

int FontDirListFonts(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                     FontNameList* names) {
  return ListDirectoryFonts(fpe, pattern, length, max, names, false);
}

int FontDirStartListWithAliases(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length,
                                int max, void** priv) {
  return StartList(fpe, pattern, length, max, priv, true);
}

// Hands out one name, or one alias with its target, per call. The strings belong to the list, so
// they last only until the call that returns FontBadName, which frees the state; priv must not be
// used after that.
int FontDirListNextOrAlias(ClientRecord* client, FontPathElement* fpe, const char** name, int* length,
                           const char** resolved, int* resolvedLength, void* priv) {
  auto* state = static_cast<DirListState*>(priv);
  FontNameList* names = state->names;
  if (state->next >= names->count) {
    EndList(state);
    return FontBadName;
  }
  int32_t i = state->next;
  *name = names->names[i];
  if (names->lengths[i] < 0 && i + 1 < names->count) {
    *length = -names->lengths[i];
    *resolved = names->names[i + 1];
    *resolvedLength = names->lengths[i + 1] < 0 ? -names->lengths[i + 1] : names->lengths[i + 1];
    // Steps over both halves of the pair, so the target is not reported again as a font.
    state->next += 2;
    return FontIsAlias;
  }
  *length = names->lengths[i] < 0 ? -names->lengths[i] : names->lengths[i];
  state->next += 1;
  return FontOk;
}

int FontDirStartListWithInfo(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                             void** priv) {
  return StartList(fpe, pattern, length, max, priv, false);
}

// Returns the next font whose information can be had, or an alias with its target. FontSuspended
// keeps the state for another call with the same priv; FontBadName means the end and has freed it.
int FontDirListNextWithInfo(ClientRecord* client, FontPathElement* fpe, const char** name, int* length,
                            FontInfo** info, int* numFonts, const char** aliasName, void* priv) {
  auto* state = static_cast<DirListState*>(priv);
  FontNameList* names = state->names;
  // A font whose file cannot be read is left out rather than ending the
  // whole listing. Past a turn's time spent on such files the listing
  // answers later (the core asks again at the next round), so that a
  // directory of files that cannot be fonts holds up no other client.
  const DWORD start = GetTickCount();
  while (state->next < names->count) {
    // Checked before a name is taken, so the next round resumes with the same one. The unsigned
    // subtraction holds when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    if (GetTickCount() - start >= kSliceMs) return FontSuspended;
    int32_t i = state->next++;
    const char* n = names->names[i];
    int len = names->lengths[i] < 0 ? -names->lengths[i] : names->lengths[i];
    const char* target = nullptr;
    // The count set after this is the number of names still to come, an upper bound because some
    // may be left out: with 5 names and next at 2 it is 3.
    int st = ListOneFontWithInfo(fpe, n, len, info, &target);
    *numFonts = names->count - state->next;
    if (st == FontOk) {
      *name = n;
      *length = len;
      return FontOk;
    }
    // Here the roles are swapped: *aliasName gets the listed name, while *name gets the target,
    // which is what the caller has to look up next.
    if (st == FontIsAlias) {
      *aliasName = n;
      *name = target;
      *length = static_cast<int>(std::strlen(target));
      return FontIsAlias;
    }
    LogPrintf("FontDirListNextWithInfo: no information for %s", n);
  }
  EndList(state);
  return FontBadName;
}
