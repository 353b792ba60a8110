// Clients of the other byte order, served by the generated layouts: a
// request is turned into the server's order in place before the ordinary
// handler of its major opcode runs, so that every request is implemented
// once; replies and events built in the server's order are turned into the
// client's on their way out. The lists that follow replies go out through
// the list writers.
#include "core/protocol/swap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/setup.h"
#include "core/protocol/wire.h"
#include "core/wire/swap.h"
#include "core/wire/xproto.h"

namespace w = xt::wire;

uint8_t* SwapWords16(void* data, uint64_t count) {
  auto* p = static_cast<uint8_t*>(data);
  for (; count >= 16; count -= 16, p += 32)
    for (int i = 0; i < 32; i += 2) std::swap(p[i], p[i + 1]);
  for (; count; --count, p += 2) std::swap(p[0], p[1]);
  return p;
}

uint8_t* SwapWords32(void* data, uint64_t count) {
  auto* p = static_cast<uint8_t*>(data);
  for (; count >= 8; count -= 8, p += 32)
    for (int i = 0; i < 32; i += 4) {
      std::swap(p[i], p[i + 3]);
      std::swap(p[i + 1], p[i + 2]);
    }
  for (; count; --count, p += 4) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
  return p;
}

void SwapOneCharInfo(uint8_t* item) { SwapWords16(item, 6); }

namespace {

// ---- requests ----

uint64_t RequestBytes(const ClientRecord* c) { return c->reqLen == 0 ? 4 : uint64_t{c->reqLen} * 4; }

int RunOrdinaryHandler(ClientRecord* client) { return PlainProcVector[client->requestBuffer[0]](client); }

// The event a request carries (SendEvent's) goes through the event
// swappers, the extensions' included. A swapper writes only the fields it
// knows: the rest of the copy that goes back over the request is zero.
bool SwapEventOfRequest(uint8_t* event) {
  EventSwapProc swap = EventSwapVector[event[0] & 0x7F];
  if (!swap) return false;
  ProtocolEvent from, to{};
  std::memcpy(from.bytes, event, 32);
  swap(&from, &to);
  std::memcpy(event, to.bytes, 32);
  return true;
}

// The swap's outcome, or 0 where the handler is to run.
int SwapRequestOf(ClientRecord* c, const w::WireLayout& layout) {
  w::RequestSwap r = w::SwapRequest(layout, c->requestBuffer, RequestBytes(c), c->reqLen, SwapEventOfRequest);
  switch (r.outcome) {
    case w::RequestSwap::Swapped: return 0;
    case w::RequestSwap::WrongLength: return layout.onWrongLength == w::OnWrongLength::BadLength ? BadLength : 0;
    case w::RequestSwap::UnknownEvent: c->errorValue = r.value; return BadValue;
  }
  return 0;
}

// The request's layout checks its length; a wrong one leaves the body as
// it came.
int SwapAndRun(ClientRecord* c) {
  const w::WireLayout* layout = w::RequestLayout(c->requestBuffer[0]);
  if (!layout) return BadRequest;
  if (int error = SwapRequestOf(c, *layout)) return error;
  return RunOrdinaryHandler(c);
}

int SwapAndRunGrabServer(ClientRecord* c) {
  // While another client holds the grab, the ordinary handler puts this
  // request back to be read again when the grab ends, so it must stay in
  // the client's own byte order; the handler reads nothing but the
  // request length, which the client record already holds in ours.
  if (ServerGrabState != 0 && GrabbingClient != c) return RunOrdinaryHandler(c);
  return SwapAndRun(c);
}

// ---- replies ----

// Swaps only what lies inside the reply: a handler's size is trusted no
// further than that.
template <uint8_t Op>
int SwapAndWriteReply(ClientRecord* client, int size, void* reply) {
  if (size > 0) w::SwapReply(*w::ReplyLayout(Op), static_cast<uint8_t*>(reply), static_cast<uint64_t>(size));
  return WriteToClient(client, size, reply);
}

template <size_t... Op>
constexpr std::array<ReplySwapProc, sizeof...(Op)> ReplySwappers(std::index_sequence<Op...>) {
  return {&SwapAndWriteReply<static_cast<uint8_t>(Op)>...};
}
constexpr auto kReplySwappers = ReplySwappers(std::make_index_sequence<128>());

// ---- events ----

// Code 0 is the error packet: every core error has the layout of Request.
const w::WireLayout* CoreEventLayout(uint8_t code) {
  return code == 0 ? w::ErrorLayout(static_cast<uint8_t>(w::Error::Request)) : w::EventLayout(code);
}

template <uint8_t Code>
void CopySwappedEvent(const ProtocolEvent* from, ProtocolEvent* to) {
  w::CopyEventSwapped(*CoreEventLayout(Code), from->bytes, to->bytes);
}

template <size_t... Code>
constexpr std::array<EventSwapProc, sizeof...(Code)> EventSwappers(std::index_sequence<Code...>) {
  return {&CopySwappedEvent<static_cast<uint8_t>(Code)>...};
}
constexpr auto kEventSwappers = EventSwappers(std::make_index_sequence<LASTEvent>());

// Swapped copies of a list go out through a scratch buffer of whole 4-byte
// units, halved while it cannot be had; a small one on the stack is the
// last resort, so the list is never cut short.
int WriteSwappedCopy(ClientRecord* client, int n, const void* data, int unit) {
  if (n <= 0) return WriteToClient(client, n, data);
  uint8_t fallback[64];
  uint64_t want = (static_cast<uint64_t>(n) + 3) & ~uint64_t{3};
  uint8_t* scratch = nullptr;
  while (!scratch && want > sizeof fallback) {
    scratch = static_cast<uint8_t*>(Xalloc(want));
    if (!scratch) want = std::max<uint64_t>(4, (want / 2) & ~uint64_t{3});
  }
  bool own = scratch != nullptr;
  if (!own) {
    scratch = fallback;
    want = sizeof fallback;
  }
  const auto* src = static_cast<const uint8_t*>(data);
  int result = n;
  for (uint64_t off = 0; off < static_cast<uint64_t>(n);) {
    uint64_t chunk = std::min<uint64_t>(want, static_cast<uint64_t>(n) - off);
    std::memcpy(scratch, src + off, chunk);
    if (unit == 4)
      SwapWords32(scratch, chunk / 4);
    else
      SwapWords16(scratch, chunk / 2);
    if (WriteToClient(client, static_cast<int>(chunk), scratch) < 0) {
      result = -1;
      break;
    }
    off += chunk;
  }
  if (own) XallocFree(scratch);
  return result;
}

}  // namespace

