// ChangeHosts, ListHosts and SetAccessControl over the host access list.
#include "core/protocol/host_requests.h"

#include "core/os/access.h"
#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/handlers.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"

// Lets clients edit, read and switch the host access list, which is itself kept behind the access
// functions called here. Each handler checks the request length before it uses a field, then the
// values or the client's right to ask, and then hands the work to those functions. Their error
// codes go back to the client unchanged. RegisterHostAccessRequests puts the handlers in the core
// request table.
int HandleChangeHosts(ClientRecord* client) {
  xt::wire::ChangeHosts r(client);
  uint32_t n = r.addressLen();
  // The request is 8 fixed bytes plus the address padded to whole words: n = 4 needs 15 / 4 = 3
  // words, n = 6 needs 17 / 4 = 4.
  if (!r.sizeAtLeast() || client->reqLen != (n + 11) / 4) return BadLength;
  uint8_t mode = r.mode();
  int family = r.family();
  const uint8_t* address = r.address().data();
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
  if (!xt::wire::ListHosts(client).sizeMatches()) return BadLength;
  // The refusal comes before the list is fetched, so there is no buffer to free on this path.
  if (client->trustLevel != XSecurityClientTrusted) {
    PrintAuditLine("client %d attempted to list hosts\n", client->index);
    return BadAccess;
  }
  uint8_t* data = nullptr;
  int count = 0, length = 0;
  bool enabled = false;
  int error = ListAccessHosts(&data, &count, &length, &enabled);
  if (error) return error;
  // The length field counts 4-byte words after the fixed part, so 24 bytes of hosts give 6.
  xt::wire::ListHostsReply reply(client, static_cast<uint32_t>(length) / 4);
  reply.mode(enabled ? 1 : 0);
  reply.hostsLen(static_cast<uint16_t>(count));
  WriteReplyToClient(client, reply.size(), reply.data());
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
  xt::wire::SetAccessControl r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t mode = r.mode();
  if (mode > 1) {
    client->errorValue = mode;
    return BadValue;
  }
  return SetAccessControlMode(client, mode == 1);
}

void RegisterHostAccessRequests() {
  using xt::wire::Opcode;
  static const CoreRequest kHostRequests[] = {
      {Opcode(xt::wire::ChangeHosts::kOpcode), HandleChangeHosts, nullptr},
      {Opcode(xt::wire::ListHosts::kOpcode), HandleListHosts, nullptr},
      {Opcode(xt::wire::SetAccessControl::kOpcode), HandleSetAccessControl, nullptr},
  };
  // The count must match the rows of the table above.
  RegisterCoreRequests(kHostRequests, 3);
}
