// The request loop: serves the ready clients in time slices, calls each
// request's handler through the client's request vector, and turns a
// handler's error into an X error. Also the single pass used while the host
// runs a modal loop, and the coalescing of repeated drawing requests.
#include "core/protocol/clients.h"
#include "core/protocol/events.h"
#include "core/protocol/dispatch.h"

#include <cstring>

#include "core/base/strings.h"
#include "core/os/connection.h"
#include "core/os/host_hooks.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/protocol/draw_device.h"
#include "core/protocol/drawing.h"
#include "core/protocol/colormap.h"
#include "core/protocol/colormap_device_hooks.h"
#include "core/protocol/extension.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/host_requests.h"
#include "core/protocol/resource.h"
#include "core/protocol/property.h"
#include "core/protocol/setup.h"
#include "core/protocol/swap.h"
#include "core/protocol/window_services.h"
#include "core/wire/xproto.h"
#include "platform/win32/kernel.h"

RequestHandler ProcVector[256];
RequestHandler SwappedProcVector[256];
RequestHandler PlainProcVector[256];
RequestHandler PlainSwappedProcVector[256];
RequestHandler InitialVector[4] = {nullptr, HandleConnectionPrefix, HandleConnectionSetup, nullptr};
ReplySwapProc ReplySwapVector[256];

namespace {

constexpr uint32_t kMaxRequestBytes = 4194300;
constexpr uint32_t kMaxModalRequestBytes = 262140;

CoreRequest gCoreRequests[256];
int gCoreRequestCount = 0;

// The plain socket reader is nearly every client's: its buffered case is
// framed here, without a call, and the rest of it called directly.
[[gnu::always_inline]] inline int ReadRequest(ClientRecord* c) {
  if (c->readRequest != ReadNextRequest) return c->readRequest(c);
  int framed = FrameBufferedRequest(c);
  return framed ? framed : ReadNextRequestGeneral(c);
}

// How far the tick clock may trail GetTickCount, in milliseconds: less than
// one clock interrupt before both drop their fractions, so at most its whole
// milliseconds after. A tick that comes late only lengthens a turn by as
// much, and the request count still bounds it.
uint32_t gTickLagMs = 0;

uint32_t TickLagMs() {
  if (!gTickLagMs) {
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = FALSE;
    if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled)) increment = 10000u * kSliceMs;
    gTickLagMs = (increment + 9999u) / 10000u;
  }
  return gTickLagMs;
}

uint32_t PreciseTicks() { return GetTickCount(); }

bool TurnHasTimeLeft(DWORD sliceEnd) {
  uint64_t tick = 0;
  QueryInterruptTime(&tick);
  return SliceHasTimeLeft(sliceEnd, static_cast<uint32_t>(tick / 10000u), gTickLagMs, PreciseTicks);
}

void TraceRequest(ClientRecord* client, const char* fmt, DWORD* start) {
  if (!RequestTraceOn) return;
  char name[32] = {};
  int major = client->requestBuffer ? client->requestBuffer[0] : 0;
  LoadStringRes(5000 + static_cast<unsigned>(major), name, sizeof name);
  *start = GetTickCount();
  LogPrintfEveryLine(fmt, name, major, static_cast<long>(*start));
}

// A request's error: the client is shut down or told; the turn ends.
[[gnu::noinline]] bool EndTurnWithError(ClientRecord* client, int major, int error) {
  if (client->noClientException)
    ShutdownClient(client);
  else
    SendProtocolError(client, major, CurrentMinorOpcode(client), client->errorValue, error);
  return false;
}

// Runs one request with the trace, the length limit or the client's
// colormap to see to.
[[gnu::noinline]] bool RunTracedOrCheckedRequest(ClientRecord* client, int length, uint32_t limit) {
  DWORD start = 0;
  // The modal-loop pass, the one with the smaller limit, says so in its trace.
  TraceRequest(client, limit == kMaxModalRequestBytes ? "Request: %s (Op %d) at %ld\n" : "Request: %s (# %d) at %ld\n",
               &start);
  int major = client->requestBuffer[0];
  int error;
  if (static_cast<uint32_t>(length) > limit) {
    error = BadLength;
  } else {
    if (client->clientColormap && gColormapDevice.selectClientColormap) gColormapDevice.selectClientColormap(client);
    RequestHandler h = client->requestVector[major];
    // The initial vector has four entries; anything beyond is no request.
    if (client->requestVector == InitialVector && major > 3) h = nullptr;
    error = h ? h(client) : BadRequest;
  }
  if (RequestTraceOn) LogPrintfEveryLine("Request: end time %ld\n", static_cast<long>(GetTickCount() - start));
  if (error) return EndTurnWithError(client, major, error);
  return true;
}

