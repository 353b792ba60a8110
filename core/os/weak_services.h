// Services of the layers above that the request loop and the client
// records still call directly: the font path's client bookkeeping and the
// window manager's start and stop (always linked: these pull it in).
#pragma once

#include <cstdint>

struct ClientRecord;

// Fonts.
void FontPathClientGone(ClientRecord* client);
// The window manager.
void ywmStart();
void ywmShutdown();
