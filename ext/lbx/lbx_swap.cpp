// LBX requests of proxies of the other byte order: swapped in place by the
// generated layouts, then run by the plain dispatcher.
#include "core/os/xproto.h"
#include "core/protocol/swap.h"
#include "core/wire/lbx.h"
#include "core/wire/swap.h"
#include "ext/lbx/lbx.h"

namespace lbx = xt::wire::lbx;

int DispatchSwappedLbx(ClientRecord* client) {
  // The request reader executes Switch, Delta and EndLargeRequest itself:
  // they, and a minor without a layout, reach no handler from here.
  uint8_t minor = LbxRequestHeader(client->requestBuffer).minorOpcode();
  if (minor >= lbx::kModule.requestCount || !lbx::kModule.requests[minor]) return BadRequest;
  switch (static_cast<lbx::MinorOpcode>(minor)) {
    case lbx::MinorOpcode::Switch:
    case lbx::MinorOpcode::Delta:
    case lbx::MinorOpcode::EndLargeRequest: return BadRequest;
    default: return SwapExtensionRequest(client, lbx::kModule, DispatchLbx);
  }
}

void LbxSwapRequestBack(ClientRecord* client, const xt::wire::WireLayout* layout) {
  uint8_t* b = client->requestBuffer;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  // Swapped as a reply is, from the server's order: its length word too.
  if (b && layout && bytes >= 4) xt::wire::SwapReply(*layout, b, bytes);
}