// Runs one request; true when the client's turn goes on. The common case,
// with nothing to trace or check, is inline in the request loop.
[[gnu::always_inline]] inline bool RunOneRequest(ClientRecord* client, int length, uint32_t limit) {
  client->sequence++;
  RequestsServed++;
  if (__builtin_expect(RequestTraceOn || client->clientColormap || static_cast<uint32_t>(length) > limit, 0))
    return RunTracedOrCheckedRequest(client, length, limit);
  int major = client->requestBuffer[0];
  RequestHandler* vector = client->requestVector;
  RequestHandler h = vector[major];
  if (__builtin_expect(vector == InitialVector, 0) && major > 3) h = nullptr;
  int error = h ? h(client) : BadRequest;
  if (__builtin_expect(error != 0, 0)) return EndTurnWithError(client, major, error);
  return true;
}

}  // namespace

bool SliceHasTimeLeft(uint32_t sliceEnd, uint32_t tickMs, uint32_t lagMs, uint32_t (*precise)()) {
  if (static_cast<int32_t>(tickMs + lagMs - sliceEnd) < 0) return true;
  return static_cast<int32_t>(precise() - sliceEnd) < 0;
}

void RegisterCoreRequests(const CoreRequest* table, int count) {
  for (int i = 0; i < count && gCoreRequestCount < 256; ++i) gCoreRequests[gCoreRequestCount++] = table[i];
}

int ReportNotImplemented(ClientRecord* client, int, void*) {
  int major = client->requestBuffer ? client->requestBuffer[0] : -1;
  LogPrintf("%s: reply of request %d to client %d of the other byte order", SjisText("実装されていません"), major,
            client->index);
  MarkClientIOError(client);
  return -1;
}

void InstallRequestVectors() {
  RegisterWindowRequests();
  RegisterPropertyRequests();
  RegisterEventRequests();
  RegisterGCRequests();
  RegisterColormapRequests();
  RegisterDrawingRequests();
  RegisterInputRequests();
  RegisterFontRequests();
  RegisterCursorRequests();
  RegisterTextRequests();
  using xt::wire::Opcode;
  static const CoreRequest kSmall[] = {
      {Opcode(xt::wire::InternAtom::kOpcode), HandleInternAtom, nullptr},
      {Opcode(xt::wire::GetAtomName::kOpcode), HandleGetAtomName, nullptr},
      {Opcode(xt::wire::GrabServer::kOpcode), HandleGrabServer, nullptr},
      {Opcode(xt::wire::UngrabServer::kOpcode), HandleUngrabServer, nullptr},
      {Opcode(xt::wire::TranslateCoordinates::kOpcode), HandleTranslateCoords, nullptr},
      {Opcode(xt::wire::QueryBestSize::kOpcode), HandleQueryBestSize, nullptr},
      {Opcode(xt::wire::QueryExtension::kOpcode), HandleQueryExtension, nullptr},
      {Opcode(xt::wire::ListExtensions::kOpcode), HandleListExtensions, nullptr},
      {Opcode(xt::wire::SetScreenSaver::kOpcode), HandleSetScreenSaver, nullptr},
      {Opcode(xt::wire::GetScreenSaver::kOpcode), HandleGetScreenSaver, nullptr},
      {Opcode(xt::wire::SetCloseDownMode::kOpcode), HandleSetCloseDownMode, nullptr},
      {Opcode(xt::wire::KillClient::kOpcode), HandleKillClient, nullptr},
      {Opcode(xt::wire::NoOperation::kOpcode), HandleNoOperation, nullptr},
  };
  RegisterCoreRequests(kSmall, static_cast<int>(std::size(kSmall)));
  RegisterHostAccessRequests();
  for (int i = 0; i < 256; ++i) {
    PlainProcVector[i] = PlainSwappedProcVector[i] = HandleBadRequest;
    ReplySwapProc swapReply = CoreReplySwapper(i);
    ReplySwapVector[i] = swapReply ? swapReply : ReportNotImplemented;
  }
  // Every served core request is served to both byte orders: its swapped
  // form comes from the swap table unless it brings its own.
  for (int i = 0; i < gCoreRequestCount; ++i) {
    const CoreRequest& r = gCoreRequests[i];
    if (r.opcode < 0 || r.opcode > 255) continue;
    RequestHandler swapped = r.swapped ? r.swapped : CoreSwappedRequest(r.opcode);
    PlainProcVector[r.opcode] = r.handler;
    PlainSwappedProcVector[r.opcode] = swapped ? swapped : HandleBadRequest;
  }
  for (int i = 0; i < 256; ++i) {
    ProcVector[i] = PlainProcVector[i];
    SwappedProcVector[i] = PlainSwappedProcVector[i];
    UntrustedProcVector[i] = ProcVector[i];
    SwappedUntrustedProcVector[i] = SwappedProcVector[i];
  }
  // The drawing requests PolyPoint .. PolyFillArc may be coalesced.
  for (int op = Opcode(xt::wire::PolyPoint::kOpcode); op <= Opcode(xt::wire::PolyFillArc::kOpcode); ++op) {
    if (PlainProcVector[op] != HandleBadRequest) ProcVector[op] = DrawRequestWrapper;
    if (PlainSwappedProcVector[op] != HandleBadRequest) SwappedProcVector[op] = SwappedDrawRequestWrapper;
  }
}

