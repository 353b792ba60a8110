// LBX, server side: the records of proxies and of the clients behind them,
// the option and cache records, and what the files of the extension call of
// each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/os/client.h"
#include "core/wire/lbx.h"
#include "core/wire/wire_bytes.h"
#include "ext/lbx/lbx_hooks.h"

struct ConnectionRecord;
struct OutputBuffer;
struct PropertyRecord;
struct WindowRecord;
struct ColormapRecord;
struct FontRecord;
struct LbxProxy;
struct LbxColormapPriv;

constexpr int kLbxMaxProxies = 63;
constexpr int kLbxMinorCount = 44;

// LBX event subtypes (byte 1 of an event at the event base).
enum : uint8_t {
  LbxSwitchEvent = 0,
  LbxCloseEvent = 1,
  LbxDeltaEvent = 2,
  LbxInvalidateTagEvent = 3,
  LbxSendTagDataEvent = 4,
  LbxListenToOne = 5,
  LbxListenToAll = 6,
  LbxMotionDeltaEvent = 7,
  LbxReleaseCmapEvent = 8,
  LbxFreeCellsEvent = 9,
};

// Trace bits.
enum : int {
  LbxTraceSwitch = 1,
  LbxTraceRead = 2,
  LbxTraceStash = 4,
  LbxTraceLife = 8,
  LbxTraceDelta = 16,
};

// The last N messages of each direction, by length.
struct LbxDeltaCache {
  uint16_t count;   // entries; 0 when the cache is off
  uint16_t maxLen;  // bytes
  uint8_t* entries;  // count x {length, data of maxLen}
  uint16_t next;
  uint16_t filled;
};

// A stream compressor's operations (one proxy's copy).
struct LbxIoVec {
  const uint8_t* base;
  int length;
};
struct LbxStreamOps {
  void* (*create)(int fd, int level);
  int level;
  bool (*queueInput)(int fd, const uint8_t* bytes, int count);
  int (*packetReady)(int fd);
  int (*flush)(int fd, int* err);
  int (*read)(int fd, uint8_t* buffer, int size, int* err);
  int (*writeVector)(int fd, const LbxIoVec* vec, int count, int* err);
  void (*compressOn)(int fd);
  void (*compressOff)(int fd);
  void (*destroy)(void* handle);
};

struct LbxOptions {
  uint32_t numOptions;
  uint16_t proxyDeltaN, proxyDeltaMaxLen;
  uint16_t serverDeltaN, serverDeltaMaxLen;
  LbxStreamOps streamOps;
  int numBitmapMethods;
  uint8_t* bitmapMethods;  // method-table indices
  int numPixmapMethods;
  uint8_t* pixmapMethods;
  uint8_t** pixmapDepths;  // per method: count byte, then depths
  uint8_t useMessageCompression;
  uint8_t useTags;
};

// The motion event the output filter last let through for a proxy.
struct LbxMotionCache {
  uint8_t detail;
  uint16_t sequence;
  uint32_t time;
  uint32_t root, event, child;
  int16_t rootX, rootY, eventX, eventY;
  uint16_t state;
  uint8_t sameScreen;
  bool valid;
};

struct LbxClient {
  uint32_t id;  // the proxy's name for it; 0 for the control client
  ClientRecord* client;
  LbxProxy* proxy;
  bool suspended;
  bool wakeQueued;
  int stashed;
  uint32_t messageLength;   // of a message continuing in the next block
  uint32_t replyRemaining;  // bytes of it still to come
  uint32_t drawableCache[15];
  uint32_t gcCache[15];
  uint8_t* packedBuffer;
  uint32_t packedSize;
  // The beginning of a message that goes on in the next block.
  uint8_t* contBuf;
  uint32_t contSize;
  uint32_t contInBlock;  // of it, bytes in the block last queued
  // An open large request.
  uint8_t* largeData;
  uint32_t largeHeld;
  uint32_t largeSize;
  uint64_t largeAnnounced;  // bytes
  bool largeOpen;
};

