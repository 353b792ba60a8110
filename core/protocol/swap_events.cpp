// Events to clients of the other byte order: each swapper writes the
// swapped copy of a 32-byte event into a destination that the caller has
// zeroed; bytes of fields the event does not have are not written.
#include <array>
#include <cstring>

#include "core/protocol/swap.h"

namespace {

// The fields of one event: bytes copied as they are (byte 0, the type, is
// always copied), 32-bit and 16-bit fields copied swapped. 0 ends a list.
struct EventLayout {
  // Set when bytes 2 and 3 hold a sequence number, which then goes out with its two bytes
  // exchanged.
  bool sequence;
  uint8_t bytes[4];
  // A full list has no closing 0: SelectionRequest names six offsets, and the loop then ends with
  // the array.
  uint8_t fields32[6];
  uint8_t fields16[6];
};

// The source is still read after parts of the destination are written, so the two must be
// different events: in a single buffer the sequence bytes 12 34 would become 34 34. Offsets in no
// list keep what the destination held.
void CopySwapped(const ProtocolEvent* from, ProtocolEvent* to, const EventLayout& l) {
  const uint8_t* f = from->bytes;
  uint8_t* t = to->bytes;
  // The whole byte goes over, top bit included, so the mark of a sent event survives the copy.
  t[0] = f[0];
  for (uint8_t off : l.bytes) {
    if (!off) break;
    t[off] = f[off];
  }
  if (l.sequence) {
    t[2] = f[3];
    t[3] = f[2];
  }
  for (uint8_t off : l.fields32) {
    if (!off) break;
    // For offset 4, bytes 4 5 6 7 are filled from 7 6 5 4.
    for (int i = 0; i < 4; ++i) t[off + i] = f[off + 3 - i];
  }
  for (uint8_t off : l.fields16) {
    if (!off) break;
    t[off] = f[off + 1];
    t[off + 1] = f[off];
  }
}

// Codes without an entry, 1 and 35 to 127, stay null from the value-initialised array, so a caller
// must test the pointer before calling.
constexpr std::array<EventSwapProc, 128> kEventSwappers = [] {
  std::array<EventSwapProc, 128> t{};
  t[0] = SwapErrorEvent;
  for (int code = 2; code <= 6; ++code) t[code] = SwapKeyButtonMotionEvent;
  t[7] = t[8] = SwapEnterLeaveNotifyEvent;
  t[9] = t[10] = SwapFocusInOutEvent;
  t[11] = SwapKeymapNotifyEvent;
  t[12] = SwapExposeEvent;
  t[13] = SwapGraphicsExposeEvent;
  t[14] = SwapNoExposeEvent;
  t[15] = SwapVisibilityNotifyEvent;
  t[16] = SwapCreateNotifyEvent;
  // Codes 17 and 20 share a swapper because both events carry just two window ids, at 4 and 8.
  t[17] = t[20] = SwapDestroyNotifyEvent;
  t[18] = t[19] = SwapMapUnmapNotifyEvent;
  t[21] = SwapReparentNotifyEvent;
  t[22] = SwapConfigureNotifyEvent;
  t[23] = SwapConfigureRequestEvent;
  t[24] = SwapGravityNotifyEvent;
  t[25] = SwapResizeRequestEvent;
  t[26] = t[27] = SwapCirculateNotifyEvent;
  t[28] = SwapPropertyNotifyEvent;
  t[29] = SwapSelectionClearEvent;
  t[30] = SwapSelectionRequestEvent;
  t[31] = SwapSelectionNotifyEvent;
  t[32] = SwapColormapNotifyEvent;
  t[33] = SwapClientMessageEvent;
  t[34] = SwapMappingNotifyEvent;
  return t;
}();

}  // namespace

