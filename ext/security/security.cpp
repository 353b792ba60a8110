// The SECURITY extension's requests in both byte orders, the generated
// authorizations with their expiry, the trust a client takes from the
// authorization it connected with, and the registration.
#include <cstring>

#include "core/os/auth.h"
#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/events.h"
#include "core/protocol/extension.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/security.h"
#include "ext/security/security.h"
#include "host/settings.h"

namespace {

namespace sec = xt::wire::security;

// Offsets from gErrorBase, which is known only after the extension is registered.
enum : int { kBadAuthorization = 0, kBadAuthorizationProtocol = 1 };
// Each set bit means one 32-bit value in the request's list, in ascending bit order.
enum : uint32_t {
  kValueTimeout = 0x1,
  kValueTrustLevel = 0x2,
  kValueGroup = 0x4,
  kValueEventMask = 0x8,
  kValueAll = 0xF,
};
constexpr uint32_t kAuthorizationRevokedMask = 0x1;

// Both are 0 until registration succeeds, and the lookups test for that.
ResourceType gAuthType = 0, gEventClientType = 0;
uint32_t gTypesGeneration = 0;
int gSecurityMajor = -1;
int gEventBase = 0, gErrorBase = 0;

// The authorization each client slot was counted under while running, so
// that a client leaving twice (retained, then gone) counts once.
uint32_t gCountedAuth[MAXCLIENTS];
bool gCounted[MAXCLIENTS];

// Every level other than the trusted one is treated as untrusted.
bool Untrusted(const ClientRecord* c) { return c->trustLevel != XSecurityClientTrusted; }

SecurityAuthorization* LookupAuthorization(uint32_t id) {
  return gAuthType ? static_cast<SecurityAuthorization*>(LookupResourceOfType(id, gAuthType)) : nullptr;
}

// ---- expiry ----

uint32_t AuthorizationTimerFired(ServerTimer*, uint32_t, void* arg) {
  auto* auth = static_cast<SecurityAuthorization*>(arg);
  // A long time-out runs as several chunks. While seconds remain, the return value is the length
  // of the next chunk in milliseconds; only after the last chunk does the authorization expire.
  if (auth->secondsRemaining) {
    uint32_t remaining = 0;
    uint32_t ms = SecurityTimerChunk(auth->secondsRemaining, &remaining);
    auth->secondsRemaining = remaining;
    return ms;
  }
  // Frees the timer too; nothing touches it after this returns 0.
  FreeResourceID(auth->id, RT_NONE);
  return 0;
}

// The clock runs only while no client uses the authorization: from its creation until the first
// client runs, and again with the full time-out after the last one leaves. A time-out of 0 never
// starts it.
void StartAuthorizationTimer(SecurityAuthorization* auth) {
  if (!auth->timeout) return;
  uint32_t remaining = 0;
  uint32_t ms = SecurityTimerChunk(auth->timeout, &remaining);
  auth->secondsRemaining = remaining;
  // The existing timer, if there is one, is handed in for reuse, and the old pointer is kept when
  // setting it fails.
  ServerTimer* t = ServerTimerSet(auth->timer, 0, ms, AuthorizationTimerFired, auth);
  if (t) auth->timer = t;
}

// ---- event selections ----

int SelectAuthorizationEvents(SecurityAuthorization* auth, ClientRecord* client, uint32_t mask) {
  for (SecurityEventClient* ec = auth->eventClients; ec; ec = ec->next) {
    if (ClientIndexOf(ec->resource) != client->index) continue;
    if (mask == 0)
      FreeResourceID(ec->resource, RT_NONE);
    else
      ec->mask = mask;
    return Success;
  }
  auto* ec = static_cast<SecurityEventClient*>(Xalloc(sizeof(SecurityEventClient)));
  if (!ec) return BadAlloc;
  ec->next = nullptr;
  ec->resource = FakeClientID(client->index);
  ec->mask = mask;
  // The record is listed only once it is a resource; the delete procedure
  // of a failed registration finds nothing to unlink.
  if (!AddResource(ec->resource, gEventClientType, auth)) {
    XallocFree(ec);
    return BadAlloc;
  }
  ec->next = auth->eventClients;
  auth->eventClients = ec;
  return Success;
}

// The value is the authorization, not the record, so the list is searched for the ID. Walking over
// links instead of records lets the first entry be removed like any other. The -1 covers a record
// that was never listed.
int DeleteSecurityEventClient(void* value, uint32_t id) {
  auto* auth = static_cast<SecurityAuthorization*>(value);
  for (SecurityEventClient** link = &auth->eventClients; *link; link = &(*link)->next) {
    SecurityEventClient* ec = *link;
    if (ec->resource != id) continue;
    *link = ec->next;
    XallocFree(ec);
    return Success;
  }
  return -1;
}

void SendAuthorizationRevoked(ClientRecord* client, uint32_t id) {
  ProtocolEvent e{};
  sec::AuthorizationRevokedEvent revoked(e.bytes);
  // Events carry only the low 16 bits of the client's sequence number.
  revoked.init(static_cast<uint8_t>(gEventBase)).sequence(static_cast<uint16_t>(client->sequence));
  revoked.authorizationId(id);
  WriteClientEvents(client, 1, &e);
}

// Runs however the authorization ends: expiry, revocation or a failed registration. The key goes
// first, so that it no longer admits new connections; the record goes last, because its ID is
// needed for the events, for finding its clients and for the audit line.
int DeleteSecurityAuthorization(void* value, uint32_t) {
  auto* auth = static_cast<SecurityAuthorization*>(value);
  unsigned nameLength = 0, dataLength = 0;
  const char* name = nullptr;
  const uint8_t* data = nullptr;
  if (AuthNameAndDataForID(auth->id, &nameLength, &name, &dataLength, &data))
    DeleteAuthEntry(nameLength, name, dataLength, data);
  ServerTimerFree(auth->timer);
  auth->timer = nullptr;
  // Takes the head each time instead of stepping through next, because freeing the resource
  // unlinks and frees the record just looked at.
  while (SecurityEventClient* ec = auth->eventClients) {
    int index = ClientIndexOf(ec->resource);
    ClientRecord* c = index < MAXCLIENTS ? ClientTable[index] : nullptr;
    if (c && !c->clientGone && (ec->mask & kAuthorizationRevokedMask)) SendAuthorizationRevoked(c, auth->id);
    // Its resource unlinks it; one that is not a resource is unlinked here.
    if (!FreeResourceID(ec->resource, RT_NONE) && auth->eventClients == ec) {
      auth->eventClients = ec->next;
      XallocFree(ec);
    }
  }
  // Slot 0 is the server itself. Every other live client that connected with this authorization is
  // closed along with it.
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (c && !c->clientGone && c->osPrivate && ClientAuthID(c) == auth->id) ShutdownClient(c);
  }
  PrintAudit("revoked authorization ID %d\n", static_cast<int>(auth->id));
  XallocFree(auth);
  return Success;
}

