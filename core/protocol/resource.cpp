// Resources and IDs.
#include "core/protocol/resource.h"

#include <cstring>

#include "core/font/fontpath.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/drawable.h"
#include "core/protocol/screen.h"

// The delete functions of the predefined types live with their objects.
int DestroyWindowResource(void* value, uint32_t id);
int DisposeGC(void* value, uint32_t id);
int ReleaseCursor(void* value, uint32_t id);
int DestroyColormapResource(void* value, uint32_t id);
int ReleaseClientCells(void* value, uint32_t id);
int DeleteOtherClientSelection(void* value, uint32_t id);
int DestroyPassiveGrabResource(void* value, uint32_t id);
void RestoreSaveSetWindows(ClientRecord* client);
void MarkClientIOError(ClientRecord* client);
DrawableRecord* ScreenRootDrawable(int screen);

// Indexed by the client number in an ID's upper bits. A slot whose buckets is null has no table,
// and the lookups treat its IDs as unknown.
ClientResourceTable clientTable[MAXCLIENTS];
// The bits of a type below the lowest class bit, which give its index in gDeleteFuncs.
// AllocateResourceClassBit narrows it as it hands out class bits downward.
ResourceType TypeMask = RC_LASTPREDEF - 1;
ResourceType lastResourceClass = RC_LASTPREDEF;

