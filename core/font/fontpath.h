// The font path: the ordered elements where fonts are looked up, the
// element types that serve them through fifteen operations, the font-name
// cache of open fonts and the growable name list that listing fills. The
// core's font requests reach the element types only through these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/font/font.h"

struct ClientRecord;

struct FontPathElement {
  int32_t nameLength;
  char* name;  // NUL-terminated copy of the entry as installed
  int32_t type;
  int32_t refcount;
  void* privateData;  // owned by the element type
};

struct FontNameList {
  int32_t count;
  int32_t capacity;
  int32_t* lengths;
  char** names;
};

// The operations of one element type, in slot order. An empty slot means
// the type does not offer the operation.
struct FontPathElementOps {
  // 0: nonzero when this type serves the name.
  int (*nameCheck)(const char* name);
  // 1: sets up a new element; anything but FontOk rejects it.
  int (*initElement)(FontPathElement* fpe);
  // 2: FontOk keeps an element across a new path; anything else makes a new one.
  int (*resetElement)(FontPathElement* fpe);
  // 3: the reference count fell to 0: free the private data.
  int (*freeElement)(FontPathElement* fpe);
  // 4: FontOk with *font (reference count 0), FontIsAlias with *aliasName
  // (storage of the element's, valid until its next call), FontBadName to
  // go on with the next element, FontSuspended to sleep.
  int (*openFont)(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                  uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font, const char** aliasName,
                  FontRecord* nonCachable);
  // 5: the last reference to a font opened here was dropped.
  void (*closeFont)(FontPathElement* fpe, FontRecord* font);
  // 6: appends at most max matching names.
  int (*listFonts)(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                   FontNameList* names);
  // 7, 8: a listing that tells fonts (FontOk) from aliases (FontIsAlias with
  // the target in *resolved); FontBadName when done. The names stay valid
  // until the next call.
  int (*startListWithAliases)(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                              void** priv);
  int (*listNextOrAlias)(ClientRecord* client, FontPathElement* fpe, const char** name, int* length,
                         const char** resolved, int* resolvedLength, void* priv);
  // 9, 10: ListFontsWithInfo. On FontOk *name is the font and *info either
  // the caller's record, filled (its property arrays are then the
  // caller's), or the open font's own info. On FontIsAlias *name is the
  // target to look up next and *aliasName the alias itself.
  int (*startListWithInfo)(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                           void** priv);
  int (*listNextWithInfo)(ClientRecord* client, FontPathElement* fpe, const char** name, int* length,
                          FontInfo** info, int* numFonts, const char** aliasName, void* priv);
  // 11: the core's font-server wake-up.
  void (*wakeup)(FontPathElement* fpe, const void* readMask);
  // 12: a client went away.
  void (*clientGone)(ClientRecord* client, FontPathElement* fpe);
  // 13: load the glyphs of these characters before drawing.
  int (*loadGlyphs)(ClientRecord* client, FontRecord* font, int rangeFlag, uint32_t count, int itemSize,
                    const uint8_t* chars);
  // 14: called before each path installation.
  void (*pathHook)();
};

// What the font library does around the path, filled at start-up by
// InstallFontLibraryHooks (fonts/font_hooks.cpp). A null field does nothing,
// or takes the default its comment names.
struct FontLibraryHooks {
  // Registers the built-in element types (RegisterFontPathType); called by
  // InitFontPathTypes once the name cache is set up.
  void (*registerTypes)();
  // FreeFontPathTypes has closed every font and freed the types.
  void (*typesFreed)();
  // After each installation of a path, whether it stood or failed (the old
  // path then stands).
  void (*pathInstalled)();
  // The screen's font resolution, 75 or 100, that a path's resolution pieces
  // are written out with first; 100 when null.
  int (*pathResolution)();
  // Starts the substitution of a font no element could open (the client's
  // stored error is that of the failed open): 0 when it started, and the
  // client then waits for it. Null, or nonzero: the open fails.
  int (*substitutionStart)(ClientRecord* client, const char* name, int length, int maxSuggestions, uint32_t fontId,
                           uint32_t flags);
};
extern FontLibraryHooks gFontLibraryHooks;

// ---- the type registry and the current path (one server generation) ----
extern FontPathElementOps* gFontPathTypes;
extern int gFontPathTypeCount;
extern FontPathElement** gFontPath;
extern int gFontPathCount;

