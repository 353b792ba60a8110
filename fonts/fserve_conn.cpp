// Font-server connections: the element type's set-up, reset and free, the
// connection set-up with its alternates and catalogues, the byte stream
// with its time-outs, the authorization contexts of our clients, and what
// happens when a connection breaks: the user is asked whether to
// reconnect, and lost connections are retried with a growing delay.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/connection.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "fonts/fserve.h"
#include "fonts/xlfd.h"
#include "platform/comms/comms.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"

// Keeps a font path element connected to its font server. FSInitElement opens the socket, runs the
// set-up and the first requests, then adds the socket to FSReadMask and sets reconnect. After that
// a failed read or write goes through FSConnectionLost, which closes the socket, puts the
// connection on gLost and starts the timers that ask the user and call FSTryReconnect. While
// reconnect is 0, during set-up or while lost, cleaning up after a failure is left to the caller.
// A request takes its number from FSNextSequence before it is written, because answers are matched
// by that number.
SocketMask FSReadMask;
int32_t GlyphLoadMode = 0;

namespace {

constexpr int kPiece = 16384;
// Also the time a write may go without progress. A read that times out asks the user; a write
// doesn't.
constexpr uint32_t kReadTimeoutMs = 10000;
// In seconds. The wait doubles with each failed retry until it reaches the longest: 5, 10, 20, 40,
// 80, then 80 again.
constexpr int32_t kFirstRetryDelay = 5;
constexpr int32_t kLongestRetryDelay = 80;
constexpr uint8_t kOpSetCatalogues = 4;
constexpr uint8_t kOpListCatalogues = 3;
constexpr uint8_t kOpCreateAC = 8;
constexpr uint8_t kOpFreeAC = 9;
constexpr uint8_t kOpSetAuthorization = 10;
constexpr uint8_t kOpSetResolution = 11;

FontServerConnection* gLost = nullptr;  // newest first
int32_t gConnectionCounter = 0;
// Built by BuildAuthorizationData when a client context is first created, and kept for later ones.
// It is null while the allocation has not succeeded; contexts are then created without
// authorization data.
uint8_t* gAuthBlock = nullptr;
uint32_t gAuthLength = 0;
ServerTimer* gRetryTimer = nullptr;
bool gPrompting = false;

void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t LE16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

const char* ConnectionLabel(const FontServerConnection* conn) {
  if (conn->connectedName) return conn->connectedName;
  return conn->elementName ? conn->elementName : " ";
}

// The element name without one leading ':'.
const char* AddressOf(const char* name) { return name[0] == ':' ? name + 1 : name; }

// "tcp/host:port" (or "host:port"), with catalogues after a further '/',
// as a 16-byte internet address.
bool FSParseAddress(const char* text, uint8_t address[16], int* err) {
  // For "tcp/host:7100/misc" the text before the colon gives the host, and strtol stops at the
  // slash, so the catalogue part doesn't disturb port 7100. A missing colon or a port outside 1 to
  // 65535 is an error. Text beyond 256 characters is cut.
  char buf[257];
  std::snprintf(buf, sizeof buf, "%s", text);
  char* colon = std::strchr(buf, ':');
  if (!colon || !colon[1]) {
    *err = RAD_EINVAL;
    return false;
  }
  *colon = 0;
  long port = std::strtol(colon + 1, nullptr, 10);
  if (port <= 0 || port > 65535) {
    *err = RAD_EINVAL;
    return false;
  }
  const char* host = buf;
  if (std::strncmp(host, "tcp/", 4) == 0) host += 4;
  RadHostEnt* entry = *host ? RadHostByName(host, err) : nullptr;
  if (!entry || !entry->addresses || !entry->addresses[0] || entry->addressLength < 4) {
    *err = RAD_EINVAL;
    return false;
  }
  std::memset(address, 0, 16);
  // The address type is stored least significant byte first, the port in network order, then the
  // first 4 bytes of the host's address; the last 8 bytes stay 0.
  PutLE16(address, static_cast<uint16_t>(entry->addressType));
  uint16_t netPort = RadHostToNet16(static_cast<uint16_t>(port));
  std::memcpy(address + 2, &netPort, 2);
  std::memcpy(address + 4, entry->addresses[0], 4);
  return true;
}

int FSConnectSocket(const uint8_t address[16], int* err) {
  ShowWaitCursor();
  int s = RadSocket(static_cast<int>(LE16(address)), RAD_SOCK_STREAM, 0, err);
  if (s >= 0 && RadConnect(s, address, 16, err) != 0) {
    // A separate variable takes the error of the close, so err keeps that of the connect.
    int ignored;
    RadClose(s, &ignored);
    s = -1;
  }
  if (s >= 0) {
    // The connect runs before this switch to non-blocking mode; from here on FSRead and FSWrite
    // can apply their own time limits.
    uint32_t one = 1;
    RadControl(s, RAD_FIONBIO, &one, err);
  }
  EndWaitCursor();
  return s;
}

void FreeAlternates(FontServerConnection* conn) {
  for (int32_t i = 0; i < conn->alternateCount; ++i) XallocFree(conn->alternates[i].name);
  XallocFree(conn->alternates);
  conn->alternates = nullptr;
  conn->alternateCount = 0;
}

void FreeContexts(FontServerConnection* conn) {
  while (FSClientContext* c = conn->contexts) {
    conn->contexts = c->next;
    XallocFree(c);
  }
  conn->currentContext = 0;
}

// Can be called again on a closed connection: a socket of -1 skips the first half. The contexts go
// with the socket, and FSSetClientAccess creates new ones on the next connection. Pending requests
// and alternates stay, so a caller about to free conn has to drop them itself.
void FSCloseConnection(FontServerConnection* conn) {
  if (conn->socket >= 0) {
    int err;
    RadClose(conn->socket, &err);
    SocketAsyncStop(conn->socket);
    MaskClear(FSReadMask, conn->socket);
    conn->socket = -1;
  }
  FreeContexts(conn);
}

// An entry is a subset byte, a length byte, the name, and padding that brings the three to a
// multiple of 4: a 9-character name makes 11 bytes and takes 1 of padding. An entry that is cut
// off or can't be copied ends the list, and those before it are kept. The old list is replaced
// only after the new one is allocated.
bool ParseAlternates(FontServerConnection* conn, const uint8_t* data, uint64_t length, int count) {
  auto* list = static_cast<FSAlternate*>(FontAllocZeroed(count ? static_cast<size_t>(count) : 1, sizeof(FSAlternate)));
  if (!list) return false;
  FSReader r{data, length, 0, false};
  int got = 0;
  for (; got < count; ++got) {
    uint8_t subset = r.U8();
    uint8_t n = r.U8();
    const uint8_t* name = r.Take(n);
    if (r.bad) break;
    r.Skip(FSPad4(2ull + n));
    list[got].subset = subset;
    list[got].name = FontStrndup(reinterpret_cast<const char*>(name), n);
    if (!list[got].name) break;
  }
  FreeAlternates(conn);
  conn->alternates = list;
  conn->alternateCount = got;
  return true;
}

// Connects to an address and runs the connection set-up.
bool FSConnectAndSetup(FontServerConnection* conn, const char* text, int* err) {
  uint8_t address[16];
  if (!FSParseAddress(AddressOf(text), address, err)) return false;
  int s = FSConnectSocket(address, err);
  if (s < 0) return false;
  conn->socket = s;
  conn->generation = ++gConnectionCounter;
  conn->sequence = 0;
  // Failures in the set-up are closed here. FSRead and FSWrite do call FSConnectionLost, but that
  // returns at once while reconnect is 0.
  auto fail = [&](int code) {
    FSCloseConnection(conn);
    *err = code;
    return false;
  };
  uint8_t prefix[8] = {0x6C, 0, 2, 0, 0, 0, 0, 0};
  if (!FSWrite(conn, prefix, sizeof prefix)) return fail(RAD_EPIPE);
  uint8_t reply[12];
  if (!FSRead(conn, reply, sizeof reply)) return fail(RAD_EPIPE);
  uint32_t status = LE16(reply);
  conn->majorVersion = static_cast<int32_t>(LE16(reply + 2));
  int alternates = reply[6];
  uint64_t alternateBytes = 4ull * LE16(reply + 8);
  uint64_t authBytes = 4ull * LE16(reply + 10);
  if (conn->majorVersion >= 3) {
    LogPrintf("Font server %s speaks protocol version %d; not used\n", text, conn->majorVersion);
    return fail(1);
  }
  if (alternates && alternateBytes) {
    auto* data = static_cast<uint8_t*>(FontAlloc(alternateBytes));
    if (!data) return fail(RAD_ENOMEM);
    bool ok = FSRead(conn, data, alternateBytes);
    if (ok && !ParseAlternates(conn, data, alternateBytes, alternates)) {
      XallocFree(data);
      return fail(RAD_ENOMEM);
    }
    XallocFree(data);
    if (!ok) return fail(RAD_EPIPE);
  } else if (!FSSkip(conn, alternateBytes)) {
    return fail(RAD_EPIPE);
  }
  if (!FSSkip(conn, authBytes)) return fail(RAD_EPIPE);
  // The status is tested after the alternates are stored, so a server that refuses us can still
  // name others for FSConnectAny to try.
  if (status != 0) {
    LogPrintf("Font server %s refused the connection (status %u)\n", text, status);
    return fail(1);
  }
  uint8_t rest[12];
  if (!FSRead(conn, rest, sizeof rest)) return fail(RAD_EPIPE);
  if (!FSSkipPadded(conn, LE16(rest + 6))) return fail(RAD_EPIPE);
  char* name = FontStrndup(text, std::strlen(text));
  if (!name) return fail(RAD_ENOMEM);
  XallocFree(conn->connectedName);
  conn->connectedName = name;
  return true;
}

// The element's address, then each alternate the servers named.
bool FSConnectAny(FontServerConnection* conn, const char* name, int* err) {
  if (FSConnectAndSetup(conn, name, err)) return true;
  // An attempt may replace the alternates with those of the server that answered, so the name is
  // copied before it is used and the current count is tested again on each turn.
  int32_t tries = conn->alternateCount;
  for (int32_t i = 0; i < tries && i < conn->alternateCount; ++i) {
    char* alt = FontStrndup(conn->alternates[i].name, std::strlen(conn->alternates[i].name));
    if (!alt) return false;
    bool ok = FSConnectAndSetup(conn, alt, err);
    XallocFree(alt);
    if (ok) return true;
  }
  return false;
}

void StartNotifications(FontServerConnection* conn) {
  SocketAsyncStart(conn->socket, RAD_FD_READ);
  SocketMaskClear(conn->socket);
}

FontServerConnection* FSOpenConnection(const char* name, int* err) {
  auto* conn = static_cast<FontServerConnection*>(FontAllocZeroed(1, sizeof(FontServerConnection)));
  if (!conn) {
    *err = RAD_ENOMEM;
    return nullptr;
  }
  conn->socket = -1;
  if (!FSConnectAny(conn, name, err)) {
    FreeAlternates(conn);
    XallocFree(conn->connectedName);
    XallocFree(conn);
    return nullptr;
  }
  LogPrintf("Connected to font server %s, version %d\n", name, conn->majorVersion);
  StartNotifications(conn);
  return conn;
}

// Goes over the list twice under the same conditions, first to size the request and then to fill
// it; the two tests must stay alike or the buffer no longer fits. Empty names and names over 255
// characters are left out. "misc+75dpi" gives 5 + 6 = 11 bytes, 15 with the header, so 4 words
// with one byte of padding.
bool SendSetCatalogues(FontServerConnection* conn, const char* list) {
  // Each name a length byte and its characters; at most 255 of them.
  uint64_t bytes = 0;
  int count = 0;
  for (const char* p = list; *p;) {
    size_t n = std::strcspn(p, "+");
    if (n > 0 && n <= 255 && count < 255) {
      bytes += 1 + n;
      ++count;
    }
    p += n;
    if (*p == '+') ++p;
  }
  auto* req = static_cast<uint8_t*>(FontAllocZeroed(4 + bytes + 3, 1));
  if (!req) return false;
  req[0] = kOpSetCatalogues;
  req[1] = static_cast<uint8_t>(count);
  PutLE16(req + 2, static_cast<uint32_t>((4 + bytes + 3) / 4));
  uint64_t at = 4;
  int written = 0;
  for (const char* p = list; *p;) {
    size_t n = std::strcspn(p, "+");
    if (n > 0 && n <= 255 && written < 255) {
      req[at++] = static_cast<uint8_t>(n);
      std::memcpy(req + at, p, n);
      at += n;
      ++written;
    }
    p += n;
    if (*p == '+') ++p;
  }
  FSNextSequence(conn);
  bool ok = FSWritePadded(conn, req, 4 + bytes);
  XallocFree(req);
  return ok;
}

// The catalogues of an element: the text after its last '/', when it has
// two or more.
const char* CatalogueList(const FontServerConnection* conn) {
  // The connected name comes first, as it may be an alternate with catalogues of its own; the
  // element's name is used when that has fewer than two slashes. "tcp/host:7100/misc+75dpi" gives
  // "misc+75dpi", while "tcp/host:7100" gives null and no catalogues are set.
  const char* name = conn->connectedName ? conn->connectedName : "";
  if (std::strchr(name, '/') == std::strrchr(name, '/')) name = conn->elementName ? conn->elementName : "";
  const char* first = std::strchr(name, '/');
  const char* last = std::strrchr(name, '/');
  if (!first || first == last) return nullptr;
  return last + 1;
}

int FSSendInitPackets(FontServerConnection* conn) {
  if (!FSSendResolutions(conn)) return FontBadElement;
  const char* catalogues = CatalogueList(conn);
  if (!catalogues) return FontOk;
  if (!SendSetCatalogues(conn, catalogues)) return conn->socket < 0 ? FontBadElement : FontNoMemory;
  int32_t setSequence = conn->sequence;
  // A successful SetCatalogues has no answer, so this request goes right behind it as a marker:
  // when its own answer arrives, a refusal of the first request would already have come.
  uint8_t list[12] = {kOpListCatalogues, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int32_t listSequence = FSNextSequence(conn);
  if (!FSWrite(conn, list, sizeof list)) return FontBadElement;
  // Answers of other requests may come first; they go where they belong.
  bool refused = false;
  for (int answers = 0; answers < 64; ++answers) {
    uint8_t header[8];
    if (!FSRead(conn, header, sizeof header)) return FontBadElement;
    // Answers carry just the low 16 bits of the sequence number, hence the masks below.
    uint32_t seq = LE16(header + 2);
    bool mine = seq == (static_cast<uint32_t>(setSequence) & 0xFFFF) ||
                seq == (static_cast<uint32_t>(listSequence) & 0xFFFF);
    if (!mine) {
      // A pending request's answer, or one nobody waits for.
      if (!FSDispatchHeader(conn, header)) return FontBadElement;
      continue;
    }
    if (header[0] == 1) {
      uint64_t words = LE32(header + 4);
      if (words < 4 || 4 * words > FSMaxAnswerBytes) return FontBadElement;
      uint8_t rest[8];
      if (!FSRead(conn, rest, sizeof rest) || !FSSkip(conn, 4 * words - 16)) return FontBadElement;
      // An error about the list request itself doesn't count as a refusal of the catalogues.
      if (rest[4] == kOpSetCatalogues) refused = true;
    } else if (!FSSkipRest(conn, header)) {
      return FontBadElement;
    }
    if (seq == (static_cast<uint32_t>(listSequence) & 0xFFFF)) return refused ? FontBadElement : FontOk;
  }
  return FontBadElement;
}

void ArmRetryTimer();

void TakeOffLostList(FontServerConnection* conn) {
  for (FontServerConnection** p = &gLost; *p; p = &(*p)->nextLost)
    if (*p == conn) {
      *p = conn->nextLost;
      conn->nextLost = nullptr;
      return;
    }
}

// Prepares a reopened connection for use; setting reconnect is left to the caller. Requests still
// pending belong to the old stream and can't be answered any more, so they are woken and dropped
// once the first requests have gone through. On failure the socket is closed and they stay
// pending.
bool FSRestartConnection(FontServerConnection* conn) {
  conn->sequence = 0;
  MaskSet(FSReadMask, conn->socket);
  if (FSSendInitPackets(conn) != FontOk) {
    FSCloseConnection(conn);
    return false;
  }
  FSRemoveCleanBlocks(conn);
  return true;
}

bool FSReopenConnection(FontServerConnection* conn) {
  int err = 0;
  if (!FSConnectAny(conn, conn->elementName ? conn->elementName : "", &err)) return false;
  StartNotifications(conn);
  return true;
}

uint32_t RetryTimerFired(ServerTimer*, uint32_t, void*) {
  FSTryReconnect();
  return 0;
}

// The earliest retry wakes the wait, whatever form it takes.
void ArmRetryTimer() {
  if (!gLost) {
    if (gRetryTimer) ServerTimerCancel(gRetryTimer);
    return;
  }
  uint32_t now = ServerTimeMillis();
  int64_t soonest = INT64_MAX;
  for (FontServerConnection* c = gLost; c; c = c->nextLost) {
    // The signed difference stays right when the millisecond clock wraps, and is negative for a
    // retry that is overdue.
    int64_t wait = static_cast<int32_t>(c->retryTime - now);
    if (wait < soonest) soonest = wait;
  }
  // One millisecond more than the wait, because FSTryReconnect needs the moment to have passed: at
  // exactly retryTime it does nothing. A wait of 5000 gives 5001.
  uint32_t ms = soonest < 1 ? 1 : static_cast<uint32_t>(soonest) + 1;
  gRetryTimer = ServerTimerSet(gRetryTimer, 0, ms, RetryTimerFired, nullptr);
}

int AskYesNo(UINT id, const char* name) {
  char format[256];
  // Without the string resource the format becomes a plain "%s", so the box shows just the name.
  if (LoadString(nullptr, id, format, sizeof format) <= 0) std::snprintf(format, sizeof format, "%s", "%s");
  char text[600];
  FormatBounded(text, sizeof text, format, name ? name : " ");
  return HostMessageBoxText(text, MB_ICONWARNING | MB_YESNO);
}

// The question a broken connection asks, outside any request.
void AskAboutLostConnections() {
  // Keeps a second prompt from starting if the timer fires again while a box is open.
  if (gPrompting) return;
  gPrompting = true;
  for (int pass = 0; pass < 32; ++pass) {
    // The search starts over at the head on each pass, since a retry or a removal may have changed
    // the list meanwhile.
    FontServerConnection* conn = nullptr;
    for (FontServerConnection* c = gLost; c && !conn; c = c->nextLost)
      if (c->element && c->askPending) conn = c;
    if (!conn) break;
    conn->askPending = false;
    FontPathElement* fpe = conn->element;
    // Held until the end of the pass: removing the path entry could otherwise free the element,
    // and the connection through FSFreeElement, while this code still uses them.
    AddFontPathElementReference(fpe);
    for (;;) {
      if (AskYesNo(1600, conn->elementName) == IDYES) {
        // Makes the retry due at once, since the current time minus retryTime is then at least 1.
        // If it fails, the loop asks again.
        conn->retryTime = ServerTimeMillis() - 1;
        FSTryReconnect();
        if (conn->reconnect) break;
        continue;
      }
      // Given up: the element leaves the path, and whoever waits on it
      // hears so now.
      TakeOffLostList(conn);
      FSRemoveCleanBlocks(conn);
      char* name = FontStrndup(fpe->name, static_cast<size_t>(fpe->nameLength));
      if (name) {
        RemoveFontPathEntry(name);
        XallocFree(name);
      }
      break;
    }
    ReleaseFontPathElement(fpe);
  }
  gPrompting = false;
  ArmRetryTimer();
}

uint32_t PromptTimerFired(ServerTimer*, uint32_t, void*) {
  AskAboutLostConnections();
  return 0;
}
ServerTimer* gPromptTimer = nullptr;

void BuildAuthorizationData() {
  if (gAuthBlock) return;
  char host[1024];
  if (RadHostName(host, sizeof host) != 0) host[0] = 0;
  host[sizeof host - 1] = 0;
  int err = 0;
  if (host[0]) {
    if (RadHostEnt* e = RadHostByName(host, &err); e && e->name) std::snprintf(host, sizeof host, "%s", e->name);
  }
  static const char kProtocol[] = "hp-hostname-1";
  const uint64_t nameLength = sizeof kProtocol;  // with its NUL
  const uint64_t dataLength = std::strlen(host) + 1;
  // The two lengths, most significant byte first, then the protocol name
  // and the host name, each with its NUL.
  uint64_t total = 4 + nameLength + dataLength;
  // For the host name alpha this is 4 + 14 + 6 = 24 bytes. If the allocation fails, the next new
  // context tries again.
  auto* block = static_cast<uint8_t*>(FontAllocZeroed(total, 1));
  if (!block) return;
  block[0] = static_cast<uint8_t>(nameLength >> 8);
  block[1] = static_cast<uint8_t>(nameLength);
  block[2] = static_cast<uint8_t>(dataLength >> 8);
  block[3] = static_cast<uint8_t>(dataLength);
  std::memcpy(block + 4, kProtocol, nameLength);
  std::memcpy(block + 4 + nameLength, host, dataLength);
  gAuthBlock = block;
  gAuthLength = static_cast<uint32_t>(total);
}

}  // namespace

// ---- the element type ----

void FSSetGlyphLoadMode(int mode) {
  if (mode >= 0) GlyphLoadMode = mode;
}

void FSRegisterType() {
  // The elements of the last generation are gone, and the core dropped its
  // wait hooks.
  ResetFontServerHandlers();
  MaskZero(FSReadMask);
  gLost = nullptr;
  gRetryTimer = nullptr;
  gPromptTimer = nullptr;
  RegisterFontPathType(FSNameCheck, FSInitElement, FSFreeElement, FSResetElement, FSStartOpenFont, FSSendCloseFont,
                       FSStartListFonts, FSStartListWithInfo, FSListNextWithInfo, FSWakeup, FSClientGone,
                       FSLoadGlyphRanges, nullptr, nullptr, nullptr);
}

// "tcp/host:7100" passes; "/fonts/misc" and a name without a slash don't.
int FSNameCheck(const char* name) { return name && name[0] != '/' && std::strchr(name, '/') != nullptr; }

int FSInitElement(FontPathElement* fpe) {
  int err = 0;
  FontServerConnection* conn = FSOpenConnection(AddressOf(fpe->name), &err);
  if (!conn) return err == RAD_ENOMEM ? FontNoMemory : FontBadElement;
  conn->elementName = fpe->name;
  conn->element = fpe;
  fpe->privateData = conn;
  int st = FSSendInitPackets(conn);
  if (st == FontOk && RegisterFontServerHandlers(fpe, FSBlockHandler) != FontOk) st = FontNoMemory;
  if (st != FontOk) {
    FSCloseConnection(conn);
    FSRemoveCleanBlocks(conn);
    FreeAlternates(conn);
    XallocFree(conn->connectedName);
    XallocFree(conn);
    fpe->privateData = nullptr;
    return st;
  }
  // These two steps come last: with reconnect still 0, a break in the steps above doesn't put conn
  // on the lost list, so the failure branch can free it without leaving a dangling pointer there.
  MaskSet(FSReadMask, conn->socket);
  conn->reconnect = 1;
  return FontOk;
}

int FSResetElement(FontPathElement* fpe) {
  auto* conn = static_cast<FontServerConnection*>(fpe->privateData);
  if (conn && conn->socket >= 0) FSSendInitPackets(conn);
  return FontOk;
}

int FSFreeElement(FontPathElement* fpe) {
  auto* conn = static_cast<FontServerConnection*>(fpe->privateData);
  if (!conn) return FontOk;
  TakeOffLostList(conn);
  FSCloseConnection(conn);
  FSRemoveCleanBlocks(conn);
  // Tested after this connection has left both the list and the mask, so it tells whether some
  // other connection still has a watched socket or waits for a retry. The timers are shared
  // between connections and are freed when neither is the case.
  bool last = MaskEmpty(FSReadMask) && !gLost;
  RemoveFontServerHandlers(fpe, FSBlockHandler, last);
  if (last) {
    ServerTimerFree(gRetryTimer);
    gRetryTimer = nullptr;
    ServerTimerFree(gPromptTimer);
    gPromptTimer = nullptr;
  } else {
    ArmRetryTimer();
  }
  FreeAlternates(conn);
  XallocFree(conn->connectedName);
  XallocFree(conn);
  fpe->privateData = nullptr;
  return FontOk;
}

// ---- the byte stream ----

bool FSRead(FontServerConnection* conn, void* buffer, uint64_t n) {
  if (n == 0) return true;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < n) {
    if (conn->socket < 0) return false;
    uint64_t want = n - got < kPiece ? n - got : kPiece;
    int err = 0;
    int r = RadRead(conn->socket, out + got, static_cast<int>(want), &err);
    if (r > 0) {
      got += static_cast<uint64_t>(r);
      continue;
    }
    if (r < 0 && err == RAD_EINTR) continue;
    if (r < 0 && (err == 11 || err == RAD_EWOULDBLOCK)) {
      if (FSWaitReadable(conn)) continue;
    }
    // Reached at the end of the stream (r is 0), on a socket error, and when the wait ended
    // without data.
    FSConnectionLost(conn);
    return false;
  }
  ClearSocketReady(conn->socket);
  return true;
}

