// The client table, its slots, a client's error marks, and the empty
// procedure used as a no-op slot.
#include "core/os/client.h"
#include "core/os/wait.h"

// Defines the shared client table and the small functions that change slot marks and client error
// state. An I/O error is recorded on the client and in one global flag, and no connection is
// closed here.
ClientRecord* ClientTable[MAXCLIENTS];
int ClientTableCount = 0;
ClientRecord* ServerClient = nullptr;
CallbackListPtr ClientStateCallback = nullptr;

ProtocolHooks gProtocolHooks;
bool ClientsMarkedForShutdown = false;

namespace {
uint8_t gSlotInUse[MAXCLIENTS];
}  // namespace

void MarkClientSlotInUse(int index) {
  // An index outside 0 to 127 is ignored.
  if (index >= 0 && index < MAXCLIENTS) gSlotInUse[index] = 1;
}

void ClearClientSlotInUse(int index) {
  if (index >= 0 && index < MAXCLIENTS) gSlotInUse[index] = 0;
}

void MarkServerClientSlot() { MarkClientSlotInUse(0); }

void MarkClientIOError(ClientRecord* client) {
  client->noClientException = -1;
  ClientsMarkedForShutdown = true;
}

// Keeps only the latest error; the code and major are cut to 8 bits, the minor to 16.
void RecordClientError(ClientRecord* client, int code, int major, int minor) {
  client->lastError.time = ServerTimeMillis();
  client->lastError.code = static_cast<uint8_t>(code);
  client->lastError.major = static_cast<uint8_t>(major);
  client->lastError.minor = static_cast<uint16_t>(minor);
}

void DoNothing() {}
