// Serving clients of the other byte order: the array swappers, the swapped
// request handlers that turn a request into the server's order before its
// ordinary handler runs, the reply swappers and list writers, and the event
// swappers. All but the array swappers and list writers swap by the
// generated layouts (core/wire/swap.h). The lookups by opcode and by event
// code fill the request, reply and event vectors.
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/events.h"
#include "core/wire/layout.h"
#include "core/wire/swap.h"

// ---- arrays ----
// Swap count values in place; return the pointer past the last one.
uint8_t* SwapWords16(void* data, uint64_t count);
uint8_t* SwapWords32(void* data, uint64_t count);
// One 12-byte character-info record: six 16-bit fields.
void SwapOneCharInfo(uint8_t* item);

// ---- requests ----
// The swapped handler of a core request, or null where the opcode has none
// (0 and 120..126). Each ends in the ordinary handler of the request's
// major opcode.
RequestHandler CoreSwappedRequest(int opcode);

// An extension's request: swapped in place by the layout its minor opcode
// has in `module`, then run by `dispatch`, the extension's own dispatcher.
// A request whose length breaks its layout's rule is answered BadLength or
// handed on as it came, as the module's rules say; one that carries an
// event no swapper knows is answered BadValue with the event's code. A
// minor opcode without a layout goes to `dispatch` as it came.
int SwapExtensionRequest(ClientRecord* client, const xt::wire::WireModule& module, RequestHandler dispatch);

// ---- replies ----
// The reply swapper of a core opcode, or null where it has no reply.
ReplySwapProc CoreReplySwapper(int opcode);

// The font replies in pieces, for a QueryFont reply sent in parts: the
// 60-byte header (sequence, length and the font info), the 8-byte
// properties and the 12-byte character infos.
void SwapQueryFontHeader(uint8_t* header);
void SwapFontProps(uint8_t* props, uint64_t count);
void SwapCharInfos(uint8_t* infos, uint64_t count);

// List writers: (client, n, data) -> the result of the writes. Each writes
// exactly n bytes (WriteSwapped32InPlace: n rounded down to whole values);
// the padding to a 4-byte boundary is the caller's, as for WriteToClient.
// The copying writers leave the caller's data as it was.
int WriteSwapped32InPlace(ClientRecord* client, int n, void* data);
int WriteSwapped32Copy(ClientRecord* client, int n, const void* data);
int WriteSwapped16Copy(ClientRecord* client, int n, const void* data);
int WriteSwappedTimeCoords(ClientRecord* client, int n, void* data);   // 8-byte motion records
int WriteSwappedColorItems(ClientRecord* client, int n, void* data);   // 8-byte rgb items
int WriteSwappedHostList(ClientRecord* client, int n, void* data);     // ListHosts entries

// ---- events ----
// The swapper of a core event code (0 the error packet, 2..34), or null.
EventSwapProc CoreEventSwapper(int code);
// The swapper of an extension's event (its EventCode, counted from the
// extension's first event) by the module's layout: what the layout calls
// unused goes out as zero.
template <const xt::wire::WireModule& M, auto Code>
void CopySwappedExtensionEvent(const ProtocolEvent* from, ProtocolEvent* to) {
  xt::wire::CopyEventSwapped(*M.events[static_cast<uint8_t>(Code)], from->bytes, to->bytes);
}