bool FSReadPadded(FontServerConnection* conn, void* buffer, uint64_t n) {
  return FSRead(conn, buffer, n) && FSSkip(conn, FSPad4(n));
}

bool FSWrite(FontServerConnection* conn, const void* buffer, uint64_t n) {
  auto* in = static_cast<const uint8_t*>(buffer);
  uint64_t sent = 0;
  uint32_t start = GetTickCount();
  while (sent < n) {
    if (conn->socket < 0) return false;
    uint64_t want = n - sent < kPiece ? n - sent : kPiece;
    int err = 0;
    int r = RadWrite(conn->socket, in + sent, static_cast<int>(want), &err);
    if (r > 0) {
      sent += static_cast<uint64_t>(r);
      // Progress restarts the clock, so a long request isn't cut off while the server keeps taking
      // bytes.
      start = GetTickCount();
      continue;
    }
    if (r < 0 && (err == RAD_EINTR || err == 11 || err == RAD_EWOULDBLOCK)) {
      // A server that takes nothing for as long as a read may wait is gone.
      if (GetTickCount() - start > kReadTimeoutMs) break;
      uint32_t set[RAD_SET_SIZE / 32] = {};
      set[conn->socket >> 5] |= 1u << (conn->socket & 31);
      // Waits a tenth of a second at most, so that the time limit above is tested again.
      RadTimeval t{0, 100000};
      RadSelect(RAD_SET_SIZE, nullptr, set, nullptr, &t, &err);
      continue;
    }
    break;
  }
  if (sent == n) return true;
  FSConnectionLost(conn);
  return false;
}

