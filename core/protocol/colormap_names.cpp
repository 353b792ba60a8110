// The colour name database: "RGB.TXT" (or the file named by "-co" or the
// "RGBDatabase" setting) read at the start of every generation into 32
// chains by name length, looked up case-insensitively in Latin-1; and the
// LookupColor request.
//
// A line holds three decimal intensities and a name. The file's values are
// 8-bit: each is kept as its low 8 bits shifted into the high byte. A line
// that does not have that form, or whose name is longer than 63 bytes, is
// logged and passed over.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/startup.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/wire.h"
#include "core/protocol/screen.h"
#include "core/wire/xproto.h"
#include "platform/win32/kernel.h"

namespace {

// Keeps a table from colour names to 16-bit RGB values and answers lookups in it.
// LoadColorDatabase finds the path and reads the file line by line, and AddColorName stores each
// accepted line in the chain picked by name length. The LookupColor request goes through
// LookupColorName, which lower-cases the wanted name before searching, so stored names must be
// lower-case too. gLoaded links the two halves: lookups fail until a load has succeeded, and
// ResetColorNameDatabase must run before the file is read again.
struct ColorNameEntry {
  ColorNameEntry* next;
  uint16_t red, green, blue;
  char* name;
};

// Indexed by length % 32, so names of 5 and 37 bytes share a chain and the string compare tells
// them apart.
ColorNameEntry* gChains[32];
bool gLoaded = false;
// Together with the terminating NUL this fills the 64-byte buffer that ReadColorDatabaseFile
// lower-cases into.
constexpr int kMaxName = 63;
constexpr size_t kLineMax = 512;

char LowerLatin1(char c) {
  auto u = static_cast<unsigned char>(c);
  // The compare is done unsigned because plain char may be signed, which would make bytes from
  // 0x80 up negative. 0xC4 becomes 0xE4, while 0xD7, which is no letter, is left alone.
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xD6) || (u >= 0xD8 && u <= 0xDE)) u = static_cast<unsigned char>(u + 32);
  return static_cast<char>(u);
}

// The destination needs room for n + 1 bytes.
void LowerCopy(char* dst, const char* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = LowerLatin1(src[i]);
  dst[n] = 0;
}

// The length only picks the chain; the match itself is by strcmp, so the name must be
// NUL-terminated and already lower-case.
ColorNameEntry* FindColorName(const char* lower, int length) {
  for (ColorNameEntry* e = gChains[length % 32]; e; e = e->next)
    if (!std::strcmp(e->name, lower)) return e;
  return nullptr;
}

// One decimal number; false when there is none.
bool ParseNumber(const char** p, unsigned* out) {
  // Works on a copy of the position, so a failed parse leaves both the caller's pointer and its
  // output untouched.
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  if (*s < '0' || *s > '9') return false;
  unsigned long v = 0;
  while (*s >= '0' && *s <= '9') {
    // The mask makes long digit runs wrap at 32 bits whatever the width of unsigned long:
    // 4294967297 gives 1.
    v = (v * 10 + static_cast<unsigned long>(*s - '0')) & 0xFFFFFFFFul;
    ++s;
  }
  *out = static_cast<unsigned>(v);
  *p = s;
  return true;
}

}  // namespace

void ColorDatabasePath(char* out, int size) {
  // The option wins over the setting whenever it is set at all: an empty option leads to the "rgb"
  // fallback, not to the setting.
  const char* name = gOptions.colorDatabase ? gOptions.colorDatabase : gCoreSettings.rgbDatabase;
  if (!name || !*name) name = "rgb";
  // A drive prefix such as "C:" also counts as absolute; other names are taken relative to the
  // install directory.
  bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
  char joined[1024];
  if (absolute)
    std::snprintf(joined, sizeof joined, "%s", name);
  else
    std::snprintf(joined, sizeof joined, "%s/%s", xtplat::InstallDir(), name);
  // If the path can't be resolved, the joined form is handed out as it is, so callers still have a
  // name to open and to log.
  if (!xtplat::ResolvePath(joined, out, static_cast<size_t>(size))) std::snprintf(out, static_cast<size_t>(size), "%s", joined);
}

// Returns 0 when the name was added or updated and -1 for a negative length or when memory runs
// out. The name is stored as given, so the caller does the lower-casing.
int AddColorName(const char* name, int length, uint16_t red, uint16_t green, uint16_t blue) {
  if (length < 0) return -1;
  // A known name gets the new values in place, so the last line for a name wins and no name
  // appears twice in a chain.
  if (ColorNameEntry* e = FindColorName(name, length)) {
    e->red = red;
    e->green = green;
    e->blue = blue;
    return 0;
  }
  auto* e = static_cast<ColorNameEntry*>(Xalloc(sizeof(ColorNameEntry)));
  char* copy = static_cast<char*>(Xalloc(static_cast<size_t>(length) + 1));
  if (!e || !copy) {
    XallocFree(e);
    XallocFree(copy);
    return -1;
  }
  std::memcpy(copy, name, static_cast<size_t>(length));
  copy[length] = 0;
  *e = ColorNameEntry{gChains[length % 32], red, green, blue, copy};
  gChains[length % 32] = e;
  return 0;
}

