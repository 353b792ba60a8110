// Client life: a record set up for a connection, the connection reply,
// the save set, the owner of a resource id, and the server's time
// (clients.cpp; "-terminate" is read at start-up, startup.cpp).
#pragma once

#include <cstdint>

#include "core/os/client.h"

struct ConnectionRecord;
struct WindowRecord;

void SetUpClientRecord(ClientRecord* client, int index, ConnectionRecord* connection);
bool LayOutClientPrivates(ClientRecord* client);
int SendConnectionReply(ClientRecord* client, const char* reason);
int AlterSaveSet(ClientRecord* client, WindowRecord* window, int mode);
ClientRecord* ClientForResourceID(uint32_t id, ClientRecord* client);
int ClientSlotCount();
void CountConnectedClient();
TimeStamp ClientTimeToServerTime(uint32_t ms);
int CompareTimeStamps(TimeStamp a, TimeStamp b);
void SwapConnectionPrefix(uint8_t* prefix);
extern int ConnectedClientCount;
extern bool TerminateWhenLastLeaves;  // "-terminate"
TimeStamp& CurrentServerTime();
void ResetNextFreeSlot();
