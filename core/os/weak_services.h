// Services of parts of the server that are built separately. They are
// declared weak so that each caller can run without them: a missing one is
// a null function and its caller skips it.
#pragma once

#include <cstdint>

struct ClientRecord;

// Fonts.
void FontPathClientGone(ClientRecord* client);
// Selections and grabs.
void DropClientDeviceGrabs(ClientRecord* client);
__attribute__((weak)) void EndServerGrabFor(ClientRecord* client);
// The window manager (always linked: these pull it in).
void ywmStart();
void ywmShutdown();
