// Protocol packet layouts for byte-order tests, written from the protocol's
// encoding: a layout string names each field in order, so a test can build
// a packet in either byte order and turn one order into the other.
//
// Codes: 'o' opcode byte, 'b' byte, 'S' 16-bit, 'W' 32-bit, 'T' a 32-bit
// time, 'L' the request length (16-bit, in words, filled in), 'p' an unused
// byte. A count after
// a code repeats it ("p20"). '*' starts a list: the pattern up to the next
// '*' is repeated as many times as the caller asks for that list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xt_harness {

struct WireField {
  size_t off;
  char kind;
};

struct WireLayout {
  std::vector<WireField> fields;
  size_t bytes = 0;
};

// The fields of a layout with the given list lengths (missing ones are 0),
// padded with 'p' to a multiple of 4 when pad4 is set.
inline WireLayout ExpandLayout(const std::string& layout, const std::vector<size_t>& counts = {}, bool pad4 = false) {
  WireLayout out;
  auto width = [](char k) -> size_t { return k == 'S' || k == 'L' ? 2 : k == 'W' || k == 'T' ? 4 : 1; };
  auto run = [&](const std::string& part, size_t times) {
    for (size_t t = 0; t < times; ++t) {
      for (size_t i = 0; i < part.size();) {
        char k = part[i++];
        size_t rep = 0;
        while (i < part.size() && part[i] >= '0' && part[i] <= '9') rep = rep * 10 + static_cast<size_t>(part[i++] - '0');
        if (!rep) rep = 1;
        for (size_t r = 0; r < rep; ++r) {
          out.fields.push_back({out.bytes, k});
          out.bytes += width(k);
        }
      }
    }
  };
  size_t star = layout.find('*');
  run(layout.substr(0, star), 1);
  for (size_t list = 0; star != std::string::npos; ++list) {
    size_t next = layout.find('*', star + 1);
    run(layout.substr(star + 1, next == std::string::npos ? std::string::npos : next - star - 1),
        list < counts.size() ? counts[list] : 0);
    star = next;
  }
  while (pad4 && out.bytes % 4) {
    out.fields.push_back({out.bytes, 'p'});
    out.bytes++;
  }
  return out;
}

// The size of one repetition of a layout's first list pattern.
inline size_t ListItemBytes(const std::string& layout) {
  size_t star = layout.find('*');
  if (star == std::string::npos) return 0;
  size_t next = layout.find('*', star + 1);
  std::string item = layout.substr(star + 1, next == std::string::npos ? std::string::npos : next - star - 1);
  return ExpandLayout(item).bytes;
}

// Writes v into a field in the given order.
inline void PutField(std::vector<uint8_t>& b, const WireField& f, uint32_t v, bool big) {
  size_t w = f.kind == 'S' || f.kind == 'L' ? 2 : f.kind == 'W' || f.kind == 'T' ? 4 : 1;
  for (size_t i = 0; i < w; ++i) {
    size_t shift = big ? 8 * (w - 1 - i) : 8 * i;
    b[f.off + i] = static_cast<uint8_t>(v >> shift);
  }
}

// A packet with a distinct value in every field, unused bytes included (a
// swapper must not rely on them being zero), in both byte orders. `fixed`
// sets the field at an offset to a value; the length field counts the
// packet.
struct WirePacket {
  std::vector<uint8_t> lsb;  // least significant byte first
  std::vector<uint8_t> msb;  // most significant byte first
};

inline WirePacket BuildPacket(const WireLayout& l, const std::map<size_t, uint32_t>& fixed = {}, uint32_t seed = 1) {
  WirePacket p{std::vector<uint8_t>(l.bytes), std::vector<uint8_t>(l.bytes)};
  uint32_t v = seed * 0x01030507u;
  for (const WireField& f : l.fields) {
    v = v * 1103515245u + 12345u;
    uint32_t value = v >> 3;
    if (f.kind == 'W' || f.kind == 'T') value |= 0x01000100u;  // all four bytes tell apart
    if (f.kind == 'S') value = (value & 0xFFFF) | 0x0100;
    if (f.kind == 'L') value = static_cast<uint32_t>(l.bytes / 4);
    if (f.kind == 'b' || f.kind == 'p' || f.kind == 'o') value = (value & 0x7F) | 0x10;
    auto it = fixed.find(f.off);
    if (it != fixed.end()) value = it->second;
    PutField(p.lsb, f, value, false);
    PutField(p.msb, f, value, true);
  }
  return p;
}

// Zeroes the unused bytes in [from, to): what a swapped copy leaves out.
inline void ZeroUnused(std::vector<uint8_t>& b, const WireLayout& l, size_t from = 0, size_t to = SIZE_MAX) {
  for (const WireField& f : l.fields)
    if (f.kind == 'p' && f.off >= from && f.off < to && f.off < b.size()) b[f.off] = 0;
}

