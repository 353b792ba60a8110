#include "core/wire/swap.h"

#include <utility>

#include "core/wire/walk.h"

namespace xt::wire {

namespace {

void ReverseValues(uint8_t* p, uint8_t width, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i, p += width)
    for (uint8_t a = 0, b = static_cast<uint8_t>(width - 1); a < b; ++a, --b) std::swap(p[a], p[b]);
}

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
    if (c->skipLength && (s.item->flags & kLengthField)) return;
    ReverseValues(c->p + s.off, s.width, s.count);
  } else if (s.kind == WireSpot::Event && !c->unknownEvent && s.count == 32) {
    if (!c->swapEvent || !c->swapEvent(c->p + s.off)) {
      c->unknownEvent = true;
      c->eventCode = c->p[s.off] & 0x7F;
    }
  }
}

struct Copy {
  const uint8_t* from;
  uint8_t* to;
};

void CopySpotSwapped(void* ctx, const WireSpot& s) {
  auto* c = static_cast<Copy*>(ctx);
  bool carried = s.kind == WireSpot::Value || (s.kind == WireSpot::Unused && (s.item->flags & kKeepUnused));
  if (!carried) return;
  uint8_t w = s.kind == WireSpot::Value ? s.width : 1;
  for (uint64_t i = 0; i < s.count; ++i)
    for (uint8_t k = 0; k < w; ++k) c->to[s.off + i * w + k] = c->from[s.off + i * w + (w - 1 - k)];
}

bool LengthFits(const WireLayout& l, uint32_t words) {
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
  if (layout.swapLength && bytes >= 4) std::swap(request[2], request[3]);
  if (!LengthFits(layout, words)) return {RequestSwap::WrongLength, 0};
  InPlace c{request, true, swapEvent, false, 0};
  // Counts are read as the walk passes them, before their field is swapped:
  // in the client's order.
  WalkWire(layout, request, bytes, true, SwapSpotInPlace, &c);
  if (c.unknownEvent) return {RequestSwap::UnknownEvent, c.eventCode};
  return {RequestSwap::Swapped, 0};
}

void SwapReply(const WireLayout& layout, uint8_t* reply, uint64_t size) {
  InPlace c{reply, false, nullptr, false, 0};
  WalkWire(layout, reply, size, false, SwapSpotInPlace, &c);
}

void CopyEventSwapped(const WireLayout& layout, const uint8_t* from, uint8_t* to) {
  Copy c{from, to};
  WalkWire(layout, from, 32, false, CopySpotSwapped, &c);
}

}  // namespace xt::wire
