// The protocol's side of the transport's hook record
// (core/os/protocol_hooks.h).
#pragma once

struct ClientRecord;
struct ConnectionRecord;

// Fills gProtocolHooks; the start-up wiring calls it once.
void InstallProtocolHooks();

// A new client's record for a connection (null: no slot or memory), and a
// client's close down; callers elsewhere close clients with ShutdownClient.
ClientRecord* AllocateClientSlot(ConnectionRecord* connection);
void TearDownClient(ClientRecord* client);
