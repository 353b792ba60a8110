// ChangeHosts, ListHosts and SetAccessControl over the host access list.
#include "core/protocol/host_requests.h"

#include "core/os/access.h"
#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/protocol/xproto.h"

int HandleChangeHosts(ClientRecord* client) {
  Req r(client);
  uint32_t n = r.u16(6);
  if (client->reqLen < 2 || client->reqLen != (n + 11) / 4) return BadLength;
  uint8_t mode = r.u8(1);
  int family = r.u8(4);
  const uint8_t* address = r.data(8, n);
  if (!address && n) return BadLength;
  int error;
  if (mode == 0) {
    error = AddAccessHost(client, family, n, address);
  } else if (mode == 1) {
    error = RemoveAccessHost(client, family, n, address);
  } else {
    client->errorValue = mode;
    return BadValue;
  }
  return error ? error : client->noClientException;
}

int HandleListHosts(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  if (client->trustLevel != XSecurityClientTrusted) {
    PrintAuditLine("client %d attempted to list hosts\n", client->index);
    return BadAccess;
  }
  uint8_t* data = nullptr;
  int count = 0, length = 0;
  bool enabled = false;
  int error = ListAccessHosts(&data, &count, &length, &enabled);
  if (error) return error;
  uint8_t reply[32];
  BeginReply(reply, client, static_cast<uint32_t>(length) / 4);
  reply[1] = enabled ? 1 : 0;
  PutLE16(reply + 8, static_cast<uint16_t>(count));
  WriteReplyToClient(client, 32, reply);
  if (length) {
    if (client->swapped)
      WriteSwappedHostList(client, length, data);
    else
      WriteToClient(client, length, data);
  }
  XallocFree(data);
  return client->noClientException;
}

int HandleSetAccessControl(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  uint8_t mode = Req(client).u8(1);
  if (mode > 1) {
    client->errorValue = mode;
    return BadValue;
  }
  return SetAccessControlMode(client, mode == 1);
}

void RegisterHostAccessRequests() {
  static const CoreRequest kHostRequests[] = {
      {109, HandleChangeHosts, nullptr},
      {110, HandleListHosts, nullptr},
      {111, HandleSetAccessControl, nullptr},
  };
  RegisterCoreRequests(kHostRequests, 3);
}
