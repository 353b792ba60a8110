// XC-QUERY-SECURITY-1: a client asks whether the server enforces host
// access control (and, optionally, a site policy) before it sends its real
// set-up on the same connection.
#include <cstring>
#include <utility>

#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/auth_protocols.h"
#include "core/os/connection.h"
#include "core/os/security_hooks.h"

namespace {

bool IsSitePolicy(const uint8_t* name, unsigned length) {
  int count = 0;
  char** policies = gSecurityHooks.getSitePolicies ? gSecurityHooks.getSitePolicies(&count) : nullptr;
  for (int i = 0; policies && i < count; ++i) {
    const char* p = policies[i];
    if (p && std::strlen(p) == length && std::memcmp(p, name, length) == 0) return true;
  }
  return false;
}

// Checks the policy part of the query; null when it is acceptable.
const char* CheckPolicy(unsigned length, const uint8_t* data) {
  if (length == 2) return "invalid policy specification";
  uint8_t flags = data[0];
  if (flags & 0x01) return "security policy not implemented";
  uint64_t pos = 1;
  if (flags & 0x02) {
    if (pos + 2 > length) return "invalid policy specification";
    bool permit = data[pos] == 0;
    unsigned count = data[pos + 1];
    pos += 2;
    bool anyKnown = false;
    for (unsigned i = 0; i < count; ++i) {
      if (pos + 1 > length) return "invalid policy specification";
      unsigned n = data[pos++];
      if (pos + n > length) return "invalid policy specification";
      if (IsSitePolicy(data + pos, n)) anyKnown = true;
      pos += n;
    }
    if (permit != anyKnown) return "policy violation";
  }
  if (pos != length) return "invalid policy specification";
  return nullptr;
}

}  // namespace

int SecurityQueryCheck(unsigned length, const uint8_t* data, ClientRecord* client, const char** reason) {
  auto refuse = [&](const char* text) {
    if (reason) *reason = text;
    return kAuthIdNone;
  };
  if (!client) return refuse("internal error");
  if (client->clientState == ClientStateCheckedSecurity) return refuse("repeated security check not permitted");
  if (length == 0) {
    if (!IsHostAccessControlOn()) return refuse("server host access control is disabled");
  } else if (const char* bad = CheckPolicy(length, data)) {
    return refuse(bad);
  }
  // The answer: status 2 (authenticate), protocol 11.0, nothing behind it.
  bool big = client->swapped;
  uint8_t answer[8] = {2, 0, 11, 0, 0, 0, 0, 0};
  if (big) std::swap(answer[2], answer[3]);
  // The client's next connection prefix is read as a new set-up, in
  // whichever byte order it names.
  static const uint8_t kSetupHeader[4] = {1, 0, 4, 0};
  client->swapped = false;
  if (!PrependToClientInput(client, kSetupHeader, 4)) {
    client->swapped = big;
    return refuse("internal error");
  }
  WriteToClient(client, 8, answer);
  client->clientState = ClientStateCheckingSecurity;
  return 0;
}