namespace {

// Holds gLastResourceType + 1 entries, indexed by type & TypeMask. The two must change together,
// since DeleteFor trusts gLastResourceType as the bound.
DeleteType* gDeleteFuncs = nullptr;
ResourceType gLastResourceType = RT_LASTPREDEF;

int DeleteNothing(void*, uint32_t) { return 0; }

DeleteType OrNothing(DeleteType f) { return f ? f : DeleteNothing; }

// Folds the client-relative part of an ID into a bucket number. hashsize is the base-2 logarithm
// of buckets_count, so 6 goes with 64 buckets. With hashsize 6 and i = 0x1041, the parts 0x1, 0x41
// and 0x1041 combine to 0x1001, and the mask leaves bucket 1.
int Hash(const ClientResourceTable& t, uint32_t id) {
  uint32_t i = id & RESOURCE_ID_MASK;
  switch (t.hashsize) {
    case 6: return static_cast<int>(((i >> 12) ^ (i >> 6) ^ i) & 0x3F);
    case 7: return static_cast<int>(((i >> 13) ^ (i >> 7) ^ i) & 0x7F);
    case 8: return static_cast<int>(((i >> 16) ^ (i >> 8) ^ i) & 0xFF);
    case 9: return static_cast<int>(((i >> 9) ^ i) & 0x1FF);
    case 10: return static_cast<int>(((i >> 10) ^ i) & 0x3FF);
    case 11: return static_cast<int>(((i >> 11) ^ i) & 0x7FF);
  }
  // No bucket has this number, and callers index with the result unchecked, so hashsize has to
  // stay within 6 to 11. CreateClientResourceTable starts it at 6 and AddResource stops growing it
  // at 11.
  return -1;
}

// Strips the class bits to find the function. A type out of range, or an empty table, gives
// DeleteNothing, so the result can be called without a null check.
DeleteType DeleteFor(ResourceType type) {
  ResourceType n = type & TypeMask;
  if (!gDeleteFuncs || n > gLastResourceType) return DeleteNothing;
  return gDeleteFuncs[n] ? gDeleteFuncs[n] : DeleteNothing;
}

// Doubles the buckets and moves the entries over without allocating new ones. Both arrays are
// allocated before anything changes, so when memory runs out the old table stays in use, with
// longer chains.
void RebuildTable(ClientResourceTable& t) {
  int j = t.buckets_count * 2;
  auto** buckets = static_cast<ResourceEntry**>(XallocZeroed(static_cast<size_t>(j), sizeof(ResourceEntry*)));
  if (!buckets) return;
  auto** tails = static_cast<ResourceEntry***>(Xalloc(sizeof(ResourceEntry**) * static_cast<size_t>(j)));
  if (!tails) {
    XallocFree(buckets);
    return;
  }
  // tails[k] points at the link where the next entry of new bucket k goes, so appending needs no
  // walk to the chain's end.
  for (int i = 0; i < j; ++i) tails[i] = &buckets[i];
  // Hash reads hashsize, so it must rise before the entries are placed. Otherwise later lookups
  // would search other buckets than the ones filled here.
  t.hashsize++;
  // Entries keep their order within each new bucket.
  for (int i = 0; i < t.buckets_count; ++i) {
    for (ResourceEntry* e = t.buckets[i]; e;) {
      ResourceEntry* next = e->next;
      int k = Hash(t, e->id);
      // The old link is cut because the entry may end up last in its new chain, while its former
      // successor can land in a different bucket.
      e->next = nullptr;
      *tails[k] = e;
      tails[k] = &e->next;
      e = next;
    }
  }
  XallocFree(tails);
  XallocFree(t.buckets);
  t.buckets = buckets;
  t.buckets_count = j;
}

// Null when the ID's client number is out of range or that client has no table; callers take this
// as "no such resource".
ClientResourceTable* TableFor(uint32_t id) {
  int cid = ClientIndexOf(id);
  if (cid >= MAXCLIENTS || !clientTable[cid].buckets) return nullptr;
  return &clientTable[cid];
}

// Clears cached pairs that name the ID on either side, drawable or GC, for every connected client,
// since one client may draw with another's resources.
void ForgetDrawPairs(uint32_t id) {
  for (int i = 0; i < ClientTableCount; ++i)
    if (ClientRecord* c = ClientTable[i])
      for (ClientRecord::DrawPair& p : c->drawPairs)
        if (p.drawableID == id || p.gcID == id) p = ClientRecord::DrawPair{};
}

// A client's drawable cache that held `id` falls back to the root, unless
// the root is what goes (a reset frees it): the cache must never point at
// freed memory, which the next generation's root of the same ID would find.
void RefillDrawableCache(ClientRecord* c, uint32_t id) {
  DrawableRecord* root = CacheRootDrawable();
  if (root && root->id == id) root = nullptr;
  c->lastDrawable = root;
  c->lastDrawableID = root ? root->id : 0;
}

// Run once the object is gone: any client may have cached it, the root
// above all.
void ResetDrawableCacheIfHeld(uint32_t id) {
  ForgetDrawPairs(id);
  for (int i = 0; i < ClientTableCount; ++i)
    if (ClientRecord* c = ClientTable[i]; c && c->lastDrawableID == id) RefillDrawableCache(c, id);
}

// Unlinks and deletes every entry of a bucket chain that matches; restarts
// the walk when a delete function changed the table.
void FreeAllEntries(ClientResourceTable& t, bool (*select)(ResourceType)) {
  // A null select matches every entry. Entries that do not match stay linked, and prev moves on to
  // their next field.
  for (int b = 0; b < t.buckets_count; ++b) {
    ResourceEntry** prev = &t.buckets[b];
    while (ResourceEntry* e = *prev) {
      if (select && !select(e->type)) {
        prev = &e->next;
        continue;
      }
      *prev = e->next;
      // The entry is unlinked and counted out before its delete function runs, so a nested free of
      // the same ID cannot find it again.
      t.elements--;
      if (e->type & RC_CACHED) FlushClientCaches(e->id);
      // Read after this entry was counted out, so that a difference later on means the delete
      // function itself added or freed resources.
      int before = t.elements;
      DeleteFor(e->type)(e->value, e->id);
      // What its delete function freed (a root's subwindows) may have put
      // the object back into a cache as the root: taken out again.
      ResetDrawableCacheIfHeld(e->id);
      XallocFree(e);
      // prev may point into an entry the delete function freed, so the walk goes back to the
      // bucket's head, which is part of the table and still valid.
      if (before != t.elements) prev = &t.buckets[b];
    }
  }
}

bool IsNeverRetain(ResourceType t) { return (t & RC_NEVERRETAIN) != 0; }

// Returns a free ID in low..high, or 0 when all are taken. The hint is an ID an earlier call found
// free; while it still lies in the range, no search is needed.
uint32_t FindFreeID(int client, uint32_t low, uint32_t high, uint32_t hint) {
  if (hint >= low && hint <= high) return hint;
  const ClientResourceTable& t = clientTable[client];
  // The 64-bit counter lets the loop end even if high is the largest 32-bit value, where a 32-bit
  // one would wrap to 0 and go on.
  for (uint64_t id = low; id <= high; ++id) {
    bool used = false;
    int h = Hash(t, static_cast<uint32_t>(id));
    for (ResourceEntry* e = t.buckets[h]; e; e = e->next)
      if (e->id == id) {
        used = true;
        break;
      }
    if (!used) return static_cast<uint32_t>(id);
  }
  return 0;
}

}  // namespace

