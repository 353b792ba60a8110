// The registry over text files, one per root key:
//   [SOFTWARE\ORV\XTavrin\Settings]
//   "Flag"=dword:00000001
//   @="the default value"
//   "Data"=hex:01,02,ff        (hex(N): for a value of type N)
// A file that cannot be parsed keeps what it could read; bad lines are
// logged once when it is loaded.
#include "platform/win32/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"

namespace {

// Keeps each root key as a flat sorted map from lowered path to key, so a subkey is found by its
// joined path and there is no tree to walk. The usual call takes gLock, turns its handle into a
// root index and path with Resolve, has Load read that root's file on first use, and then works on
// the map. Calls that change the map end in Save, which rewrites that root's whole file. Handles
// hold a path rather than a pointer, so each use looks the key up again. Text is converted between
// code pages only where it meets the file.
std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return r;
}

// The data is the raw bytes a caller reads back; for a string parsed from a quoted value or set
// through RegSetValueEx they include the terminating NUL.
struct Value {
  std::string name;  // as written
  DWORD type;
  std::vector<uint8_t> data;
};

// Keys do not point at their parents or children; the hierarchy exists only in the paths.
struct Key {
  std::string path;  // as first written, '\'-separated, no leading separator
  std::map<std::string, Value> values;  // by lowered name; "" is the default
};

// Index 0 to 3 matches the order of the predefined HKEY values, which RootIndex relies on.
struct Root {
  const char* file;
  bool loaded = false;
  std::map<std::string, Key> keys;  // by lowered path; "" is the root itself
};

// Naming the key by path means a handle can outlive a deleted key: it still resolves, and the key
// lookup that follows then finds nothing.
struct Handle {
  int root;
  std::string path;  // lowered
  REGSAM access;
};

// Guards everything below it. It is not recursive, so code that holds it must not call a public
// Reg function.
std::mutex gLock;
std::string gDirOverride;
Root gRoots[4] = {{"HKCR.reg"}, {"HKCU.reg"}, {"HKLM.reg"}, {"HKU.reg"}};
std::unordered_map<uintptr_t, Handle> gHandles;
// Starts below 0x80000000, where the predefined roots begin. Values are not reused after a close,
// so a stale handle does not come to name another key.
uintptr_t gNextHandle = 0x7E000010;

// Evaluated anew at each load and save. A variable that is set but empty counts as unset.
std::string Directory() {
  if (!gDirOverride.empty()) return gDirOverride;
  if (const char* e = getenv("XT_REGISTRY_DIR"); e && *e) return e;
  if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/xtavrin/registry";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/xtavrin/registry";
}

std::string ToUtf8(const std::string& sjis) {
  // One byte can become three, as a half-width katakana does, and the converter needs one more for
  // the NUL it writes; resize then trims to the length it returned.
  std::string out(sjis.size() * 3 + 1, '\0');
  out.resize(xtplat::SjisToUtf8(sjis.data(), sjis.size(), out.data(), out.size()));
  return out;
}
std::string ToSjis(const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  out.resize(xtplat::Utf8ToSjis(utf8.data(), utf8.size(), out.data(), out.size()));
  return out;
}

// Splits and rejoins a subkey path so that "\A\\B\" and "A\B" are one key.
std::string Normalize(const std::string& path) {
  std::string out, part;
  // Runs one step past the end so that the last component is flushed like the others. Empty
  // components are dropped, so "" and "\" both give the empty path.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (!part.empty()) {
        if (!out.empty()) out += '\\';
        out += part;
      }
      part.clear();
    } else {
      part += path[i];
    }
  }
  return out;
}

// Skips the separator when either side is empty: a root's own path is "", and a leading '\' would
// make a different map key.
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\\" + b;
}