bool FSWritePadded(FontServerConnection* conn, const void* buffer, uint64_t n) {
  static const uint8_t kZero[4] = {};
  return FSWrite(conn, buffer, n) && FSWrite(conn, kZero, FSPad4(n));
}

bool FSSkip(FontServerConnection* conn, uint64_t n) {
  uint8_t scratch[128];
  while (n > 0) {
    uint64_t k = n < sizeof scratch ? n : sizeof scratch;
    if (!FSRead(conn, scratch, k)) return false;
    n -= k;
  }
  return true;
}

bool FSSkipPadded(FontServerConnection* conn, uint64_t n) { return FSSkip(conn, n + FSPad4(n)); }

bool FSSkipRest(FontServerConnection* conn, const uint8_t* header) {
  uint64_t words = LE32(header + 4);
  // The length counts 4-byte words and includes the 8-byte header, so 2 is the least. A length of
  // 5 leaves 12 bytes to skip.
  if (words < 2 || 4 * words > FSMaxAnswerBytes) {
    FSProtocolError(conn, "an answer of impossible length");
    return false;
  }
  return FSSkip(conn, 4 * words - 8);
}

int32_t FSNextSequence(FontServerConnection* conn) { return ++conn->sequence; }

// True means a read will not have to wait, which also holds at the end of the stream. After 10
// seconds of silence the user can grant another 10; Cancel gives false, and FSRead then treats the
// connection as lost.
bool FSWaitReadable(FontServerConnection* conn) {
  uint32_t start = GetTickCount();
  for (;;) {
    if (conn->socket < 0) return false;
    uint32_t elapsed = GetTickCount() - start;
    if (elapsed >= kReadTimeoutMs) {
      char format[256];
      if (LoadString(nullptr, 1602, format, sizeof format) <= 0) std::snprintf(format, sizeof format, "%s", "%s");
      char text[600];
      FormatBounded(text, sizeof text, format, ConnectionLabel(conn));
      if (HostMessageBoxText(text, MB_ICONWARNING | MB_RETRYCANCEL) != IDRETRY) return false;
      start = GetTickCount();
      continue;
    }
    // Waits in the select rather than spinning: the thread has nothing else
    // to do meanwhile.
    uint32_t left = kReadTimeoutMs - elapsed;
    uint32_t set[RAD_SET_SIZE / 32] = {};
    // One bit for each socket number, in 32-bit words: socket 35 is bit 3 of word 1.
    set[conn->socket >> 5] |= 1u << (conn->socket & 31);
    RadTimeval t{static_cast<int32_t>(left / 1000), static_cast<int32_t>((left % 1000) * 1000)};
    int err = 0;
    int r = RadSelect(RAD_SET_SIZE, set, nullptr, nullptr, &t, &err);
    if (r > 0) return true;
    if (r < 0 && err != RAD_EINTR) return false;
  }
}

