// Writing events (and errors, event code 0) to a client.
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
