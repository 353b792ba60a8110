// The XIM server: records, buffers, the field codec and the calls between
// its transport, its messages and its attributes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/protocol/atom.h"
#include "im/im.h"

struct WindowRecord;

// A growable byte buffer with inline storage for small contents. It points
// into itself, so it stays where it was made.
struct XimBuffer {
  uint8_t* data;
  size_t capacity;
  size_t read;
  size_t end;
  uint8_t inlineStorage[256];
};
void XimBufInit(XimBuffer* b);
void XimBufClear(XimBuffer* b);
bool XimBufAppend(XimBuffer* b, const void* bytes, size_t n);
uint8_t* XimBufReserve(XimBuffer* b, size_t n);
// Writes at an offset from the read position, extending the end as needed.
bool XimBufWriteAt(XimBuffer* b, size_t offset, const void* bytes, size_t n);
// Moves the read position (a negative n moves the end back).
void XimBufConsume(XimBuffer* b, int64_t n);
void XimBufSkipZeros(XimBuffer* b);
void XimBufCompact(XimBuffer* b);
inline size_t XimBufUnread(const XimBuffer* b) { return b->end - b->read; }
inline const uint8_t* XimBufHead(const XimBuffer* b) { return b->data + b->read; }
// The most a buffer holds: a whole message is at most 4 + 65535 x 4 bytes.
constexpr size_t kXimBufferLimit = 1u << 20;

struct XimConnection;
struct XimInputMethod;
struct XimInputContext;

struct XimTriggerKey {
  uint32_t keysym;
  uint32_t modifier;
  uint32_t modifierMask;
};

constexpr int kXimMaxLocales = 16;
constexpr int kXimImBuckets = 32;
constexpr int kXimIcBuckets = 128;

struct XimServerRecord {
  uint32_t commWindow;  // 0 for the first record
  const char* localeList;
  XimConnection* connections;
  const char* const* localeNames;
  int localeCount;
  uint16_t nextIM;
  uint16_t nextIC;
  XimInputMethod* imHash[kXimImBuckets];
  XimInputContext* icHash[kXimIcBuckets];
  XimConnection* queue;
  XimTriggerKey triggers[1];
  int triggerCount;
  XimServerRecord* next;
};

// Schedule flags.
constexpr uint32_t kXimFlush = 1;
constexpr uint32_t kXimCloseAfterFlush = 2;
constexpr uint32_t kXimClose = 4;

struct XimConnection {
  uint32_t major;
  uint32_t minor;
  uint32_t number;
  XimServerRecord* server;
  XimConnection* next;
  uint32_t commWindow;
  uint32_t clientWindow;
  int byteOrder;  // 0 unknown, 1 big-endian, 2 little-endian
  XimBuffer in;
  XimBuffer out;
  XimInputMethod* ims;
  uint32_t schedule;
  XimConnection* queueNext;
};

struct XimInputMethod {
  uint32_t id;
  XimConnection* connection;
  XimInputMethod* next;      // in the connection
  XimInputMethod* hashNext;
  const char* localeList;
  uint32_t extensionMask;
  XimInputContext* ics;
};

// Attribute block bits.
constexpr uint32_t kAttrArea = 0x1, kAttrForeground = 0x2, kAttrBackground = 0x4, kAttrColormap = 0x8,
                   kAttrStdColormap = 0x10, kAttrBgPixmap = 0x20, kAttrLineSpace = 0x40, kAttrCursor = 0x80,
                   kAttrAreaNeeded = 0x100, kAttrFontSet = 0x200, kAttrSpot = 0x400;
// Common bits.
constexpr uint32_t kCommonInputStyle = 0x1, kCommonClientWindow = 0x2, kCommonFocusWindow = 0x4;

struct XimAttrBlock {
  uint32_t specified;
  uint32_t changed;
  int16_t areaX, areaY;
  uint16_t areaWidth, areaHeight;
  uint32_t foreground, background, colormap, stdColormap, bgPixmap;
  int16_t lineSpace;
  uint32_t cursor;
  int16_t neededX, neededY;
  uint16_t neededWidth, neededHeight;
  char* fontSet;  // owned
  int16_t spotX, spotY;
};

// IC flags.
constexpr uint32_t kIcWaitingSync = 1;
constexpr uint32_t kIcConverting = 2;

struct XimInputContext {
  uint32_t id;
  XimInputMethod* im;
  XimInputContext* next;  // in the IM
  XimInputContext* hashNext;
  uint32_t flags;
  void* held;  // forwarded events held back (never any)
  int styleKind;
  uint32_t commonSpecified;
  uint32_t commonChanged;
  uint32_t inputStyle;
  uint32_t clientWindow;
  uint32_t focusWindow;
  XimAttrBlock preedit;
  XimAttrBlock status;
  uint16_t clientWidth, clientHeight;
  uint32_t clientRoot;
  uint16_t focusWidth, focusHeight;
  uint32_t focusRoot;
  ConversionState* state;
};

