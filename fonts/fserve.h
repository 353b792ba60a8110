// The font-server client: a font-path element whose name holds a '/' that
// is not its first character is a connection to an X font server (version
// 2 of the font service protocol, least significant byte first). This
// header holds the records shared by the connection code (fserve_conn.cpp),
// the requests and replies (fserve_requests.cpp) and the glyphs
// (fserve_glyphs.cpp).
#pragma once

#include <cstdint>

#include "core/os/socketmask.h"
#include "core/os/wait.h"
#include "core/font/fontpath.h"
#include "fonts/glyphstrips.h"

struct ClientRecord;
struct FSBlockedRequest;
struct FSFontData;

struct FSAlternate {
  char* name;
  int32_t subset;
};

// One authorization context a client of ours has on the font server.
struct FSClientContext {
  ClientRecord* client;
  FSClientContext* next;
  uint32_t contextId;
  int32_t marker;
};

struct FontServerConnection {
  int32_t socket;    // -1 while the connection is down
  int32_t sequence;  // requests sent since the connection (re)started
  char* connectedName;
  const char* elementName;  // the element's, not owned
  int32_t generation;
  int32_t alternateCount;
  int32_t majorVersion;
  FSAlternate* alternates;
  FSClientContext* contexts;  // most recently used first
  uint32_t currentContext;
  int32_t reconnect;  // 1 while up and worth reconnecting when it breaks
  FSBlockedRequest* pending;
  uint32_t retryTime;  // server milliseconds
  int32_t retryDelay;  // seconds
  FontServerConnection* nextLost;
  // Ours: the element, and the fonts open on this connection (searched by
  // font ID when the server says it has a font open under another one).
  FontPathElement* element;
  FSFontData* fonts;
  bool askPending;  // lost, and the user not asked yet
};

// ---- requests waiting for answers ----
constexpr int32_t FSRequestOpenFont = 1;
constexpr int32_t FSRequestLoadGlyphs = 2;
constexpr int32_t FSRequestListFonts = 3;
constexpr int32_t FSRequestListWithInfo = 4;

// Open states.
constexpr int32_t FSOpenWaitOpen = 0;
constexpr int32_t FSOpenWaitInfo = 1;
constexpr int32_t FSOpenWaitExtents = 2;
constexpr int32_t FSOpenWaitBitmaps = 3;
constexpr int32_t FSOpenDone = 4;
constexpr int32_t FSOpenDepending = 5;

// List-with-information states.
constexpr int32_t FSListInfoWaiting = 0;
constexpr int32_t FSListInfoHeld = 1;
constexpr int32_t FSListInfoFinished = 2;

// Open flags from the core.
constexpr uint32_t FSOpenFlagInfo = 0x01;
constexpr uint32_t FSOpenFlagProperties = 0x02;
constexpr uint32_t FSOpenFlagMetrics = 0x04;
constexpr uint32_t FSOpenFlagBitmaps = 0x08;
constexpr uint32_t FSOpenFlagSync = 0x10;
constexpr uint32_t FSOpenFlagReopen = 0x20;

// Clients to wake when a request finishes.
struct FSWaiters {
  int32_t count;
  int32_t capacity;
  ClientRecord** clients;
};

struct FSOpenData {
  FontRecord* font;
  uint32_t fontId;
  int32_t state;
  int32_t status;
  uint32_t flags;
  uint32_t format;
  FSWaiters waiters;
  bool shared;  // the font is another request's, or the core's: never freed here
};

struct FSLoadData {
  FontRecord* font;
  int32_t rangeCount;
  FontCharRange* ranges;
  int32_t status;
  int32_t done;
  FSWaiters waiters;
};

struct FSListData {
  FontNameList* names;  // the caller's
  int32_t patternLength;
  int32_t status;
  int32_t done;
};

struct FSListInfoData {
  int32_t state;
  char* name;
  int32_t nameLength;
  FontInfo* info;
  int32_t remaining;
  int32_t status;
};

struct FSBlockedRequest {
  int32_t type;
  ClientRecord* client;
  int32_t sequence;  // the answer carries this plus 1
  uint8_t header[8];
  union {
    FSOpenData open;
    FSLoadData load;
    FSListData list;
    FSListInfoData info;
  } data;
  FSBlockedRequest* depending;  // a request of the same kind waiting for this one
  FSBlockedRequest* next;
  bool woken;  // its client has been signalled once already
};

