// Protocol packets for byte-order tests, laid out by the generated wire
// layouts: the fields of a request, reply, event or error at the offsets
// this packet puts them (lengths read from the packet as the walk passes
// them), so that a test can build a packet in either byte order and turn
// one order into the other.
//
// Field kinds: 'b' a byte, 'S' 16-bit, 'W' 32-bit, 'Q' one 64-bit value
// (CARD64, INT64, a double), 'T' a 32-bit time, 'L' a request's 16-bit
// length (in words, filled in), 'p' an unused byte ('b' where a swapped
// copy still carries it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/wire/layout.h"
#include "core/wire/walk.h"
#include "core/wire/xproto.h"

namespace xt_harness {

struct WireField {
  size_t off;
  char kind;
};

struct WireLayout {
  std::vector<WireField> fields;
  size_t bytes = 0;
};

inline size_t FieldWidth(char k) { return k == 'S' || k == 'L' ? 2 : k == 'W' || k == 'T' ? 4 : k == 'Q' ? 8 : 1; }

// The fields of `packet` by the generated layout `l` (`from` bytes in: an
// embedded event), its counts read in the given order. An embedded event
// is laid out by its own code's layout; one without a layout is bytes.
inline void AppendFields(std::vector<WireField>& out, const xt::wire::WireLayout& l, const uint8_t* packet, size_t size,
                         bool msbFirst, size_t from = 0) {
  struct Ctx {
    std::vector<WireField>* out;
    const uint8_t* packet;
    bool msb;
    size_t from;
  } ctx{&out, packet, msbFirst, from};
  xt::wire::WalkWire(
      l, packet, size, msbFirst,
      [](void* c, const xt::wire::WireSpot& s) {
        auto* x = static_cast<Ctx*>(c);
        size_t at = x->from + static_cast<size_t>(s.off);
        if (s.kind == xt::wire::WireSpot::Event) {
          const xt::wire::WireLayout* e = s.count == 32 ? xt::wire::EventLayout(x->packet[s.off] & 0x7F) : nullptr;
          if (e) {
            AppendFields(*x->out, *e, x->packet + s.off, 32, x->msb, at);
          } else {
            for (uint64_t i = 0; i < s.count; ++i) x->out->push_back({at + static_cast<size_t>(i), 'b'});
          }
          return;
        }
        if (s.kind == xt::wire::WireSpot::Unused) {
          char kind = (s.item->flags & xt::wire::kKeepUnused) ? 'b' : 'p';
          for (uint64_t i = 0; i < s.count; ++i) x->out->push_back({at + static_cast<size_t>(i), kind});
          return;
        }
        char kind = s.width == 2 ? 'S' : s.width == 4 ? 'W' : s.width == 8 ? 'Q' : 'b';
        if (s.width == 4 && (s.item->flags & xt::wire::kTime)) kind = 'T';
        if (s.width == 2 && (s.item->flags & xt::wire::kLengthField)) kind = 'L';
        for (uint64_t i = 0; i < s.count; ++i) x->out->push_back({at + static_cast<size_t>(i * s.width), kind});
      },
      &ctx);
}

inline WireLayout FieldsOf(const xt::wire::WireLayout& l, const std::vector<uint8_t>& packet, bool msbFirst) {
  WireLayout out;
  AppendFields(out.fields, l, packet.data(), packet.size(), msbFirst);
  std::sort(out.fields.begin(), out.fields.end(), [](const WireField& a, const WireField& b) { return a.off < b.off; });
  out.bytes = packet.size();
  return out;
}

// The bytes the fields cover: all of a packet the layout describes whole.
inline size_t CoveredBytes(const WireLayout& l) {
  size_t n = 0;
  for (const WireField& f : l.fields) n += FieldWidth(f.kind);
  return n;
}

// Writes v into a field in the given order.
inline void PutField(std::vector<uint8_t>& b, const WireField& f, uint64_t v, bool big) {
  size_t w = FieldWidth(f.kind);
  for (size_t i = 0; i < w && f.off + i < b.size(); ++i) {
    size_t shift = big ? 8 * (w - 1 - i) : 8 * i;
    b[f.off + i] = static_cast<uint8_t>(v >> shift);
  }
}

// A packet of `bytes` bytes with a distinct value in every field, unused
// bytes included (a swapper must not rely on them being zero), in both
// byte orders, and its fields. `fixed` sets the field at an offset to a
// value (the ones that say what follows: opcodes, formats, counts); the
// length field counts the packet. Counts left to chance are large, so a
// list they give runs to the packet's end.
struct WirePacket {
  std::vector<uint8_t> lsb;  // least significant byte first
  std::vector<uint8_t> msb;  // most significant byte first
  WireLayout layout;
};

inline WirePacket BuildPacket(const xt::wire::WireLayout& l, size_t bytes, const std::map<size_t, uint32_t>& fixed = {},
                              uint32_t seed = 1) {
  WirePacket p{std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes), {}};
  auto value = [&](const WireField& f) -> uint64_t {
    auto it = fixed.find(f.off);
    if (it != fixed.end()) return it->second;
    uint32_t v = (seed * 0x01030507u + static_cast<uint32_t>(f.off) * 0x9E3779B9u) * 1103515245u + 12345u;
    v >>= 3;
    if (f.kind == 'W' || f.kind == 'T') return v | 0x01000100u;  // all four bytes tell apart
    if (f.kind == 'S') return (v & 0xFFFF) | 0x0100;
    if (f.kind == 'L') return static_cast<uint32_t>(bytes / 4);
    if (f.kind == 'Q') {  // each byte's top bits its place, so all eight tell apart
      uint64_t q = 0;
      for (int i = 0; i < 8; ++i) q |= uint64_t{((v >> (3 * i)) & 0x1F) | (static_cast<uint32_t>(i) << 5)} << (8 * i);
      return q;
    }
    return (v & 0x7F) | 0x10;
  };
  // What follows a field may depend on its value: fill until the fields
  // stay as they are.
  for (const auto& [off, v] : fixed)
    if (off < bytes) p.lsb[off] = static_cast<uint8_t>(v);
  for (int round = 0; round < 8; ++round) {
    WireLayout now = FieldsOf(l, p.lsb, false);
    for (const WireField& f : now.fields) {
      PutField(p.lsb, f, value(f), false);
      PutField(p.msb, f, value(f), true);
    }
    bool same = now.fields.size() == p.layout.fields.size() &&
                std::equal(now.fields.begin(), now.fields.end(), p.layout.fields.begin(),
                           [](const WireField& a, const WireField& b) { return a.off == b.off && a.kind == b.kind; });
    p.layout = std::move(now);
    if (same) break;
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
    size_t w = FieldWidth(f.kind);
    if (w > 1 && f.off + w <= b.size())
      std::reverse(b.begin() + static_cast<long>(f.off), b.begin() + static_cast<long>(f.off + w));
  }
}

