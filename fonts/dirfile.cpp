// Reading font directories: "fonts.dir", "fonts.ali" and the global alias
// file, change detection, and the set-up, reset and free operations of the
// font-directory and global-alias element types.
#include "fonts/dirfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/fontfile.h"
#include "fonts/renderers.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

// Turns the text files "fonts.dir" and "fonts.ali" into a FontDirectory, whose two tables hold
// scalable entries and fixed ones (bitmaps and aliases). ReadFontDirectory adds the font files
// through AddFontFileEntry, lets ReadFontAliasFile append the aliases, and ends with
// SortFontDirectory; AddFontEntry refuses a table once it is sorted, so that order is fixed. The
// init functions of the two element types hang the finished directory on privateData, and enter
// the element in the shared list below when its fixed table is not empty. The file times kept in
// the directory decide at a reset whether it can stay.
FontPathElement** gBitmapSources = nullptr;
int gBitmapSourceCount = 0;

namespace {

constexpr int kNameMax = MaxFontNameLength - 1;
constexpr int kMaxDirCount = 10000;  // what a "fonts.dir" count may reserve
constexpr size_t kMaxIndexBytes = 16u << 20;

// Slots allocated in gBitmapSources, against gBitmapSourceCount slots in use.
int gBitmapSourceSize = 0;

// Completes the sizes of a bitmap's name. Some names give a point size that
// their pixel size and resolution disagree with (18 pixels, 12 points at
// 100 dpi); the bitmap has those pixels, so the sizes are then completed from
// the pixel size alone rather than leaving the bitmap unusable for scaling.
bool CompleteBitmapValues(ScalableValues* v) {
  // The completion works on a copy, so v keeps its old values when both tries fail.
  ScalableValues t = *v;
  if (CompleteScalableValues(&t, &t)) {
    *v = t;
    return true;
  }
  // Without a pixel size there is nothing to complete the other sizes from.
  if (!(v->supplied & PixelSizeMask)) return false;
  t = *v;
  // The point size has to go from the flags as well as from the fields, or the second try would
  // meet the same contradiction again.
  t.supplied &= ~PointSizeMask;
  std::memset(t.pointMatrix, 0, sizeof t.pointMatrix);
  t.point = 0;
  if (!CompleteScalableValues(&t, &t)) return false;
  *v = t;
  return true;
}

// A node owns both of its strings. The list outlives the directories: GlobalAliasInitElement
// copies it into each new alias table, so freeing a directory loses no learned alias.
struct LearnedAlias {
  LearnedAlias* next;
  char* alias;
  char* target;
};
LearnedAlias* gLearnedAliases = nullptr;

int CompareFontNames(const void* a, const void* b) {
  const auto* x = static_cast<const FontEntry*>(a);
  const auto* y = static_cast<const FontEntry*>(b);
  return std::strcmp(x->name, y->name);  // strcmp compares as unsigned bytes
}

// Sorting moves the entries, so pointers into the table taken earlier no longer hold. The flag is
// set for an empty table too, which closes it to AddFontEntry. qsort promises no order among equal
// names.
void SortFontTable(FontTable* table) {
  if (table->sorted) return;
  if (table->used > 1) std::qsort(table->entries, static_cast<size_t>(table->used), sizeof(FontEntry), CompareFontNames);
  table->sorted = true;
}

// Needs no order, so it serves while a directory is still being filled. Of two equal names it
// finds the one added first.
FontEntry* LinearFind(FontTable* table, const char* name) {
  for (int32_t i = 0; i < table->used; ++i)
    if (std::strcmp(table->entries[i].name, name) == 0) return &table->entries[i];
  return nullptr;
}

// Binary search over the half-open range lo to hi, valid only after SortFontTable. With 5 entries
// and a name behind entry 2, lo becomes 3 and the next probe is entry 4. Of equal names it may
// return either one.
FontEntry* SortedFind(FontTable* table, const char* name) {
  int32_t lo = 0, hi = table->used;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    int c = std::strcmp(table->entries[mid].name, name);
    if (c == 0) return &table->entries[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// The horizontal logical resolution of the screen, for the aliases of the
// Windows fonts.
int ScreenLogicalResolution() {
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  int r = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc) DeleteDC(dc);
  // 96 stands in when there is no device context or it reports nothing usable.
  return r > 0 ? r : 96;
}

// ---- the alias-file lexer ----

enum AliasToken { TokName, TokNewline, TokDone, TokNoMemory, TokTooLong };

// Cuts the bytes of an alias file into names and newlines. There is one token buffer, overwritten
// by each Next, so a name must be copied before the next call. The user of the lexer frees token;
// data stays the caller's.
struct AliasLexer {
  const uint8_t* data;
  size_t length;
  size_t pos = 0;
  char* token = nullptr;
  size_t tokenSize = 0;
  size_t tokenLen = 0;

  bool Put(char c) {
    // One byte is kept back for the NUL: a buffer of 64 takes 63 characters, and the next one
    // doubles it to 128.
    if (tokenLen + 1 >= tokenSize) {
      size_t size = tokenSize ? tokenSize * 2 : 64;
      char* grown = static_cast<char*>(XallocResize(token, size));
      if (!grown) return false;
      token = grown;
      tokenSize = size;
    }
    token[tokenLen++] = c;
    token[tokenLen] = '\0';
    return true;
  }

  AliasToken Next() {
    enum { Begin, Normal, Quoted, Comment } state = Begin;
    tokenLen = 0;
    // Forces the buffer into being, so that token is a valid empty string even for a name without
    // characters.
    if (!Put('\0')) return TokNoMemory;
    tokenLen = 0;
    for (;;) {
      // Tested before each byte and before each return of a name, so a TokName holds at most
      // kNameMax bytes and fits a MaxFontNameLength buffer with its NUL.
      if (tokenLen > static_cast<size_t>(kNameMax)) return TokTooLong;
      if (pos >= length) {
        // The end of the data closes an open name, even inside quotes; the call after that starts
        // in Begin and gives TokDone.
        if (state == Normal || state == Quoted) return TokName;
        return TokDone;
      }
      char c = static_cast<char>(data[pos]);
      bool escaped = false;
      if (c == '\\') {
        if (pos + 1 >= length) {
          pos = length;
          continue;  // a backslash at the end is the end
        }
        c = static_cast<char>(data[pos + 1]);
        escaped = true;
      }
      if (!escaped && (c == '\r' || c == '\n')) {
        // Leaving the newline unread lets the caller see it as a token of its own, which is how a
        // name without a target is noticed.
        if (state == Normal || state == Quoted) return TokName;  // the newline is read again
        ++pos;
        return TokNewline;
      }
      pos += escaped ? 2 : 1;
      if (escaped) {
        // The escaped byte is skipped with its backslash, so a backslash before a newline carries
        // the comment on into the next line.
        if (state == Comment) continue;
        if (state == Begin) state = Normal;
        if (!Put(c)) return TokNoMemory;
        continue;
      }
      switch (c) {
        case '"':
          if (state == Comment) break;
          // A closing quote goes back to Normal and does not end the name: "a b"c is the single
          // name a bc, and "" is an empty name.
          state = state == Quoted ? Normal : Quoted;
          break;
        case ' ':
        case '\t':
          if (state == Normal) return TokName;
          if (state == Quoted && !Put(c)) return TokNoMemory;
          break;
        case '!':
          // An exclamation mark opens a comment only before a name has begun; in a!b or inside
          // quotes it is an ordinary character.
          if (state == Begin) {
            state = Comment;
            break;
          }
          if (state == Comment) break;
          if (!Put(c)) return TokNoMemory;
          break;
        default:
          if (state == Comment) break;
          if (state == Begin) state = Normal;
          if (!Put(c)) return TokNoMemory;
          break;
      }
    }
  }
};

// The stem is the length of the file name without its suffix: 10 bytes with a suffixLength of 4
// give 6. It is left unset when no renderer matches.
bool HasRegisteredSuffix(const char* file, size_t* stem) {
  FontRenderer* r = MatchFontRenderer(file);
  if (!r) return false;
  *stem = std::strlen(file) - static_cast<size_t>(r->suffixLength);
  return true;
}

// One "fonts.dir" line into its two names: a file name, white space, and a
// font name running to the end of the line.
bool SplitDirectoryLine(char* line, char** file, char** font) {
  // Cuts the line in place: both results point into it and live no longer than its buffer. White
  // space inside the font name is kept, as only the first gap separates.
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  *file = p;
  while (*p && *p != ' ' && *p != '\t') ++p;
  if (!*p || p == *file) return false;
  *p++ = '\0';
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  *font = p;
  return true;
}

}  // namespace

// ---- directories and tables ----

FontDirectory* MakeFontDirectory(const char* name, int capacity) {
  size_t n = std::strlen(name);
  bool sep = n > 0 && (name[n - 1] == '\\' || name[n - 1] == '/');
  // The structure and its name share one block, so freeing dir frees the name. The 2 extra bytes
  // are for an added backslash and the NUL.
  auto* dir = static_cast<FontDirectory*>(XallocZeroed(1, sizeof(FontDirectory) + n + 2));
  if (!dir) return nullptr;
  dir->directory = reinterpret_cast<char*>(dir + 1);
  std::memcpy(dir->directory, name, n);
  // "C:\fonts" becomes "C:\fonts\"; a name already ending in either kind of slash stays as it is.
  if (!sep) dir->directory[n++] = '\\';
  dir->directory[n] = '\0';
  // A negative capacity must be caught here, since the cast to size_t below would turn it into a
  // huge one.
  if (capacity < 0) capacity = 0;
  if (capacity > kMaxDirCount) capacity = kMaxDirCount;
  if (capacity > 0) {
    dir->nonScalable.entries = static_cast<FontEntry*>(XallocZeroed(static_cast<size_t>(capacity), sizeof(FontEntry)));
    if (!dir->nonScalable.entries) {
      XallocFree(dir);
      return nullptr;
    }
    // Only the fixed table gets room in advance; the scalable one starts empty and grows in
    // AddFontEntry.
    dir->nonScalable.size = capacity;
  }
  return dir;
}

int AddFontEntry(FontTable* table, const FontEntry* entry) {
  // Appending to a sorted table would break the order SortedFind relies on.
  if (table->sorted) return 0;
  if (table->used == table->size) {
    // Growing by 100 takes a table of 10 slots to 110. The array may move, so pointers to entries
    // do not survive an addition.
    auto* grown = XallocResizeArray<FontEntry>(table->entries, static_cast<size_t>(table->size) + 100);
    if (!grown) return 0;
    table->entries = grown;
    table->size += 100;
  }
  // The structure is copied, not its strings: on success the table owns them, while after a 0 they
  // are still the caller's to free.
  table->entries[table->used++] = *entry;
  return 1;
}

// Frees what the entry owns by its type, not the FontEntry itself, which lies in a table or on the
// stack. An open font in e->font is not touched.
void FreeFontEntry(FontEntry* e) {
  XallocFree(e->name);
  e->name = nullptr;
  switch (e->type) {
    case FontEntryBitmap:
      XallocFree(e->fileName);
      FreeListedInfo(e->listedInfo);
      e->listedInfo = nullptr;
      break;
    case FontEntryAlias:
      XallocFree(e->aliasTarget);
      break;
    case FontEntryWindowsFixed:
    case FontEntryWindowsScalable:
      XallocFree(e->windowsRecord);
      e->windowsRecord = nullptr;
      // The Windows types also own a file name and scaled sizes, as a scalable entry does.
      [[fallthrough]];
    case FontEntryScalable:
      XallocFree(e->fileName);
      if (e->extra) {
        for (int32_t i = 0; i < e->extra->numScaled; ++i) {
          // An instance owns its ranges and its bitmap name; its bitmap pointer leads into the
          // fixed table, which frees that entry itself.
          XallocFree(e->extra->scaled[i].values.ranges);
          XallocFree(e->extra->scaled[i].bitmapName);
        }
        XallocFree(e->extra->scaled);
        for (ListedSize& l : e->extra->listed) {
          XallocFree(l.name);
          XallocFree(l.info.props);
          XallocFree(l.info.isStringProp);
        }
        XallocFree(e->extra);
      }
      break;
    default:
      break;
  }
  e->fileName = nullptr;
  e->aliasTarget = nullptr;
  e->extra = nullptr;
}

void FreeFontTable(FontTable* table) {
  for (int32_t i = 0; i < table->used; ++i) FreeFontEntry(&table->entries[i]);
  XallocFree(table->entries);
  table->entries = nullptr;
  table->used = table->size = 0;
}

void FreeFontDirectory(FontDirectory* dir) {
  // ReadFontDirectory comes here with null when the alias reader failed before it had made a
  // directory.
  if (!dir) return;
  FreeFontTable(&dir->scalable);
  FreeFontTable(&dir->nonScalable);
  XallocFree(dir);
}

// Closes the directory to additions and then turns the bitmap names of the scaled instances into
// pointers. This has to follow the sorting, which moves the entries and which SortedFind needs.
void SortFontDirectory(FontDirectory* dir) {
  SortFontTable(&dir->scalable);
  SortFontTable(&dir->nonScalable);
  for (int32_t i = 0; i < dir->scalable.used; ++i) {
    ScalableExtra* x = dir->scalable.entries[i].extra;
    if (!x) continue;
    for (int32_t k = 0; k < x->numScaled; ++k)
      if (x->scaled[k].bitmapName && !x->scaled[k].bitmap)
        x->scaled[k].bitmap = SortedFind(&dir->nonScalable, x->scaled[k].bitmapName);
  }
}

// One index line can yield a fixed entry under its full name, a scalable entry under the same name
// with zero sizes, and a scaled instance tying the two together. Files of 13 and 18 pixels of one
// face thus give two fixed entries and one scalable entry with two instances. Returns 0 when no
// renderer matches the file or an entry cannot be stored.
int AddFontFileEntry(FontDirectory* dir, const char* fontName, const char* fileName) {
  FontRenderer* renderer = MatchFontRenderer(fileName);
  if (!renderer) return 0;
  size_t n = std::strlen(fontName);
  if (n > static_cast<size_t>(kNameMax)) n = kNameMax;
  char name[MaxFontNameLength];
  LowerLatin1Copy(name, fontName, n);
  int dashes = CountDashes(name, n);

  ScalableValues vals;
  char work[MaxFontNameLength];
  std::memcpy(work, name, n + 1);
  // A scalable name has 14 dashes, plain sizes rather than matrices, and no character range in
  // brackets. The dash test comes first because vals is filled only by the parse; the later tests,
  // and sized below, must not read it before that.
  bool scalable = dashes == 14 && ParseXlfdName(work, &vals, XlfdParseOnly) &&
                  (vals.supplied & PixelSizeMask) != PixelSizeArray &&
                  (vals.supplied & PointSizeMask) != PointSizeArray && !std::strchr(name, '[');
  bool sized = scalable && (vals.supplied & (PixelSizeMask | PointSizeMask));

  // Names that are no scalable pattern, and those that state a size, go to the fixed table if the
  // renderer can open a file as it is.
  if ((!scalable || sized) && renderer->openFile && renderer->readFileInfo) {
    FontEntry e{};
    e.name = FontStrndup(name, n);
    e.fileName = FontStrndup(fileName, std::strlen(fileName));
    e.length = static_cast<int16_t>(n);
    e.dashes = static_cast<int16_t>(dashes);
    e.type = FontEntryBitmap;
    e.renderer = renderer;
    if (!e.name || !e.fileName || !AddFontEntry(&dir->nonScalable, &e)) {
      FreeFontEntry(&e);
      return 0;
    }
  }
  // A renderer that cannot scale is no error: the line counts as handled with whatever was added
  // above.
  if (!scalable || !renderer->openScaled || !renderer->readScaledInfo) return 1;

  char zero[MaxFontNameLength];
  std::memcpy(zero, name, n + 1);
  // The sizes and the average width are written as zero, so that the different sizes of a face
  // meet under one name.
  if (sized) {
    ScalableValues z{};
    z.supplied = PixelSizeScalar | PointSizeScalar;
    z.x = vals.x;
    z.y = vals.y;
    z.width = 0;
    if (!ParseXlfdName(zero, &z, XlfdWriteValues)) return 1;
    // The tables are still unsorted while a directory is read, hence the linear search.
    if (FontEntry* existing = LinearFind(&dir->scalable, zero)) {
      ScalableExtra* x = existing->extra;
      // The file made for the default point size takes over the entry, whichever size was listed
      // first.
      if ((vals.supplied & PointSizeMask) == PointSizeScalar && vals.point == DefaultFontPointSize()) {
        x->defaults = vals;
        CompleteBitmapValues(&x->defaults);
        // Copied before the old name is freed, so a failed copy leaves the entry with its former
        // file and renderer.
        char* file = FontStrndup(fileName, std::strlen(fileName));
        if (file) {
          XallocFree(existing->fileName);
          existing->fileName = file;
          existing->renderer = renderer;
        }
      }
      ScalableValues inst = vals;
      // The instance has no font yet, just the name of its fixed entry, which SortFontDirectory
      // looks up later. Sizes that cannot be completed are passed over without failing the line.
      if (CompleteBitmapValues(&inst)) AddScaledInstance(existing, &inst, nullptr, name);
      return 1;
    }
  }
  FontEntry e{};
  size_t zlen = std::strlen(zero);
  e.name = FontStrndup(zero, zlen);
  e.fileName = FontStrndup(fileName, std::strlen(fileName));
  e.extra = static_cast<ScalableExtra*>(XallocZeroed(1, sizeof(ScalableExtra)));
  e.length = static_cast<int16_t>(zlen);
  e.dashes = static_cast<int16_t>(CountDashes(zero, zlen));
  e.type = FontEntryScalable;
  e.renderer = renderer;
  if (!e.name || !e.fileName || !e.extra) {
    FreeFontEntry(&e);
    return 0;
  }
  ScalableValues& d = e.extra->defaults;
  if ((vals.supplied & PointSizeMask) == PointSizeScalar && vals.point == DefaultFontPointSize()) {
    d = vals;
  } else {
    // Without a file of the default size the defaults are 12 points, held as 12 on the matrix
    // diagonal and as 120 tenths in point. The resolution is the name's own, else the first one of
    // the screen list, else 75.
    std::memset(&d, 0, sizeof d);
    d.supplied = PointSizeScalar;
    d.pointMatrix[0] = d.pointMatrix[3] = 12;
    d.point = 120;
    d.width = -1;
    if (vals.x > 0 && vals.y > 0) {
      d.x = vals.x;
      d.y = vals.y;
    } else {
      int count = 0;
      const FontResolution* res = ScreenResolutionsForFonts(&count);
      d.x = count > 0 ? res->xResolution : 75;
      d.y = count > 0 ? res->yResolution : 75;
    }
  }
  CompleteBitmapValues(&d);
  if (!AddFontEntry(&dir->scalable, &e)) {
    FreeFontEntry(&e);
    return 0;
  }
  // The first size of a face is recorded as an instance too, on the table's copy of the entry,
  // which AddFontEntry has just put last.
  if (sized) {
    ScalableValues inst = vals;
    if (CompleteBitmapValues(&inst))
      AddScaledInstance(&dir->scalable.entries[dir->scalable.used - 1], &inst, nullptr, name);
  }
  return 1;
}

// Lowers aliasName in the caller's own buffer, which must therefore be writable; the target is
// copied as it stands. Aliases go into the fixed table whatever they point to.
int AddFontAlias(FontDirectory* dir, char* aliasName, const char* target) {
  size_t n = std::strlen(aliasName);
  LowerLatin1Copy(aliasName, aliasName, n);
  FontEntry e{};
  e.name = FontStrndup(aliasName, n);
  e.aliasTarget = FontStrndup(target, std::strlen(target));
  e.length = static_cast<int16_t>(n);
  e.dashes = static_cast<int16_t>(CountDashes(aliasName, n));
  e.type = FontEntryAlias;
  if (!e.name || !e.aliasTarget || !AddFontEntry(&dir->nonScalable, &e)) {
    FreeFontEntry(&e);
    return 0;
  }
  return 1;
}

int AddFileNameAliases(FontDirectory* dir) {
  // Taken before the loop, because AddFontAlias appends to this same table and the new aliases
  // must not be visited.
  int32_t count = dir->nonScalable.used;
  for (int32_t i = 0; i < count; ++i) {
    // Fetched anew in each round, as adding an alias may have moved the array.
    FontEntry* e = &dir->nonScalable.entries[i];
    if (e->type != FontEntryBitmap) continue;
    size_t stem;
    if (!HasRegisteredSuffix(e->fileName, &stem) || stem == 0 || stem > static_cast<size_t>(kNameMax)) continue;
    char alias[MaxFontNameLength];
    LowerLatin1Copy(alias, e->fileName, stem);
    // A name already in the table wins, so of two files with the same stem the first one gets the
    // alias.
    if (LinearFind(&dir->nonScalable, alias)) continue;
    char* target = FontStrndup(e->name, static_cast<size_t>(e->length));
    if (!target) return 0;
    int ok = AddFontAlias(dir, alias, target);
    XallocFree(target);
    if (!ok) return 0;
  }
  return 1;
}

// Adds to *directory, or makes one if it is null. A missing file gives FontOk and leaves
// *directory as it was, null included. After a failure a partly filled directory may remain, which
// the caller has to free.
int ReadFontAliasFile(const char* name, bool isFile, FontDirectory** directory) {
  char path[4096];
  if (isFile) {
    std::snprintf(path, sizeof path, "%s", name);
  } else if (!JoinFontPath(path, sizeof path, name, "fonts.ali")) {
    return FontBadElement;
  }
  size_t length = 0;
  int status = 0;
  uint8_t* data = ReadFontFile(path, kMaxIndexBytes, &length, &status);
  if (!data) {
    if (status == FontFileMissing) return FontOk;
    LogPrintf("ReadFontAliasFile: %s cannot be read", path);
    return FontBadElement;
  }
  if (!*directory) {
    *directory = MakeFontDirectory(name, 10);
    if (!*directory) {
      XallocFree(data);
      return FontNoMemory;
    }
  }
  // The time is kept for FontDirectoryChanged, where zero means that the file was not there.
  uint32_t time = 0;
  if (FontFileTime(path, &time) != FontFileFound) {
    XallocFree(data);
    return FontBadElement;
  }
  (*directory)->aliasTime = time;

  AliasLexer lex{data, length};
  char alias[MaxFontNameLength];
  int result = FontOk;
  int line = 1;
  for (bool done = false; !done && result == FontOk;) {
    AliasToken t = lex.Next();
    switch (t) {
      case TokDone:
        done = true;
        break;
      case TokNoMemory:
        result = FontNoMemory;
        break;
      case TokTooLong:
        LogPrintf("ReadFontAliasFile: %s: name longer than %d bytes near line %d", path, kNameMax, line);
        result = FontBadElement;
        break;
      case TokNewline:
        ++line;
        break;
      case TokName: {
        // The next call of Next overwrites the token, so the alias has to be saved first.
        std::memcpy(alias, lex.token, lex.tokenLen + 1);
        // The second token decides what the first one was. No newline is needed after a target:
        // the line a b c d holds two aliases.
        AliasToken t2 = lex.Next();
        if (t2 == TokNoMemory) {
          result = FontNoMemory;
        } else if (t2 == TokTooLong) {
          LogPrintf("ReadFontAliasFile: %s: name longer than %d bytes near line %d", path, kNameMax, line);
          result = FontBadElement;
        } else if (t2 == TokName) {
          char target[MaxFontNameLength];
          LowerLatin1Copy(target, lex.token, lex.tokenLen);
          size_t tl = lex.tokenLen;
          if (std::strncmp(target, "-microsoft windows-", 19) == 0 && CountDashes(target, tl) >= 14) {
            // The Windows fonts are listed at the screen's logical resolution.
            char* p = target;
            // Stops at the ninth dash, the one before the horizontal resolution; rest is then the
            // eleventh, behind the vertical one. On a screen of 96 dpi, "-0-0-75-75-p-" becomes
            // "-0-0-96-96-p-".
            for (int d = 0; d < 9 && p; ++d) p = std::strchr(p + (d ? 1 : 0), '-');
            if (p) {
              const char* rest = std::strchr(p + 1, '-');
              rest = rest ? std::strchr(rest + 1, '-') : nullptr;
              if (rest) {
                char fixed[MaxFontNameLength];
                int r = ScreenLogicalResolution();
                int w = std::snprintf(fixed, sizeof fixed, "%.*s-%d-%d%s", static_cast<int>(p - target), target, r,
                                      r, rest);
                // A result too long for the buffer is dropped and the target keeps its resolution.
                if (w > 0 && w < static_cast<int>(sizeof fixed)) std::memcpy(target, fixed, static_cast<size_t>(w) + 1);
              }
            }
          }
          if (!AddFontAlias(*directory, alias, target)) result = FontNoMemory;
        } else if (t2 == TokNewline && std::strcmp(alias, "FILE_NAMES_ALIASES") == 0) {
          // The newline was already taken as the second token, so it is counted here. The aliases
          // come from the bitmap entries present at this point, which is why the font files are
          // read before the alias file.
          ++line;
          if (!AddFileNameAliases(*directory)) result = FontNoMemory;
        } else {
          LogPrintf("ReadFontAliasFile: %s: line %d holds a name without a target", path, line);
          result = FontBadElement;
        }
        break;
      }
    }
  }
  XallocFree(lex.token);
  XallocFree(data);
  return result;
}

int ReadFontDirectory(const char* directoryName, FontDirectory** out) {
  *out = nullptr;
  char path[4096];
  if (!JoinFontPath(path, sizeof path, directoryName, "fonts.dir")) return FontBadElement;
  size_t length = 0;
  int status = 0;
  uint8_t* data = ReadFontFile(path, kMaxIndexBytes, &length, &status);
  if (!data) {
    if (status != FontFileMissing) {
      LogPrintf("ReadFontDirectory: %s cannot be read", path);
      return FontBadElement;
    }
    // Without "fonts.dir" the aliases alone can make a directory; dirTime then stays zero. With
    // neither file the element is refused.
    FontDirectory* dir = nullptr;
    int st = ReadFontAliasFile(directoryName, false, &dir);
    if (st == FontOk && dir) {
      SortFontDirectory(dir);
      *out = dir;
      return FontOk;
    }
    FreeFontDirectory(dir);
    return st == FontOk ? FontBadElement : st;
  }
  uint32_t time = 0;
  if (FontFileTime(path, &time) != FontFileFound) {
    XallocFree(data);
    return FontBadElement;
  }

  // The lines, each cut at its end; the text is NUL-terminated by the reader.
  char* text = reinterpret_cast<char*>(data);
  char* end = text + length;
  char* p = text;
  // Cuts the text in place and returns false at its end. A last line without a newline still
  // counts: its stop is the end of the text, where the reader's NUL already stands.
  auto nextLine = [&](char** line) -> bool {
    if (p >= end) return false;
    char* nl = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    char* stop = nl ? nl : end;
    *stop = '\0';
    *line = p;
    p = nl ? nl + 1 : end;
    // Trailing white space and a CR belong to no name.
    for (char* t = stop; t > *line && (t[-1] == '\r' || t[-1] == ' ' || t[-1] == '\t');) *--t = '\0';
    return true;
  };

  char* line;
  int lineNo = 1;
  if (!nextLine(&line)) {
    LogPrintf("ReadFontDirectory: %s is empty", path);
    XallocFree(data);
    return FontBadElement;
  }
  char* numEnd;
  long count = std::strtol(line, &numEnd, 10);
  while (*numEnd == ' ' || *numEnd == '\t') ++numEnd;
  // No digits at all, or anything but white space behind them, is refused: "12" passes and "12
  // fonts" does not.
  if (numEnd == line || *numEnd) {
    LogPrintf("ReadFontDirectory: %s: the first line is no count", path);
    XallocFree(data);
    return FontBadElement;
  }
  // The count only sets the room reserved. A wrong one does no harm to the reading, as the lines
  // run to the end of the file and the table grows when full.
  if (count < 0) count = 0;
  if (count > kMaxDirCount) count = kMaxDirCount;
  FontDirectory* dir = MakeFontDirectory(directoryName, static_cast<int>(count));
  if (!dir) {
    XallocFree(data);
    return FontNoMemory;
  }
  dir->dirTime = time;

  while (nextLine(&line)) {
    ++lineNo;
    const char* q = line;
    while (*q == ' ' || *q == '\t') ++q;
    // Blank lines are passed over but have been counted, so the numbers in the log fit the file.
    if (!*q) continue;
    char *file, *font;
    if (!SplitDirectoryLine(line, &file, &font)) {
      LogPrintf("ReadFontDirectory: %s: line %d does not hold a file and a font name", path, lineNo);
      FreeFontDirectory(dir);
      XallocFree(data);
      return FontBadElement;
    }
    size_t fl = std::strlen(file), nl = std::strlen(font);
    if (fl > static_cast<size_t>(kNameMax) || nl > static_cast<size_t>(kNameMax)) {
      LogPrintf("ReadFontDirectory: %s: line %d holds a name longer than %d bytes", path, lineNo, kNameMax);
      FreeFontDirectory(dir);
      XallocFree(data);
      return FontBadElement;
    }
    char lfile[MaxFontNameLength], lfont[MaxFontNameLength];
    LowerLatin1Copy(lfile, file, fl);
    LowerLatin1Copy(lfont, font, nl);
    // One line that cannot be added gives up the whole directory, also when no renderer matches
    // its file.
    if (!AddFontFileEntry(dir, lfont, lfile)) {
      LogPrintf("ReadFontDirectory: %s: line %d: \"%s\" cannot be added", path, lineNo, lfile);
      FreeFontDirectory(dir);
      XallocFree(data);
      return FontBadElement;
    }
  }
  // The entries hold copies of their names, so the text can go before the aliases are read.
  XallocFree(data);
  int st = ReadFontAliasFile(directoryName, false, &dir);
  if (st != FontOk) {
    FreeFontDirectory(dir);
    return st;
  }
  SortFontDirectory(dir);
  *out = dir;
  return FontOk;
}

// Nonzero means changed. A time of zero stands for a file that was absent: if "fonts.ali" appears
// later, its time differs from the zero in aliasTime and the directory counts as changed.
int FontDirectoryChanged(const FontDirectory* dir) {
  char path[4096];
  uint32_t t = 0;
  if (!JoinFontPath(path, sizeof path, dir->directory, "fonts.dir")) return 1;
  int st = FontFileTime(path, &t);
  if (st == FontFileFound) {
    if (t != dir->dirTime) return 1;
  } else if (dir->dirTime != 0 || st != FontFileMissing) {
    // Either the file has gone since it was read, or its state cannot be told; both count as a
    // change.
    return 1;
  }
  if (!JoinFontPath(path, sizeof path, dir->directory, "fonts.ali")) return 1;
  st = FontFileTime(path, &t);
  if (st == FontFileFound) return t != dir->aliasTime;
  return dir->aliasTime != 0 || st != FontFileMissing;
}

// ---- bitmap sources ----

int RegisterBitmapSource(FontPathElement* fpe) {
  // Registering twice is a success without effect, so the list holds an element once. The list
  // borrows its elements and never frees them.
  for (int i = 0; i < gBitmapSourceCount; ++i)
    if (gBitmapSources[i] == fpe) return 1;
  if (gBitmapSourceCount == gBitmapSourceSize) {
    auto* grown = XallocResizeArray<FontPathElement*>(gBitmapSources, static_cast<size_t>(gBitmapSourceSize) + 4);
    if (!grown) return 0;
    gBitmapSources = grown;
    gBitmapSourceSize += 4;
  }
  gBitmapSources[gBitmapSourceCount++] = fpe;
  return 1;
}

void UnregisterBitmapSource(FontPathElement* fpe) {
  for (int i = 0; i < gBitmapSourceCount; ++i)
    if (gBitmapSources[i] == fpe) {
      // Closes the gap and keeps the order of the remaining sources.
      std::memmove(gBitmapSources + i, gBitmapSources + i + 1,
                   static_cast<size_t>(gBitmapSourceCount - i - 1) * sizeof(FontPathElement*));
      // The last element takes the array with it, and the size has to return to zero so that the
      // next registration allocates again.
      if (--gBitmapSourceCount == 0) {
        XallocFree(gBitmapSources);
        gBitmapSources = nullptr;
        gBitmapSourceSize = 0;
      }
      return;
    }
}

uint32_t gFontPathSerial = 0;

// Empties the source list without touching the elements, which come back to it through
// RegisterBitmapSource. Raising the serial marks the sizes kept for listing as belonging to an
// older path.
void FontDirPathHook() {
  ++gFontPathSerial;
  XallocFree(gBitmapSources);
  gBitmapSources = nullptr;
  gBitmapSourceCount = gBitmapSourceSize = 0;
}

// ---- the element types ----

int FontDirNameCheck(const char* path) {
  char file[4096];
  return JoinFontPath(file, sizeof file, path, "fonts.dir") && FontFileExists(file);
}

int FontDirInitElement(FontPathElement* fpe) {
  FontDirectory* dir = nullptr;
  int st = ReadFontDirectory(fpe->name, &dir);
  if (st != FontOk) return st;
  // Registration is the last step that can fail, so a failed element gets no privateData. Aliases
  // lie in the fixed table too, so a directory of aliases alone is also registered.
  if (dir->nonScalable.used > 0 && !RegisterBitmapSource(fpe)) {
    FreeFontDirectory(dir);
    return FontNoMemory;
  }
  fpe->privateData = dir;
  return FontOk;
}

int FontDirResetElement(FontPathElement* fpe) {
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  // An unchanged directory is kept; one that changed, or was never read, refuses the reset.
  return !dir || FontDirectoryChanged(dir) ? FontResetRefused : FontOk;
}

int FontDirFreeElement(FontPathElement* fpe) {
  // The element leaves the source list before its tables are freed, so the list never leads to a
  // freed directory. Both element types use this function.
  UnregisterBitmapSource(fpe);
  FreeFontDirectory(static_cast<FontDirectory*>(fpe->privateData));
  fpe->privateData = nullptr;
  return FontOk;
}

int GlobalAliasNameCheck(const char* path) { return std::strcmp(path, "Global aliases") == 0; }

int GlobalAliasInitElement(FontPathElement* fpe) {
  // A relative name is taken from the installation directory.
  const char* file = GlobalAliasFileName();
  char path[4096];
  // Absolute means a leading slash of either kind or a drive such as "C:". The test of file[0]
  // keeps an empty name from being read past its NUL.
  bool absolute = file[0] == '/' || file[0] == '\\' || (file[0] && file[1] == ':');
  if (absolute || !JoinFontPath(path, sizeof path, xtplat::InstallDir(), file))
    std::snprintf(path, sizeof path, "%s", file);
  // Made before the file is read, since a missing file would otherwise leave no directory to take
  // the learned aliases.
  FontDirectory* dir = MakeFontDirectory(path, 10);
  if (!dir) return FontBadElement;
  int st = ReadFontAliasFile(path, true, &dir);
  if (st != FontOk) {
    FreeFontDirectory(dir);
    return st;
  }
  for (LearnedAlias* a = gLearnedAliases; a; a = a->next) {
    // AddFontAlias lowers its argument in place, so it gets a copy and the learned alias keeps its
    // spelling.
    char alias[MaxFontNameLength];
    std::snprintf(alias, sizeof alias, "%s", a->alias);
    if (!AddFontAlias(dir, alias, a->target)) {
      FreeFontDirectory(dir);
      return FontNoMemory;
    }
  }
  SortFontDirectory(dir);
  if (dir->nonScalable.used > 0 && !RegisterBitmapSource(fpe)) {
    FreeFontDirectory(dir);
    return FontNoMemory;
  }
  fpe->privateData = dir;
  return FontOk;
}

// Refuses even when the file is unchanged: learned aliases enter the table only in
// GlobalAliasInitElement, so a kept element would miss the newer ones.
int GlobalAliasResetElement(FontPathElement*) { return FontResetRefused; }

void FontDirRegisterType() {
  // The renderers must be known first, because AddFontFileEntry matches the listed files against
  // them.
  RegisterFontRenderers();
  RegisterFontPathType(FontDirNameCheck, FontDirInitElement, FontDirFreeElement, FontDirResetElement,
                       FontDirOpenFont, FontDirCloseFont, FontDirListFonts, FontDirStartListWithInfo,
                       FontDirListNextWithInfo, nullptr, nullptr, nullptr, FontDirStartListWithAliases,
                       FontDirListNextOrAlias, FontDirPathHook);
}

void GlobalAliasRegisterType() {
  // Opening, closing and listing are shared with the font directories. No path hook is given, as
  // the one of FontDirRegisterType already clears the common source list.
  RegisterFontPathType(GlobalAliasNameCheck, GlobalAliasInitElement, FontDirFreeElement, GlobalAliasResetElement,
                       FontDirOpenFont, FontDirCloseFont, FontDirListFonts, FontDirStartListWithInfo,
                       FontDirListNextWithInfo, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- learned and global aliases ----

int AddLearnedAlias(const char* alias, const char* target) {
  auto* a = static_cast<LearnedAlias*>(XallocZeroed(1, sizeof(LearnedAlias)));
  if (!a) return FontNoMemory;
  // Both names are cut to kNameMax bytes, the length the name buffers can hold.
  a->alias = FontStrndup(alias, strnlen(alias, kNameMax));
  a->target = FontStrndup(target, strnlen(target, kNameMax));
  if (!a->alias || !a->target) {
    XallocFree(a->alias);
    XallocFree(a->target);
    XallocFree(a);
    return FontNoMemory;
  }
  // The newest alias goes to the front. Tables already built do not change; it takes effect when
  // the global alias element is next set up.
  a->next = gLearnedAliases;
  gLearnedAliases = a;
  return FontOk;
}

// Directories hold their own copies of these strings, so tables already built stay usable.
void FreeLearnedAliases() {
  while (LearnedAlias* a = gLearnedAliases) {
    gLearnedAliases = a->next;
    XallocFree(a->alias);
    XallocFree(a->target);
    XallocFree(a);
  }
}

// Writes to the file alone; an alias table in memory does not gain the new line until the file is
// read again.
int AppendGlobalAlias(const char* alias, const char* target) {
  const char* file = GlobalAliasFileName();
  char path[4096];
  bool absolute = file[0] == '/' || file[0] == '\\' || (file[0] && file[1] == ':');
  if (absolute || !JoinFontPath(path, sizeof path, xtplat::InstallDir(), file))
    std::snprintf(path, sizeof path, "%s", file);
  void* f = OpenFontFileForAppend(path);
  if (!f) return FontBadElement;
  char line[2 * MaxFontNameLength + 8];
  // The quotes keep names with spaces in one piece when AliasLexer reads the line back.
  std::snprintf(line, sizeof line, "\"%.1023s\" \"%.1023s\"\n", alias, target);
  bool ok = AppendFontFileText(f, line);
  CloseFontFile(f);
  return ok ? FontOk : FontBadElement;
}

// "-*-courier-*" gives "--courier-". Null means either no memory or that nothing but stars was
// there; a result is the caller's to free.
char* StripStars(const char* text) {
  size_t n = std::strlen(text);
  char* out = static_cast<char*>(Xalloc(n + 1));
  if (!out) return nullptr;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i)
    if (text[i] != '*') out[k++] = text[i];
  out[k] = '\0';
  if (!k) {
    XallocFree(out);
    return nullptr;
  }
  return out;
}