bool FSPollReadable(FontServerConnection* conn) {
  if (conn->socket < 0) return false;
  uint32_t set[RAD_SET_SIZE / 32] = {};
  set[conn->socket >> 5] |= 1u << (conn->socket & 31);
  RadTimeval zero{0, 0};
  int err = 0;
  return RadSelect(RAD_SET_SIZE, set, nullptr, nullptr, &zero, &err) > 0;
}

void FSProtocolError(FontServerConnection* conn, const char* what) {
  LogPrintf("Font server %s: %s; the connection is dropped\n", ConnectionLabel(conn), what);
  FSConnectionLost(conn);
}

void FSConnectionLost(FontServerConnection* conn) {
  // A connection is handled once; one that breaks while it is being set up
  // is closed by the set-up.
  if (!conn->reconnect) return;
  // conn isn't freed here, so callers further up can still look at it, but its socket is -1 and
  // its contexts are gone. Pending requests stay on it until a reconnect succeeds, the user gives
  // up or the element is freed.
  conn->reconnect = 0;
  FSCloseConnection(conn);
  conn->retryTime = ServerTimeMillis() + 1000u * kFirstRetryDelay;
  conn->retryDelay = kFirstRetryDelay;
  conn->askPending = true;
  conn->nextLost = gLost;
  gLost = conn;
  // The question is asked from the timer: whatever request found the break
  // unwinds first, and nothing it holds goes away under it.
  gPromptTimer = ServerTimerSet(gPromptTimer, 0, 1, PromptTimerFired, nullptr);
  ArmRetryTimer();
}

