// Byte swapping by the generated layouts, for clients of the other byte
// order: their requests are turned into the server's order in place before
// the handler runs; replies and events built in the server's order are
// turned into theirs.
#pragma once

#include <cstdint>

#include "core/wire/layout.h"

namespace xt::wire {

// Swaps one 32-byte event of a request (SendEvent, FakeInput) in place;
// false when no swapper knows the event's code.
using EventSwapHook = bool (*)(uint8_t* event);

struct RequestSwap {
  enum Outcome : uint8_t { Swapped, WrongLength, UnknownEvent };
  Outcome outcome;
  uint32_t value;  // UnknownEvent: the event's code
};

// `words` is the request's length as the reader found it. A request whose
// length breaks its layout's rule is left as it came (but for the length
// field, when the layout swaps that).
RequestSwap SwapRequest(const WireLayout& layout, uint8_t* request, uint64_t bytes, uint32_t words,
                        EventSwapHook swapEvent);

// Swaps the fields of a reply of `size` bytes in place, lists included as
// far as they lie within it.
void SwapReply(const WireLayout& layout, uint8_t* reply, uint64_t size);

// Writes the swapped copy of a 32-byte event into `to`, which the caller
// has zeroed: the bytes of fields the event does not have stay zero.
void CopyEventSwapped(const WireLayout& layout, const uint8_t* from, uint8_t* to);

}  // namespace xt::wire