struct LbxProxy {
  LbxProxy* next;
  LbxClient* clients[MAXCLIENTS];
  LbxClient* curInput;
  LbxClient* curDispatch;
  int32_t fd;
  int pid;
  uint32_t serial;
  int numClients;
  int maxIndex;
  int grabClient;
  void* compHandle;
  bool compressMessages;
  bool useTags;
  LbxDeltaCache inDelta;
  LbxDeltaCache outDelta;
  uint8_t* inDeltaBuf;
  uint8_t* replyBuf;
  uint8_t* outDeltaBuf;
  OutputBuffer* outHead;
  OutputBuffer* outTail;
  uint32_t lastOutputId;
  LbxStreamOps streamOps;
  int numBitmapMethods;
  uint8_t* bitmapMethods;
  int numPixmapMethods;
  uint8_t* pixmapMethods;
  uint8_t** pixmapDepths;
  LbxColormapPriv* grabbedCmaps;
  int32_t motionAllowed;
  LbxMotionCache motion;
  // A reply that began at the end of the queue's tail block and goes on in
  // the owner's next block; the join is made only while nothing else was
  // queued behind it.
  LbxClient* contClient;
  OutputBuffer* contBlock;
  uint32_t contEnd;    // the tail block's count after the beginning
  uint32_t contBytes;  // bytes of the message at the end of that block
  bool closing;
};