void FSTryReconnect() {
  uint32_t now = ServerTimeMillis();
  for (FontServerConnection* conn = gLost; conn;) {
    // Read first, because TakeOffLostList clears nextLost.
    FontServerConnection* next = conn->nextLost;
    if (static_cast<int32_t>(now - conn->retryTime) > 0) {
      // reconnect is still 0 during these calls, so a break in them ends in the else branch and
      // doesn't put conn on the list a second time.
      if (FSReopenConnection(conn) && FSRestartConnection(conn)) {
        conn->reconnect = 1;
        conn->askPending = false;
        TakeOffLostList(conn);
        LogPrintf("Reconnected to font server %s\n", ConnectionLabel(conn));
      } else {
        if (conn->retryDelay < kLongestRetryDelay) conn->retryDelay *= 2;
        conn->retryTime = now + 1000u * static_cast<uint32_t>(conn->retryDelay);
      }
    }
    conn = next;
  }
  ArmRetryTimer();
}

bool FSAnyLost() { return gLost != nullptr; }

void FSBlockHandler(void*, WaitTimeout** timeout, SocketMask* mask) {
  *mask = MaskOr(*mask, FSReadMask);
  // A lost connection has no socket that could end the wait, so the timeout is cut to the earliest
  // retry, or to 0 when that is overdue.
  if (!gLost) return;
  uint32_t now = ServerTimeMillis();
  int64_t soonest = INT64_MAX;
  for (FontServerConnection* c = gLost; c; c = c->nextLost) {
    int64_t wait = static_cast<int32_t>(c->retryTime - now);
    if (wait < soonest) soonest = wait;
  }
  if (soonest < 0) soonest = 0;
  ShortenWaitTimeout(timeout, static_cast<uint32_t>(soonest));
}