// False means that the file could not be opened or that memory ran out while adding a name; a
// malformed line does not fail the read.
bool ReadColorDatabaseFile() {
  char path[1024];
  ColorDatabasePath(path, sizeof path);
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  for (auto& c : gChains) c = nullptr;
  char line[kLineMax];
  int lineNo = 0;
  bool ok = true;
  while (std::fgets(line, sizeof line, f)) {
    ++lineNo;
    size_t len = std::strlen(line);
    bool whole = len && line[len - 1] == '\n';
    // A last line without a newline is accepted, because end of file tells it apart from a line
    // that filled the buffer.
    if (!whole && !std::feof(f)) {
      // Longer than any name can make it: passed over to its end.
      int c;
      // The rest has to be consumed, or the next fgets would take the tail of this line for a line
      // of its own.
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      LogPrintf("RGB_DB '%s': line %d is too long, skipped\n", path, lineNo);
      continue;
    }
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) continue;
    unsigned r, g, b;
    // A blank must follow the third number, so "255 0 0red" is refused.
    if (!ParseNumber(&p, &r) || !ParseNumber(&p, &g) || !ParseNumber(&p, &b) || (*p != ' ' && *p != '\t')) {
      LogPrintf("RGB_DB '%s': line %d is not \"red green blue name\", skipped\n", path, lineNo);
      continue;
    }
    while (*p == ' ' || *p == '\t') ++p;
    // The name runs to the end of the line, so blanks inside or after it belong to it.
    int n = static_cast<int>(std::strlen(p));
    if (n == 0 || n > kMaxName) {
      LogPrintf("RGB_DB '%s': line %d has %s name, skipped\n", path, lineNo, n ? "a too long" : "no");
      continue;
    }
    char lower[kMaxName + 1];
    LowerCopy(lower, p, n);
    // An intensity of 255 is stored as 0xFF00, and 300 is cut to 44 and stored as 0x2C00.
    if (AddColorName(lower, n, static_cast<uint16_t>((r & 0xFF) << 8), static_cast<uint16_t>((g & 0xFF) << 8),
                     static_cast<uint16_t>((b & 0xFF) << 8))) {
      ok = false;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

bool LoadColorDatabase() {
  // Both timer calls run on each call, even when the table is already loaded. The trim timer has
  // to be armed second, or it would be freed with the others.
  FreeAllServerTimers();
  ArmCacheTrimTimer();
  if (gLoaded) return true;
  if (ReadColorDatabaseFile()) {
    gLoaded = true;
    return true;
  }
  char path[1024];
  ColorDatabasePath(path, sizeof path);
  LogPrintf("Couldn't open RGB_DB '%s'\n", path);
  return false;
}

// The screen plays no part in the result. On false the three outputs are not written.
bool LookupColorName(ScreenRecord*, const char* name, int length, uint16_t* red, uint16_t* green, uint16_t* blue) {
  if (!gLoaded || length < 0) return false;
  char small[64];
  char* lower = small;
  // Up to 63 bytes fit the stack buffer with their NUL; a longer name needs a heap copy, and
  // running out of memory counts as not found.
  if (length >= 64) {
    lower = static_cast<char*>(Xalloc(static_cast<size_t>(length) + 1));
    if (!lower) return false;
  }
  LowerCopy(lower, name, length);
  // A name with a NUL inside is no name of the table.
  ColorNameEntry* e = std::strlen(lower) == static_cast<size_t>(length) ? FindColorName(lower, length) : nullptr;
  if (lower != small) XallocFree(lower);
  if (!e) return false;
  *red = e->red;
  *green = e->green;
  *blue = e->blue;
  return true;
}

void FreeColorNameDatabase() {
  for (auto& head : gChains) {
    while (head) {
      ColorNameEntry* e = head;
      // The chain head itself is advanced, so each chain ends up null and the table can be filled
      // again.
      head = e->next;
      XallocFree(e->name);
      XallocFree(e);
    }
  }
}

void ResetColorNameDatabase() {
  FreeColorNameDatabase();
  // Without this LoadColorDatabase would return early and leave the emptied table as it is.
  gLoaded = false;
}

namespace {

int LookupColor(ClientRecord* client) {
  xt::wire::LookupColor r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint64_t n = r.nameLen();
  // The length must be exact: 12 fixed bytes plus the name padded to 4. A name of 5 bytes needs (5
  // + 15) / 4 = 5 units, which is 20 bytes.
  if (uint64_t{client->reqLen} != (n + 15) / 4) return BadLength;
  uint32_t id = r.cmap();
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, SecurityReadAccess));
  if (!cmap) {
    client->errorValue = id;
    return BadColor;
  }
  const char* name = reinterpret_cast<const char*>(r.name().data());
  uint16_t er, eg, eb;
  if (!name || !LookupColorName(cmap->pScreen, name, static_cast<int>(n), &er, &eg, &eb)) return BadName;
  // The visual colour starts as the exact one, so a screen without a rounding hook reports the two
  // as equal.
  uint16_t vr = er, vg = eg, vb = eb;
  if (cmap->pScreen->RoundColorToVisual) cmap->pScreen->RoundColorToVisual(&vr, &vg, &vb, cmap->pVisual);
  xt::wire::LookupColorReply rep(client);
  rep.exactRed(er);
  rep.exactGreen(eg);
  rep.exactBlue(eb);
  rep.visualRed(vr);
  rep.visualGreen(vg);
  rep.visualBlue(vb);
  WriteReplyToClient(client, rep.size(), rep.data());
  return client->noClientException;
}

}  // namespace

void RegisterColorNameRequests() {
  static const CoreRequest kTable[] = {{Opcode(xt::wire::LookupColor::kOpcode), LookupColor, nullptr}};
  RegisterCoreRequests(kTable, 1);
}
