// LBX requests of proxies of the other byte order: swapped in place by the
// generated layouts, then run by the plain dispatcher.
#include "core/os/xproto.h"
#include "core/protocol/swap.h"
#include "core/wire/lbx.h"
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