// ---- the clients that use an authorization ----

void SecurityClientStateChanged(CallbackListPtr*, void*, void* callData) {
  auto* d = static_cast<ClientStateCallbackData*>(callData);
  ClientRecord* client = d ? d->client : nullptr;
  if (!client || client->index <= 0 || client->index >= MAXCLIENTS) return;
  int slot = client->index;
  switch (client->clientState) {
    case ClientStateRunning: {
      uint32_t authId = ClientAuthID(client);
      SecurityAuthorization* auth = LookupAuthorization(authId);
      // A client that connected without a generated authorization keeps the trust level it already
      // has.
      if (!auth) return;
      // The first user stops the expiry; further users only raise the count.
      if (auth->clientCount++ == 0) ServerTimerCancel(auth->timer);
      gCounted[slot] = true;
      gCountedAuth[slot] = authId;
      client->trustLevel = auth->trustLevel;
      // Trust takes effect here, as the client starts running: its resource lookups go through the
      // access check, and its requests go through the restricted table for its byte order.
      if (Untrusted(client)) {
        client->checkAccess = UntrustedResourceAccessCheck;
        client->requestVector = client->swapped ? SwappedUntrustedProcVector : UntrustedProcVector;
      }
      break;
    }
    case ClientStateRetained:
    case ClientStateGone: {
      if (!gCounted[slot]) return;
      gCounted[slot] = false;
      SecurityAuthorization* auth = LookupAuthorization(gCountedAuth[slot]);
      // The authorization may have been revoked meanwhile, in which case the lookup gives null and
      // there is nothing to count down.
      if (auth && --auth->clientCount == 0) StartAuthorizationTimer(auth);
      break;
    }
  }
}

