// Writing events (and errors, event code 0) to a client.
#include "core/base/host_services.h"
#include "core/os/connection.h"
#include "core/os/log.h"
#include "core/protocol/events.h"
#include "core/protocol/swap.h"

EventSwapProc EventSwapVector[128];
CallbackListPtr EventCallback = nullptr;

void InitEventSwapVector() {
  for (int code = 0; code < 128; ++code) EventSwapVector[code] = CoreEventSwapper(code);
}

void WriteClientEvents(ClientRecord* client, int count, const ProtocolEvent* events) {
  if (count <= 0) return;
  if (EventCallback) {
    EventCallbackData d{client, events, count};
    InvokeCallbacks(&EventCallback, &d);
  }
  if (!client->swapped) {
    WriteToClient(client, 32 * count, events);
    return;
  }
  for (int i = 0; i < count; ++i) {
    EventSwapProc swap = EventSwapVector[events[i].type() & 0x7F];
    if (!swap) {
      // No swapper for this event: it cannot be sent to a client of the
      // other byte order. Dropped, with a line in the log; the server and
      // the client go on.
      LogPrintf("WriteClientEvents: no byte-swapper for event %d, dropped for client %d", events[i].type() & 0x7F,
                client->index);
      continue;
    }
    ProtocolEvent out{};
    swap(&events[i], &out);
    WriteToClient(client, 32, &out);
  }
}

void SendProtocolError(ClientRecord* client, int major, int minor, uint32_t resourceId, int code) {
  ProtocolEvent e{};
  e.bytes[0] = 0;
  e.bytes[1] = static_cast<uint8_t>(code);
  e.bytes[2] = static_cast<uint8_t>(client->sequence);
  e.bytes[3] = static_cast<uint8_t>(client->sequence >> 8);
  e.bytes[4] = static_cast<uint8_t>(resourceId);
  e.bytes[5] = static_cast<uint8_t>(resourceId >> 8);
  e.bytes[6] = static_cast<uint8_t>(resourceId >> 16);
  e.bytes[7] = static_cast<uint8_t>(resourceId >> 24);
  e.bytes[8] = static_cast<uint8_t>(minor);
  e.bytes[9] = static_cast<uint8_t>(minor >> 8);
  e.bytes[10] = static_cast<uint8_t>(major);
  ReportProtocolErrorIfAsked(code, major, minor, resourceId);
  RecordClientError(client, code, major, minor);
  WriteClientEvents(client, 1, &e);
}
