/*
 * Reverses the byte order of requests and replies in place, and of events into a separate copy,
 * guided by a layout. PlanCovers decides the way: where the layout's flattened runs describe the
 * packet they are swapped directly, otherwise WalkWire hands spots to a visitor that swaps them. A
 * packet must go only one of these ways, since reversing a value twice restores it. Both ways clip
 * to the packet's size and leave out a value cut off by its end.
 */
#include "core/wire/swap.h"

#include <cstring>
#include <utility>

#include "core/wire/walk.h"

namespace xt::wire {

namespace {

// The values go through memcpy, so p need not be aligned for T. With a T of 4 bytes a block holds
// 8 values: 21 values go as two blocks and then five single ones.
template <class T, T (*Flip)(T)>
void FlipValues(uint8_t* p, uint64_t count) {
  // Blocks of 32 bytes first: a loop of a fixed count, which the compiler
  // widens.
  constexpr uint64_t kBlock = 32 / sizeof(T);
  for (; count >= kBlock; count -= kBlock, p += 32)
    for (uint64_t i = 0; i < kBlock; ++i) {
      T v;
      std::memcpy(&v, p + i * sizeof(T), sizeof(T));
      v = Flip(v);
      std::memcpy(p + i * sizeof(T), &v, sizeof(T));
    }
  for (; count; --count, p += sizeof(T)) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    v = Flip(v);
    std::memcpy(p, &v, sizeof(T));
  }
}

uint16_t Flip16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t Flip32(uint32_t v) { return __builtin_bswap32(v); }

// Widths other than 2 and 4 are reversed from both ends inwards: for 8, bytes 0 and 7 change
// places, then 1 and 6, 2 and 5, 3 and 4.
inline void ReverseValues(uint8_t* p, uint8_t width, uint64_t count) {
  if (count == 1 && width == 4) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
    return;
  }
  if (count == 1 && width == 2) {
    std::swap(p[0], p[1]);
    return;
  }
  if (width == 2) return FlipValues<uint16_t, Flip16>(p, count);
  if (width == 4) return FlipValues<uint32_t, Flip32>(p, count);
  for (uint64_t i = 0; i < count; ++i, p += width)
    for (uint8_t a = 0, b = static_cast<uint8_t>(width - 1); a < b; ++a, --b) std::swap(p[a], p[b]);
}

// The state of one walk. unknownEvent stays set from the first event that could not be swapped,
// and eventCode keeps that event's code; later events are then left alone, while plain values go
// on being swapped.
struct InPlace {
  uint8_t* p;
  bool skipLength;
  EventSwapHook swapEvent;
  bool unknownEvent;
  uint32_t eventCode;
};

void SwapSpotInPlace(void* ctx, const WireSpot& s) {
  auto* c = static_cast<InPlace*>(ctx);
  if (s.kind == WireSpot::Value && s.width > 1) {
    // SwapRequest deals with the length field before the walk, so reversing it here would undo
    // that.
    if (c->skipLength && (s.item->flags & kLengthField)) return;
    ReverseValues(c->p + s.off, s.width, s.count);
  } else if (s.kind == WireSpot::Event && !c->unknownEvent && s.count == 32) {
    // The walk clips the count to the packet, so an event cut short has fewer than 32 bytes, does
    // not get here and is not reported. A null hook makes a whole event unknown.
    if (!c->swapEvent || !c->swapEvent(c->p + s.off)) {
      c->unknownEvent = true;
      c->eventCode = c->p[s.off] & 0x7F;
    }
  }
}

void CopyValuesSwapped(const uint8_t* from, uint8_t* to, uint8_t width, uint64_t count);

struct Copy {
  const uint8_t* from;
  uint8_t* to;
};

void CopySpotSwapped(void* ctx, const WireSpot& s) {
  auto* c = static_cast<Copy*>(ctx);
  // Event spots and unused bytes without kKeepUnused are not written, so the destination keeps
  // what it held there.
  bool carried = s.kind == WireSpot::Value || (s.kind == WireSpot::Unused && (s.item->flags & kKeepUnused));
  if (!carried) return;
  CopyValuesSwapped(c->from + s.off, c->to + s.off, s.kind == WireSpot::Value ? s.width : 1, s.count);
}

// The flattened layout stands for the walk where it covers the packet.
bool PlanCovers(const WireLayout& l, uint64_t size) {
  switch (l.plan) {
    case SwapPlan::Walk: return false;
    case SwapPlan::Fixed:
    case SwapPlan::FixedAndTail:
    case SwapPlan::FixedAndFormatTail:
    case SwapPlan::FixedAndEvent: return true;
    // With tailFrom 32, a 32-byte packet is covered and a 36-byte one is walked, from its first
    // byte and not from the tail. Its runs must therefore not be swapped beforehand.
    case SwapPlan::FixedThenWalk: return size <= l.tailFrom;
  }
  return false;
}

// As far as each run lies within the packet: whole values only.
uint64_t ValuesWithin(uint64_t off, uint8_t width, uint64_t count, uint64_t size) {
  if (off >= size) return 0;
  // With off 8, width 4 and size 22 there are 14 bytes left, room for 3 values; the last 2 bytes
  // do not count.
  uint64_t room = (size - off) / width;
  return count < room ? count : room;
}

// The format's units, or 0 where values are not swapped (nor carried).
uint8_t FormatUnits(const WireLayout& l, const uint8_t* p, uint64_t size) {
  // A packet that ends before its format byte is treated as having no units. The format is a
  // single byte, so it reads the same before and after the runs are swapped.
  uint8_t format = l.formatAt < size ? p[l.formatAt] : 0;
  return format == 8 || format == 16 || format == 32 ? format / 8 : 0;
}