// ---- extension-wide state (lbx_main.cpp) ----
extern int LbxMajorOpcode;
extern int LbxEventBase;
extern int LbxErrorCode;
extern LbxProxy* LbxProxyList;
extern LbxClient* LbxClientTable[MAXCLIENTS];
extern int LbxTraceFlags;
void LbxTrace(int bit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Byte order of a proxy: that of its control client.
bool LbxProxySwapped(const LbxProxy* proxy);
// Runs body with the proxy's byte order (its control connection's), Msb{}
// or Lsb{}: for what the server writes to the proxy itself.
template <class Body>
decltype(auto) InProxyOrder(const LbxProxy* proxy, Body&& body) {
  if (LbxProxySwapped(proxy)) return body(xt::wire::Msb{});
  return body(xt::wire::Lsb{});
}
// The head of a request in a buffer: its opcodes, which read the same in
// either byte order, and its length word.
inline xt::wire::lbx::RequestHeader LbxRequestHeader(const uint8_t* req) {
  return {xt::wire::In<xt::wire::Lsb>(req, xt::wire::lbx::RequestHeader::kBytes), 0};
}
// Whether a request is LBX's of that minor opcode.
inline bool LbxIsRequest(const uint8_t* req, xt::wire::lbx::MinorOpcode minor) {
  xt::wire::lbx::RequestHeader head = LbxRequestHeader(req);
  return head.majorOpcode() == LbxMajorOpcode && head.minorOpcode() == Opcode(minor);
}
inline void LbxPut16(uint8_t* p, uint16_t v, bool big) {
  p[big ? 1 : 0] = static_cast<uint8_t>(v);
  p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
}
inline void LbxPut32(uint8_t* p, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t LbxGet16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LbxGet32(const uint8_t* p, bool big) {
  return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
             : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

LbxClient* LbxClientOf(const ClientRecord* client);
LbxProxy* LbxProxyOf(const ClientRecord* client);
LbxClient* LbxControlClient(const LbxProxy* proxy);
LbxProxy* LbxFindProxyById(int pid);
void LbxShutdownProxy(LbxProxy* proxy);
// Sends a 32-byte LBX event (subtype and bytes 4..31 given) to the proxy's
// control client and queues the proxy's output; false without one.
// An LBX event to the proxy itself, in its order: the first word goes in
// the event's client word, the others in its data words.
bool LbxSendProxyEvent(LbxProxy* proxy, uint8_t subtype, std::initializer_list<uint32_t> words = {});

int DispatchLbx(ClientRecord* client);
int DispatchSwappedLbx(ClientRecord* client);  // lbx_swap.cpp
int HandleLbxSwitch(ClientRecord* client);
int HandleLbxSwappedSwitch(ClientRecord* client);

// ---- output (lbx_output.cpp) ----
int LbxProxyClientFlush(ClientRecord* client, ConnectionRecord* conn, const uint8_t* bytes, int count);
int LbxProxyClientWrite(ClientRecord* client, ConnectionRecord* conn, const uint8_t* bytes, int count,
                        bool uncompressed);
int LbxWriteUncompressed(ClientRecord* client, int count, const uint8_t* bytes);
void LbxFlushProxyClients(LbxProxy* proxy);
int LbxQueueClientOutput(LbxProxy* proxy, LbxClient* lc, OutputBuffer* block);
int LbxWriteRaw(int fd, LbxProxy* proxy, const uint8_t* bytes, int count, int* err);
void LbxEncodeClientOutput(LbxClient* lc, uint8_t* tailData, uint32_t* tailCount, uint8_t* data, uint32_t* count);
int LbxSquishEvent(uint8_t* event);
void LbxClearReplyPadding(CallbackListPtr* list, void* data, void* callData);
void LbxClearReplyPadBytes(uint8_t* reply, int length, int major);
void LbxFreeOutputQueue(LbxProxy* proxy);
void LbxFreeOutputBlock(OutputBuffer* block);
void LbxFreeOutputPool();

// ---- options, delta caches, XC-ZLIB (lbx_options.cpp, lbx_delta.cpp, lbx_zlib.cpp) ----
void LbxOptionsDefaults(LbxOptions* o);
void LbxOptionsFree(LbxOptions* o);
// Answers go into answer (room bytes); bytes of answers, or -1.
int LbxParseOptions(LbxOptions* o, const uint8_t* opts, uint64_t length, uint8_t* answer, uint64_t room);
int LbxStreamParseOptions(LbxOptions* o, const uint8_t* params, uint64_t length, uint8_t* answer);

struct LbxStreamCompressor {
  uint8_t nameLength;
  const char* name;
  int (*parse)(LbxOptions* o, const uint8_t* params, uint64_t length, uint8_t* answer);
  uint8_t versionLength;
  const char* version;
};
extern const LbxStreamCompressor LbxStreamCompressors[];
extern const int LbxStreamCompressorCount;

struct LbxBitmapMethod {
  const char* name;
  bool initialised;
  uint8_t opcode;
  void (*init)();
  int (*encode)(uint8_t* src, uint8_t* dst, uint64_t capacity, uint64_t srcBytes, int width, int bytesPerRow,
                bool reverse, uint64_t* outLength);
  uint64_t (*decode)(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint64_t dstBytes, int width,
                     int bytesPerRow, bool reverse);
};
extern LbxBitmapMethod LbxBitmapMethods[];
extern const int LbxBitmapMethodCount;

int LbxDeltaCacheInit(LbxDeltaCache* cache, int count, int maxLen);
void LbxDeltaCacheFree(LbxDeltaCache* cache);
int LbxDeltaFindBest(const LbxDeltaCache* cache, const uint8_t* msg, uint32_t length, int maxDiffs, int* index);
int LbxDeltaEncode(const LbxDeltaCache* cache, int index, int diffs, const uint8_t* msg, uint32_t length,
                   uint8_t* out);
// Rebuilds a message from its pairs; its length, or 0 when the delta does
// not fit the cache (index, offsets).
uint32_t LbxDeltaDecode(LbxDeltaCache* cache, int index, int pairs, const uint8_t* diffs, uint8_t* out);
void LbxDeltaAddOut(LbxDeltaCache* cache, const uint8_t* msg, uint32_t length);
void LbxDeltaAddIn(LbxDeltaCache* cache, const uint8_t* msg, uint32_t length);
uint32_t LbxDeltaEncodeMessage(LbxProxy* proxy, const uint8_t* msg, uint32_t length, uint8_t* out);
int HandleLbxDelta(ClientRecord* client, LbxProxy* proxy);

// XC-ZLIB and its buffered layer.
void* LbxStreamCreate(int fd, int level);
bool LbxStreamQueueInput(int fd, const uint8_t* bytes, int count);
int LbxStreamPacketReady(int fd);
int LbxStreamFlush(int fd, int* err);
int LbxStreamRead(int fd, uint8_t* buffer, int size, int* err);
int LbxStreamWrite(int fd, const uint8_t* bytes, int count, int* err);
int LbxStreamWriteVector(int fd, const LbxIoVec* vec, int count, int* err);
void LbxStreamCompressOn(int fd);
void LbxStreamCompressOff(int fd);
void LbxStreamDestroy(void* handle);

// ---- tags, properties, fonts, keymaps (lbx_tags.cpp) ----
enum : uint16_t { LbxTagModifierMap = 1, LbxTagKeyboardMap = 2, LbxTagProperty = 3, LbxTagFont = 4 };
struct LbxTag {
  uint32_t id;
  uint16_t kind;
  uint8_t proxies[8];
  uint32_t size;
  void* data;
  uint32_t* owner;
};
bool LbxTagsInit();
uint32_t LbxCreateTag(uint16_t kind, uint32_t size, void* data, uint32_t* owner);
LbxTag* LbxLookupTag(uint32_t id);
void LbxTagSetProxy(uint32_t id, int pid);
void LbxTagClearProxy(uint32_t id, int pid);
bool LbxTagHasProxy(uint32_t id, int pid);
void LbxDropProxyTags(LbxProxy* proxy);
void LbxFreeTagWaitList();
int HandleLbxGetModifierMapping(ClientRecord* client);
int HandleLbxGetKeyboardMapping(ClientRecord* client);
int HandleLbxQueryFont(ClientRecord* client);
int HandleLbxChangeProperty(ClientRecord* client);
int HandleLbxGetProperty(ClientRecord* client);
int HandleLbxTagData(ClientRecord* client);
int HandleLbxInvalidateTag(ClientRecord* client);
int HandleLbxQueryExtension(ClientRecord* client);
// A request of a client of the other byte order, swapped into the
// server's and put back to be read again, turned back into the client's
// by its layout (its counts read in the server's order, as it now is).
void LbxSwapRequestBack(ClientRecord* client, const xt::wire::WireLayout* layout);

// ---- colormaps, packed graphics (lbx_colormap.cpp, lbx_graphics.cpp) ----
bool LbxColormapInit();
void LbxReleaseColormapGrab(ColormapRecord* cmap, bool keepCopy);
void LbxReleaseProxyColormaps(LbxProxy* proxy);
int HandleLbxGrabCmap(ClientRecord* client);
int HandleLbxReleaseCmap(ClientRecord* client);
int HandleLbxAllocColor(ClientRecord* client);
int HandleLbxIncrementPixel(ClientRecord* client);
int HandleLbxPolyRequest(ClientRecord* client);
int HandleLbxFillPoly(ClientRecord* client);
int HandleLbxCopyArea(ClientRecord* client);
int HandleLbxCopyPlane(ClientRecord* client);
int HandleLbxPolyText(ClientRecord* client);
int HandleLbxImageText(ClientRecord* client);
int HandleLbxPutImage(ClientRecord* client);
int HandleLbxGetImage(ClientRecord* client);
// Decoders of packed values; each advances p and fails (false) at end.
bool LbxDecodeRelative(const uint8_t*& p, const uint8_t* end, int32_t* v);
bool LbxDecodePosition(const uint8_t*& p, const uint8_t* end, int32_t* v);
bool LbxDecodeSize(const uint8_t*& p, const uint8_t* end, int32_t* v);
bool LbxDecodeAngle(const uint8_t*& p, const uint8_t* end, int32_t* v);
