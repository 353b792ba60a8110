// Profile files: finding them, reading their values into a record with the
// string table's defaults beneath, and writing values back without losing
// the lines we do not own.
#include "platform/config/profile_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"

namespace xtconfig {
namespace {

// Turns a profile name into paths, layers values into a ProfileSettings record, and saves edits by
// replacing the whole file. ReadProfileFile sets just the fields its file gives, so the record has
// to be filled first, by FillDefaults or by FillInherited, which puts the shipped file on top of
// the defaults. Text enters a field through StoreValue and leaves through FormatValue, both
// steered by the kind, offset and size in the key table. Reads and writes also leave a stamp per
// path in a shared map, and FileChangedSinceRead compares the file on disk with it.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 8192;
constexpr const char* kInstallToken = "%XT_INSTALL_DIR%";

std::string gShippedOverride;

// Identity of a file as last read or written. A save by rename changes the inode, and an edit in
// place normally changes the size or the time, so the three together catch both.
struct FileStamp {
  ino_t inode;
  off_t size;
  int64_t mtimeNs;
};
// Keyed by the path string exactly as passed in: two spellings of one file have separate stamps.
std::map<std::string, FileStamp>& Stamps() {
  static std::map<std::string, FileStamp> stamps;
  return stamps;
}

bool StampOf(const std::string& path, FileStamp* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *out = {st.st_ino, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

// Strips spaces and tabs but not a carriage return, which the line readers remove themselves.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The UTF-8 length is room enough, because no character takes more bytes in code page 932 than in
// UTF-8. The string is then cut to the length the converter returns.
std::string ToSjis(const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  out.resize(xtplat::Utf8ToSjis(utf8.data(), utf8.size(), out.data(), out.size()));
  return out;
}

// Three bytes for each input byte is the worst case: a half-width katakana is one byte in code
// page 932 and three in UTF-8.
std::string ToUtf8(const char* sjis) {
  size_t n = std::strlen(sjis);
  std::string out(n * 3 + 1, '\0');
  out.resize(xtplat::SjisToUtf8(sjis, n, out.data(), out.size()));
  return out;
}

// StoreValue calls this for every kind of key, so the token also works in string-table defaults.
std::string Expand(const std::string& v) {
  std::string r = v;
  size_t at;
  while ((at = r.find(kInstallToken)) != std::string::npos) r.replace(at, std::strlen(kInstallToken), xtplat::InstallDir());
  return r;
}

// Accepts surrounding blanks, one sign, and decimal or 0x digits; the whole text must be used up.
// Empty text, a lone sign and a bare "0x" fail. The result is 64-bit so that the caller can tell a
// value outside its range from one that is no number.
bool ParseInt(const std::string& text, int64_t* out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
  int base = 10;
  if (t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && isxdigit(static_cast<unsigned char>(c)))
      d = (c | 0x20) - 'a' + 10;
    else
      return false;
    v = v * base + d;
    // Stopping here keeps v below 2^32 before each step, so the next multiplication by 10 or 16
    // cannot overflow 64 bits.
    if (v > 0xFFFFFFFFLL) return false;
  }
  // Hex values name bit masks: 0xFFFFFFFF is -1, as the profile's words are.
  if (base == 16 && !neg && v > INT32_MAX) v -= 0x100000000LL;
  *out = neg ? -v : v;
  return true;
}

// Built on first use and kept. Names are lowercased here, so a lookup has to lowercase its text
// too. The values point into the table behind ProfileKeys(), which must therefore stay in place.
std::unordered_map<std::string, const ProfileKey*>& KeysByName() {
  static std::unordered_map<std::string, const ProfileKey*> byName;
  static bool built = false;
  if (!built) {
    built = true;
    for (const ProfileKey& k : ProfileKeys()) {
      const char* n = ProfileKeyName(k);
      if (!n) {
        xtplat::PlatformLog("profile: the string table has no name for key %u", k.id);
        continue;
      }
      std::string lower = n;
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      byName[lower] = &k;
    }
  }
  return byName;
}

// The name becomes a single file name inside the profile directory, hence no separators, control
// characters or dot entries. The length limit leaves room for the NUL in profileName.
bool ValidName(const std::string& n) {
  if (n.empty() || n.size() > kProfileNameMax || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
  return true;
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds an entry that differs from the wanted name only in case. If several do, the first one
// readdir returns wins, so callers try the exact name beforehand.
std::string CaselessEntry(const std::string& dir, const std::string& file) {
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, file.c_str()) == 0) {
      found = dir + "/" + e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Creates each prefix in turn: for "/a/b" it makes "/a", then "/a/b". Results are ignored because
// a directory that already exists is the normal case; a real failure shows up when the file is
// opened.
void MakeDirectories(const std::string& dir) {
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') mkdir(dir.substr(0, p).c_str(), 0700);
}

}  // namespace

// XT_PROFILE_DIR is used as it is, while the other two sources get a subdirectory appended. A
// variable set to empty counts as unset.
std::string ProfileDir() {
  if (const char* e = getenv("XT_PROFILE_DIR"); e && *e) return e;
  if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/xtavrin";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/xtavrin";
}

std::string ShippedProfilePath() {
  if (!gShippedOverride.empty()) return gShippedOverride;
  return std::string(xtplat::InstallDir()) + "/default-profile.ini";
}

// Null or empty text removes the override and brings back the file in the install directory.
void SetShippedOverride(const char* path) { gShippedOverride = path ? path : ""; }

// A null or empty name means "default". False is returned only for an invalid name; a profile that
// does not exist yet gives true with an empty readPath, and writePath says where to create it.
bool ResolveProfile(const char* name, ProfileLocation* out) {
  std::string n = name && *name ? name : "default";
  if (!ValidName(n)) return false;
  std::string dir = ProfileDir();
  out->writePath = dir + "/" + n + ".ini";
  out->readPath.clear();
  out->shipped = false;
  if (Exists(out->writePath)) {
    out->readPath = out->writePath;
  } else if (std::string c = CaselessEntry(dir, n + ".ini"); !c.empty() && Exists(c)) {
    // Both paths take the spelling found on disk, so saving "Work" when "work.ini" exists updates
    // that file and does not create a second one.
    out->readPath = out->writePath = c;
  } else if (strcasecmp(n.c_str(), "default") == 0 && Exists(ShippedProfilePath())) {
    // writePath still names the user's directory, so a save leaves the shipped file untouched.
    out->readPath = ShippedProfilePath();
    out->shipped = true;
  }
  // The lock name is lowercased because lookup ignores case: "Work" and "work" must share one
  // lock.
  std::string lower = n;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  out->lockPath = dir + "/." + lower + ".lock";
  return true;
}

// Checks the value completely before touching the field, so on any status but Ok the field keeps
// what it held, normally the default or inherited value.
ValueStatus StoreValue(const ProfileKey& key, const std::string& utf8, ProfileSettings* record) {
  uint8_t* field = reinterpret_cast<uint8_t*>(record) + key.offset;
  std::string v = Expand(utf8);
  switch (key.kind) {
    case ProfileValueKind::Int: {
      int64_t n;
      if (!ParseInt(v, &n)) return ValueStatus::NotANumber;
      if (n < key.min || n > key.max) return ValueStatus::OutOfRange;
      int32_t i = static_cast<int32_t>(n);
      std::memcpy(field, &i, sizeof i);
      return ValueStatus::Ok;
    }
    case ProfileValueKind::Rgb: {
      std::istringstream in(v);
      int64_t c[3];
      std::string part;
      for (int i = 0; i < 3; ++i)
        if (!(in >> part) || !ParseInt(part, &c[i])) return ValueStatus::NotAColour;
      // A fourth part makes the whole colour invalid.
      if (in >> part) return ValueStatus::NotAColour;
      for (int64_t x : c)
        if (x < 0 || x > 255) return ValueStatus::OutOfRange;
      // COLORREF keeps red in the low byte: "255 128 0" is stored as 0x000080FF.
      COLORREF ref = RGB(static_cast<BYTE>(c[0]), static_cast<BYTE>(c[1]), static_cast<BYTE>(c[2]));
      std::memcpy(field, &ref, sizeof ref);
      return ValueStatus::Ok;
    }
    case ProfileValueKind::Choice: {
      for (const char* const* c = key.choices; c && *c; ++c) {
        if (strcasecmp(*c, v.c_str()) == 0) {
          std::memset(field, 0, key.size);
          // The table's spelling is stored, not the profile's, so later comparisons can be exact.
          std::memcpy(field, *c, std::strlen(*c));
          return ValueStatus::Ok;
        }
      }
      return ValueStatus::NotAChoice;
    }
    case ProfileValueKind::String:
    case ProfileValueKind::Secret: {
      std::string s = ToSjis(v);
      // The limit applies to the converted bytes, and an equal size is refused too, which leaves
      // at least one NUL: a 32-byte field takes 31 bytes.
      if (s.size() >= key.size) return ValueStatus::TooLong;
      // Clearing the whole field first removes the tail of a longer old value, which would make
      // records with equal text differ as bytes.
      std::memset(field, 0, key.size);
      std::memcpy(field, s.data(), s.size());
      return ValueStatus::Ok;
    }
  }
  return ValueStatus::NotANumber;
}

// The inverse of StoreValue. Integers come out in decimal, so 0xFFFFFFFF in a profile returns as
// -1, which reads back to the same word. A Secret is returned in plain text like a String, so the
// result must not be logged for such a key.
std::string FormatValue(const ProfileKey& key, const ProfileSettings& record) {
  const uint8_t* field = reinterpret_cast<const uint8_t*>(&record) + key.offset;
  switch (key.kind) {
    case ProfileValueKind::Int: {
      int32_t i;
      std::memcpy(&i, field, sizeof i);
      return std::to_string(i);
    }
    case ProfileValueKind::Rgb: {
      COLORREF c;
      std::memcpy(&c, field, sizeof c);
      return std::to_string(GetRValue(c)) + " " + std::to_string(GetGValue(c)) + " " + std::to_string(GetBValue(c));
    }
    default: {
      std::string s(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), key.size));
      return ToUtf8(s.c_str());
    }
  }
}

const char* StatusText(ValueStatus s) {
  switch (s) {
    case ValueStatus::Ok: return "ok";
    case ValueStatus::NotANumber: return "not a number";
    case ValueStatus::OutOfRange: return "out of range";
    case ValueStatus::TooLong: return "too long";
    case ValueStatus::NotAChoice: return "not one of its choices";
    case ValueStatus::NotAColour: return "not a colour (r g b)";
  }
  return "bad";
}

// Clears the record first, profileName included, so keys without a default string end up 0 or
// empty.
void FillDefaults(ProfileSettings* record) {
  std::memset(record, 0, sizeof *record);
  for (const ProfileKey& k : ProfileKeys()) {
    const char* d = xtplat::StringTableUtf8(k.id + kProfileDefaultOffset);
    if (!d) continue;
    if (StoreValue(k, d, record) != ValueStatus::Ok)
      xtplat::PlatformLog("profile: the default of key %u is unreadable", k.id);
  }
  FinishRecord(record);
}

// False means the shipped file is absent or could not be read; the record then still holds the
// plain defaults and is usable.
bool FillInherited(ProfileSettings* record) {
  FillDefaults(record);
  std::string shipped = ShippedProfilePath();
  return Exists(shipped) && ReadProfileFile(shipped, record);
}

// Derives the fields that depend on other fields, so it must run after the last value is stored.
// Running it again changes nothing. With operation 9 = 2, operation 10 = 0 and features 0xF, the
// result is 0xA | 0x1 = 0xB.
void FinishRecord(ProfileSettings* record) {
  DrawingOptions& d = record->drawing;
  d.features = (d.features & ~0x5) | (d.operation[9] ? 0x1 : 0) | (d.operation[10] ? 0x4 : 0);
  d.limit = d.operation[11] == 0 ? 0x7FFF : d.operation[11] == 1 ? 0 : 1;
}

// Lays the file's values over what the record already holds. Bad lines are logged and skipped;
// false is returned only when the file itself cannot be read, and the record is then unchanged.
bool ReadProfileFile(const std::string& path, ProfileSettings* record) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    xtplat::PlatformLog("profile %s: larger than %zu bytes, not read", path.c_str(), kMaxFileBytes);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FileStamp stamp;
  if (StampOf(path, &stamp)) Stamps()[path] = stamp;
  // With a byte order mark left in place, a section header on the first line would not start with
  // '['.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  const char* file = path.c_str();
  auto& byName = KeysByName();
  // One flag per key, at its position in the key table.
  std::vector<bool> seen(ProfileKeys().size(), false);
  bool inSettings = false;
  bool secretSet = false;
  size_t lineNo = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineBytes) {
      xtplat::PlatformLog("profile %s:%zu: line too long, ignored", file, lineNo);
      continue;
    }
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      if (t.back() != ']') {
        xtplat::PlatformLog("profile %s:%zu: unreadable section line", file, lineNo);
        inSettings = false;
        continue;
      }
      // Sections other than Settings are passed over silently. A later Settings section is read as
      // a continuation of the first.
      inSettings = strcasecmp(Trim(t.substr(1, t.size() - 2)).c_str(), "Settings") == 0;
      continue;
    }
    if (!inSettings) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      xtplat::PlatformLog("profile %s:%zu: not a Key=Value line, ignored", file, lineNo);
      continue;
    }
    std::string name = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    // One pair of quotes is removed after trimming, so quotes let a text value keep blanks at its
    // ends. The size test stops a single quote character from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto it = byName.find(lower);
    if (it == byName.end()) {
      xtplat::PlatformLog("profile %s:%zu: unknown key \"%.64s\", ignored", file, lineNo, name.c_str());
      continue;
    }
    const ProfileKey& key = *it->second;
    // The pointer difference is the key's table index; it relies on ProfileKeys() returning the
    // same storage each time.
    size_t index = static_cast<size_t>(&key - ProfileKeys().data());
    const char* keyName = ProfileKeyName(key);
    if (seen[index]) {
      xtplat::PlatformLog("profile %s:%zu: %s given again, the first value kept", file, lineNo, keyName);
      continue;
    }
    // Set before the value is checked, so an invalid first value still blocks later ones for the
    // same key.
    seen[index] = true;
    ValueStatus s = StoreValue(key, value, record);
    if (s != ValueStatus::Ok) {
      const char* d = xtplat::StringTableUtf8(key.id + kProfileDefaultOffset);
      // For a Secret the rejected text stays out of the log.
      if (key.kind == ProfileValueKind::Secret)
        xtplat::PlatformLog("profile %s:%zu: %s is %s; left empty", file, lineNo, keyName, StatusText(s));
      else
        xtplat::PlatformLog("profile %s:%zu: %s \"%.40s%s\" is %s; the default \"%s\" is used", file, lineNo, keyName,
                            value.c_str(), value.size() > 40 ? "..." : "", StatusText(s), d ? d : "");
    } else if (key.kind == ProfileValueKind::Secret && !value.empty()) {
      secretSet = true;
    }
  }
  if (secretSet && (st.st_mode & 077))
    xtplat::PlatformLog("profile %s holds a key but others may read it; it is rewritten owner-only when saved",
                        file);
  FinishRecord(record);
  return true;
}