void FSCheckConnection(FontPathElement* fpe) {
  auto* conn = static_cast<FontServerConnection*>(fpe->privateData);
  if (!conn || conn->socket < 0) return;
  uint32_t set[RAD_SET_SIZE / 32] = {};
  set[conn->socket >> 5] |= 1u << (conn->socket & 31);
  RadTimeval zero{0, 0};
  int err = 0;
  // Just a failing select counts as a break; a readable or a quiet socket is left alone.
  if (RadSelect(RAD_SET_SIZE, set, nullptr, nullptr, &zero, &err) < 0) FSConnectionLost(conn);
}

// ---- authorization ----

bool FSSetClientAccess(FontServerConnection* conn, ClientRecord* client, bool) {
  FSClientContext** link = &conn->contexts;
  while (*link && (*link)->client != client) link = &(*link)->next;
  FSClientContext* ctx = *link;
  if (ctx) {
    *link = ctx->next;
    ctx->next = conn->contexts;
    conn->contexts = ctx;
  } else {
    BuildAuthorizationData();
    ctx = static_cast<FSClientContext*>(FontAllocZeroed(1, sizeof(FSClientContext)));
    if (!ctx) return false;
    ctx->client = client;
    ctx->contextId = FontLibFakeClientID();
    ctx->next = conn->contexts;
    conn->contexts = ctx;
    uint64_t block = gAuthBlock ? gAuthLength : 0;
    uint8_t head[8] = {kOpCreateAC, static_cast<uint8_t>(gAuthBlock ? 1 : 0), 0, 0};
    // The length in words, padding included: 24 bytes of authorization data give (8 + 24 + 0) / 4
    // = 8.
    PutLE16(head + 2, static_cast<uint32_t>((8 + block + FSPad4(block)) / 4));
    PutLE32(head + 4, ctx->contextId);
    FSNextSequence(conn);
    // Its answer comes later and is taken as one nobody waits for.
    if (!FSWrite(conn, head, sizeof head) || (block && !FSWritePadded(conn, gAuthBlock, block))) return false;
    conn->currentContext = 0;
  }
  if (conn->currentContext != ctx->contextId) {
    uint8_t req[8] = {kOpSetAuthorization, 0, 2, 0};
    PutLE32(req + 4, ctx->contextId);
    FSNextSequence(conn);
    // A failed write may already have freed ctx, through FSConnectionLost and FreeContexts, so
    // nothing may touch it after that.
    if (!FSWrite(conn, req, sizeof req)) return false;
    conn->currentContext = ctx->contextId;
  }
  return true;
}

