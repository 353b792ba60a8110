// Services of the layers above that the client records still call
// directly: the font path's client bookkeeping.
#pragma once

#include <cstdint>

struct ClientRecord;

// Fonts.
void FontPathClientGone(ClientRecord* client);