// ---- font-server fonts ----
struct FSFontData {
  uint32_t fontId;
  int32_t generation;  // -1 after a failed reopen
  FontPathElement* element;
  int32_t glyphsToGet;
  int32_t nameLength;
  char* name;
  uint32_t format;
  uint32_t formatMask;
  FSFontData* nextOnConnection;
  FontRecord* font;
};

struct FSFontRec {
  CharInfo* defaultGlyph;
  CharInfo* encoding;    // one per character cell, row-major
  CharInfo* inkMetrics;  // the second half of the allocation, or encoding itself
};

// Bits placeholders of font-server glyphs.
extern uint8_t FSGlyphNotLoadedMark;
extern uint8_t FSGlyphRequestedMark;
extern uint8_t FSGlyphEmptyMark;
inline uint8_t* const GlyphNotLoaded = &FSGlyphNotLoadedMark;
inline uint8_t* const GlyphRequested = &FSGlyphRequestedMark;
inline uint8_t* const GlyphEmpty = &FSGlyphEmptyMark;
inline bool IsGlyphPlaceholder(const uint8_t* bits) {
  return bits == GlyphNotLoaded || bits == GlyphRequested || bits == GlyphEmpty;
}

// ---- globals ----
extern SocketMask FSReadMask;
extern int32_t GlyphLoadMode;
void FSSetGlyphLoadMode(int mode);
void FSRegisterType();

// The largest answer we take from a font server, in bytes; a longer one
// means the stream cannot be trusted.
constexpr uint64_t FSMaxAnswerBytes = 64ull << 20;

// ---- element operations ----
int FSNameCheck(const char* name);
int FSInitElement(FontPathElement* fpe);
int FSResetElement(FontPathElement* fpe);
int FSFreeElement(FontPathElement* fpe);
int FSStartOpenFont(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                    uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font, const char** aliasName,
                    FontRecord* nonCachable);
void FSSendCloseFont(FontPathElement* fpe, FontRecord* font);
int FSStartListFonts(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                     FontNameList* names);
int FSStartListWithInfo(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                        void** priv);
int FSListNextWithInfo(ClientRecord* client, FontPathElement* fpe, const char** name, int* length, FontInfo** info,
                       int* numFonts, const char** aliasName, void* priv);
void FSWakeup(FontPathElement* fpe, const void* readMask);
void FSClientGone(ClientRecord* client, FontPathElement* fpe);
int FSLoadGlyphRanges(ClientRecord* client, FontRecord* font, int rangeFlag, uint32_t count, int itemSize,
                      const uint8_t* data);

// ---- connection (fserve_conn.cpp) ----
// Reads and writes fail (false) when the connection broke; it is then
// handled as lost.
bool FSRead(FontServerConnection* conn, void* buffer, uint64_t n);
bool FSReadPadded(FontServerConnection* conn, void* buffer, uint64_t n);
bool FSWrite(FontServerConnection* conn, const void* buffer, uint64_t n);
bool FSWritePadded(FontServerConnection* conn, const void* buffer, uint64_t n);
bool FSSkip(FontServerConnection* conn, uint64_t n);
bool FSSkipPadded(FontServerConnection* conn, uint64_t n);
// The rest of an answer whose 8-byte header was read.
bool FSSkipRest(FontServerConnection* conn, const uint8_t* header);
int32_t FSNextSequence(FontServerConnection* conn);
bool FSWaitReadable(FontServerConnection* conn);
// Whether an answer waits on the socket, without waiting.
bool FSPollReadable(FontServerConnection* conn);
void FSConnectionLost(FontServerConnection* conn);
void FSTryReconnect();
bool FSSetClientAccess(FontServerConnection* conn, ClientRecord* client, bool sync);
void FSFreeClientAccess(FontServerConnection* conn, ClientRecord* client);
bool FSSendResolutions(FontServerConnection* conn);
bool FSAnyLost();
void FSBlockHandler(void* data, WaitTimeout** timeout, SocketMask* readMask);
void FSCheckConnection(FontPathElement* fpe);
// A reply that does not agree with itself: the stream cannot be trusted
// any more, and the connection is dropped as if it broke.
void FSProtocolError(FontServerConnection* conn, const char* what);