// ---- the field codec ----
// A message body at the head of a connection's input: reads past its end
// give 0, so a handler that checked the length reads what the client sent.
struct XimBody {
  const uint8_t* p;
  uint32_t length;
  bool big;
  uint8_t u8(uint32_t off) const { return off < length ? p[off] : 0; }
  uint16_t u16(uint32_t off) const {
    if (uint64_t{off} + 2 > length) return 0;
    return big ? static_cast<uint16_t>(p[off] << 8 | p[off + 1]) : static_cast<uint16_t>(p[off + 1] << 8 | p[off]);
  }
  int16_t i16(uint32_t off) const { return static_cast<int16_t>(u16(off)); }
  uint32_t u32(uint32_t off) const {
    if (uint64_t{off} + 4 > length) return 0;
    const uint8_t* q = p + off;
    return big ? (uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3])
               : (uint32_t{q[3]} << 24 | uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0]);
  }
  XimBody sub(uint32_t off, uint32_t n) const {
    if (off > length) return XimBody{p + length, 0, big};
    if (n > length - off) n = length - off;
    return XimBody{p + off, n, big};
  }
};
XimBody XimInputBody(const XimConnection* c, uint32_t length);

void XimPut8(XimConnection* c, uint8_t v);
void XimPut16(XimConnection* c, uint16_t v);
void XimPut32(XimConnection* c, uint32_t v);
void XimPutBytes(XimConnection* c, const void* bytes, int64_t n);  // n < 0: up to the NUL
void XimPad(XimConnection* c);
void XimPut16At(XimConnection* c, size_t offset, uint16_t v);
size_t XimOutOffset(const XimConnection* c);
size_t XimBegin(XimConnection* c, int major, int minor, size_t estimate);
void XimEnd(XimConnection* c, size_t offset);
void XimEmpty(XimConnection* c, int major, int minor);
void XimImIcReply(XimConnection* c, int major, int minor, const XimInputContext* ic);
void XimDiscard(XimConnection* c, size_t offset);
void XimSendError(XimConnection* c, int code, uint32_t imId, uint32_t icId, const char* detail);

constexpr int kXimBadStyle = 2, kXimBadClientWindow = 3, kXimBadFocusWindow = 4, kXimBadArea = 5,
              kXimBadSpotLocation = 6, kXimBadColormap = 7, kXimBadAtom = 8, kXimBadPixmap = 10,
              kXimBadName = 11, kXimBadCursor = 12, kXimBadProtocol = 13, kXimBadForeground = 14,
              kXimBadBackground = 15, kXimLocaleNotSupported = 16, kXimBadSomething = 999;

// ---- transport (xim_transport.cpp) ----
void Schedule(XimConnection* c, uint32_t flag);
void ProcessQueue(XimServerRecord* server);
void CloseConnection(XimConnection* c);
void XimConnectReply(XimConnection* c);
void XimRefuseConnect(XimConnection* c);
uint32_t XimNextIMId(XimServerRecord* server);
uint32_t XimNextICId(XimServerRecord* server);
int XimGetTriggerKeys(XimServerRecord* server, const XimTriggerKey** keys);
bool XimFindLocale(XimServerRecord* server, const char* name);
// Length of the body of the complete message at the head of the input, its
// header consumed; false when it is not all there yet.
bool checkRequest(XimConnection* c, int* major, int* minor, uint32_t* length);
void XimProcessMessage(XimConnection* c);
void IMStartConversion(XimInputContext* ic);
void IMStopConversion(XimInputContext* ic);
void XimSetFocus(XimInputContext* ic);
void UnsetFocus(XimInputContext* ic);
// The preedit string of a reset: bytes and length (the IC's saved
// composition, or empty).
void IMResetIC(XimInputContext* ic, const char** text, uint32_t* length);
void commitString(XimInputContext* ic, const char* text, size_t length);
XimInputContext* XimCurrentIC();
void XimForgetIC(XimInputContext* ic);  // an IC that goes away stops being current

// ---- messages (xim_messages.cpp) ----
using XimHandler = void (*)(XimConnection* c, int major, int minor, uint32_t length);
struct XimMessageEntry {
  const char* name;
  int major;
  int minor;
  XimHandler handler;
  uint32_t extensionBit;
  const XimMessageEntry* chain;
};
void XimChainMessageTables();
const XimMessageEntry* XimFindMessage(int major, int minor, bool* majorKnown);
void XimFreeInputMethod(XimInputMethod* im);
void XimFreeInputContext(XimInputContext* ic);
void XimFreeConnectionIMs(XimConnection* c);

// ---- attributes (xim_attributes.cpp) ----
void PutIMAttrList(XimConnection* c);
void PutICAttrList(XimConnection* c);
bool IMSetICValues(XimInputContext* ic, XimBody list, int major);
bool GetIMValuesList(XimInputMethod* im, XimBody ids, size_t replyOffset);
bool getICvalues(XimInputContext* ic, XimBody ids, size_t replyOffset);
void XimSetSpotLocation(XimInputContext* ic, int16_t x, int16_t y);
void FreeICAttributes(XimInputContext* ic);
void XimInitICAttributes(XimInputContext* ic);
