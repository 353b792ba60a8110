// Services of parts of the server that are built separately. They are
// declared weak so that each caller can run without them: a missing one is
// a null function and its caller skips it.
#pragma once

#include <cstdint>

struct ClientRecord;

// Fonts and LBX.
void FontPathClientGone(ClientRecord* client);
void LbxPruneTagWaiters(ClientRecord* client);
// Selections and grabs.
void DropClientDeviceGrabs(ClientRecord* client);
__attribute__((weak)) void EndServerGrabFor(ClientRecord* client);
// XTEST: ends a FakeInput delay at once; true when the client was asleep in
// one (its input is then resumed).
__attribute__((weak)) bool WakeDelayedClient(ClientRecord* client);
// The window manager (always linked: these pull it in).
void ywmStart();
void ywmShutdown();
