// The request loop and its request vectors (the words that steer it are
// core/os/server_state.h).
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/os/server_state.h"

// Whether a turn that ends at `sliceEnd` (a GetTickCount time) has time
// left. `tickMs` is the tick clock's reading (QueryInterruptTime in
// milliseconds), which trails the precise clock by at most `lagMs`: while it
// is further than that from the end the turn surely goes on, and the
// precise clock, dear to read in a virtual machine, is read only after.
bool SliceHasTimeLeft(uint32_t sliceEnd, uint32_t tickMs, uint32_t lagMs, uint32_t (*precise)());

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
