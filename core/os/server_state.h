// The process-wide words that steer the request loop and the transport: why
// the loop stops, how the process was launched, the generation, the client
// being served, and whether the host has input waiting.
#pragma once

#include <cstdint>

struct ClientRecord;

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
// Requests run since the server started; the wait uses it to look at the
// other sockets between the slices of a busy client.
extern uint64_t RequestsServed;

void RequestServerTerminate();
void RequestServerRestart();

// The host's input counts as pending while its two words differ; the input
// devices install theirs (null: two words that differ).
void SetPendingInputWords(const volatile uint32_t* a, const volatile uint32_t* b);
extern const volatile uint32_t* gPendingInputA;
extern const volatile uint32_t* gPendingInputB;
inline bool HostInputPending() { return *gPendingInputA != *gPendingInputB; }