// {sequence, bytes, 32-bit fields, 16-bit fields}
void SwapKeyButtonMotionEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  // The detail (1) and same-screen (30) bytes are copied; the time and three windows are 32-bit,
  // the four coordinates and the state 16-bit.
  CopySwapped(f, t, {true, {1, 30}, {4, 8, 12, 16}, {20, 22, 24, 26, 28}});
}
void SwapEnterLeaveNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  // Like the key and button layout, with one more single byte at 31 for the flags.
  CopySwapped(f, t, {true, {1, 30, 31}, {4, 8, 12, 16}, {20, 22, 24, 26, 28}});
}
void SwapFocusInOutEvent(const ProtocolEvent* f, ProtocolEvent* t) { CopySwapped(f, t, {true, {1, 8}, {4}, {}}); }
// Key bits from byte 1 on: no sequence number, nothing to swap.
void SwapKeymapNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) { std::memcpy(t->bytes, f->bytes, 32); }
void SwapExposeEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {}, {4}, {8, 10, 12, 14, 16}});
}
void SwapGraphicsExposeEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  // The major opcode at 20 is one byte, while the minor opcode at 16 and the count at 18 are
  // 16-bit.
  CopySwapped(f, t, {true, {20}, {4}, {8, 10, 12, 14, 16, 18}});
}
// The minor opcode comes before the major one here: 16 bits at 8, then one byte at 10.
void SwapNoExposeEvent(const ProtocolEvent* f, ProtocolEvent* t) { CopySwapped(f, t, {true, {10}, {4}, {8}}); }
void SwapVisibilityNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {8}, {4}, {}});
}
void SwapCreateNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {22}, {4, 8}, {12, 14, 16, 18, 20}});
}
void SwapDestroyNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) { CopySwapped(f, t, {true, {}, {4, 8}, {}}); }
void SwapMapUnmapNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {12}, {4, 8}, {}});
}
void SwapReparentNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {20}, {4, 8, 12}, {16, 18}});
}
void SwapConfigureNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {26}, {4, 8, 12}, {16, 18, 20, 22, 24}});
}
void SwapConfigureRequestEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  // The stacking mode sits in byte 1, and the value mask at 26 is 16-bit, unlike the single byte
  // that ConfigureNotify has there.
  CopySwapped(f, t, {true, {1}, {4, 8, 12}, {16, 18, 20, 22, 24, 26}});
}
void SwapGravityNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {}, {4, 8}, {12, 14}});
}
void SwapResizeRequestEvent(const ProtocolEvent* f, ProtocolEvent* t) { CopySwapped(f, t, {true, {}, {4}, {8, 10}}); }
void SwapCirculateNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  // Both the notify and the request use this layout; the place at 16 is a single byte.
  CopySwapped(f, t, {true, {1, 16}, {4, 8, 12}, {}});
}
void SwapPropertyNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {16}, {4, 8, 12}, {}});
}
void SwapSelectionClearEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {}, {4, 8, 12}, {}});
}
void SwapSelectionRequestEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {}, {4, 8, 12, 16, 20, 24}, {}});
}
void SwapSelectionNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {}, {4, 8, 12, 16, 20}, {}});
}
void SwapColormapNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  CopySwapped(f, t, {true, {12, 13}, {4, 8}, {}});
}
// The request, first keycode and count are single bytes, so the sequence number is all that
// changes order.
void SwapMappingNotifyEvent(const ProtocolEvent* f, ProtocolEvent* t) { CopySwapped(f, t, {true, {4, 5, 6}, {}, {}}); }

void SwapClientMessageEvent(const ProtocolEvent* f, ProtocolEvent* t) {
  // This covers the first 12 bytes; the 20 bytes of data after them are handled below.
  CopySwapped(f, t, {true, {1}, {4, 8}, {}});
  // The data's units are the format's; an unknown format leaves them out.
  const uint8_t* from = f->bytes + 12;
  uint8_t* to = t->bytes + 12;
  // The format is one byte and reads the same in either order, so it can be taken from the source.
  switch (f->bytes[1]) {
    case 8: std::memcpy(to, from, 20); break;
    case 16:
      // Ten 16-bit values: bytes 12 and 13 of the event change places, then 14 and 15, up to 30
      // and 31.
      for (int i = 0; i < 20; i += 2) {
        to[i] = from[i + 1];
        to[i + 1] = from[i];
      }
      break;
    case 32:
      // Five 32-bit values, each reversed within its own four bytes.
      for (int i = 0; i < 20; i += 4)
        for (int k = 0; k < 4; ++k) to[i + k] = from[i + 3 - k];
      break;
    default: break;
  }
}

// Codes outside 0 to 127, negative ones included, give null just as an empty slot does.
EventSwapProc CoreEventSwapper(int code) {
  return code >= 0 && code < static_cast<int>(kEventSwappers.size()) ? kEventSwappers[code] : nullptr;
}