// Escapes just the two characters Unquote treats specially: a\b is written as "a\\b".
std::string Quote(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

// Reads a quoted string at s[i]; false when it is not one.
bool Unquote(const std::string& s, size_t& i, std::string* out) {
  if (i >= s.size() || s[i] != '"') return false;
  out->clear();
  for (++i; i < s.size(); ++i) {
    // The byte after a backslash is taken literally, so an escaped quote does not end the string.
    if (s[i] == '\\' && i + 1 < s.size()) {
      *out += s[++i];
    } else if (s[i] == '"') {
      // Leaves i just past the closing quote, where the callers look for '=' or for the end of the
      // text.
      ++i;
      return true;
    } else {
      *out += s[i];
    }
  }
  return false;
}

// Parses what follows the '=' of a value line. On false, v may be partly filled and must be
// dropped, as Load does.
bool ParseValue(const std::string& text, Value* v) {
  if (text.size() >= 1 && text[0] == '"') {
    size_t i = 0;
    std::string s;
    // Anything after the closing quote, even a blank, refuses the value.
    if (!Unquote(text, i, &s) || i != text.size()) return false;
    std::string sj = ToSjis(s);
    v->type = REG_SZ;
    v->data.assign(sj.begin(), sj.end());
    // The file form carries no terminator: "ab" becomes the three bytes 61 62 00, and FormatValue
    // strips the NUL again.
    v->data.push_back(0);
    return true;
  }
  if (text.rfind("dword:", 0) == 0) {
    std::string h = text.substr(6);
    // Checked beforehand because strtoul would accept signs, blanks and trailing text; eight
    // digits are the most that fit in 32 bits.
    if (h.empty() || h.size() > 8 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    uint32_t d = static_cast<uint32_t>(std::strtoul(h.c_str(), nullptr, 16));
    v->type = REG_DWORD;
    v->data.resize(4);
    // Stored in the machine's byte order, which is how FormatValue and callers reading a DWORD
    // take it back.
    std::memcpy(v->data.data(), &d, 4);
    return true;
  }
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string head = text.substr(0, colon);
  if (head == "hex") {
    v->type = REG_BINARY;
  } else if (head.rfind("hex(", 0) == 0 && head.back() == ')') {
    // The five characters removed are "hex(" and ")", so hex(7) leaves "7". The type number is
    // itself hexadecimal.
    std::string n = head.substr(4, head.size() - 5);
    if (n.empty() || n.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || n.size() > 8) return false;
    v->type = static_cast<DWORD>(std::strtoul(n.c_str(), nullptr, 16));
  } else {
    return false;
  }
  v->data.clear();
  std::string bytes = text.substr(colon + 1);
  size_t i = 0;
  // Takes two digits and then a comma, if anything is left: "01,02" gives bytes 1 and 2. Empty
  // text gives empty data, and one trailing comma is accepted.
  while (i < bytes.size()) {
    if (i + 2 > bytes.size() || !isxdigit(static_cast<unsigned char>(bytes[i])) ||
        !isxdigit(static_cast<unsigned char>(bytes[i + 1])))
      return false;
    v->data.push_back(static_cast<uint8_t>(std::strtoul(bytes.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
    if (i < bytes.size()) {
      if (bytes[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// The inverse of ParseValue. Data that does not fit the short form of its type falls through to
// hex, so a REG_DWORD of two bytes is written as hex(4):.
std::string FormatValue(const Value& v) {
  char buf[16];
  if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t d;
    std::memcpy(&d, v.data.data(), 4);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return buf;
  }
  // The quoted form needs exactly one NUL, at the end. A string with an embedded NUL would be cut
  // short by it, so it goes out as hex(1): instead.
  if (v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
      std::memchr(v.data.data(), 0, v.data.size() - 1) == nullptr)
    return Quote(ToUtf8(std::string(v.data.begin(), v.data.end() - 1)));
  std::string r;
  if (v.type == REG_BINARY) {
    r = "hex:";
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    r = buf;
  }
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
    r += buf;
  }
  return r;
}

// The caller holds gLock. Later calls return at once until SetRegistryDirectory clears the flag.
void Load(int r) {
  Root& root = gRoots[r];
  if (root.loaded) return;
  // Set before the file is opened, so a missing file counts as an empty root and is not tried
  // again on every call.
  root.loaded = true;
  root.keys.clear();
  // The root's own entry must exist even without a file, or opening the root with an empty subkey
  // would find nothing.
  root.keys[""] = Key{"", {}};
  std::ifstream in(Directory() + "/" + root.file);
  if (!in) return;
  std::string line;
  Key* current = nullptr;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == ';' || line[b] == '#') continue;
    line = line.substr(b);
    if (line[0] == '[') {
      // The last ']' ends the path, so a key name may itself contain one.
      size_t e = line.rfind(']');
      if (e == std::string::npos) {
        xtplat::PlatformLog("registry %s:%d: unreadable key line", root.file, lineNo);
        // With no current key, the values that follow are refused and logged rather than added to
        // the key before.
        current = nullptr;
        continue;
      }
      std::string path = Normalize(ToSjis(line.substr(1, e - 1)));
      // Adding the parents below does not invalidate this reference, since std::map elements stay
      // where they are.
      Key& k = root.keys[Lower(path)];
      // A key met twice keeps its first spelling and merges its values.
      if (k.path.empty()) k.path = path;
      // Every key above it exists too.
      for (size_t p = path.find('\\'); p != std::string::npos; p = path.find('\\', p + 1)) {
        Key& up = root.keys[Lower(path.substr(0, p))];
        if (up.path.empty()) up.path = path.substr(0, p);
      }
      current = &k;
      continue;
    }
    std::string name;
    size_t i = 0;
    if (line[0] == '@') {
      i = 1;
    } else if (!Unquote(line, i, &name)) {
      xtplat::PlatformLog("registry %s:%d: unreadable value line", root.file, lineNo);
      continue;
    }
    if (i >= line.size() || line[i] != '=' || !current) {
      xtplat::PlatformLog("registry %s:%d: unreadable value line", root.file, lineNo);
      continue;
    }
    Value v;
    v.name = ToSjis(name);
    if (!ParseValue(line.substr(i + 1), &v)) {
      xtplat::PlatformLog("registry %s:%d: unreadable value", root.file, lineNo);
      continue;
    }
    // When a name appears twice under a key, the later line wins.
    current->values[Lower(v.name)] = std::move(v);
  }
}

// Writes the root's complete state, so Load must have run first, or the file's contents would be
// lost. The caller holds gLock. A failure is only logged, and the map keeps the change.
void Save(int r) {
  Root& root = gRoots[r];
  std::string dir = Directory();
  // Make the directory path, owner-only where we create it.
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') mkdir(dir.substr(0, p).c_str(), 0700);
  std::ostringstream out;
  out << "; xtavrin registry\n";
  for (auto& [lp, k] : root.keys) {
    // An empty root entry needs no section because Load creates it anyway; other keys without
    // values are written so that they survive a restart.
    if (lp.empty() && k.values.empty()) continue;
    out << "\n[" << ToUtf8(k.path) << "]\n";
    for (auto& [ln, v] : k.values)
      out << (v.name.empty() ? std::string("@") : Quote(ToUtf8(v.name))) << "=" << FormatValue(v) << "\n";
  }
  std::string path = dir + "/" + root.file;
  // Written beside the target and renamed over it, so a failed write leaves the previous file in
  // place.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    xtplat::PlatformLog("registry: cannot write %s", path.c_str());
    return;
  }
  std::string text = out.str();
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first so that the descriptor is released even when the write failed.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    xtplat::PlatformLog("registry: cannot write %s", path.c_str());
  }
}

// Predefined keys are recognised by value alone, which needs no lock; -1 means the key has to be
// looked up in gHandles.
int RootIndex(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000003u) return static_cast<int>(v - 0x80000000u);
  return -1;
}

// The root and lowered path that a key handle names; false for a bad handle.
bool Resolve(HKEY key, int* root, std::string* path, REGSAM* access) {
  int r = RootIndex(key);
  if (r >= 0) {
    *root = r;
    path->clear();
    *access = KEY_ALL_ACCESS;
    return true;
  }
  auto it = gHandles.find(reinterpret_cast<uintptr_t>(key));
  if (it == gHandles.end()) return false;
  *root = it->second.root;
  *path = it->second.path;
  *access = it->second.access;
  return true;
}

// Needs gLock. Each open gets its own entry, even for a key that is already open, and so its own
// access mask.
HKEY NewHandle(int root, const std::string& path, REGSAM access) {
  uintptr_t h = gNextHandle;
  gNextHandle += 4;
  gHandles[h] = Handle{root, path, access};
  return reinterpret_cast<HKEY>(h);
}

// Serves both open and create. An empty subkey gives a second handle to the same key. The
// requested access is recorded in the new handle and tested by later calls.
LONG Open(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result, bool create, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string base;
  REGSAM baseAccess;
  if (!Resolve(key, &r, &base, &baseAccess)) return ERROR_INVALID_HANDLE;
  Load(r);
  Root& root = gRoots[r];
  std::string sub = Normalize(subKey ? subKey : "");
  std::string path = Lower(Join(base, sub));
  auto it = root.keys.find(path);
  if (it == root.keys.end()) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    // Only making a new key needs this right; RegCreateKeyEx on an existing key succeeds without
    // it.
    if (!(baseAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // The written form keeps the caller's spelling of the new components.
    const Key& parent = root.keys[base];
    std::string written = Join(parent.path, sub);
    std::vector<std::string> prefixes;
    // Collects each ancestor before the key itself: "Software\Orv\New" gives "Software",
    // "Software\Orv" and then the whole path, so no key is left without its parents.
    for (size_t p = written.find('\\'); p != std::string::npos; p = written.find('\\', p + 1))
      prefixes.push_back(written.substr(0, p));
    prefixes.push_back(written);
    for (const std::string& prefix : prefixes) {
      Key& k = root.keys[Lower(prefix)];
      if (k.path.empty()) k.path = prefix;
    }
    Save(r);
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
  } else if (disposition) {
    *disposition = REG_OPENED_EXISTING_KEY;
  }
  *result = NewHandle(r, path, access);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return Open(key, subKey, access, result, false, nullptr);
}
LONG RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result) { return Open(key, subKey, KEY_ALL_ACCESS, result, false, nullptr); }
LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, LPVOID, PHKEY result,
                    LPDWORD disposition) {
  return Open(key, subKey, access, result, true, disposition);
}
LONG RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result) {
  return Open(key, subKey, KEY_ALL_ACCESS, result, true, nullptr);
}

LONG RegCloseKey(HKEY key) {
  if (RootIndex(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(gLock);
  return gHandles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Only checks the handle, since each change has already gone through Save.
LONG RegFlushKey(HKEY key) {
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string p;
  REGSAM a;
  return Resolve(key, &r, &p, &a) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string path;
  REGSAM access;
  if (!Resolve(key, &r, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Load(r);
  auto k = gRoots[r].keys.find(path);
  if (k == gRoots[r].keys.end()) return ERROR_FILE_NOT_FOUND;
  auto v = k->second.values.find(Lower(name ? name : ""));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->second.type;
  DWORD need = static_cast<DWORD>(v->second.data.size());
  // With null data this is a size query: the needed size is reported and the call succeeds. A
  // buffer that is too small gets the same size with ERROR_MORE_DATA, and nothing is copied.
  if (data) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v->second.data.data(), need);
  }
  if (size) *size = need;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string path;
  REGSAM access;
  if (!Resolve(key, &r, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Load(r);
  auto k = gRoots[r].keys.find(path);
  if (k == gRoots[r].keys.end()) return ERROR_FILE_NOT_FOUND;  // deleted meanwhile
  Value v;
  v.name = name ? name : "";
  v.type = type;
  v.data.assign(data, data + size);
  // A string stored without its terminator still reads back as one.
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && (v.data.empty() || v.data.back() != 0)) v.data.push_back(0);
  // Replaces a value whose name differs only in case, and its spelling with it.
  k->second.values[Lower(v.name)] = std::move(v);
  Save(r);
  return ERROR_SUCCESS;
}

// Works through the public calls without holding gLock, because each of them takes it.
LONG RegQueryValue(HKEY key, LPCSTR subKey, LPSTR data, PLONG size) {
  HKEY sub;
  LONG rc = RegOpenKeyEx(key, subKey, 0, KEY_READ, &sub);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = 0;
  // A null or negative size becomes 0, so a given buffer then yields ERROR_MORE_DATA unless the
  // value is empty.
  DWORD n = size && *size > 0 ? static_cast<DWORD>(*size) : 0;
  rc = RegQueryValueEx(sub, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(data), &n);
  RegCloseKey(sub);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // A key without a default value reads as an empty string.
    if (data && size && *size > 0) data[0] = 0;
    if (size) *size = 1;
    return ERROR_SUCCESS;
  }
  if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  // Also reached on ERROR_MORE_DATA, where n is the size needed, terminator included.
  if (size) *size = static_cast<LONG>(n);
  if (rc == ERROR_SUCCESS && data && n > 0) data[n - 1] = 0;
  return rc;
}

LONG RegSetValue(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  HKEY sub;
  LONG rc = RegCreateKey(key, subKey, &sub);
  if (rc != ERROR_SUCCESS) return rc;
  // The length is measured here and the caller's size ignored; the added 1 stores the terminator.
  rc = RegSetValueEx(sub, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(strlen(data) + 1));
  RegCloseKey(sub);
  return rc;
}

LONG RegDeleteValue(HKEY key, LPCSTR name) {
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string path;
  REGSAM access;
  if (!Resolve(key, &r, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Load(r);
  auto k = gRoots[r].keys.find(path);
  if (k == gRoots[r].keys.end() || !k->second.values.erase(Lower(name ? name : ""))) return ERROR_FILE_NOT_FOUND;
  Save(r);
  return ERROR_SUCCESS;
}

LONG RegDeleteKey(HKEY key, LPCSTR subKey) {
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string base;
  REGSAM access;
  if (!Resolve(key, &r, &base, &access)) return ERROR_INVALID_HANDLE;
  std::string sub = Normalize(subKey ? subKey : "");
  // Without this check an empty subkey would name the handle's own key, and through a predefined
  // handle the root entry itself.
  if (sub.empty()) return ERROR_INVALID_PARAMETER;
  Load(r);
  Root& root = gRoots[r];
  std::string path = Lower(Join(base, sub));
  auto it = root.keys.find(path);
  if (it == root.keys.end()) return ERROR_FILE_NOT_FOUND;
  auto next = std::next(it);
  if (next != root.keys.end() && next->first.rfind(path + "\\", 0) == 0) return ERROR_ACCESS_DENIED;
  // The key's values go with it. Handles still open on it stay in gHandles, and RegQueryValueEx
  // then answers ERROR_FILE_NOT_FOUND.
  root.keys.erase(it);
  Save(r);
  return ERROR_SUCCESS;
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass, LPDWORD classSize,
                  void*) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string base;
  REGSAM access;
  if (!Resolve(key, &r, &base, &access)) return ERROR_INVALID_HANDLE;
  Load(r);
  // The trailing separator keeps "software2" from passing as a child of "software".
  std::string prefix = base.empty() ? "" : base + "\\";
  DWORD n = 0;
  for (auto& [lp, k] : gRoots[r].keys) {
    if (lp.size() <= prefix.size() || lp.compare(0, prefix.size(), prefix) != 0) continue;
    if (lp.find('\\', prefix.size()) != std::string::npos) continue;  // not a direct child
    // Counts direct children in order of lowered path, from the start at each call, so adding or
    // deleting keys between calls shifts the indexes.
    if (n++ != index) continue;
    // Lowering keeps the length, so the leaf is the tail of the written path: for "software\orv"
    // under "software", 12 - 9 leaves the last 3 bytes, in their original case.
    std::string leaf = k.path.substr(k.path.size() - (lp.size() - prefix.size()));
    // Equality fails too, as the NUL needs room. The size reported here counts the NUL; the one
    // reported on success does not.
    if (*nameSize <= leaf.size()) {
      *nameSize = static_cast<DWORD>(leaf.size() + 1);
      return ERROR_MORE_DATA;
    }
    std::memcpy(name, leaf.c_str(), leaf.size() + 1);
    *nameSize = static_cast<DWORD>(leaf.size());
    if (keyClass && classSize && *classSize) keyClass[0] = 0;
    if (classSize) *classSize = 0;
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_ITEMS;
}

LONG RegEnumValue(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                  LPDWORD size) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gLock);
  int r;
  std::string path;
  REGSAM access;
  if (!Resolve(key, &r, &path, &access)) return ERROR_INVALID_HANDLE;
  Load(r);
  auto k = gRoots[r].keys.find(path);
  if (k == gRoots[r].keys.end()) return ERROR_NO_MORE_ITEMS;
  if (index >= k->second.values.size()) return ERROR_NO_MORE_ITEMS;
  // Values come in order of lowered name, so the default value, when there is one, is at index 0.
  auto it = k->second.values.begin();
  std::advance(it, index);
  const Value& v = it->second;
  if (*nameSize <= v.name.size()) {
    *nameSize = static_cast<DWORD>(v.name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, v.name.c_str(), v.name.size() + 1);
  *nameSize = static_cast<DWORD>(v.name.size());
  if (type) *type = v.type;
  DWORD need = static_cast<DWORD>(v.data.size());
  if (data) {
    if (!size) return ERROR_INVALID_PARAMETER;
    // The name and type have already been stored by now, so a caller with too small a data buffer
    // still learns which value it was.
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), need);
  }
  if (size) *size = need;
  return ERROR_SUCCESS;
}

namespace xtplat {
void SetRegistryDirectory(const char* dir) {
  std::lock_guard<std::mutex> g(gLock);
  // Null or empty returns to the choice by environment. Nothing needs saving first, as each change
  // was written when it was made.
  gDirOverride = dir ? dir : "";
  for (Root& r : gRoots) {
    r.loaded = false;
    r.keys.clear();
  }
  // Handles opened on the old store become invalid, while the predefined roots go on working and
  // load from the new directory on next use.
  gHandles.clear();
}
}  // namespace xtplat