RequestHandler CoreSwappedRequest(int opcode) {
  if (opcode < 0 || opcode > 0xFF || !w::RequestLayout(static_cast<uint8_t>(opcode))) return nullptr;
  return opcode == Opcode(w::GrabServer::kOpcode) ? SwapAndRunGrabServer : SwapAndRun;
}

int SwapExtensionRequest(ClientRecord* client, const w::WireModule& module, RequestHandler dispatch) {
  uint8_t minor = client->requestBuffer[1];
  const w::WireLayout* layout = minor < module.requestCount ? module.requests[minor] : nullptr;
  if (layout)
    if (int error = SwapRequestOf(client, *layout)) return error;
  return dispatch(client);
}

ReplySwapProc CoreReplySwapper(int opcode) {
  if (opcode < 0 || opcode >= static_cast<int>(kReplySwappers.size())) return nullptr;
  return w::ReplyLayout(static_cast<uint8_t>(opcode)) ? kReplySwappers[opcode] : nullptr;
}

EventSwapProc CoreEventSwapper(int code) {
  if (code < 0 || code >= static_cast<int>(kEventSwappers.size())) return nullptr;
  return CoreEventLayout(static_cast<uint8_t>(code)) ? kEventSwappers[code] : nullptr;
}

// The font replies in parts: the header alone is the reply's layout cut at
// its end, where the lists begin.
void SwapQueryFontHeader(uint8_t* header) {
  w::SwapReply(*w::ReplyLayout(Opcode(w::QueryFont::kOpcode)), header, w::QueryFontReply::kFixedBytes);
}

void SwapFontProps(uint8_t* props, uint64_t count) { SwapWords32(props, count * 2); }

void SwapCharInfos(uint8_t* infos, uint64_t count) { SwapWords16(infos, count * 6); }

// ---- list writers ----

int WriteSwapped32InPlace(ClientRecord* client, int n, void* data) {
  if (n <= 3) return 0;
  SwapWords32(data, static_cast<uint64_t>(n) / 4);
  return WriteToClient(client, n & ~3, data);
}

int WriteSwapped32Copy(ClientRecord* client, int n, const void* data) { return WriteSwappedCopy(client, n, data, 4); }

int WriteSwapped16Copy(ClientRecord* client, int n, const void* data) { return WriteSwappedCopy(client, n, data, 2); }

int WriteSwappedTimeCoords(ClientRecord* client, int n, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  for (int64_t off = 0; off + 8 <= n; off += 8) {
    SwapWords32(p + off, 1);
    SwapWords16(p + off + 4, 2);
  }
  return WriteToClient(client, n, data);
}

int WriteSwappedColorItems(ClientRecord* client, int n, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  for (int64_t off = 0; off + 8 <= n; off += 8) SwapWords16(p + off, 3);
  return WriteToClient(client, n, data);
}

int WriteSwappedHostList(ClientRecord* client, int n, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  for (int64_t off = 0; off + 4 <= n;) {
    uint32_t len = GetLE16(p + off + 2);
    // A DECnet address (family 1) keeps the length word it came with.
    if (p[off] == 1 && len >= 2 && off + 6 <= n) SwapWords16(p + off + 4, 1);
    SwapWords16(p + off + 2, 1);
    off += 4 + len + Pad4(len);
  }
  return WriteToClient(client, n, data);
}