// Of a tail: the whole values within the packet.
uint64_t TailValues(const WireLayout& l, uint8_t width, uint64_t size) {
  if (size <= l.tailFrom) return 0;
  uint64_t bytes = size - l.tailFrom;
  // With tailFrom 12, tailBytes 20 and size 44, only 20 of the 32 bytes left count: ten values of
  // 2 bytes.
  if (l.tailBytes && l.tailBytes < bytes) bytes = l.tailBytes;
  return bytes / width;
}

// For FixedAndEvent this swaps the fixed part only; SwapRequest gives the event to the hook
// afterwards.
void SwapRunsInPlace(const WireLayout& l, uint8_t* p, uint64_t size, bool skipLength) {
  for (uint8_t i = 0; i < l.runCount; ++i) {
    const WireRun& r = l.runs[i];
    if (r.width < 2 || (skipLength && (r.flags & kLengthField))) continue;
    ReverseValues(p + r.off, r.width, ValuesWithin(r.off, r.width, r.count, size));
  }
  if (l.plan == SwapPlan::FixedAndTail && l.tailWidth > 1)
    ReverseValues(p + l.tailFrom, l.tailWidth, TailValues(l, l.tailWidth, size));
  if (l.plan == SwapPlan::FixedAndFormatTail)
    if (uint8_t w = FormatUnits(l, p, size); w > 1) ReverseValues(p + l.tailFrom, w, TailValues(l, w, size));
}

// The buffers must not overlap: in a shared one, to[0] would overwrite byte 0 of a 4-byte value
// before it is read for to[3]. Width 1 is a plain copy.
void CopyValuesSwapped(const uint8_t* from, uint8_t* to, uint8_t width, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i, from += width, to += width)
    for (uint8_t k = 0; k < width; ++k) to[k] = from[width - 1 - k];
}

void CopyRunsSwapped(const WireLayout& l, const uint8_t* from, uint8_t* to, uint64_t size) {
  for (uint8_t i = 0; i < l.runCount; ++i) {
    const WireRun& r = l.runs[i];
    CopyValuesSwapped(from + r.off, to + r.off, r.width, ValuesWithin(r.off, r.width, r.count, size));
  }
  if (l.plan == SwapPlan::FixedAndTail)
    CopyValuesSwapped(from + l.tailFrom, to + l.tailFrom, l.tailWidth, TailValues(l, l.tailWidth, size));
  // Units of 1 matter here, unlike in place: bytes need no reversing but must still reach the
  // copy.
  if (l.plan == SwapPlan::FixedAndFormatTail)
    if (uint8_t w = FormatUnits(l, from, size); w)
      CopyValuesSwapped(from + l.tailFrom, to + l.tailFrom, w, TailValues(l, w, size));
}

bool LengthFits(const WireLayout& l, uint32_t words) {
  // Rounded up to whole 4-byte words: 10 fixed bytes make 3 words, so Exact takes only 3 and
  // AtLeast takes 3 or more.
  uint32_t fixedWords = (l.fixedBytes + 3) / 4;
  switch (l.lengthRule) {
    case LengthRule::Exact: return words == fixedWords;
    case LengthRule::AtLeast: return words >= fixedWords;
    case LengthRule::Any: return true;
  }
  return false;
}

}  // namespace

RequestSwap SwapRequest(const WireLayout& layout, uint8_t* request, uint64_t bytes, uint32_t words,
                        EventSwapHook swapEvent) {
  // The check below uses words, not this field, so it does not depend on whether the layout has
  // the length swapped.
  if (layout.swapLength && bytes >= 4) std::swap(request[2], request[3]);
  if (!LengthFits(layout, words)) return {RequestSwap::WrongLength, 0};
  if (PlanCovers(layout, bytes)) {
    SwapRunsInPlace(layout, request, bytes, true);
    // As on the walk, a request too short for the whole event skips the hook and still ends as
    // Swapped.
    if (layout.plan == SwapPlan::FixedAndEvent && bytes >= layout.tailFrom + 32u) {
      uint8_t* event = request + layout.tailFrom;
      if (!swapEvent || !swapEvent(event)) return {RequestSwap::UnknownEvent, event[0] & 0x7Fu};
    }
    return {RequestSwap::Swapped, 0};
  }
  InPlace c{request, true, swapEvent, false, 0};
  // Counts are read as the walk passes them, before their field is swapped:
  // in the client's order.
  WalkWire(layout, request, bytes, true, SwapSpotInPlace, &c, WalkDetail::Runs);
  if (c.unknownEvent) return {RequestSwap::UnknownEvent, c.eventCode};
  return {RequestSwap::Swapped, 0};
}

void SwapReply(const WireLayout& layout, uint8_t* reply, uint64_t size) {
  if (PlanCovers(layout, size)) {
    SwapRunsInPlace(layout, reply, size, false);
    return;
  }
  // Nothing has turned a reply's length earlier, so it is swapped like other fields. The walk
  // reads counts least significant byte first, as they stand in the reply until their field is
  // visited.
  InPlace c{reply, false, nullptr, false, 0};
  WalkWire(layout, reply, size, false, SwapSpotInPlace, &c, WalkDetail::Runs);
}

void CopyEventSwapped(const WireLayout& layout, const uint8_t* from, uint8_t* to) {
  if (PlanCovers(layout, 32)) {
    CopyRunsSwapped(layout, from, to, 32);
    return;
  }
  // The walk reads its counts from the source, which stays unchanged, so writing the copy cannot
  // disturb them.
  Copy c{from, to};
  WalkWire(layout, from, 32, false, CopySpotSwapped, &c, WalkDetail::Runs);
}

}  // namespace xt::wire