// Reverses the bytes of every multi-byte field in place: one byte order
// into the other.
inline void FlipFields(std::vector<uint8_t>& b, const WireLayout& l) {
  for (const WireField& f : l.fields) {
    if (f.off >= b.size()) break;
    if ((f.kind == 'S' || f.kind == 'L') && f.off + 2 <= b.size()) std::swap(b[f.off], b[f.off + 1]);
    if ((f.kind == 'W' || f.kind == 'T') && f.off + 4 <= b.size()) {
      std::swap(b[f.off], b[f.off + 3]);
      std::swap(b[f.off + 1], b[f.off + 2]);
    }
  }
}

struct NamedLayout {
  int code;
  const char* name;
  const char* layout;
};

// Events and the error packet (code 0), 32 bytes each. ClientMessage's
// data depends on its format: see ClientMessageLayout.
inline const std::vector<NamedLayout>& EventLayouts() {
  static const std::vector<NamedLayout> t = {
      {0, "Error", "bbSWSbp21"},
      {2, "KeyPress", "bbSTWWWSSSSSbp"},
      {3, "KeyRelease", "bbSTWWWSSSSSbp"},
      {4, "ButtonPress", "bbSTWWWSSSSSbp"},
      {5, "ButtonRelease", "bbSTWWWSSSSSbp"},
      {6, "MotionNotify", "bbSTWWWSSSSSbp"},
      {7, "EnterNotify", "bbSTWWWSSSSSbb"},
      {8, "LeaveNotify", "bbSTWWWSSSSSbb"},
      {9, "FocusIn", "bbSWbp23"},
      {10, "FocusOut", "bbSWbp23"},
      {11, "KeymapNotify", "b32"},
      {12, "Expose", "bpSWSSSSSp14"},
      {13, "GraphicsExposure", "bpSWSSSSSSbp11"},
      {14, "NoExposure", "bpSWSbp21"},
      {15, "VisibilityNotify", "bpSWbp23"},
      {16, "CreateNotify", "bpSWWSSSSSbp9"},
      {17, "DestroyNotify", "bpSWWp20"},
      {18, "UnmapNotify", "bpSWWbp19"},
      {19, "MapNotify", "bpSWWbp19"},
      {20, "MapRequest", "bpSWWp20"},
      {21, "ReparentNotify", "bpSWWWSSbp11"},
      {22, "ConfigureNotify", "bpSWWWSSSSSbp5"},
      {23, "ConfigureRequest", "bbSWWWSSSSSSp4"},
      {24, "GravityNotify", "bpSWWSSp16"},
      {25, "ResizeRequest", "bpSWSSp20"},
      // The unused byte 1 of the circulate events is passed through.
      {26, "CirculateNotify", "bbSWWWbp15"},
      {27, "CirculateRequest", "bbSWWWbp15"},
      {28, "PropertyNotify", "bpSWWTbp15"},
      {29, "SelectionClear", "bpSTWWp16"},
      {30, "SelectionRequest", "bpSTWWWWWp4"},
      {31, "SelectionNotify", "bpSTWWWWp8"},
      {32, "ColormapNotify", "bpSWWbbp18"},
      {33, "ClientMessage", "bbSWWb20"},
      {34, "MappingNotify", "bpSbbbp25"},
  };
  return t;
}

inline std::string ClientMessageLayout(int format) {
  switch (format) {
    case 8: return "bbSWWb20";
    case 16: return "bbSWWS10";
    case 32: return "bbSWWW5";
    default: return "bbSWWp20";
  }
}

inline std::string EventLayout(int code, int detail = 0) {
  if ((code & 0x7F) == 33) return ClientMessageLayout(detail);
  for (const NamedLayout& e : EventLayouts())
    if (e.code == (code & 0x7F)) return e.layout;
  return "";
}

