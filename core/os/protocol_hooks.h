// What the transport calls in the protocol above it: a client's record made
// for a new connection and its close down, a resource id for the server's
// own use, the last input time, the root visual, and the screens' share of
// the wait. The protocol fills the record at start-up
// (InstallProtocolHooks); every field may be null: no protocol, so no
// client is made or closed, no id given (0), no input seen (0), no visual
// known (-1) and no screen waits.
#pragma once

#include <cstdint>

struct ClientRecord;
struct ConnectionRecord;
struct SocketMask;
struct WaitTimeout;

struct ProtocolHooks {
  ClientRecord* (*allocateClient)(ConnectionRecord* connection);
  void (*shutdownClient)(ClientRecord* client);
  uint32_t (*fakeClientId)(int client);
  uint32_t (*lastInputMillis)();
  int (*rootVisualClass)();
  void (*screensBeforeWait)(WaitTimeout** timeout, SocketMask* readSet);
  void (*screensAfterWait)(int result, SocketMask* readSet);
};
extern ProtocolHooks gProtocolHooks;

// Closes a client down (every layer calls it so).
inline void ShutdownClient(ClientRecord* client) {
  if (gProtocolHooks.shutdownClient) gProtocolHooks.shutdownClient(client);
}