DrawableRecord* CacheRootDrawable() { return ScreenRootDrawable(0); }

// Sets up an empty table for the client. For client 0, the server itself, it also resets the type
// registry, so that call has to come before RegisterResourceType and AllocateResourceClassBit are
// used for a new generation.
bool CreateClientResourceTable(ClientRecord* client) {
  int i = client->index;
  if (i == 0) {
    // Types and class bits registered earlier are forgotten here; their numbers will be given out
    // again.
    XallocFree(gDeleteFuncs);
    gLastResourceType = RT_LASTPREDEF;
    lastResourceClass = RC_LASTPREDEF;
    TypeMask = RC_LASTPREDEF - 1;
    gDeleteFuncs = static_cast<DeleteType*>(Xalloc(sizeof(DeleteType) * (RT_LASTPREDEF + 1)));
    if (!gDeleteFuncs) return false;
    gDeleteFuncs[RT_NONE & TypeMask] = DeleteNothing;
    gDeleteFuncs[RT_WINDOW & TypeMask] = OrNothing(DestroyWindowResource);
    gDeleteFuncs[RT_PIXMAP & TypeMask] = DestroyPixmapResource;
    gDeleteFuncs[RT_GC & TypeMask] = OrNothing(DisposeGC);
    gDeleteFuncs[RT_FONT & TypeMask] = ReleaseFont;
    gDeleteFuncs[RT_CURSOR & TypeMask] = OrNothing(ReleaseCursor);
    gDeleteFuncs[RT_COLORMAP & TypeMask] = OrNothing(DestroyColormapResource);
    gDeleteFuncs[RT_CMAPENTRY & TypeMask] = OrNothing(ReleaseClientCells);
    gDeleteFuncs[RT_OTHERCLIENT & TypeMask] = OrNothing(DeleteOtherClientSelection);
    gDeleteFuncs[RT_PASSIVEGRAB & TypeMask] = OrNothing(DestroyPassiveGrabResource);
  }
  ClientResourceTable& t = clientTable[i];
  t.elements = 0;
  t.buckets_count = 64;
  t.hashsize = 6;
  t.buckets = static_cast<ResourceEntry**>(XallocZeroed(64, sizeof(ResourceEntry*)));
  if (!t.buckets) {
    // With a count of 0 the loops over the buckets do nothing, matching the null buckets pointer.
    t.buckets_count = 0;
    return false;
  }
  // Server-made IDs for a client carry SERVER_BIT, which keeps them apart from the IDs the client
  // picks. The server's own start at 32. endFakeID is one past the last usable ID.
  t.fakeID = client->clientAsMask | (i ? SERVER_BIT : 32);
  t.endFakeID = (t.fakeID | RESOURCE_ID_MASK) + 1;
  t.expectID = client->clientAsMask;
  return true;
}

// Takes over the value even on failure: when it returns false the value has already been deleted,
// and the caller must not free it again. It does not look for an existing entry, so an ID may hold
// several, for instance of different types.
bool AddResource(uint32_t id, ResourceType type, void* value) {
  int cid = ClientIndexOf(id);
  ClientResourceTable& t = clientTable[cid];
  if (!t.buckets) {
    LogPrintf("AddResource(%x, %x, %p), client=%d \n", id, type, value, cid);
    FatalServerError("%s", SjisText("ｸﾗｲｱﾝﾄは動作していません\n"));
  }
  // Grows once chains average four entries: 64 buckets double to 128 when the table already holds
  // 256 elements. Growth ends at hashsize 11, which is 2048 buckets.
  if (t.elements >= 4 * t.buckets_count && t.hashsize < 11) RebuildTable(t);
  auto* e = static_cast<ResourceEntry*>(Xalloc(sizeof(ResourceEntry)));
  if (!e) {
    DeleteFor(type)(value, id);
    return false;
  }
  int h = Hash(t, id);
  // New entries go to the head of the chain, so a lookup meets the newest one first.
  e->next = t.buckets[h];
  e->id = id;
  e->type = type;
  e->value = value;
  t.buckets[h] = e;
  t.elements++;
  // Keeps expectID above every client-chosen ID added so far, which lets IsNewClientID accept
  // higher IDs without a search. Server-made IDs are left out, as they would push it far up at
  // once.
  if (!(id & SERVER_BIT) && id >= t.expectID) t.expectID = id + 1;
  return true;
}