// ---- requests ----

int SecurityQueryVersion(ClientRecord* client) {
  if (!sec::QueryVersion(client).sizeMatches()) return BadLength;
  return xt::wire::WriteReplyInClientOrder<sec::ordered::QueryVersionReply>(client, [&](auto& rep) {
    rep.serverMajorVersion(1);
    rep.serverMinorVersion(0);
  });
}

// Rounds up to a multiple of four, so 18 becomes 20. In 64 bits, no 16-bit or 32-bit length can
// wrap.
uint64_t Padded(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

int SecurityGenerateAuthorization(ClientRecord* client) {
  sec::GenerateAuthorization r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint16_t nameLength = r.authorizationProtocolNameLen(), dataLength = r.authorizationProtocolDataLen();
  uint32_t mask = r.valueMask();
  // Fixed part, padded name, padded data and one word per mask bit. An 18-byte name with no data
  // and mask 0x3 needs 3 + 5 + 0 + 2 = 10 words. The request must match exactly, which is what
  // makes the list reads below stay inside it.
  uint64_t words = 3 + Padded(nameLength) / 4 + Padded(dataLength) / 4 + static_cast<uint64_t>(__builtin_popcount(mask));
  if (uint64_t{client->reqLen} != words) return BadLength;
  // Unknown bits were counted in the length too, but they have no meaning here, so they are
  // refused before any value is read.
  if (mask & ~kValueAll) {
    client->errorValue = mask;
    return BadValue;
  }
  // The length is checked: the lists are whole.
  const char* name = reinterpret_cast<const char*>(r.authorizationProtocolName().data());
  const uint8_t* data = r.authorizationProtocolData().data();
  auto values = r.valueList();
  uint64_t next = 0;
  // The defaults for absent values: 60 seconds, no group, no events and, below, an untrusted
  // client.
  uint32_t timeout = 60, group = 0, eventMask = 0;
  int32_t trust = XSecurityClientUntrusted;
  // The index moves only past values that are present. With mask 0xA, values[0] is the trust level
  // and values[1] the event mask.
  if (mask & kValueTimeout) timeout = values[next++];
  if (mask & kValueTrustLevel) {
    uint32_t v = values[next++];
    if (v != XSecurityClientTrusted && v != XSecurityClientUntrusted) {
      client->errorValue = v;
      return BadValue;
    }
    trust = static_cast<int32_t>(v);
  }
  if (mask & kValueGroup) {
    // Groups are stored and reported only: nothing in this server declares
    // a group valid or not.
    group = values[next++];
  }
  if (mask & kValueEventMask) {
    eventMask = values[next++];
    // The one valid event is bit 0x1, so anything greater has some undefined bit set.
    if (eventMask > kAuthorizationRevokedMask) {
      client->errorValue = eventMask;
      return BadValue;
    }
  }
  unsigned keyLength = 0;
  const uint8_t* key = nullptr;
  // From here on a key exists that would admit clients. Until the authorization is registered,
  // each failure path has to delete it again.
  int id = GenerateAuthEntry(nameLength, name, dataLength, data, &keyLength, &key);
  if (id < 0) {
    client->errorValue = 0;
    return gErrorBase + kBadAuthorizationProtocol;
  }
  auto* auth = static_cast<SecurityAuthorization*>(XallocZeroed(1, sizeof(SecurityAuthorization)));
  if (!auth) {
    DeleteAuthEntry(nameLength, name, keyLength, key);
    return BadAlloc;
  }
  auth->id = static_cast<uint32_t>(id);
  auth->timeout = timeout;
  auth->trustLevel = trust;
  auth->group = group;
  if (eventMask) {
    // A failed selection leaves no record on the list, so only the key and the authorization
    // itself need undoing.
    if (int err = SelectAuthorizationEvents(auth, client, eventMask)) {
      DeleteAuthEntry(nameLength, name, keyLength, key);
      XallocFree(auth);
      return err;
    }
  }
  // A failed registration has already removed the key and the record.
  if (!AddResource(auth->id, gAuthType, auth)) return BadAlloc;
  // Started at once, so an authorization that nobody ever connects with still expires.
  StartAuthorizationTimer(auth);

  // The key as it is stored: it goes out before anything could delete it.
  xt::wire::InClientOrder(client, [&](auto order) {
    sec::ordered::GenerateAuthorizationReply<decltype(order)> rep(client,
                                                                  static_cast<uint32_t>(Padded(keyLength) / 4));
    rep.authorizationId(auth->id);
    rep.authorizationDataLen(static_cast<uint16_t>(keyLength));
    WriteToClient(client, rep.size(), rep.data());
  });
  if (keyLength) WriteToClient(client, static_cast<int>(keyLength), key);
  PrintAudit("client %d generated authorization %d trust %d (%s) timeout %d group %d events %d\n", client->index,
             static_cast<int>(auth->id), trust, trust == XSecurityClientTrusted ? "trusted" : "untrusted",
             static_cast<int>(timeout), static_cast<int>(group), static_cast<int>(eventMask));
  return client->noClientException;
}

int SecurityRevokeAuthorization(ClientRecord* client) {
  sec::RevokeAuthorization r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.authorizationId();
  // The lookup asks for destroy access on behalf of this client, so a refused access and an
  // unknown ID give the same error.
  if (!gAuthType || !CheckedLookupResourceOfType(client, id, gAuthType, SecurityDestroyAccess)) {
    client->errorValue = id;
    return gErrorBase + kBadAuthorization;
  }
  // Copied beforehand because freeing the authorization shuts down its clients, possibly this one,
  // and the client record may not be read after that. Comparing the slot with the old pointer
  // tells which happened.
  int index = client->index;
  FreeResourceID(id, RT_NONE);
  // A client may revoke the authorization it connected with: it is gone.
  if (ClientTable[index] != client) {
    DispatchYield = true;
    return Success;
  }
  return client->noClientException;
}

int DispatchSecurity(ClientRecord* client) {
  // Untrusted clients get BadRequest for every request here, even the version query, and so cannot
  // generate or revoke authorizations.
  if (Untrusted(client)) return BadRequest;
  switch (static_cast<sec::MinorOpcode>(client->requestBuffer[1])) {
    case sec::MinorOpcode::QueryVersion: return SecurityQueryVersion(client);
    case sec::MinorOpcode::GenerateAuthorization: return SecurityGenerateAuthorization(client);
    case sec::MinorOpcode::RevokeAuthorization: return SecurityRevokeAuthorization(client);
  }
  return BadRequest;
}

int DispatchSwappedSecurity(ClientRecord* client) {
  // Checked before the swap, so an untrusted client's request is refused without its body being
  // looked at.
  if (Untrusted(client)) return BadRequest;
  return SwapExtensionRequest(client, xt::wire::security::kModule, DispatchSecurity);
}

// Drops the policy only; the resource types and existing authorizations stay.
void SecurityExtensionReset(ExtensionEntry*) { SecurityFreePolicy(); }

// Types and the client-state callback are made once per generation: the
// extension may be switched off and on again while clients run, and its
// authorizations keep their type.
bool RegisterSecurityTypes() {
  // Already made in this generation: registering again would attach the callback a second time,
  // and each client would then be counted twice.
  if (gTypesGeneration == ServerGeneration && gAuthType && gEventClientType) return true;
  gAuthType = RegisterResourceType(DeleteSecurityAuthorization);
  gEventClientType = RegisterResourceType(DeleteSecurityEventClient);
  if (!gAuthType || !gEventClientType) {
    // Both types are cleared together on failure, so a later call tries again and
    // LookupAuthorization finds nothing meanwhile.
    gAuthType = gEventClientType = 0;
    return false;
  }
  // Event selections end with their client, even when its other resources are retained after it
  // closes.
  gEventClientType |= RC_NEVERRETAIN;
  if (!AttachCallback(&ClientStateCallback, SecurityClientStateChanged, nullptr)) {
    gAuthType = gEventClientType = 0;
    return false;
  }
  // Counts left from an earlier generation refer to authorizations that no longer belong to these
  // types.
  for (int i = 0; i < MAXCLIENTS; ++i) gCounted[i] = false;
  gTypesGeneration = ServerGeneration;
  return true;
}

}  // namespace

