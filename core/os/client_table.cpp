// The client table and the empty procedure used as a no-op slot.
#include "core/os/client.h"

ClientRecord* ClientTable[MAXCLIENTS];
int ClientTableCount = 0;
ClientRecord* ServerClient = nullptr;
CallbackListPtr ClientStateCallback = nullptr;

void DoNothing() {}
