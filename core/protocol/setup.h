// The connection set-up: the block sent to every client that connects, and
// the server grab state.
#pragma once

#include <cstdint>

#include "core/os/client.h"

struct SetupBlock {
  uint8_t prefix[8];
  uint8_t* block;
  uint32_t size;
  uint32_t screensOffset;
};

SetupBlock& CurrentSetupBlock();
bool BuildSetupBlock();
void FreeSetupBlock();
// Patches each screen's current input masks into the block.
void FillSetupInputMaskFields();
void SendSwappedSetupBlock(ClientRecord* client, uint32_t size, const uint8_t* block);

int HandleConnectionPrefix(ClientRecord* client);
int HandleConnectionSetup(ClientRecord* client);
// The client's connection set-up request, after its prefix's handler: the
// reason to refuse it, or null to admit the client (its authorization
// checked).
const char* CheckConnectionSetup(ClientRecord* client);

// Server grab state: 0 none, 2 just granted, 1 active.
extern int ServerGrabState;
extern ClientRecord* GrabbingClient;
void EndServerGrab(ClientRecord* client);
void EndServerGrabIfHeld(ClientRecord* client);
void KillAllTemporaryClients();

struct ScreenSaverSettings {
  int32_t timeout;   // ms
  int32_t interval;  // ms
  int preferBlanking;
  int allowExposures;
};
extern ScreenSaverSettings ScreenSaverDefaults;  // from the command line
extern ScreenSaverSettings ScreenSaver;          // live, per generation

// Who connects: null to admit, else the refusal reason.
const char* AuthorizeConnectingClient(ClientRecord* client, unsigned nameLen, const char* name, unsigned dataLen,
                                      const char* data);
