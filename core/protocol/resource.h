// Resources: every protocol object is {ID, type, value} in a hash table of
// the client that owns the ID. Each type has a delete function that runs
// when the resource, or its whole client, goes away.
#pragma once

#include <cstdint>

#include "core/os/client.h"

using ResourceType = uint32_t;
using DeleteType = int (*)(void* value, uint32_t id);

// Class bits at the top of a type.
constexpr ResourceType RC_CACHED = 0x80000000u;
constexpr ResourceType RC_DRAWABLE = 0x40000000u;
constexpr ResourceType RC_NEVERRETAIN = 0x20000000u;
constexpr ResourceType RC_LASTPREDEF = RC_NEVERRETAIN;
constexpr ResourceType RC_ANY = ~0u;

constexpr ResourceType RT_NONE = 0;
constexpr ResourceType RT_WINDOW = 1 | RC_CACHED | RC_DRAWABLE;
constexpr ResourceType RT_PIXMAP = 2 | RC_CACHED | RC_DRAWABLE;
constexpr ResourceType RT_GC = 3 | RC_CACHED;
constexpr ResourceType RT_FONT = 4;
constexpr ResourceType RT_CURSOR = 5;
constexpr ResourceType RT_COLORMAP = 6;
constexpr ResourceType RT_CMAPENTRY = 7;
constexpr ResourceType RT_OTHERCLIENT = 8 | RC_NEVERRETAIN;
constexpr ResourceType RT_PASSIVEGRAB = 9 | RC_NEVERRETAIN;
constexpr ResourceType RT_LASTPREDEF = 9;

// Access modes handed to the access-check hook.
constexpr uint32_t SecurityUnknownAccess = 0;
constexpr uint32_t SecurityReadAccess = 1;
constexpr uint32_t SecurityWriteAccess = 2;
constexpr uint32_t SecurityDestroyAccess = 4;

struct ResourceEntry {
  ResourceEntry* next;
  uint32_t id;
  ResourceType type;
  void* value;
};

struct ClientResourceTable {
  ResourceEntry** buckets;
  int32_t elements;
  int32_t buckets_count;  // 0 when the client has no table
  int32_t hashsize;       // hash bits, 6..11
  uint32_t fakeID;
  uint32_t endFakeID;
  uint32_t expectID;
};

extern ClientResourceTable clientTable[MAXCLIENTS];
extern ResourceType TypeMask;
extern ResourceType lastResourceClass;

bool CreateClientResourceTable(ClientRecord* client);
bool AddResource(uint32_t id, ResourceType type, void* value);
bool FreeResourceID(uint32_t id, ResourceType skipDeleteFuncType);
void FreeResourceOfType(uint32_t id, ResourceType type, bool skipFree);
bool ReplaceResourceValue(uint32_t id, ResourceType type, void* value);
using FindResType = void (*)(void* value, uint32_t id, void* data);
void ForEachClientResourceOfType(ClientRecord* client, ResourceType type, FindResType func, void* data);
void FreeAllClientResources(ClientRecord* client);
void FreeClientNeverRetainResources(ClientRecord* client);
void FreeEveryClientResources();

void* CheckedLookupResourceOfType(ClientRecord* client, uint32_t id, ResourceType type, uint32_t access);
void* CheckedLookupResourceOfClass(ClientRecord* client, uint32_t id, ResourceType classes, uint32_t access);
void* LookupResourceOfType(uint32_t id, ResourceType type);
void* LookupResourceOfClass(uint32_t id, ResourceType classes);
struct WindowRecord;
WindowRecord* CheckedLookupWindow(uint32_t id, ClientRecord* client, uint32_t access);
WindowRecord* LookupWindowForClient(uint32_t id, ClientRecord* client);
DrawableRecord* CheckedLookupDrawable(uint32_t id, ClientRecord* client, uint32_t access);
DrawableRecord* LookupDrawableForClient(uint32_t id, ClientRecord* client);

uint32_t FakeClientID(int client);
// Whether any resource, of any type and whatever its value, has this ID.
bool ResourceIDExists(uint32_t id);
bool IsNewClientID(uint32_t id, ClientRecord* client);
// Up to `count` IDs of the client's range that no resource uses, from its
// base upward, into `out`; their number, or -1 when memory ran out.
int CollectFreeIDs(ClientRecord* client, int count, uint32_t* out);
ResourceType RegisterResourceType(DeleteType func);
ResourceType AllocateResourceClassBit();
void FlushClientCaches(uint32_t id);
int DestroyPixmapResource(void* pixmap, uint32_t id);
bool FindFreeIDRange(int client, bool serverIDs, uint32_t* low, uint32_t* high);

// The root window of screen 0, which a client's drawable cache falls back to.
DrawableRecord* CacheRootDrawable();
