// Replies and events an extension writes as they go out, in the client's
// byte order: they are built as ordered::X<O> of that order.
#pragma once

#include "core/os/client.h"
#include "core/os/connection.h"
#include "core/wire/wire_bytes.h"

namespace xt::wire {

// Runs body with the client's byte order, Msb{} or Lsb{}.
template <class Body>
decltype(auto) InClientOrder(const ClientRecord* client, Body&& body) {
  if (client->swapped) return body(Msb{});
  return body(Lsb{});
}

// A reply of its fixed size in the client's order: fill sets its fields.
template <template <class> class Reply, class Fill>
int WriteReplyInClientOrder(ClientRecord* client, Fill&& fill) {
  return InClientOrder(client, [&](auto order) {
    Reply<decltype(order)> rep(client);
    fill(rep);
    WriteToClient(client, rep.size(), rep.data());
    return client->noClientException;
  });
}

}  // namespace xt::wire