int CloseEveryClient() {
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c) continue;
    // A client still in its connection set-up has nothing of this
    // generation: it is carried over to the next one rather than refused
    // because another client left at the wrong moment.
    if (c->clientState == ClientStateInitial && !c->clientGone && !(DispatchExceptionFlags & DE_TERMINATE)) {
      c->lastDrawable = nullptr;
      c->lastDrawableID = 0;
      c->lastGC = nullptr;
      c->lastGCID = 0;
      for (ClientRecord::DrawPair& p : c->drawPairs) p = ClientRecord::DrawPair{};
      continue;
    }
    c->closeDownMode = DestroyAll;
    ShutdownClient(c);
  }
  return ClientTableCount;
}

void DispatchRequests() {
  int ready[kMaxSockets];
  ResetNextFreeSlot();
  ClearSelectionTable();
  if (gWmHooks.start) gWmHooks.start();
  TickLagMs();
  static bool firstPass = true;
  if (firstPass) {
    firstPass = false;
    // "-optimize" and the automatic tuning, at the first pass.
    if (gHostApplication.runStartupTuning) gHostApplication.runStartupTuning();
  }
  while (!DispatchExceptionFlags) {
    int n = WaitForSomething(ready, 2);
    if (HostInputPending()) {
      ProcessHostInput();
      FlushIfPending();
    }
    if (DispatchExceptionFlags) break;
    for (int k = n - 1; k >= 0; --k) {
      ClientRecord* client = ClientTable[ready[k]];
      if (!client || client == ServerClient) continue;
      if (ServerGrabState == 2) {
        ServerGrabState = 1;
        break;
      }
      DispatchYield = false;
      CurrentClientFlushed = false;
      CurrentClient = client;
      DWORD sliceEnd = GetTickCount() + kSliceMs;
      uint64_t sliceFirst = RequestsServed;
      int index = client->index;
      while (!DispatchYield && ClientTable[index] == client) {
        int length = ReadRequest(client);
        if (length == 0) break;
        if (length < 0) {
          ShutdownClient(client);
          break;
        }
        if (!RunOneRequest(client, length, kMaxRequestBytes)) break;
        if (ClientTable[index] != client) break;
        if (client->readRequest == ReadNextRequest && DispatchYield && !NewOutputPending && !CurrentClientFlushed &&
            !AnyClientsWriteBlocked &&
            !(client->flags & ClientFlagInputSuspended) && RequestsServed - sliceFirst < kSliceRequests &&
            !DispatchExceptionFlags && TurnHasTimeLeft(sliceEnd))
          DispatchYield = false;
      }
      CurrentClient = nullptr;
      FlushCopyBatch();
      FlushPendingOutput();
      if (DispatchExceptionFlags) break;
    }
    DispatchExceptionFlags &= static_cast<uint8_t>(~DE_ONESHOT);
  }
  CloseEveryClient();
  if (gWmHooks.shutdown) gWmHooks.shutdown();
  DispatchExceptionFlags &= static_cast<uint8_t>(~DE_RESET);
}