// The layout of a packet (reply, event or error) that answers a request of
// major opcode `replyOpcode`, its counts read from the packet, which is
// least significant byte first when `lsbFirst` is set. A reply the layouts
// do not know has its header only.
inline WireLayout PacketLayout(const std::vector<uint8_t>& p, int replyOpcode, bool lsbFirst) {
  if (p.size() < 32) return {};
  const xt::wire::WireLayout* l = nullptr;
  if (p[0] == 0) {
    l = xt::wire::ErrorLayout(p[1]);
    if (!l) l = xt::wire::ErrorLayout(1);
  } else if (p[0] == 1) {
    l = replyOpcode >= 0 && replyOpcode < 256 ? xt::wire::ReplyLayout(static_cast<uint8_t>(replyOpcode)) : nullptr;
    if (!l) return WireLayout{{{0, 'b'}, {1, 'b'}, {2, 'S'}, {4, 'W'}}, p.size()};
  } else {
    l = xt::wire::EventLayout(p[0] & 0x7F);
  }
  return l ? FieldsOf(*l, p, !lsbFirst) : WireLayout{};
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
    if (f.kind == 'T' && f.off + 4 <= p.size())
      std::fill(p.begin() + static_cast<long>(f.off), p.begin() + static_cast<long>(f.off) + 4, 0);
}

}  // namespace xt_harness
