// What the SYNC files share: the registration's numbers, the resource
// types, the system counters and the operations on counters and triggers.
#pragma once

#include <cstdint>

#include "core/protocol/resource.h"
#include "ext/sync/sync.h"

using SyncCheckProc = bool (*)(SyncTrigger* trigger, SyncValue oldValue);

// Change-mask bits of a trigger (and of an alarm's value list).
enum : uint32_t {
  SyncCACounter = 0x1,
  SyncCAValueType = 0x2,
  SyncCAValue = 0x4,
  SyncCATestType = 0x8,
  SyncCADelta = 0x10,
  SyncCAEvents = 0x20,
};
enum : int { SyncErrorCounter = 0, SyncErrorAlarm = 1 };
enum : int { SyncEventCounterNotify = 0, SyncEventAlarmNotify = 1 };

extern int SyncErrorBase;
extern int SyncEventBase;
extern ResourceType SyncCounterType;
extern uint32_t SyncCounterTypeGeneration;
extern SyncCounter** SyncSystemCounters;
extern int SyncSystemCounterCount;

SyncCheckProc SyncCheckForTestType(int testType);
bool SyncTriggerIsAttached(SyncTrigger* trigger);
// The counter's nearest test values above and below its value are to be
// computed afresh (system counters only): at once after a run of firings,
// else before the next wait.
void UpdateSyncBrackets(SyncCounter* counter);
void SetSyncCounterValue(SyncCounter* counter, SyncValue newValue);
int AttachSyncTrigger(SyncTrigger* trigger);
void DetachSyncTrigger(SyncTrigger* trigger);
// Takes a trigger off the queue of postponed firings, when it is there.
void ForgetPendingSyncTrigger(SyncTrigger* trigger);
// Takes the trigger's value type, wait value and test type as the caller
// stored them; on an error the trigger keeps its counter and list place.
int SetupSyncTrigger(ClientRecord* client, SyncTrigger* trigger, uint32_t counterId, uint32_t mask);
SyncCounter* CreateSyncCounterRecord(ClientRecord* client, uint32_t id, SyncValue initial);
SyncCounter* CreateSyncSystemCounter(const char* name, SyncValue initial, SyncValue resolution, int counterType,
                                     void (*query)(SyncCounter*, SyncValue*),
                                     void (*bracket)(SyncCounter*, const SyncValue*, const SyncValue*));
// Registers the counter type once per server generation.
bool EnsureSyncCounterType();
int DeleteSyncCounter(void* value, uint32_t id);
bool SyncCreateServerTimeCounter();
// Drops SERVERTIME's hooks and timer (its counter is going).
void SyncForgetServerTime();
