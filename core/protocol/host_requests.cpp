// ChangeHosts, ListHosts and SetAccessControl over the host access list.
#include "core/protocol/host_requests.h"

#include <utility>

#include "core/os/access.h"
#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/wire.h"
#include "core/protocol/xproto.h"

namespace {

void Swap16At(uint8_t* p) { std::swap(p[0], p[1]); }
void Swap32At(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

// ListHosts and SetAccessControl carry nothing but their length.
int HandleSwappedLengthOnly(ClientRecord* client) {
  Swap16At(client->requestBuffer + 2);
  return ProcVector[client->requestBuffer[0]](client);
}

}  // namespace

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

int HandleSwappedChangeHosts(ClientRecord* client) {
  uint8_t* req = client->requestBuffer;
  Swap16At(req + 2);
  if (client->reqLen < 2) return BadLength;
  Swap16At(req + 6);
  // A DECnet address begins with its own length word.
  uint32_t n = GetLE16(req + 6);
  if (req[4] == HostFamilyDECnet && n >= 2 && uint64_t{client->reqLen} * 4 >= 10) Swap16At(req + 8);
  return ProcVector[req[0]](client);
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
  if (client->swapped) {
    Swap16At(reply + 2);
    Swap32At(reply + 4);
    Swap16At(reply + 8);
    WriteToClient(client, 32, reply);
    if (length) WriteSwappedHostList(client, length, data);
  } else {
    WriteToClient(client, 32, reply);
    if (length) WriteToClient(client, length, data);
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

int WriteSwappedHostList(ClientRecord* client, int n, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  uint8_t* end = p + (n > 0 ? n : 0);
  while (end - p >= 4) {
    uint32_t length = GetLE16(p + 2);
    // The stored DECnet length word is in the server's order, as the
    // client's own was when it was inserted.
    if (p[0] == HostFamilyDECnet && length >= 2 && end - p >= 6) Swap16At(p + 4);
    Swap16At(p + 2);
    p += 4 + ((length + 3) & ~3u);
  }
  return WriteToClient(client, n, data);
}

void RegisterHostAccessRequests() {
  static const CoreRequest kHostRequests[] = {
      {109, HandleChangeHosts, HandleSwappedChangeHosts},
      {110, HandleListHosts, HandleSwappedLengthOnly},
      {111, HandleSetAccessControl, HandleSwappedLengthOnly},
  };
  RegisterCoreRequests(kHostRequests, 3);
}