void FSFreeClientAccess(FontServerConnection* conn, ClientRecord* client) {
  for (FSClientContext** link = &conn->contexts; *link; link = &(*link)->next) {
    FSClientContext* ctx = *link;
    if (ctx->client != client) continue;
    *link = ctx->next;
    // The context is off the list by now: if the write below breaks the connection, FreeContexts
    // frees the others, and this one is still freed just once, at the end.
    if (conn->socket >= 0) {
      uint8_t req[8] = {kOpFreeAC, 0, 2, 0};
      PutLE32(req + 4, ctx->contextId);
      FSNextSequence(conn);
      FSWrite(conn, req, sizeof req);
    }
    if (conn->currentContext == ctx->contextId) conn->currentContext = 0;
    XallocFree(ctx);
    return;
  }
}

bool FSSendResolutions(FontServerConnection* conn) {
  int n = 0;
  const FontResolution* res = ScreenResolutionsForFonts(&n);
  if (n <= 0 || !res) return true;
  if (n > 255) n = 255;
  uint8_t req[4 + 6 * 255 + 4] = {};
  req[0] = kOpSetResolution;
  req[1] = static_cast<uint8_t>(n);
  // Rounds 4 + 6n bytes up to words: one resolution makes 10 bytes, so 3 words, and FSWritePadded
  // sends the 2 missing bytes.
  PutLE16(req + 2, static_cast<uint32_t>((6 * n + 7) / 4));
  for (int i = 0; i < n; ++i) {
    PutLE16(req + 4 + 6 * i, static_cast<uint32_t>(res[i].xResolution));
    PutLE16(req + 6 + 6 * i, static_cast<uint32_t>(res[i].yResolution));
    PutLE16(req + 8 + 6 * i, static_cast<uint32_t>(res[i].pointSize));
  }
  FSNextSequence(conn);
  return FSWritePadded(conn, req, 4 + 6ull * n);
}