// A file never read or written here counts as changed if it exists, so a caller does not overwrite
// content it has not seen. One that was stamped and has since vanished also counts as changed.
bool FileChangedSinceRead(const std::string& path) {
  auto it = Stamps().find(path);
  FileStamp now;
  bool exists = StampOf(path, &now);
  if (it == Stamps().end()) return exists;
  if (!exists) return true;
  return now.inode != it->second.inode || now.size != it->second.size || now.mtimeNs != it->second.mtimeNs;
}

// Merges the values into the existing lines, then replaces the file through a temporary one.
// Comments, unknown keys and other sections are carried over; line endings become plain newlines.
bool WriteProfileValues(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> lines;
  mode_t mode = 0644;
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  }
  // Find the settings section.
  size_t begin = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (t.size() >= 2 && t[0] == '[' && t.back() == ']') {
      bool settings = strcasecmp(Trim(t.substr(1, t.size() - 2)).c_str(), "Settings") == 0;
      if (settings && begin == lines.size()) {
        begin = i;
      } else if (begin != lines.size() && end == lines.size() && i > begin) {
        end = i;
      }
    }
  }
  if (begin == lines.size()) {
    lines.push_back("[Settings]");
    begin = lines.size() - 1;
    end = lines.size();
  }
  std::vector<bool> done(values.size(), false);
  for (size_t i = begin + 1; i < end; ++i) {
    std::string t = Trim(lines[i]);
    size_t eq = t.find('=');
    if (t.empty() || t[0] == ';' || t[0] == '#' || eq == std::string::npos) continue;
    std::string name = Trim(t.substr(0, eq));
    for (size_t v = 0; v < values.size(); ++v) {
      // Only the first line with this name is replaced, the one the reader would use. A given pair
      // is used once.
      if (!done[v] && strcasecmp(name.c_str(), values[v].first.c_str()) == 0) {
        lines[i] = values[v].first + "=" + values[v].second;
        done[v] = true;
        break;
      }
    }
  }
  std::vector<std::string> added;
  for (size_t v = 0; v < values.size(); ++v)
    if (!done[v]) added.push_back(values[v].first + "=" + values[v].second);
  // After the last non-blank line of the section.
  size_t at = end;
  while (at > begin + 1 && Trim(lines[at - 1]).empty()) --at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  // The scan below must cover the added lines as well.
  end += added.size();

  // Looks at the merged section and not at the given values, so a key already in the file also
  // narrows the mode when something else is saved.
  bool secret = false;
  for (size_t i = begin + 1; i < end; ++i) {
    std::string t = Trim(lines[i]);
    size_t eq = t.find('=');
    if (eq != std::string::npos && strcasecmp(Trim(t.substr(0, eq)).c_str(), "XdmcpKey") == 0 &&
        !Trim(t.substr(eq + 1)).empty())
      secret = true;
  }
  if (secret) mode = 0600;

  size_t slash = path.rfind('/');
  if (slash != std::string::npos) MakeDirectories(path.substr(0, slash));
  // Placed beside the target because rename replaces a file atomically only within one file
  // system.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  // Created owner-only, so the text is not readable by others before the final mode is set.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    xtplat::PlatformLog("profile %s: cannot write (%s)", path.c_str(), strerror(errno));
    return false;
  }
  std::string text;
  for (auto& l : lines) text += l + "\n";
  // A short write counts as failure, so a truncated file never replaces the old one.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fchmod(fd, mode) == 0 && ok;
  // The call stands before "&& ok" so that the descriptor is closed even after an earlier failure.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    xtplat::PlatformLog("profile %s: cannot write", path.c_str());
    return false;
  }
  // The rename gave the path a new inode; without a fresh stamp our own save would look like a
  // change from outside.
  FileStamp stamp;
  if (StampOf(path, &stamp)) Stamps()[path] = stamp;
  return true;
}

}  // namespace xtconfig