void InitFontPathTypes();
void FreeFontPathTypes();
int RegisterFontPathType(int (*nameCheck)(const char*), int (*initElement)(FontPathElement*),
                         int (*freeElement)(FontPathElement*), int (*resetElement)(FontPathElement*),
                         decltype(FontPathElementOps::openFont) openFont,
                         decltype(FontPathElementOps::closeFont) closeFont,
                         decltype(FontPathElementOps::listFonts) listFonts,
                         decltype(FontPathElementOps::startListWithInfo) startListWithInfo,
                         decltype(FontPathElementOps::listNextWithInfo) listNextWithInfo,
                         decltype(FontPathElementOps::wakeup) wakeup,
                         decltype(FontPathElementOps::clientGone) clientGone,
                         decltype(FontPathElementOps::loadGlyphs) loadGlyphs,
                         decltype(FontPathElementOps::startListWithAliases) startListWithAliases,
                         decltype(FontPathElementOps::listNextOrAlias) listNextOrAlias, void (*pathHook)());

// Splits a path at tab, comma and semicolon and installs it; an X error code.
int SetFontPathString(const char* path);
// count counted names (a length byte, then the bytes) in namesLength bytes;
// an X error code: 0, BadValue (with *badIndex) or BadAlloc.
int InstallFontPath(int count, const uint8_t* names, size_t namesLength, int* badIndex, ClientRecord* client);
void FontPathClientGone(ClientRecord* client);

int ClassifyFontPathName(const char* name);
FontPathElement* FindFontPathElement(FontPathElement** list, int count, const char* name, int length);
void AddFontPathElementReference(FontPathElement* fpe);
void ReleaseFontPathElement(FontPathElement* fpe);
// Releases every element of a list and frees it. With repair, reference
// counts are first set to what the list itself holds, so an element that
// appears twice is freed once, after its last appearance.
void FreeFontPath(FontPathElement** list, int count, bool repair);
// The current path as counted names in a buffer kept between calls; null
// when it cannot be had.
const uint8_t* FontPathBytes(int* count, int* length);
// Installs the current path less the element of that name.
void RemoveFontPathEntry(const char* name);

// ---- settings, copied from the profile ----
// "FontPath": the default path; "GlobalAliasFile": copied once, into 256
// bytes, the first time the types are registered.
void SetDefaultFontPathString(const char* path);
const char* DefaultFontPathString();
void SetGlobalAliasFileSetting(const char* name);
const char* GlobalAliasFileName();
// The profile's font-substitution mode; 2 defers path warnings to the timer.
extern int gFontSubstitutionMode;
// How a warning gets deferred: set by the host to queue the call on its
// deferred-call list (delay 0, id 0); the call frees its argument.
extern void (*gFontDeferCall)(void (*function)(void* argument), void* argument);
void WarnFontPathElement(void* name);

// ---- the name list ----
FontNameList* FontNameListNew(int capacity);
int FontNameListAppend(FontNameList* list, const char* name, int length);
void FontNameListFree(FontNameList* list);

// ---- the font-name cache of open fonts ----
struct FontNameCacheEntry {
  FontNameCacheEntry* next;
  FontNameCacheEntry** link;  // the pointer that points here
  int32_t length;
  char* name;
  uint32_t hash;
  FontRecord* font;
};
struct FontNameCache {
  FontNameCacheEntry* heads[16];
  FontNameCacheEntry entries[64];
  FontNameCacheEntry* freeList;
};
extern FontNameCache* gFontNameCache;

uint32_t FontNameHash(const char* name, int length);
FontNameCache* NewFontNameCache();
void FreeFontNameCache(FontNameCache* cache);
FontRecord* LookupFontNameCache(FontNameCache* cache, const char* name, int length);
void AddFontNameCache(FontNameCache* cache, const char* name, int length, FontRecord* font);
void RemoveFontFromNameCache(FontNameCache* cache, FontRecord* font);
void ClearFontNameCache(FontNameCache* cache);

// The delete function of font resources: drops one reference; the last
// one takes the font out of the name cache, lets the core undo what it
// did when the font opened (gFontReleaseHook: the screens' UnrealizeFont,
// the default font, LBX), closes the font through its element and
// releases the element.
int ReleaseFont(void* font, uint32_t id);
extern void (*gFontReleaseHook)(FontRecord* font);
