// The font-name cache of open fonts: 16 chains over 64 entries, so that a
// second OpenFont of a sharable font's name skips the path walk.
#include <cstdlib>
#include <cstring>

#include "core/os/xalloc.h"
#include "core/font/fontpath.h"

// Maps names to open fonts through hash chains over a fixed pool of entries, with unused entries
// on a free list. Entries own their name copies but take no reference on the font, so ReleaseFont
// must remove a font here before closing it. Lookups and insertions share FontNameHash, whose
// value modulo 16 picks the chain.
FontNameCache* gFontNameCache = nullptr;

namespace {

void PutOnFreeList(FontNameCache* cache, FontNameCacheEntry* e) {
  e->next = cache->freeList;
  e->link = nullptr;
  e->font = nullptr;
  cache->freeList = e;
}

// The link points at the chain head or the previous entry's next field, so no walk is needed. The
// null name marks the entry as unused.
void Unlink(FontNameCacheEntry* e) {
  *e->link = e->next;
  if (e->next) e->next->link = e->link;
  XallocFree(e->name);
  e->name = nullptr;
}

}  // namespace

uint32_t FontNameHash(const char* name, int length) {
  int32_t h = 0;
  // Shifting unsigned avoids signed overflow; signed char fixes how bytes from 0x80 up count. "ab"
  // gives 97, then 194 ^ 98 = 160, chain 0.
  for (int i = 0; i < length; ++i) h = static_cast<int32_t>(static_cast<uint32_t>(h) << 1) ^ static_cast<signed char>(name[i]);
  // Negated in 64 bits because the lowest int32_t has no positive counterpart.
  return h < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(h)) : static_cast<uint32_t>(h);
}

FontNameCache* NewFontNameCache() {
  auto* cache = static_cast<FontNameCache*>(XallocZeroed(1, sizeof(FontNameCache)));
  if (!cache) return nullptr;
  for (int i = 63; i >= 0; --i) PutOnFreeList(cache, &cache->entries[i]);
  return cache;
}

void FreeFontNameCache(FontNameCache* cache) {
  if (!cache) return;
  for (auto& e : cache->entries) XallocFree(e.name);
  XallocFree(cache);
}

FontRecord* LookupFontNameCache(FontNameCache* cache, const char* name, int length) {
  if (!cache || length < 0) return nullptr;
  uint32_t h = FontNameHash(name, length);
  for (FontNameCacheEntry* e = cache->heads[h % 16]; e; e = e->next)
    if (e->length == length && e->hash == h && std::memcmp(e->name, name, static_cast<size_t>(length)) == 0)
      return e->font;
  return nullptr;
}

void AddFontNameCache(FontNameCache* cache, const char* name, int length, FontRecord* font) {
  if (!cache || length < 0) return;
  char* copy = FontStrndup(name, static_cast<size_t>(length));
  if (!copy) return;
  FontNameCacheEntry* e = cache->freeList;
  if (e) {
    cache->freeList = e->next;
  } else {
    // With the free list empty every entry is in use, so a randomly chosen one can be unlinked and
    // reused.
    e = &cache->entries[std::abs(std::rand()) % 64];
    Unlink(e);
  }
  e->length = length;
  e->name = copy;
  e->hash = FontNameHash(name, length);
  e->font = font;
  FontNameCacheEntry** head = &cache->heads[e->hash % 16];
  e->next = *head;
  if (e->next) e->next->link = &e->next;
  e->link = head;
  *head = e;
}

void RemoveFontFromNameCache(FontNameCache* cache, FontRecord* font) {
  if (!cache) return;
  // Scans the whole pool, since one font may be cached under several names.
  for (auto& e : cache->entries)
    if (e.name && e.font == font) {
      Unlink(&e);
      PutOnFreeList(cache, &e);
    }
}

void ClearFontNameCache(FontNameCache* cache) {
  if (!cache) return;
  for (auto& h : cache->heads) h = nullptr;
  cache->freeList = nullptr;
  for (int i = 63; i >= 0; --i) {
    XallocFree(cache->entries[i].name);
    cache->entries[i].name = nullptr;
    PutOnFreeList(cache, &cache->entries[i]);
  }
}
