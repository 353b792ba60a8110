// The 32-byte protocol event as the server builds and delivers it, in the
// server's own byte order (least significant byte first), and the writer
// that byte-swaps it for clients of the other order.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/os/client.h"

struct ProtocolEvent {
  uint8_t bytes[32];

  uint8_t type() const { return bytes[0]; }
  void set8(int off, uint8_t v) { bytes[off] = v; }
  void set16(int off, uint16_t v) {
    bytes[off] = static_cast<uint8_t>(v);
    bytes[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  void set32(int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint16_t get16(int off) const { return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8)); }
  uint32_t get32(int off) const {
    return uint32_t{bytes[off]} | (uint32_t{bytes[off + 1]} << 8) | (uint32_t{bytes[off + 2]} << 16) |
           (uint32_t{bytes[off + 3]} << 24);
  }
};
static_assert(sizeof(ProtocolEvent) == 32);

constexpr uint8_t kSendEventBit = 0x80;

// Writes the swapped copy of `from` into `to`; fields it does not know stay
// as `to` had them (callers start from a zeroed copy).
using EventSwapProc = void (*)(const ProtocolEvent* from, ProtocolEvent* to);
extern EventSwapProc EventSwapVector[128];

// The event list observers see: {client, events, count}.
extern CallbackListPtr EventCallback;
struct EventCallbackData {
  ClientRecord* client;
  const ProtocolEvent* events;
  int count;
};

void WriteClientEvents(ClientRecord* client, int count, const ProtocolEvent* events);
// Writes an X error to the client and records it as its last.
void SendProtocolError(ClientRecord* client, int major, int minor, uint32_t resourceId, int code);
// Clears the slots no swapper was installed in, for every generation.
void InitEventSwapVector();