// Frees every entry under the ID, whatever its type. An entry of skipDeleteFuncType is unlinked
// too, but its delete function is not run and the value remains the caller's to handle.
bool FreeResourceID(uint32_t id, ResourceType skipDeleteFuncType) {
  ClientResourceTable* t = TableFor(id);
  bool gotOne = false;
  if (t) {
    ResourceEntry** head = &t->buckets[Hash(*t, id)];
    ResourceEntry** prev = head;
    while (ResourceEntry* e = *prev) {
      if (e->id != id) {
        prev = &e->next;
        continue;
      }
      *prev = e->next;
      t->elements--;
      if (e->type & RC_CACHED) FlushClientCaches(id);
      int before = t->elements;
      if (e->type != skipDeleteFuncType) DeleteFor(e->type)(e->value, e->id);
      XallocFree(e);
      gotOne = true;
      // The delete function may have freed the entry that prev points into, so the chain is
      // searched again from its head.
      if (before != t->elements) prev = head;
    }
    ResetDrawableCacheIfHeld(id);
  }
  if (!gotOne) {
    // Callers free only what they looked up; an unknown ID is a server
    // fault worth a log line, not a reason to stop serving everyone.
    LogPrintf("FreeResourceID: resource %x does not exist", id);
    return false;
  }
  return true;
}

// Removes only the first entry with both this ID and this type; others under the ID stay. With
// skipFree the value is left to the caller.
void FreeResourceOfType(uint32_t id, ResourceType type, bool skipFree) {
  ClientResourceTable* t = TableFor(id);
  if (!t) return;
  for (ResourceEntry** prev = &t->buckets[Hash(*t, id)]; ResourceEntry* e = *prev; prev = &e->next) {
    if (e->id != id || e->type != type) continue;
    *prev = e->next;
    t->elements--;
    if (type & RC_CACHED) FlushClientCaches(id);
    if (!skipFree) DeleteFor(type)(e->value, id);
    XallocFree(e);
    // Leaving here also matters for the loop's step, which would read e->next from the entry just
    // freed.
    break;
  }
  ResetDrawableCacheIfHeld(id);
}

// Swaps the value in place without running the delete function on the old one, which stays the
// caller's concern. False means no such entry, and then the new value was not stored.
bool ReplaceResourceValue(uint32_t id, ResourceType type, void* value) {
  ClientResourceTable* t = TableFor(id);
  if (!t) return false;
  for (ResourceEntry* e = t->buckets[Hash(*t, id)]; e; e = e->next)
    if (e->id == id && e->type == type) {
      // Caches may still hold the old value's pointer, so they are emptied before the switch.
      if (type & RC_CACHED) FlushClientCaches(id);
      e->value = value;
      return true;
    }
  return false;
}

// A null client means the server's table, and type 0 matches every type. func may add or free
// resources.
void ForEachClientResourceOfType(ClientRecord* client, ResourceType type, FindResType func, void* data) {
  int cid = client ? client->index : 0;
  ClientResourceTable& t = clientTable[cid];
  for (int b = 0; b < t.buckets_count; ++b) {
    ResourceEntry* e = t.buckets[b];
    while (e) {
      // Read before the call, because func may free the entry.
      ResourceEntry* next = e->next;
      if (!type || e->type == type) {
        int before = t.elements;
        func(e->value, e->id, data);
        if (before != t.elements) {
          // The saved next may be gone, so the bucket starts over. func can then be called again
          // for entries it has already seen, and has to cope with that.
          next = t.buckets[b];
        }
      }
      e = next;
    }
  }
}

void FreeAllClientResources(ClientRecord* client) {
  if (!client) return;
  ClientResourceTable& t = clientTable[client->index];
  if (!t.buckets) return;
  // Has to come before the client's windows are destroyed: save-set windows of other clients may
  // sit inside them and would be destroyed with them.
  RestoreSaveSetWindows(client);
  FreeAllEntries(t, nullptr);
  XallocFree(t.buckets);
  // Null buckets mark the table as gone, so later lookups of this client's IDs find nothing.
  t.buckets = nullptr;
  t.buckets_count = 0;
}