void DispatchDuringModalLoop() {
  int ready[kMaxSockets];
  if (DispatchExceptionFlags) return;
  if (HostInputPending()) FlushIfPending();
  int n = WaitForSomething(ready, 1);
  if (DispatchExceptionFlags) return;
  for (int k = n - 1; k >= 0; --k) {
    ClientRecord* client = ClientTable[ready[k]];
    if (!client || client == ServerClient) continue;
    if (ServerGrabState && GrabbingClient != client) break;
    DispatchYield = false;
    CurrentClient = nullptr;
    int index = client->index;
    for (;;) {
      if (HostInputPending()) FlushIfPending();
      int length = ReadRequest(client);
      if (length == 0) break;
      if (length < 0) {
        ShutdownClient(client);
        break;
      }
      if (!RunOneRequest(client, length, kMaxModalRequestBytes)) break;
      if (ClientTable[index] != client || DispatchYield) break;
    }
    FlushCopyBatch();
    FlushPendingOutput();
    CurrentClient = nullptr;
    if (DispatchExceptionFlags) return;
  }
}

// ---- coalescing of repeated drawing requests ----

namespace {

bool SameFill(const GCRecord* a, const GCRecord* b) {
  if (a->fillStyle != b->fillStyle) return false;
  if (a->fillStyle == FillSolid) return true;
  if (a->fillRule != b->fillRule || a->patOrg.x != b->patOrg.x || a->patOrg.y != b->patOrg.y) return false;
  if ((a->fillStyle == FillStippled || a->fillStyle == FillOpaqueStippled) && a->stipple != b->stipple) return false;
  return true;
}

bool SamePixels(int op, const GCRecord* a, const GCRecord* b) {
  if (b->alu != GXcopy) return false;
  // A GC the drawable cannot take gives an error, not pixels.
  if (a->depth != b->depth || a->screen != b->screen) return false;
  if (a->subWindowMode != b->subWindowMode || a->clientClipType != b->clientClipType ||
      a->miTranslate != b->miTranslate || a->planemask != b->planemask || a->clipOrg.x != b->clipOrg.x ||
      a->clipOrg.y != b->clipOrg.y || a->clientClip != b->clientClip)
    return false;
  using xt::wire::Opcode;
  switch (op) {
    case Opcode(xt::wire::PolyLine::kOpcode):
    case Opcode(xt::wire::PolySegment::kOpcode):
    case Opcode(xt::wire::PolyRectangle::kOpcode):
    case Opcode(xt::wire::PolyArc::kOpcode):
      if (a->lineStyle != b->lineStyle || a->capStyle != b->capStyle || a->joinStyle != b->joinStyle ||
          a->lineWidth != b->lineWidth)
        return false;
      if (a->lineStyle != LineSolid && (a->dash != b->dash || a->dashOffset != b->dashOffset)) return false;
      return SameFill(a, b);
    case Opcode(xt::wire::PolyPoint::kOpcode):
    case Opcode(xt::wire::PolyFillRectangle::kOpcode): return SameFill(a, b);
    case Opcode(xt::wire::PolyFillArc::kOpcode): return a->arcMode == b->arcMode && SameFill(a, b);
    // The fill rule decides a polygon's pixels whatever the fill style.
    case Opcode(xt::wire::FillPoly::kOpcode): return a->fillRule == b->fillRule && SameFill(a, b);
    default: return false;
  }
}

// A GC whose tile or stipple is the drawable itself reads what the request
// before it drew: that request is not painted over.
bool ReadsItsDrawable(const GCRecord* gc, const DrawableRecord* d) {
  switch (gc->fillStyle) {
    case FillTiled: return !gc->tileIsPixel && gc->tile.pixmap && &gc->tile.pixmap->drawable == d;
    case FillStippled:
    case FillOpaqueStippled: return gc->stipple && &gc->stipple->drawable == d;
    default: return false;
  }
}

// The requests are read before they are swapped, in the client's order O.
// Every drawing request from PolyPoint to PolyFillArc starts as PolyPoint
// does: a byte of its own, the length, the drawable and the GC.
template <class O>
int CoalesceDrawRequestsIn(ClientRecord* client, ConnectionRecord* conn, InputBuffer* in, const uint8_t* cur) {
  using Head = xt::wire::ordered::PolyPoint<O>;
  using xt::wire::Opcode;
  const uint8_t* end = in->buffer + in->bufcnt;
  Head head(cur, static_cast<uint64_t>(end - cur));
  uint32_t len16 = head.length();
  uint32_t curLen = len16 * 4;
  if (len16 == 0 || len16 != client->reqLen || in->lenLastReq != curLen || head.wireBytes() < curLen) return 0;
  int op = head.majorOpcode();
  uint32_t gcId = head.gc();
  GCRecord* gc = LookupDrawingGC(client, gcId, SecurityReadAccess);
  if (!gc) {
    client->errorValue = gcId;
    return BadGC;
  }
  if (gc->alu != GXcopy || !DrawRequestBytesAreSound(op, client->reqLen, cur)) return 0;
  DrawableRecord* d = nullptr;
  GCRecord* checked = nullptr;
  if (PrepareDrawableAndGC(client, head.drawable(), gcId, &d, &checked) != Success || checked != gc ||
      ReadsItsDrawable(gc, d))
    return 0;
  const uint8_t* kept = cur;
  bool exhausted = false;
  int dropped = 0;
  for (;;) {
    const uint8_t* cand = kept + curLen;
    uint64_t avail = static_cast<uint64_t>(end - cand);
    if (avail < 4) {
      exhausted = true;
      break;
    }
    Head next(cand, avail);
    uint32_t clen16 = next.length();
    if (clen16 == 0 || uint64_t{clen16} * 4 > avail) {
      exhausted = clen16 != 0;
      break;
    }
    // The same request to the same drawable, but perhaps for its GC.
    if (next.majorOpcode() != op || clen16 != len16 || next.drawable() != head.drawable()) break;
    if ((op == Opcode(xt::wire::PolyPoint::kOpcode) || op == Opcode(xt::wire::PolyLine::kOpcode)) &&
        next.coordinateMode() != head.coordinateMode())
      break;
    if (curLen > 12 && std::memcmp(cand + 12, cur + 12, curLen - 12) != 0) break;
    uint32_t cgcId = next.gc();
    if (cgcId != gcId) {
      GCRecord* cgc = LookupDrawingGC(client, cgcId, SecurityReadAccess);
      if (!cgc || !SamePixels(op, gc, cgc) || ReadsItsDrawable(cgc, d)) break;
    }
    kept = cand;
    client->sequence++;
    dropped++;
  }
  if (!dropped) return 0;
  in->bufptr = const_cast<uint8_t*>(kept);
  in->lenLastReq = curLen;
  client->requestBuffer = const_cast<uint8_t*>(kept);
  if (exhausted) {
    DispatchYield = true;
    MaskClear(ClientsWithInput, conn->fd);
  }
  return 0;
}

}  // namespace

// Drops the requests that the one after them paints over, pixel for pixel.
// Only requests that would draw without an error are dropped: their
// errors, like their pixels, are what the client must see, at their own
// sequence numbers.
int CoalesceDrawRequests(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  const uint8_t* cur = client->requestBuffer;
  InputBuffer* in = conn ? conn->input : nullptr;
  // Only ordinary requests of at least three words, framed in the input
  // buffer, take part; a big request (length field 0) never does.
  if (!in || !cur || cur != in->bufptr || client->reqLen < 3) return 0;
  return client->swapped ? CoalesceDrawRequestsIn<xt::wire::Msb>(client, conn, in, cur)
                         : CoalesceDrawRequestsIn<xt::wire::Lsb>(client, conn, in, cur);
}

int DrawRequestWrapper(ClientRecord* client) {
  if (RequestCoalescing && client->readRequest == ReadNextRequest) CoalesceDrawRequests(client);
  return PlainProcVector[client->requestBuffer[0]](client);
}

int SwappedDrawRequestWrapper(ClientRecord* client) {
  if (RequestCoalescing && client->readRequest == ReadNextRequest) CoalesceDrawRequests(client);
  return PlainSwappedProcVector[client->requestBuffer[0]](client);
}