// The chunk limit is 2147483 seconds. A time-out of 3000000 gives a first chunk of 2147483000 ms
// with 852517 seconds remaining, and the next call turns those into 852517000 ms and leaves 0. The
// limit also keeps the multiplication by 1000 within 32 bits.
uint32_t SecurityTimerChunk(uint32_t seconds, uint32_t* remaining) {
  // Timers compare by signed difference, so one chunk stays below 2^31 ms.
  constexpr uint32_t kMaxChunkSeconds = 0x7FFFFFFF / 1000;
  if (seconds <= kMaxChunkSeconds) {
    *remaining = 0;
    return seconds * 1000;
  }
  *remaining = seconds - kMaxChunkSeconds;
  return kMaxChunkSeconds * 1000;
}

ResourceType SecurityAuthorizationResourceType() { return gAuthType; }

void RegisterSecurityExtension() {
  if (!RegisterSecurityTypes()) return;
  // One event and two errors, matching the revoked event and the two error offsets above.
  ExtensionEntry* e = AddExtensions("SECURITY", 1, 2, DispatchSecurity, DispatchSwappedSecurity,
                                    SecurityExtensionReset, MinorOpcodeFromRequest);
  if (!e) return;
  gSecurityMajor = e->base;
  gEventBase = e->eventBase;
  gErrorBase = e->errorBase;
  // Untrusted clients: the core requests, and of the extensions only those
  // declared usable by them.
  for (int i = 0; i < 128; ++i) {
    UntrustedProcVector[i] = ProcVector[i];
    SwappedUntrustedProcVector[i] = SwappedProcVector[i];
  }
  for (int i = 128; i < 256; ++i) {
    ExtensionEntry* x = ExtensionByIndex(i - 128);
    // An extension is let through only if it is present, marked secure, and really owns this major
    // opcode. Opcode 135, for example, is looked up as extension 7. Everything else answers with
    // BadRequest.
    bool usable = x && x->index >= 0 && x->secure && x->base == i;
    UntrustedProcVector[i] = usable ? ProcVector[i] : HandleBadRequest;
    SwappedUntrustedProcVector[i] = usable ? SwappedProcVector[i] : HandleBadRequest;
  }
  // Must follow the copying above, which would otherwise overwrite the restricted handlers with
  // the plain core ones.
  RestrictUntrustedRequests();
  // Gives clients of the other byte order a swapped copy of the revoked event.
  EventSwapVector[gEventBase] =
      CopySwappedExtensionEvent<xt::wire::security::kModule, xt::wire::security::EventCode::AuthorizationRevoked>;
  // Read on each registration, since the reset procedure drops the policy.
  SecurityLoadPolicyFile(gProfileSettings.securityPolicyFile);
}