// Frees just the entries whose type has the RC_NEVERRETAIN bit. The table itself stays in use for
// what the client leaves behind.
void FreeClientNeverRetainResources(ClientRecord* client) {
  if (!client) return;
  ClientResourceTable& t = clientTable[client->index];
  if (!t.buckets) return;
  FreeAllEntries(t, IsNeverRetain);
}

void FreeEveryClientResources() {
  // Runs downward so that the server's own resources, in slot 0, go last, after those of the
  // clients.
  for (int i = MAXCLIENTS - 1; i >= 0; --i) {
    if (!clientTable[i].buckets) continue;
    if (ClientTable[i]) {
      FreeAllClientResources(ClientTable[i]);
    } else {
      // A table can outlive its client record when resources were retained. There is no client
      // left to restore a save set for, so only the entries and buckets are freed.
      ClientResourceTable& t = clientTable[i];
      FreeAllEntries(t, nullptr);
      XallocFree(t.buckets);
      t.buckets = nullptr;
      t.buckets_count = 0;
    }
  }
}

// When the client has a checkAccess hook, its return value replaces the stored pointer, so the
// hook decides what the caller gets. A null client skips the hook.
void* CheckedLookupResourceOfType(ClientRecord* client, uint32_t id, ResourceType type, uint32_t access) {
  ClientResourceTable* t = TableFor(id);
  if (!t) return nullptr;
  for (ResourceEntry* e = t->buckets[Hash(*t, id)]; e; e = e->next)
    if (e->id == id && e->type == type) {
      if (client && client->checkAccess) return client->checkAccess(client, id, type, access, e->value);
      return e->value;
    }
  return nullptr;
}

// An entry matches when its type shares at least one bit with classes. The hook receives the
// entry's full type, not the class mask.
void* CheckedLookupResourceOfClass(ClientRecord* client, uint32_t id, ResourceType classes, uint32_t access) {
  ClientResourceTable* t = TableFor(id);
  if (!t) return nullptr;
  for (ResourceEntry* e = t->buckets[Hash(*t, id)]; e; e = e->next)
    if (e->id == id && (e->type & classes)) {
      if (client && client->checkAccess) return client->checkAccess(client, id, e->type, access, e->value);
      return e->value;
    }
  return nullptr;
}

void* LookupResourceOfType(uint32_t id, ResourceType type) {
  return CheckedLookupResourceOfType(nullptr, id, type, SecurityUnknownAccess);
}

void* LookupResourceOfClass(uint32_t id, ResourceType classes) {
  return CheckedLookupResourceOfClass(nullptr, id, classes, SecurityUnknownAccess);
}

// Sets errorValue before the search, so a caller that gets null can report the error with the ID
// already in place.
WindowRecord* CheckedLookupWindow(uint32_t id, ClientRecord* client, uint32_t access) {
  client->errorValue = id;
  if (id == 0) return nullptr;
  // Clients that are not trusted bypass the cache, so their access check runs on each lookup
  // rather than only the first.
  if (client->trustLevel != XSecurityClientTrusted)
    return static_cast<WindowRecord*>(CheckedLookupResourceOfType(client, id, RT_WINDOW, access));
  // The cache may hold a pixmap under this ID, so the type is checked before the cast. InputOnly
  // windows count here, unlike in CheckedLookupDrawable.
  if (client->lastDrawableID == id && client->lastDrawable) {
    if (client->lastDrawable->type == DRAWABLE_WINDOW || client->lastDrawable->type == UNDRAWABLE_WINDOW)
      return reinterpret_cast<WindowRecord*>(client->lastDrawable);
    return nullptr;
  }
  void* w = CheckedLookupResourceOfType(client, id, RT_WINDOW, access);
  if (w) {
    // The window's pointer is stored as a drawable pointer and cast back on a hit, so a
    // WindowRecord must begin with its drawable part.
    client->lastDrawable = static_cast<DrawableRecord*>(w);
    client->lastDrawableID = id;
    client->lastGC = nullptr;
    client->lastGCID = 0;
  }
  return static_cast<WindowRecord*>(w);
}

WindowRecord* LookupWindowForClient(uint32_t id, ClientRecord* client) {
  return CheckedLookupWindow(id, client, SecurityUnknownAccess);
}