// ---- requests (fserve_requests.cpp) ----
FSBlockedRequest* FSNewBlock(FontServerConnection* conn, int32_t type, ClientRecord* client);
void FSRemoveBlock(FontServerConnection* conn, FSBlockedRequest* req);
bool FSWaitersAdd(FSWaiters* waiters, ClientRecord* client);
// Wakes a request's client (once) and its waiters.
void FSSignalRequest(FSBlockedRequest* req);
void FSWakeClient(ClientRecord* client);
// Every pending request is woken and dropped (a restarted connection).
void FSRemoveCleanBlocks(FontServerConnection* conn);
// Reads and dispatches one answer; false when the connection broke.
bool FSDispatchOne(FontServerConnection* conn);
// The same for an answer whose 8-byte header was read.
bool FSDispatchHeader(FontServerConnection* conn, uint8_t* header);
int FSSendOpenFont(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                   uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font);
void FSAbortOpen(FontServerConnection* conn, FSBlockedRequest* req);
int FSDoOpenFont(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t bodyLength);
// Builds the FontInfo and properties of a QueryXInfo or ListFontsWithXInfo
// body; FontOk, FontNoMemory, or FontBadName for a body that does not hold
// what it says.
int FSConvertInfo(const uint8_t* data, uint64_t length, int majorVersion, bool withName, FontInfo* info, char** name,
                  int32_t* nameLength);

// ---- glyphs (fserve_glyphs.cpp) ----
void FSSetFontOperations(FontRecord* font);
int FSReadExtentsReply(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length);
int FSReadGlyphsReply(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length);
void FSUnmarkRequested(FontRecord* font, int32_t rangeCount, const FontCharRange* ranges);
int FSFontGetGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* glyphCount,
                    CharInfo** glyphs);
int FSFontStripGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* outCount,
                      CharInfo** glyphs, GlyphLocation** locations);
int FSFontGetMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* glyphCount,
                     CharMetrics** metrics);
void FSFontUnload(FontRecord* font);
void FSFreeFontRecord(FontRecord* font);
uint32_t FSFontCellCount(const FontInfo& info);

// ---- what the core offers the font code ----
void* FontLibLookupResource(uint32_t id);
uint32_t FontLibFakeClientID();
bool FontLibAddResource(void* value, uint32_t id);
void FontLibFreeResource(uint32_t id);
// Block and wake-up handlers of the font-server elements (fserve_hooks.cpp).
int RegisterFontServerHandlers(FontPathElement* fpe, BeforeWaitHook blockHandler);
void RemoveFontServerHandlers(FontPathElement* fpe, BeforeWaitHook blockHandler, bool last);
void ResetFontServerHandlers();

// Little-endian reading with bounds: a read past the end sets `bad` and
// gives 0.
struct FSReader {
  const uint8_t* p;
  uint64_t n;
  uint64_t pos;
  bool bad;
  bool Has(uint64_t k) const { return !bad && pos <= n && k <= n - pos; }
  uint8_t U8() {
    if (!Has(1)) return Fail8();
    return p[pos++];
  }
  uint16_t U16() {
    if (!Has(2)) return Fail8();
    uint16_t v = static_cast<uint16_t>(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return v;
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() {
    if (!Has(4)) return Fail8();
    uint32_t v = uint32_t{p[pos]} | (uint32_t{p[pos + 1]} << 8) | (uint32_t{p[pos + 2]} << 16) |
                 (uint32_t{p[pos + 3]} << 24);
    pos += 4;
    return v;
  }
  const uint8_t* Take(uint64_t k) {
    if (!Has(k)) {
      bad = true;
      return nullptr;
    }
    const uint8_t* at = p + pos;
    pos += k;
    return at;
  }
  bool Skip(uint64_t k) { return Take(k) != nullptr || k == 0; }
  uint8_t Fail8() {
    bad = true;
    return 0;
  }
};

inline uint64_t FSPad4(uint64_t n) { return (4 - (n & 3)) & 3; }