// Core replies by major opcode: the fixed part, then the list that follows
// (the first list pattern says how the rest of the reply is laid out).
inline const std::vector<NamedLayout>& ReplyLayouts() {
  static const std::vector<NamedLayout> t = {
      {3, "GetWindowAttributes", "bbSWWSbbWWbbbbWWWSpp"},
      {14, "GetGeometry", "bbSWWSSSSSp10"},
      {15, "QueryTree", "bbSWWWSp14*W"},
      {16, "InternAtom", "bbSWWp20"},
      {17, "GetAtomName", "bbSWSp22*b"},
      {20, "GetProperty", "bbSWWWWp12*b"},
      {21, "ListProperties", "bbSWSp22*W"},
      {23, "GetSelectionOwner", "bbSWWp20"},
      {26, "GrabPointer", "bbSWp24"},
      {31, "GrabKeyboard", "bbSWp24"},
      {38, "QueryPointer", "bbSWWWSSSSSp6"},
      {39, "GetMotionEvents", "bbSWWp20*TSS"},
      {40, "TranslateCoordinates", "bbSWWSSp16"},
      {43, "GetInputFocus", "bbSWWp20"},
      {44, "QueryKeymap", "bbSWb32"},
      {47, "QueryFont", "bbSWSSSSSSp4SSSSSSp4SSSSbbbbSSW*WW*SSSSSS"},
      {48, "QueryTextExtents", "bbSWSSSSWWWp4"},
      {49, "ListFonts", "bbSWSp22*b"},
      {50, "ListFontsWithInfo", "bbSWSSSSSSp4SSSSSSp4SSSSbbbbSSW*WW*b"},
      {52, "GetFontPath", "bbSWSp22*b"},
      {73, "GetImage", "bbSWWp20*b"},
      {83, "ListInstalledColormaps", "bbSWSp22*W"},
      {84, "AllocColor", "bbSWSSSp2Wp12"},
      {85, "AllocNamedColor", "bbSWWSSSSSSp8"},
      {86, "AllocColorCells", "bbSWSSp20*W"},
      {87, "AllocColorPlanes", "bbSWSp2WWWp8*W"},
      {91, "QueryColors", "bbSWSp22*SSSp2"},
      {92, "LookupColor", "bbSWSSSSSSp12"},
      {97, "QueryBestSize", "bbSWSSp20"},
      {98, "QueryExtension", "bbSWbbbbp20"},
      {99, "ListExtensions", "bbSWp24*b"},
      {101, "GetKeyboardMapping", "bbSWp24*W"},
      {103, "GetKeyboardControl", "bbSWWbbSSp2b32"},
      {106, "GetPointerControl", "bbSWSSSp18"},
      {108, "GetScreenSaver", "bbSWSSbbp18"},
      {110, "ListHosts", "bbSWSp22"},  // then host entries, see PacketLayout
      {116, "SetPointerMapping", "bbSWp24"},
      {117, "GetPointerMapping", "bbSWp24*b"},
      {118, "SetModifierMapping", "bbSWp24"},
      {119, "GetModifierMapping", "bbSWp24*b"},
  };
  return t;
}

inline std::string ReplyLayout(int opcode) {
  for (const NamedLayout& r : ReplyLayouts())
    if (r.code == opcode) return r.layout;
  return "";
}

// The layout of a packet (reply, event or error) that answers a request of
// major opcode `replyOpcode`, its list lengths read from the packet, which
// is least significant byte first when `lsbFirst` is set.
inline WireLayout PacketLayout(const std::vector<uint8_t>& p, int replyOpcode, bool lsbFirst) {
  if (p.size() < 32) return {};
  if (p[0] != 1) return ExpandLayout(EventLayout(p[0], p[1]));
  auto get16 = [&](size_t off) {
    return lsbFirst ? size_t{p[off]} | (size_t{p[off + 1]} << 8) : (size_t{p[off]} << 8) | p[off + 1];
  };
  auto get32 = [&](size_t off) { return lsbFirst ? get16(off) | (get16(off + 2) << 16) : (get16(off) << 16) | get16(off + 2); };
  std::string layout = ReplyLayout(replyOpcode);
  if (layout.empty()) layout = "bbSW";
  if (replyOpcode == 20) layout = p[1] == 16 ? "bbSWWWWp12*S" : p[1] == 32 ? "bbSWWWWp12*W" : "bbSWWWWp12*b";
  size_t fixed = ExpandLayout(layout).bytes;
  size_t rest = p.size() > fixed ? p.size() - fixed : 0;
  if (replyOpcode == 47 || replyOpcode == 50) {
    size_t props = get16(46);
    size_t second = replyOpcode == 47 ? get32(56) : (rest > props * 8 ? rest - props * 8 : 0);
    return ExpandLayout(layout, {props, second});
  }
  if (replyOpcode == 110) {
    // Host entries: family, unused, a 16-bit address length, the address
    // padded to 4 bytes.
    WireLayout l = ExpandLayout(layout);
    for (size_t off = fixed; off + 4 <= p.size();) {
      size_t len = get16(off + 2);
      l.fields.push_back({off + 2, 'S'});
      off += 4 + ((len + 3) & ~size_t{3});
    }
    l.bytes = p.size();
    return l;
  }
  size_t item = ListItemBytes(layout);
  return ExpandLayout(layout, {item ? rest / item : 0});
}

// Turns a packet read from a most-significant-first connection into the
// least-significant-first encoding of the same packet.
inline void PacketToLsbFirst(std::vector<uint8_t>& p, int replyOpcode) {
  FlipFields(p, PacketLayout(p, replyOpcode, false));
}

// Zeroes the time stamps of a least-significant-first packet: two runs of
// one scenario differ there and nowhere else.
inline void ZeroTimes(std::vector<uint8_t>& p, int replyOpcode) {
  for (const WireField& f : PacketLayout(p, replyOpcode, true).fields)
    if (f.kind == 'T' && f.off + 4 <= p.size()) std::fill(p.begin() + static_cast<long>(f.off), p.begin() + static_cast<long>(f.off) + 4, 0);
}

}  // namespace xt_harness