// Uses the cache that CheckedLookupWindow fills but does not fill it, and leaves errorValue alone;
// a caller that reports an error sets it.
DrawableRecord* CheckedLookupDrawable(uint32_t id, ClientRecord* client, uint32_t access) {
  if (id == 0) return nullptr;
  DrawableRecord* d;
  if (client->trustLevel == XSecurityClientTrusted && client->lastDrawableID == id && client->lastDrawable)
    d = client->lastDrawable;
  else
    d = static_cast<DrawableRecord*>(CheckedLookupResourceOfClass(client, id, RC_DRAWABLE, access));
  // An InputOnly window is no drawable, however it was found.
  if (d && d->type == UNDRAWABLE_WINDOW) return nullptr;
  return d;
}

DrawableRecord* LookupDrawableForClient(uint32_t id, ClientRecord* client) {
  return CheckedLookupDrawable(id, client, SecurityUnknownAccess);
}

// Called before a cached resource is freed or replaced. It goes through all clients, not just the
// owner, because any of them may have used the ID.
void FlushClientCaches(uint32_t id) {
  ForgetDrawPairs(id);
  int cid = ClientIndexOf(id);
  if (cid >= MAXCLIENTS || !ClientTable[cid]) return;
  for (int i = 0; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c) continue;
    if (c->lastDrawableID == id) RefillDrawableCache(c, id);
    if (c->lastGCID == id) {
      c->lastGC = nullptr;
      c->lastGCID = 0;
    }
  }
}

bool FindFreeIDRange(int client, bool serverIDs, uint32_t* lowOut, uint32_t* highOut) {
  uint32_t low = static_cast<uint32_t>(client) << CLIENTOFFSET;
  if (client == 0)
    low |= 32;
  else if (serverIDs)
    low |= SERVER_BIT;
  uint32_t high = low | RESOURCE_ID_MASK;
  uint32_t hint = 0;
  const ClientResourceTable& t = clientTable[client];
  for (int b = 0; b < t.buckets_count; ++b)
    for (ResourceEntry* e = t.buckets[b]; e; e = e->next) {
      uint32_t id = e->id;
      if (id < low || id > high) continue;
      // Cuts off the shorter side to keep the larger part, provided FindFreeID finds a free ID
      // there. If it finds none, the other side is kept instead.
      if (id - low < high - id) {
        uint32_t f = id < high ? FindFreeID(client, id + 1, high, hint) : 0;
        if (f) {
          hint = f;
          low = id + 1;
        } else {
          high = id - 1;
        }
      } else {
        uint32_t f = id > low ? FindFreeID(client, low, id - 1, hint) : 0;
        if (f) {
          hint = f;
          high = id - 1;
        } else {
          low = id + 1;
        }
      }
      // The range closed up completely, so no free ID was found.
      if (high < low) return false;
    }
  if (high < low) return false;
  *lowOut = low;
  *highOut = high;
  return true;
}

// Hands out server-made IDs one after another from the current free range. Only when the range is
// used up does it search the table for a new one.
uint32_t FakeClientID(int client) {
  ClientResourceTable& t = clientTable[client];
  uint32_t id = t.fakeID++;
  if (id != t.endFakeID) return id;
  uint32_t low, high;
  if (FindFreeIDRange(client, true, &low, &high)) {
    // low itself is returned now, so the next call starts one above it.
    t.fakeID = low + 1;
    t.endFakeID = high + 1;
    return low;
  }
  // The server cannot go on without IDs of its own, while another client that has run out is only
  // marked as failed.
  if (client == 0) FatalServerError("%s", SjisText("FakeClientID: 内部のIDを使い切りました\n"));
  if (ClientTable[client]) MarkClientIOError(ClientTable[client]);
  // The caller still needs some ID to finish with, so the client gets a fallback range without a
  // check for IDs in use.
  uint32_t base = (static_cast<uint32_t>(client) << CLIENTOFFSET) | 0x60000000u;
  t.fakeID = base + 1;
  t.endFakeID = (base | RESOURCE_ID_MASK) + 1;
  return base;
}

bool ResourceIDExists(uint32_t id) {
  ClientResourceTable* t = TableFor(id);
  if (!t) return false;
  for (ResourceEntry* e = t->buckets[Hash(*t, id)]; e; e = e->next)
    if (e->id == id) return true;
  return false;
}

