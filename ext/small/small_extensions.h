// The small extensions' start-up routines, and what XTEST does for the wait.
#pragma once

struct ClientRecord;

void RegisterResumeExtension();
void RegisterBigRequestsExtension();
void RegisterSundryExtension();
void RegisterXCMiscExtension();
void RegisterXTestExtension();
// XTEST: ends a FakeInput delay at once; true when the client was asleep in
// one (its input is then resumed).
bool WakeDelayedClient(ClientRecord* client);
