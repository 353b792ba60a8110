// What the core asks of the SECURITY extension. The extension's layer fills
// gSecurityHooks at start-up; a null field is a server without it, and then
// every check allows.
#pragma once

#include <cstdint>

struct ClientRecord;
struct DrawableRecord;
struct InputDevice;
struct WindowRecord;

struct SecurityHooks {
  // Writes an audit line; null: the core writes it to the log itself.
  void (*printAudit)(const char* format, ...);
  // Whether a proxy's trust level allows the authorization authId.
  bool (*trustLevelMatches)(ClientRecord* proxyClient, uint32_t authId);
  // The site policies the server knows (count of them in *count).
  char** (*getSitePolicies)(int* count);
  // Nonzero when the client may use (change: alter) the device.
  int (*deviceAccessAllowed)(ClientRecord* client, InputDevice* device, bool change);
  // What becomes of a property access (access: 1 read, 2 write, 4 delete):
  // 0 allowed, 1 ignored, 2 an error.
  int (*propertyAccess)(ClientRecord* client, WindowRecord* w, uint32_t property, int access);
  // Whether an untrusted client may warp the pointer to (x, y).
  bool (*pointerMoveAllowed)(ClientRecord* client, int x, int y);
  // An untrusted client's view of a window image: what lies outside the
  // region it may see (window coordinates) is cleared.
  void (*blankTrustedAreas)(ClientRecord* client, void* region, int bytesPerLine, DrawableRecord* d, int x, int y,
                            int width, int height, int format, uint8_t* image);
};
extern SecurityHooks gSecurityHooks;

inline int PropertyAccessFor(ClientRecord* client, WindowRecord* w, uint32_t property, int access) {
  return gSecurityHooks.propertyAccess ? gSecurityHooks.propertyAccess(client, w, property, access) : 0;
}
