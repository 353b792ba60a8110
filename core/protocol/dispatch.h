// The request loop and the process-wide words that steer it.
#pragma once

#include <cstdint>

#include "core/os/client.h"

enum : uint8_t {
  DE_RESET = 0x01,
  DE_TERMINATE = 0x02,
  DE_ONESHOT = 0x04,
  DE_RESTART = 0x08,
};

enum : uint32_t {
  LF_CONFIG = 0x01,
  LF_OPTIMIZE = 0x02,
  LF_RESTART = 0x08,
  LF_TRAY = 0x10,
  LF_TRACE_PLAYBACK = 0x20,
  LF_TRACE_RECORD = 0x40,
  LF_AUTOTUNE = 0x80,
};

extern uint8_t DispatchExceptionFlags;
extern bool DispatchYield;
extern ClientRecord* CurrentClient;
extern uint32_t LaunchFlags;
extern uint32_t ServerGeneration;
extern bool BugCompatibilityMode;
extern bool RequestTraceOn;
extern bool RequestCoalescing;

// A client's turn ends at the first request boundary after kSliceMs or
// kSliceRequests requests, whichever comes first: a busy client then leaves
// room for the host and the other clients many times a second.
constexpr uint32_t kSliceMs = 5;
constexpr uint32_t kSliceRequests = 10000;
// Whether a turn that ends at `sliceEnd` (a GetTickCount time) has time
// left. `tickMs` is the tick clock's reading (QueryInterruptTime in
// milliseconds), which trails the precise clock by at most `lagMs`: while it
// is further than that from the end the turn surely goes on, and the
// precise clock, dear to read in a virtual machine, is read only after.
bool SliceHasTimeLeft(uint32_t sliceEnd, uint32_t tickMs, uint32_t lagMs, uint32_t (*precise)());
// Requests run since the server started; the wait uses it to look at the
// other sockets between the slices of a busy client.
extern uint64_t RequestsServed;

// Request vectors: the active ones (with the drawing wrappers at 64..71)
// and the plain ones the wrappers call, for each byte order.
extern RequestHandler ProcVector[256];
extern RequestHandler SwappedProcVector[256];
extern RequestHandler PlainProcVector[256];
extern RequestHandler PlainSwappedProcVector[256];
extern RequestHandler InitialVector[4];

using ReplySwapProc = int (*)(ClientRecord* client, int size, void* reply);
extern ReplySwapProc ReplySwapVector[256];

void InstallRequestVectors();
void DispatchRequests();
void DispatchDuringModalLoop();
int CloseEveryClient();
int DrawRequestWrapper(ClientRecord* client);
int SwappedDrawRequestWrapper(ClientRecord* client);
int CoalesceDrawRequests(ClientRecord* client);
int HandleBadRequest(ClientRecord* client);
// An empty reply-swap slot: the reply cannot go to this client, so the
// client is closed (the server goes on).
int ReportNotImplemented(ClientRecord* client, int size, void* reply);
void SetPendingInputWords(const volatile uint32_t* a, const volatile uint32_t* b);
bool HostInputPending();
void RequestServerTerminate();
void RequestServerRestart();