// Tells whether the client may create a resource under this ID: it must lie in the client's own
// range and not be taken.
bool IsNewClientID(uint32_t id, ClientRecord* client) {
  if ((id >> CLIENTOFFSET) != (client->clientAsMask >> CLIENTOFFSET)) return false;
  ClientResourceTable& t = clientTable[client->index];
  if (!t.buckets) return false;
  // AddResource keeps expectID above the IDs the client has used, so anything from there up is
  // free without a chain walk.
  if (id >= t.expectID) return true;
  for (ResourceEntry* e = t.buckets[Hash(t, id)]; e; e = e->next)
    if (e->id == id) return false;
  return true;
}

// Writes up to count free IDs to out in rising order and returns how many it found, or -1 when
// memory ran out. With count 3 and 2 elements the span is 5; if offsets 0 and 3 are used, offsets
// 1, 2 and 4 are returned.
int CollectFreeIDs(ClientRecord* client, int count, uint32_t* out) {
  ClientResourceTable& t = clientTable[client->index];
  if (!t.buckets || count <= 0) return 0;
  uint32_t base = client->clientAsMask;
  // The first `count` free IDs lie among the first count + elements of the
  // range: one pass over the table marks the used ones there, instead of a
  // hash lookup for every ID of a range that may be millions long.
  uint64_t span = uint64_t{static_cast<uint32_t>(count)} + static_cast<uint64_t>(t.elements);
  // No more offsets than the client's ID range holds, so base + off stays inside it.
  if (span > uint64_t{RESOURCE_ID_MASK} + 1) span = uint64_t{RESOURCE_ID_MASK} + 1;
  // Rounds up to whole 64-bit words: a span of 65 takes two.
  uint64_t words = (span + 63) / 64;
  auto* used = static_cast<uint64_t*>(XallocZeroed(static_cast<size_t>(words), sizeof(uint64_t)));
  if (!used) return -1;
  for (int b = 0; b < t.buckets_count; ++b)
    for (ResourceEntry* e = t.buckets[b]; e; e = e->next) {
      uint64_t off = uint64_t{e->id} - base;
      // An ID below base would wrap to a huge offset, and one past the span has no bit in the map;
      // both are skipped.
      if (e->id >= base && off < span) used[off / 64] |= uint64_t{1} << (off % 64);
    }
  int found = 0;
  for (uint64_t off = 0; off < span && found < count; ++off)
    if (!(used[off / 64] & (uint64_t{1} << (off % 64)))) out[found++] = static_cast<uint32_t>(base + off);
  XallocFree(used);
  return found;
}

// Returns the new type's number, or 0 when the numbers would run into the class bits or memory ran
// out. Class bits wanted for the type are for the caller to add; DeleteFor masks them off.
ResourceType RegisterResourceType(DeleteType func) {
  if ((gLastResourceType + 1) & lastResourceClass) return 0;
  // Slots run from 0 to the new type, hence two more than the last number: going from 10 to 11
  // needs 12 slots.
  auto* funcs = static_cast<DeleteType*>(
      XallocResize(gDeleteFuncs, sizeof(DeleteType) * (static_cast<size_t>(gLastResourceType) + 2)));
  if (!funcs) return 0;
  gDeleteFuncs = funcs;
  gLastResourceType++;
  gDeleteFuncs[gLastResourceType] = func ? func : DeleteNothing;
  return gLastResourceType;
}

// Class bits are given out from the top down while type numbers grow from the bottom up. 0 means
// the next bit is already part of the last type number.
ResourceType AllocateResourceClassBit() {
  ResourceType next = lastResourceClass >> 1;
  if (next & gLastResourceType) return 0;
  lastResourceClass = next;
  // The new bit now marks a class, so it must no longer count towards the index into gDeleteFuncs.
  TypeMask = next - 1;
  return next;
}

// Leaves the actual freeing to the pixmap's screen; without a screen or its DestroyPixmap function
// nothing happens.
int DestroyPixmapResource(void* value, uint32_t) {
  auto* p = static_cast<PixmapRecord*>(value);
  if (p && p->drawable.screen && p->drawable.screen->DestroyPixmap) p->drawable.screen->DestroyPixmap(p);
  return 0;
}
