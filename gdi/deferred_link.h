// The host's deferred calls, which the device layer queues for its cache
// timer, the deselection of every object and the delayed palette
// realisation. Declared weak: without the host's list they are null and the
// callers act at once or not at all.
#pragma once

#include <cstdint>

struct DeferredCall;
using DeferredProc = void (*)(void* argument);

__attribute__((weak)) DeferredCall* QueueDeferredCall(int32_t delayMs, uint16_t id, DeferredProc function,
                                                      void* argument);
__attribute__((weak)) uint16_t CancelDeferredCalls(uint16_t id, DeferredProc function, void* argument);
