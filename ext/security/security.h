// The SECURITY extension: trusted and untrusted clients, the
// authorizations trusted clients generate, the checks that keep untrusted
// clients from trusted clients' resources, keyboard and properties, and
// the site's security policy file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/os/client.h"
#include "core/protocol/atom.h"
#include "core/protocol/resource.h"

struct ServerTimer;
struct WindowRecord;
struct InputDevice;
struct DrawableRecord;

struct SecurityEventClient {
  SecurityEventClient* next;
  uint32_t resource;  // a server-internal ID of the selecting client
  uint32_t mask;      // bit 0x1: AuthorizationRevoked
};

struct SecurityAuthorization {
  uint32_t id;
  uint32_t timeout;  // seconds; 0 never expires
  int32_t trustLevel;
  uint32_t group;
  int clientCount;
  uint32_t secondsRemaining;  // beyond the current timer chunk
  ServerTimer* timer;
  SecurityEventClient* eventClients;
};

// The actions of a rule, and the default for every access no rule grants.
enum : int { SecurityAllowOperation = 0, SecurityIgnoreOperation = 1, SecurityErrorOperation = 2 };
enum : int { SecurityAnyWindow = 0, SecurityRootWindow = 1, SecurityWindowWithProperty = 2 };

struct SecurityPropertyRule {
  SecurityPropertyRule* next;
  Atom name;
  int windowRestriction;
  Atom mustHaveProperty;
  char* mustHaveValue;  // null: any value
  uint8_t actions[3];   // read, write, destroy
};

// ---- the extension (security.cpp) ----
void RegisterSecurityExtension();
ResourceType SecurityAuthorizationResourceType();
// A time-out of t seconds as one timer chunk: its milliseconds, and the
// seconds left for the chunks after it.
uint32_t SecurityTimerChunk(uint32_t seconds, uint32_t* remaining);

// ---- hooks the server core calls (security_access.cpp) ----
void* UntrustedResourceAccessCheck(ClientRecord* client, uint32_t id, uint32_t type, uint32_t access, void* value);
int SecurityDeviceAccessAllowed(ClientRecord* client, InputDevice* device, bool fromRequest);
int SecurityPropertyAccess(ClientRecord* client, WindowRecord* w, Atom property, int accessFlags);
bool SecurityPointerMoveAllowed(ClientRecord* client, int x, int y);
void SecurityBlankTrustedAreas(ClientRecord* client, void* visible, int bytesPerLine, DrawableRecord* d, int x, int y,
                               int width, int height, int format, uint8_t* image);
bool SecurityTrustLevelMatches(ClientRecord* client, uint32_t authId);
// The untrusted request table's checks on requests that touch what every
// client shares (once the table holds the core handlers).
void RestrictUntrustedRequests();
void PrintAudit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- the policy file (security_policy.cpp) ----
// Reads the file (null or empty: no rules); the rules and site policies
// before it are dropped.
void SecurityLoadPolicyFile(const char* path);
void SecurityFreePolicy();
// The rules of one property atom, in file order; null when it has none.
const SecurityPropertyRule* SecurityRulesFor(Atom property);
char** SecurityGetSitePolicies(int* count);
// Whether text (length bytes) matches a rule value, where '*' matches any
// run of characters.
bool SecurityValueMatches(const char* pattern, const char* text, size_t length);
