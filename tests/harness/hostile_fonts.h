// Font directories that a hostile client may point the server at, for the
// tests and benchmarks of the font path: gzip bombs named like PCF files,
// FIFOs and other files that are not fonts, and the requests that set the
// path and open or list fonts over a raw connection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rawx.h"

namespace xt_harness {

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes);

enum class Bomb {
  Zeros,             // 64 MB of zeros: no PCF file at all (65 KB packed)
  ClaimsTheLimit,    // a PCF table directory that claims 64 MB, then zeros
  AtTheRatioBound,   // a directory that claims as much as a file of its
                     // packed size may unpack to, then zeros: the most a
                     // small file can make the server unpack
};
// The gzip stream of a bomb (some 65 KB each).
std::vector<uint8_t> GzipBomb(Bomb kind);

// A fresh directory under /tmp, removed with the object.
struct FontDir {
  std::string path;
  FontDir();
  ~FontDir();
  FontDir(const FontDir&) = delete;
  FontDir& operator=(const FontDir&) = delete;
  std::string File(const std::string& name) const { return path + "/" + name; }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void Write(const std::string& name, const std::string& text) const;
  // "fonts.dir" listing these {file, font name} lines.
  void Index(const std::vector<std::pair<std::string, std::string>>& entries) const;
  void Fifo(const std::string& name) const;
  void Directory(const std::string& name) const;
  void Link(const std::string& name, const std::string& target) const;
};

// Font directories laid as traps: in `fonts`, files named in its
// "fonts.dir" that are FIFOs, devices, directories and gzip bombs, beside
// one real font; `fifoIndex` has a FIFO for its "fonts.dir", `fifoAliases`
// a good "fonts.dir" and a FIFO for its "fonts.ali". Nothing ever writes
// to the FIFOs: a server that opens one waits for ever.
struct TrapFonts {
  FontDir fonts, fifoIndex, fifoAliases;
  // Fonts that must be refused, with the error OpenFont gives: BadName for
  // what cannot be read (or unpacked), BadAlloc for a stream that unpacks
  // to no usable PCF file, as for every PCF file the reader refuses.
  std::vector<std::pair<std::string, int>> traps;
  std::string goodName;  // the real font's name
  // Path elements that are no font directories: the FIFO and device
  // themselves, and the directories above.
  std::vector<std::string> badElements;
  // `bombs` gzip bombs of each kind; the real font is the PCF file given.
  TrapFonts(const std::string& realPcf, int bombs = 1);
};

// SetFontPath of these elements (none: the default path); its error code,
// 0 when the path was set, -1 when no answer came.
int SetFontPath(RawX& x, const std::vector<std::string>& elements, int timeoutMs = 10000);
// OpenFont of `name` as `id` followed by a round trip: the error code (0
// when it opened), -1 when no answer came.
int OpenFont(RawX& x, uint32_t id, const std::string& name, int timeoutMs = 10000);
// ListFontsWithInfo's request.
std::vector<uint8_t> ListFontsWithInfoRequest(const RawX& x, const std::string& pattern, uint16_t maxNames);
// Reads the replies of one ListFontsWithInfo up to its last (name length
// 0): the names in order; false when the replies stop before it or an
// error comes. `remaining` gets each reply's count of replies to come.
bool ReadFontInfoReplies(RawX& x, std::vector<std::string>* names, std::vector<uint32_t>* remaining = nullptr,
                         int timeoutMs = 120000);

}  // namespace xt_harness
