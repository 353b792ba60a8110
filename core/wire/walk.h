// Walking a packet by its layout: the values, unused bytes and embedded
// events it holds, at the offsets this packet puts them. Lengths that
// fields give are read as the walk passes them, in the packet's current
// byte order, and nothing beyond the packet's size is reported.
#pragma once

#include <cstdint>

#include "core/wire/layout.h"

namespace xt::wire {

struct WireSpot {
  enum Kind : uint8_t { Value, Unused, Event };
  Kind kind;
  uint8_t width;  // Value: bytes of one value
  uint64_t off;
  uint64_t count;  // Value: whole values; Unused, Event: bytes
  const WireItem* item;
};

using WireVisitor = void (*)(void* ctx, const WireSpot& spot);

// Fields: every field of every structure is visited on its own. Runs: a
// list of structures whose fields are all values of one width is visited
// as one run of such values (its item the list's), which is all that
// swapping needs to know.
enum class WalkDetail : uint8_t { Fields, Runs };

// Returns the offset where the layout ends (at most size).
uint64_t WalkWire(const WireLayout& layout, const uint8_t* packet, uint64_t size, bool msbFirst, WireVisitor visit,
                  void* ctx, WalkDetail detail = WalkDetail::Fields);

}  // namespace xt::wire
