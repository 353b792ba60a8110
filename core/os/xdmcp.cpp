// XDMCP, the display side: the options, the state machine driven by the
// wait hooks, the packets sent and received, retransmission and keepalive,
// and the end of a session. Packets are read and written through libXdmcp's
// bounded readers and writers; the datagrams go through the communications
// library.
// libXdmcp's BOOL is not the platform's; its own is not used here.
#define BOOL XdmcpWireBool
#include <X11/Xdmcp.h>
#undef BOOL

#include "core/os/xdmcp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/strings.h"
#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/os/server_state.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/os/xdmcp_chooser.h"
#include "core/os/xproto.h"
#include "core/os/deferred.h"
#include "core/base/host_state.h"
#include "platform/comms/comms.h"
#include "platform/config/config.h"

// Runs the display's side of an XDMCP session as a state machine stepped by two hooks around the
// server's wait. StartXdmcp opens the UDP socket and sends the first query; XdmcpAfterWait then
// feeds in packets and due time-outs, while XdmcpSendPacket sends what gState asks for and arms
// the retransmission. A session comes up through Willing, Request, Accept and Manage and is then
// watched with KeepAlive. Its end, by a dead answer, by silence or by its socket closing, sets
// DispatchExceptionFlags. The state is file-wide and has no lock, so calls must not overlap.
XdmcpResumeHooks gXdmcpResumeHooks{};

namespace {

constexpr int kMaxMessage = XDM_MAX_MSGLEN;  // 8192
constexpr int kMaxBroadcast = 10;
constexpr int kMaxAuthentications = 255;     // an ARRAYofARRAY8 holds no more
constexpr uint32_t kKeepaliveBase = 180;
// In milliseconds this is 86,400,000, well below 2^31, which the signed comparison of times in
// XdmcpAfterWait needs.
constexpr uint32_t kKeepaliveMax = 86400;
constexpr int kDisplayClassLimit = 30;

// The hooks of one authentication name. gAuthHooks, gAuthNames and gAuthData share one index, and
// gChosenAuth is that index or -1 for none. A null validator accepts, a null generator sends empty
// data, and a null adder leaves the key to AddAuthEntry.
struct AuthHooks {
  XdmcpAuthValidator validator;
  XdmcpAuthGenerator generator;
  XdmcpAuthAdder adder;
};

// The state the machine goes back to when a session ends or input restarts it; gState is where it
// stands now.
int gInitialState = XdmcpOff;
int gState = XdmcpOff;
bool gActive = false;
int gSocket = -1;
int gRetryCount = 0;
bool gTimeoutArmed = false;
// A time on the clock of Now(), meaningful while gTimeoutArmed is set. The clock wraps, so 0 can
// be a real time and cannot stand for "none".
uint32_t gTimeout = 0;
int gBaseTimeout = 2;
// The delay that user input brings back; gKeepalive is the one in use and grows while the display
// is idle.
uint32_t gKeepaliveBaseSeconds = kKeepaliveBase;
uint32_t gKeepalive = kKeepaliveBase;
uint16_t gPort = XDM_UDP_PORT;

char gManagerName[64];
// gManagerAddress holds the port as well as the host, so this is cleared when either the name or
// the port changes.
bool gManagerResolved = false;
bool gHostPromptShown = false;
uint8_t gManagerAddress[16];
// The manager whose Willing or chooser entry was taken. Replies after that point are checked
// against it, and with gPeerLength still 0 no sender matches.
uint8_t gPeer[16];
int gPeerLength = 0;

uint8_t gBroadcast[kMaxBroadcast][16];
int gBroadcastCount = 0;

// Types and addresses are parallel lists: entry i of one belongs to entry i of the other, and both
// must keep the same length.
ARRAY16 gConnectionTypes{};
ARRAYofARRAY8 gConnectionAddresses{};
uint32_t gAddressGeneration = 0;

ARRAYofARRAY8 gAuthNames{};
ARRAYofARRAY8 gAuthData{};
AuthHooks gAuthHooks[kMaxAuthentications];
int gChosenAuth = -1;

ARRAYofARRAY8 gAuthorizationNames{};
ARRAY8 gDisplayID{};
ARRAY8 gDisplayClass{};
bool gClassGiven = false;
uint16_t gDisplayNumber = 0;

// Given by the Accept and sent back in Manage and KeepAlive; a Refuse, a Failed or an Alive is
// compared with it.
uint32_t gSessionID = 0;
int gSessionSocket = -1;
uint32_t gLastInputSeen = 0;

bool gOnce = false;
bool gAutoChoose = false;
// Owned here, allocated with Xalloc, zero-terminated, and wiped before it is freed.
char* gCookie = nullptr;
int gCookieLength = 0;

int gResumeSession = 0;  // 0 none, 1 session running, 2 resume requested

uint8_t gReceiveData[kMaxMessage];
XdmcpBuffer gReceive{gReceiveData, kMaxMessage, 0, 0};
uint8_t gSendData[kMaxMessage];
XdmcpBuffer gSend{gSendData, kMaxMessage, 0, 0};

// Dropped packets are logged at most once a second, with the count since.
uint32_t gDropLogTime = 0;
// Tells "nothing logged yet" apart from a note logged at time 0.
bool gDropLogged = false;
int gDropsUnlogged = 0;

uint32_t (*gTestNow)() = nullptr;
uint32_t (*gTestLastInput)() = nullptr;

uint32_t Now() { return gTestNow ? gTestNow() : ServerTimeMillis(); }
uint32_t LastInput() { return gTestLastInput ? gTestLastInput() : (gProtocolHooks.lastInputMillis ? gProtocolHooks.lastInputMillis() : 0); }

// ---- addresses ----

void MakeInetAddress(uint8_t out[16], const void* address4, uint16_t port) {
  std::memset(out, 0, 16);
  out[0] = RAD_AF_INET;
  // The port goes in high byte first: 6000 is 0x1770, so out[2] is 0x17 and out[3] is 0x70.
  out[2] = static_cast<uint8_t>(port >> 8);
  out[3] = static_cast<uint8_t>(port);
  std::memcpy(out + 4, address4, 4);
}

// Family, port and address.
bool SameAddress(const uint8_t* a, int aLength, const uint8_t* b, int bLength) {
  // The padding after the eighth byte is left out of the comparison. A length below 8 matches
  // nothing, not even itself.
  return aLength >= 8 && bLength >= 8 && std::memcmp(a, b, 8) == 0;
}

bool FromPeer(const uint8_t* from, int fromLength) { return SameAddress(from, fromLength, gPeer, gPeerLength); }

void AddressText(const uint8_t* a, int length, char* out, size_t size) {
  if (length >= 8 && a[0] == RAD_AF_INET)
    std::snprintf(out, size, "%u.%u.%u.%u port %u", a[4], a[5], a[6], a[7], (a[2] << 8) | a[3]);
  else
    std::snprintf(out, size, "an unknown address");
}

// ---- arrays ----

bool SameArray(const ARRAY8& a, const ARRAY8& b) {
  // The empty case is decided before memcmp because an empty array may have null data.
  return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

// Writes *out on success alone and does not free what it held, so callers copy into a fresh ARRAY8
// and swap it in afterwards. A length of 0 succeeds with null data; the upper limit is what a
// 16-bit length can say.
bool CopyBytes(ARRAY8* out, const void* data, int length) {
  if (length < 0 || length > 0xFFFF) return false;
  ARRAY8 a{};
  if (length > 0) {
    if (!XdmcpAllocARRAY8(&a, length)) return false;
    std::memcpy(a.data, data, static_cast<size_t>(length));
  }
  *out = a;
  return true;
}

void DisposeSecret(ARRAY8* a) {
  // Wiped while the length is still known and before the memory goes back to the allocator. The
  // cleared fields make a second disposal harmless.
  if (a->data && a->length) explicit_bzero(a->data, a->length);
  XdmcpDisposeARRAY8(a);
  a->length = 0;
  a->data = nullptr;
}

void DisposeList(ARRAYofARRAY8* list) {
  XdmcpDisposeARRAYofARRAY8(list);
  list->length = 0;
  list->data = nullptr;
}

// On the wire an ARRAY8 is a 16-bit length followed by its bytes, and a list has one count byte in
// front. Two names of 4 and 6 bytes give 1 + 6 + 8 = 15.
int64_t Array8Size(const ARRAY8& a) { return 2 + int64_t{a.length}; }
int64_t ListSize(const ARRAYofARRAY8& l) {
  int64_t n = 1;
  for (int i = 0; i < l.length; ++i) n += Array8Size(l.data[i]);
  return n;
}

// Appends a copy; false (the list unchanged) on memory shortage or a full list.
bool AppendToList(ARRAYofARRAY8* list, const void* data, int length) {
  // The list's count is a single byte, so a 256th entry would wrap it.
  if (list->length >= 255) return false;
  ARRAY8 copy{};
  if (!CopyBytes(&copy, data, length)) return false;
  int n = list->length;
  // The copy is made before the list grows, so a failure at either step leaves the list as it was.
  // From the assignment below on, the list owns the copy.
  if (!XdmcpReallocARRAYofARRAY8(list, n + 1)) {
    XdmcpDisposeARRAY8(&copy);
    return false;
  }
  list->data[n] = copy;
  return true;
}

// ---- dropped packets ----

void NoteDropped(const char* what, const uint8_t* from, int fromLength) {
  uint32_t now = Now();
  // The signed difference holds across the clock's wrap: a note at 4294967000 and a packet at 200
  // are 496 ms apart, so the packet is counted and not logged.
  if (gDropLogged && static_cast<int32_t>(now - gDropLogTime) < 1000) {
    gDropsUnlogged++;
    return;
  }
  char peer[48];
  AddressText(from, fromLength, peer, sizeof peer);
  if (gDropsUnlogged)
    LogPrintf("XDMCP: ignored %s from %s (and %d more packets since the last note)", what, peer, gDropsUnlogged);
  else
    LogPrintf("XDMCP: ignored %s from %s", what, peer);
  gDropLogged = true;
  gDropLogTime = now;
  gDropsUnlogged = 0;
}

// The peer's text as the log may show it: control bytes become '?'.
[[noreturn]] void XdmcpFatal(const char* type, const ARRAY8& value) {
  char text[256];
  // One byte of the buffer is kept for the ending zero; a longer text is cut.
  int n = value.length > 255 ? 255 : value.length;
  for (int i = 0; i < n; ++i) {
    uint8_t c = value.data[i];
    text[i] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  text[n] = 0;
  FatalServerError("XDMCP fatal error: %s %s\n", type, text);
}

// ---- time-outs ----

void ArmTimeout(uint32_t now, int64_t seconds) {
  // The sum may wrap past 2^32; XdmcpAfterWait compares by signed difference and so still sees the
  // right order.
  gTimeout = now + static_cast<uint32_t>(seconds * 1000);
  gTimeoutArmed = true;
}

void Disarm() {
  gTimeoutArmed = false;
  gTimeout = 0;
}

// ---- the display class ----

void BuildDisplayClass() {
  // A class given on the command line wins. Otherwise the class is built anew at start and before
  // each Manage, so it follows the root visual of that moment.
  if (gClassGiven) return;
  int cls = gProtocolHooks.rootVisualClass ? gProtocolHooks.rootVisualClass() : -1;
  // The class is used below as an index into kNames and as an offset to a resource, so it must end
  // up between 0 and DirectColor. The root visual comes first, then the configured default, then
  // TrueColor.
  if (cls < 0 || cls > DirectColor) cls = gCoreSettings.defaultVisualClass;
  if (cls < 0 || cls > DirectColor) cls = TrueColor;
  static const char* const kNames[] = {"StaticGray", "GrayScale", "StaticColor",
                                       "PseudoColor", "TrueColor", "DirectColor"};
  char prefix[64] = {}, name[64] = {};
  LoadStringRes(421, prefix, sizeof prefix);
  if (LoadStringRes(10723 + static_cast<unsigned>(cls), name, sizeof name) <= 0)
    std::snprintf(name, sizeof name, "%s", kNames[cls]);
  char text[kDisplayClassLimit + 1];
  // A class longer than the limit is cut there.
  if (std::snprintf(text, sizeof text, "%s%s", prefix, name) < 0) text[0] = 0;
  ARRAY8 built{};
  // The old class is disposed of after the new copy exists, so on memory shortage the old one is
  // still sent.
  if (!CopyBytes(&built, text, static_cast<int>(std::strlen(text)))) return;
  XdmcpDisposeARRAY8(&gDisplayClass);
  gDisplayClass = built;
}

// ---- sending ----

bool BeginPacket(int opcode, int64_t length) {
  // Six bytes go to the header, so 8186 bytes of content are the most that pass. The check comes
  // before the casts below, which would cut a longer length to 16 bits.
  if (length < 0 || 6 + length > kMaxMessage) {
    LogPrintf("XDMCP warning: %s\n", "packet too long to send");
    return false;
  }
  // The writers append at pointer, and XdmcpSendDatagram later takes it as the packet's length.
  gSend.pointer = 0;
  XdmcpHeader h{XDM_PROTOCOL_VERSION, static_cast<CARD16>(opcode), static_cast<CARD16>(length)};
  return XdmcpWriteHeader(&gSend, &h) != 0;
}

bool SendTo(const uint8_t* to, int toLength) { return XdmcpSendDatagram(gSocket, &gSend, to, toLength) != 0; }

bool ResolveManagerHost() {
  if (gManagerResolved) return true;
  // Brackets the lookup as a blocking call. An empty name counts as not found without asking the
  // resolver.
  auto lookUp = [](const char* name) -> RadHostEnt* {
    if (!name[0]) return nullptr;
    int err = 0;
    BeginBlockingCall();
    RadHostEnt* h = RadHostByName(name, &err);
    EndBlockingCall();
    return h;
  };
  RadHostEnt* h = lookUp(gManagerName);
  // The prompt is shown once. The flag is set before it opens because the prompt can come back
  // here through XdmcpUseQuery, which may send a packet and resolve the name again.
  if (!h && !gHostPromptShown) {
    // The configuration library's prompt hands a name in through
    // XdmcpUseQuery or XdmcpUseIndirect.
    gHostPromptShown = true;
    // gManagerName is read afresh here, since the prompt may have replaced it.
    if (VizAskXdmcpHost(HostMainWindow()) == 1) h = lookUp(gManagerName);
  }
  if (!h || !h->addresses || !h->addresses[0]) {
    LogPrintf("Xserver: unknown host: %s\n", gManagerName);
    return false;
  }
  // MakeInetAddress copies exactly four bytes, so a host with another kind of address cannot be
  // used.
  if (h->addressLength != 4) {
    LogPrintf("Xserver: host on strange network %s\n", gManagerName);
    return false;
  }
  MakeInetAddress(gManagerAddress, h->addresses[0], gPort);
  gManagerResolved = true;
  return true;
}

void SendQueryPacket(int opcode) {
  // When the name does not resolve, gState stays at the query state. XdmcpSendPacket still arms
  // its time-out, so the lookup is tried again with the next retransmission.
  if (gState != XdmcpBroadcast && !ResolveManagerHost()) return;
  // Moves to the collecting state before sending. A datagram that could not be sent is then
  // treated like one that got no answer.
  gState = gState == XdmcpQuery ? XdmcpCollectQuery
           : gState == XdmcpBroadcast ? XdmcpCollectBroadcastQuery
                                      : XdmcpCollectIndirectQuery;
  if (!BeginPacket(opcode, ListSize(gAuthNames)) || !XdmcpWriteARRAYofARRAY8(&gSend, &gAuthNames)) return;
  if (gState == XdmcpCollectBroadcastQuery) {
    for (int i = 0; i < gBroadcastCount; ++i) SendTo(gBroadcast[i], 16);
  } else {
    SendTo(gManagerAddress, 16);
  }
}

// The length is tested before the first byte is read, as an address in the list may be empty.
bool IsLoopback(CARD16 type, const ARRAY8& a) {
  return type == HostFamilyInternet && a.length == 4 && a.data[0] == 127;
}

// Appends a type and a copy of its address unless the pair is there.
void AddConnectionAddress(ARRAY16* types, ARRAYofARRAY8* addresses, CARD16 type, const uint8_t* data, int length) {
  for (int i = 0; i < addresses->length; ++i)
    if (types->data[i] == type && addresses->data[i].length == length &&
        std::memcmp(addresses->data[i].data, data, static_cast<size_t>(length)) == 0)
      return;
  int n = types->length;
  if (n >= 255 || !XdmcpReallocARRAY16(types, n + 1)) return;
  if (!AppendToList(addresses, data, length)) {
    // XdmcpReallocARRAY16 has already raised the count. It is put back so that types and addresses
    // stay the same length.
    types->length = static_cast<CARD8>(n);
    return;
  }
  types->data[n] = type;
}

// The connection addresses a Request announces: the display's network
// addresses, those registered for it and those of the machine's
// interfaces. A loopback address goes only when there is no other: a
// manager elsewhere cannot reach it, and the session's clients here that
// connect through it find no key for it (their library looks a loopback
// connection up as a local one). The address that the packets to the
// manager leave from comes first.
void BuildAnnouncedAddresses(ARRAY16* types, ARRAYofARRAY8* addresses) {
  constexpr int kMaxInterfaces = 32;
  uint8_t interfaces[kMaxInterfaces][4];
  int count = RadInterfaceAddresses(interfaces, kMaxInterfaces);
  // Set once a non-loopback address is found among the registered or interface addresses; the
  // loops below then leave loopback out.
  bool other = false;
  for (int i = 0; i < gConnectionAddresses.length; ++i)
    other = other || !IsLoopback(gConnectionTypes.data[i], gConnectionAddresses.data[i]);
  for (int i = 0; i < count; ++i) other = other || interfaces[i][0] != 127;
  uint8_t route[4];
  // Added first so that it leads the list. AddConnectionAddress drops the same address when the
  // loops below meet it again.
  if (RadLocalAddressToward(gPeer, gPeerLength, route) && route[0] != 127)
    AddConnectionAddress(types, addresses, HostFamilyInternet, route, 4);
  for (int i = 0; i < gConnectionAddresses.length; ++i) {
    const ARRAY8& a = gConnectionAddresses.data[i];
    if (!other || !IsLoopback(gConnectionTypes.data[i], a))
      AddConnectionAddress(types, addresses, gConnectionTypes.data[i], a.data, a.length);
  }
  // A loopback interface goes in when there is no other address and the list is still empty, so
  // that the Request does not announce an empty list needlessly.
  for (int i = 0; i < count; ++i)
    if (interfaces[i][0] != 127 || (!other && addresses->length == 0))
      AddConnectionAddress(types, addresses, HostFamilyInternet, interfaces[i], 4);
}

void SendRequest() {
  static ARRAY8 empty{};
  // Points into the shared list or at the static empty array, so it is not disposed of below;
  // data, types and addresses belong to this call and are.
  ARRAY8* name = gChosenAuth >= 0 ? &gAuthNames.data[gChosenAuth] : &empty;
  ARRAY8 data{};
  if (gChosenAuth >= 0 && gAuthHooks[gChosenAuth].generator) {
    if (!gAuthHooks[gChosenAuth].generator(&data, REQUEST)) data = {};
  }
  ARRAY16 types{};
  ARRAYofARRAY8 addresses{};
  BuildAnnouncedAddresses(&types, &addresses);
  // Has to match byte for byte what is written below, as it goes into the header. The display
  // number takes 2 bytes and the types a count byte plus 2 each, so three types take 7.
  int64_t length = 2 + (1 + 2 * int64_t{types.length}) + ListSize(addresses) + Array8Size(*name) + Array8Size(data) +
                   ListSize(gAuthorizationNames) + Array8Size(gDisplayID);
  bool ok = BeginPacket(REQUEST, length) && XdmcpWriteCARD16(&gSend, gDisplayNumber) &&
            XdmcpWriteARRAY16(&gSend, &types) && XdmcpWriteARRAYofARRAY8(&gSend, &addresses) &&
            XdmcpWriteARRAY8(&gSend, name) && XdmcpWriteARRAY8(&gSend, &data) &&
            XdmcpWriteARRAYofARRAY8(&gSend, &gAuthorizationNames) && XdmcpWriteARRAY8(&gSend, &gDisplayID);
  XdmcpDisposeARRAY8(&data);
  XdmcpDisposeARRAY16(&types);
  DisposeList(&addresses);
  // When building or sending fails, the state stays XdmcpStartConnection and the armed time-out
  // sends the Request again.
  if (ok && SendTo(gPeer, gPeerLength)) gState = XdmcpAwaitRequestResponse;
}

void SendManage() {
  BuildDisplayClass();
  // Set before the packet leaves, because XdmcpSessionSocketOpened takes a connection as the
  // session's in this state alone.
  gState = XdmcpAwaitManageResponse;
  if (BeginPacket(MANAGE, 4 + 2 + Array8Size(gDisplayClass)) && XdmcpWriteCARD32(&gSend, gSessionID) &&
      XdmcpWriteCARD16(&gSend, gDisplayNumber) && XdmcpWriteARRAY8(&gSend, &gDisplayClass))
    SendTo(gPeer, gPeerLength);
}

// The state changes even if the send fails, so a lost KeepAlive counts as an unanswered one and
// leads to a retransmission or the end of the session.
void SendKeepAlive() {
  gState = XdmcpAwaitAliveResponse;
  if (BeginPacket(KEEPALIVE, 2 + 4) && XdmcpWriteCARD16(&gSend, gDisplayNumber) && XdmcpWriteCARD32(&gSend, gSessionID))
    SendTo(gPeer, gPeerLength);
}

// The sending states map to packets here, and the senders move on to the matching waiting state.
// XdmcpRetransmitTimeout makes the way back, so a new packet type needs an entry in both.
void XdmcpSendPacket() {
  switch (gState) {
    case XdmcpQuery: SendQueryPacket(QUERY); break;
    case XdmcpBroadcast: SendQueryPacket(BROADCAST_QUERY); break;
    case XdmcpIndirect: SendQueryPacket(INDIRECT_QUERY); break;
    case XdmcpStartConnection: SendRequest(); break;
    case XdmcpManage: SendManage(); break;
    case XdmcpKeepAlive: SendKeepAlive(); break;
    default: break;
  }
  // Doubles the wait with each retry: with a base of 2 it is 2, 4, then 8 seconds, up to
  // XDM_MAX_RTX. The 64-bit shift keeps a large base from overflowing before the limit is applied.
  // gRetryCount must therefore be reset before a send that starts a new exchange.
  int64_t seconds = int64_t{gBaseTimeout} << gRetryCount;
  ArmTimeout(Now(), seconds > XDM_MAX_RTX ? XDM_MAX_RTX : seconds);
}

// ---- the state machine ----

void RestartFromInput() {
  // Reset first, as the send below derives its wait from the count.
  gRetryCount = 0;
  gState = gInitialState;
  XdmcpSendPacket();
}

void SessionDead(const char* reason) {
  LogPrintf("XDM: %s, declaring session dead\n", reason);
  // The next query goes out at once, without waiting for the reset that the flags ask for. Disarm
  // drops the old time-out; the send arms a new one.
  gState = gInitialState;
  DispatchExceptionFlags |= DE_RESET;
  DispatchYield = true;
  Disarm();
  gRetryCount = 0;
  XdmcpSendPacket();
}

void XdmcpRetransmitTimeout() {
  gRetryCount++;
  // The count was just raised, so time-outs 1 to 3 send the KeepAlive again and the fourth ends
  // the session.
  if (gState == XdmcpAwaitAliveResponse && gRetryCount > 3) {
    SessionDead("too many keepalive retransmissions");
    return;
  }
  if (gRetryCount < XDM_RTX_LIMIT) {
    switch (gState) {
      case XdmcpCollectQuery: gState = XdmcpQuery; break;
      case XdmcpCollectBroadcastQuery:
        // A host picked in the chooser is taken at this point. XdmcpUseChosenHost has then already
        // sent the Request and armed its time-out, so nothing more may be sent here.
        if (!gAutoChoose && XdmcpUseChosenHost()) return;
        gState = XdmcpBroadcast;
        break;
      case XdmcpCollectIndirectQuery:
        if (!gAutoChoose && XdmcpUseChosenHost()) return;
        gState = XdmcpIndirect;
        break;
      case XdmcpAwaitRequestResponse: gState = XdmcpStartConnection; break;
      case XdmcpAwaitManageResponse: gState = XdmcpManage; break;
      case XdmcpAwaitAliveResponse: gState = XdmcpKeepAlive; break;
      default: break;
    }
    XdmcpSendPacket();
    return;
  }
  LogPrintf("XDM: too many retransmissions\n");
  // Without a time-out nothing more is sent until input arrives: XdmcpAfterWait compares the input
  // time with the one recorded here and starts over when it differs.
  Disarm();
  gRetryCount = 0;
  gState = XdmcpAwaitUserInput;
  gLastInputSeen = LastInput();
}

void XdmcpChooseAuthentication(const ARRAY8& name) {
  for (int i = 0; i < gAuthNames.length; ++i)
    if (SameArray(gAuthNames.data[i], name)) gChosenAuth = i;
}

void TakeManager(const uint8_t* address, int length, const ARRAY8& authenticationName) {
  gState = XdmcpStartConnection;
  // Cleared first so that a shorter address leaves no bytes of the previous peer behind. From here
  // on replies are accepted from this address.
  std::memset(gPeer, 0, sizeof gPeer);
  gPeerLength = length > 16 ? 16 : length;
  std::memcpy(gPeer, address, static_cast<size_t>(gPeerLength));
  XdmcpChooseAuthentication(authenticationName);
  XdmcpSendPacket();
}

// Takes the three arrays over (they are left empty for the caller).
void ChooserAddEntry(const uint8_t* address, int length, ARRAY8* authenticationName, ARRAY8* hostName,
                     ARRAY8* status) {
  // The entry and its three ARRAY8 headers share one block, and the pointers in the entry lead to
  // the headers behind it. FreeChooserEntry disposes of the three contents and then frees the
  // block once.
  auto* entry = static_cast<XdmcpChooserEntry*>(XallocZeroed(1, sizeof(XdmcpChooserEntry) + 3 * sizeof(ARRAY8)));
  // The arrays have not been taken yet, so the caller still disposes of them.
  if (!entry) return;
  auto* arrays = reinterpret_cast<ARRAY8*>(entry + 1);
  entry->addressLength = length > 16 ? 16 : length;
  std::memcpy(entry->address, address, static_cast<size_t>(entry->addressLength));
  entry->authenticationName = &arrays[0];
  entry->hostName = &arrays[1];
  entry->status = &arrays[2];
  arrays[0] = *authenticationName;
  arrays[1] = *hostName;
  arrays[2] = *status;
  *authenticationName = *hostName = *status = ARRAY8{};
  // A Willing without a host name gets one by looking up its IPv4 address, which starts at byte 4.
  if (arrays[1].length == 0 && entry->addressLength >= 8) {
    int err = 0;
    BeginBlockingCall();
    RadHostEnt* h = RadHostByAddress(entry->address + 4, 4, RAD_AF_INET, &err);
    EndBlockingCall();
    if (h && h->name) CopyBytes(&arrays[1], h->name, static_cast<int>(strnlen(h->name, 255)));
  }
  // An entry with no name, or one the chooser does not take, is freed here; otherwise it stays
  // with the chooser.
  if (arrays[1].length == 0 || !ChooserAddHost(entry)) FreeChooserEntry(entry);
}

// ---- receiving ----

bool ReadArrays(int n, ARRAY8* arrays) {
  // Stops at the first failure with the earlier arrays filled. Callers start from zeroed arrays
  // and dispose of the whole set in either case.
  for (int i = 0; i < n; ++i)
    if (!XdmcpReadARRAY8(&gReceive, &arrays[i])) return false;
  return true;
}

// Counts contents without the length fields, so callers add 2 per array: 6 for three arrays, and
// 12 for four arrays and a 32-bit id.
int64_t ArraysSize(int n, const ARRAY8* arrays) {
  int64_t s = 0;
  for (int i = 0; i < n; ++i) s += arrays[i].length;
  return s;
}

void DisposeArrays(int n, ARRAY8* arrays) {
  // These arrays can hold authentication data and session keys, so they are wiped as well as
  // freed.
  for (int i = 0; i < n; ++i) DisposeSecret(&arrays[i]);
}

// The packet must name the authentication that was chosen, or none when none was. The index into
// gAuthHooks is valid because a non-empty name that matches means gChosenAuth is not -1.
bool AuthenticationChecks(const ARRAY8& name, ARRAY8* data, int packetType) {
  static const ARRAY8 none{};
  const ARRAY8& chosen = gChosenAuth >= 0 ? gAuthNames.data[gChosenAuth] : none;
  if (!SameArray(name, chosen)) return false;
  if (name.length == 0) return true;
  XdmcpAuthValidator v = gAuthHooks[gChosenAuth].validator;
  return !v || v(data, packetType) != 0;
}

void ReceiveWilling(const XdmcpHeader& h, const uint8_t* from, int fromLength) {
  ARRAY8 a[3] = {};  // authentication name, host name, status
  // The contents must fill the packet exactly; leftover bytes make it malformed just as missing
  // ones do.
  if (!ReadArrays(3, a) || ArraysSize(3, a) + 6 != h.length) {
    NoteDropped("a malformed Willing", from, fromLength);
  } else if (gState == XdmcpCollectQuery) {
    // Only the manager asked may answer a direct query.
    if (SameAddress(from, fromLength, gManagerAddress, 16)) {
      gRetryCount = 0;
      TakeManager(from, fromLength, a[0]);
    } else {
      NoteDropped("an unsolicited Willing", from, fromLength);
    }
  } else if (gState == XdmcpCollectBroadcastQuery || gState == XdmcpCollectIndirectQuery) {
    // Each answer starts the retry count over, so collecting goes on while managers reply. With
    // gAutoChoose the first answer moves the state on and later ones are passed over.
    gRetryCount = 0;
    if (gAutoChoose)
      TakeManager(from, fromLength, a[0]);
    else
      ChooserAddEntry(from, fromLength, &a[0], &a[1], &a[2]);
  }
  // Arrays taken by ChooserAddEntry are empty by now, so this frees just what is still owned here.
  DisposeArrays(3, a);
}

// Reads nothing from the packet's body; the fatal message uses fixed text.
void ReceiveUnwilling(const uint8_t* from, int fromLength) {
  // Only the host queried by name may turn the display away; a broadcast is
  // answered by many, and no other host's word ends the server.
  if ((gState == XdmcpCollectQuery || gState == XdmcpCollectIndirectQuery) &&
      SameAddress(from, fromLength, gManagerAddress, 16))
    FatalServerError("XDMCP fatal error: %s %s\n", "Manager unwilling", "Host unwilling");
  NoteDropped("an unsolicited Unwilling", from, fromLength);
}

void ReceiveAccept(const XdmcpHeader& h, const uint8_t* from, int fromLength) {
  CARD32 id = 0;
  // authentication name and data, authorization name and data
  ARRAY8 a[4] = {};
  // The 12 is 4 bytes of session id and four 2-byte lengths. An Accept in another state, such as a
  // repeated one, falls through the next test without a note in the log.
  if (!XdmcpReadCARD32(&gReceive, &id) || !ReadArrays(4, a) || ArraysSize(4, a) + 12 != h.length) {
    NoteDropped("a malformed Accept", from, fromLength);
  } else if (gState != XdmcpAwaitRequestResponse) {
  } else if (!FromPeer(from, fromLength)) {
    NoteDropped("an Accept from a host that was not asked", from, fromLength);
  } else {
    // The authentication is checked before the key is added or the session id stored.
    if (!AuthenticationChecks(a[0], &a[1], ACCEPT)) XdmcpFatal("Authentication Failure", a[0]);
    gRetryCount = 0;
    AddSelfAddress(gPeer, gPeerLength);
    XdmcpAuthAdder adder = gChosenAuth >= 0 ? gAuthHooks[gChosenAuth].adder : nullptr;
    const char* name = reinterpret_cast<const char*>(a[2].data);
    // The chosen method's own adder goes first, since the key may need its handling; without one
    // the key is stored as it came.
    int added = adder ? adder(a[2].length, name, a[3].length, a[3].data)
                      : AddAuthEntry(a[2].length, name, a[3].length, a[3].data);
    // Without a key the manager's host may still connect by the host list.
    if (!added) AddOwnAddressesToAccess();
    // Must be set before the send below, because the Manage carries it.
    gSessionID = id;
    gState = XdmcpManage;
    XdmcpSendPacket();
  }
  DisposeArrays(4, a);
}

void ReceiveDecline(const XdmcpHeader& h, const uint8_t* from, int fromLength) {
  ARRAY8 a[3] = {};  // status, authentication name and data
  // A well-formed Decline ends the server when it comes from the peer and its authentication
  // checks. One that fails the check is passed over, and the Request's time-out goes on running.
  if (!ReadArrays(3, a) || ArraysSize(3, a) + 6 != h.length) {
    NoteDropped("a malformed Decline", from, fromLength);
  } else if (gState != XdmcpAwaitRequestResponse) {
  } else if (!FromPeer(from, fromLength)) {
    NoteDropped("a Decline from a host that was not asked", from, fromLength);
  } else if (AuthenticationChecks(a[1], &a[2], DECLINE)) {
    XdmcpFatal("Session declined", a[0]);
  }
  DisposeArrays(3, a);
}

void ReceiveRefuse(const XdmcpHeader& h, const uint8_t* from, int fromLength) {
  CARD32 id = 0;
  if (h.length != 4 || !XdmcpReadCARD32(&gReceive, &id)) {
    NoteDropped("a malformed Refuse", from, fromLength);
  } else if (gState != XdmcpAwaitManageResponse) {
  } else if (!FromPeer(from, fromLength)) {
    NoteDropped("a Refuse from a host that was not asked", from, fromLength);
  } else if (id == gSessionID) {
    // The manager no longer knows this session id, so the machine goes back a step and sends a new
    // Request; the Accept to it brings a new id.
    gRetryCount = 0;
    gState = XdmcpStartConnection;
    XdmcpSendPacket();
  }
}

void ReceiveFailed(const XdmcpHeader& h, const uint8_t* from, int fromLength) {
  CARD32 id = 0;
  ARRAY8 status{};
  // The 6 is the session id and the length field of the status. The status is disposed of at the
  // end on every path that returns, and is empty when it was not read.
  if (!XdmcpReadCARD32(&gReceive, &id) || !XdmcpReadARRAY8(&gReceive, &status) ||
      int64_t{status.length} + 6 != h.length) {
    NoteDropped("a malformed Failed", from, fromLength);
  } else if (gState != XdmcpAwaitManageResponse) {
  } else if (!FromPeer(from, fromLength)) {
    NoteDropped("a Failed from a host that was not asked", from, fromLength);
  } else if (id == gSessionID) {
    XdmcpFatal("Session failed", status);
  }
  XdmcpDisposeARRAY8(&status);
}

// The body is fixed: one byte for "running" and a 32-bit id. An Alive that arrives outside
// XdmcpAwaitAliveResponse is ignored, so a repeated one does not move the time-out.
void ReceiveAlive(const XdmcpHeader& h, const uint8_t* from, int fromLength) {
  CARD8 running = 0;
  CARD32 id = 0;
  if (h.length != 5 || !XdmcpReadCARD8(&gReceive, &running) || !XdmcpReadCARD32(&gReceive, &id)) {
    NoteDropped("a malformed Alive", from, fromLength);
    return;
  }
  if (gState != XdmcpAwaitAliveResponse) return;
  if (!FromPeer(from, fromLength)) {
    NoteDropped("an Alive from a host that was not asked", from, fromLength);
    return;
  }
  gRetryCount = 0;
  // An Alive for another session id means the manager has lost this session, which ends it just
  // like "not running" does.
  if (!running || id != gSessionID) {
    SessionDead("Alive respose indicates session dead");
    return;
  }
  gState = XdmcpRunSession;
  uint32_t now = Now();
  uint32_t input = LastInput();
  gLastInputSeen = input;
  // An idle display asks less often: with a delay of 180 and no input for longer than 180 seconds
  // the next delay is 360, and so on up to a day. XdmcpAfterWait sets it back on input.
  if (now - input > gKeepalive * 1000u) gKeepalive = gKeepalive * 2 > kKeepaliveMax ? kKeepaliveMax : gKeepalive * 2;
  ArmTimeout(now, gKeepalive);
}

void XdmcpReceivePacket() {
  uint8_t from[16] = {};
  int fromLength = sizeof from;
  if (!XdmcpReceiveDatagram(gSocket, &gReceive, from, &fromLength)) return;
  if (fromLength > 16) fromLength = 16;
  XdmcpHeader h{};
  gReceive.pointer = 0;
  if (!XdmcpReadHeader(&gReceive, &h) || h.version != XDM_PROTOCOL_VERSION) {
    NoteDropped("a packet of another version", from, fromLength);
    return;
  }
  // The header's length bounds every read; a packet shorter than it says is
  // cut off and dropped whole.
  if (int64_t{h.length} > int64_t{gReceive.count} - 6) {
    NoteDropped("a truncated packet", from, fromLength);
    return;
  }
  // Bytes after the announced length are left unread: a datagram of 20 bytes whose header says 10
  // is cut to 16.
  gReceive.count = 6 + h.length;
  switch (h.opcode) {
    case WILLING: ReceiveWilling(h, from, fromLength); break;
    case UNWILLING: ReceiveUnwilling(from, fromLength); break;
    case ACCEPT: ReceiveAccept(h, from, fromLength); break;
    case DECLINE: ReceiveDecline(h, from, fromLength); break;
    case REFUSE: ReceiveRefuse(h, from, fromLength); break;
    case FAILED: ReceiveFailed(h, from, fromLength); break;
    case ALIVE: ReceiveAlive(h, from, fromLength); break;
    default: break;
  }
}

// ---- configuration helpers ----

void SetManagerName(const char* host) {
  // A name longer than 63 bytes is cut. The old address is forgotten in either case, so the next
  // query looks the name up.
  std::snprintf(gManagerName, sizeof gManagerName, "%s", host ? host : "");
  gManagerResolved = false;
}

void FillAuthorizationNames() {
  // Rebuilt from nothing, so starting a second time does not list the protocols twice.
  DisposeList(&gAuthorizationNames);
  for (const AuthProtocol& p : AuthProtocols) AppendToList(&gAuthorizationNames, p.name, p.nameLength);
}

// A broadcast reaches every network of the machine, the loopback network
// included, beside the limited broadcast of the own address.
void AddInterfaceBroadcastAddresses() {
  uint8_t found[kMaxBroadcast][16];
  int n = RadBroadcastAddresses(found, kMaxBroadcast);
  for (int i = 0; i < n; ++i) AddXdmcpBroadcastAddress(found[i], 16);
}

void InstallWaitHooks() {
  // Removed before being added, so repeated starts do not leave the hooks installed twice.
  RemoveWaitHooks(XdmcpBeforeWait, XdmcpAfterWait, nullptr);
  AddWaitHooks(XdmcpBeforeWait, XdmcpAfterWait, nullptr);
}

void UseMode(int state, const char* host) {
  XdmcpChooseManager(state, host);
  if (gCoreSettings.accessControl & 0x10) {
    // Opens the socket the first time and starts again after XdmcpDisable. While a session or a
    // query is active only gInitialState has changed, and the new mode takes effect when the
    // machine next goes back to it.
    if (gSocket < 0)
      StartXdmcp();
    else if (!gActive)
      RestartXdmcp();
  }
}

void ResumeStartDeferred(void*) {
  const XdmcpResumeHooks& r = gXdmcpResumeHooks;
  // A resume already under way (ResumeState 1) is left alone.
  if (!r.resumeEnabled || !r.resumeEnabled() || ResumeState == 1) return;
  if (r.resumeOperation && r.resumeOperation(0) && r.enableResumeMenuItem) r.enableResumeMenuItem(0);
}

void ResumeRelaunch(void*) {
  // The hooks are optional, and the order of the tests matters: each one is checked for null
  // before it is called. The second step is queued whether or not a client was started.
  const XdmcpResumeHooks& r = gXdmcpResumeHooks;
  if (r.relaunchEnabled && r.relaunchEnabled() && (!r.windowManagerRuns || r.windowManagerRuns() == 0) &&
      r.startDisplayClient)
    r.startDisplayClient();
  QueueDeferredCall(3000, 0, ResumeStartDeferred, nullptr);
}

}  // namespace

// The registration itself (xdmcp_auth.cpp) comes here; a name registered
// again takes its new data and hooks.
void XdmcpAddAuthentication(const char* name, int nameLength, const uint8_t* data, int dataLength,
                            XdmcpAuthValidator validator, XdmcpAuthGenerator generator, XdmcpAuthAdder adder) {
  if (!name || nameLength <= 0 || nameLength > 0xFFFF || dataLength < 0 || (dataLength && !data)) return;
  ARRAY8 key{};
  if (!CopyBytes(&key, name, nameLength)) return;
  for (int i = 0; i < gAuthNames.length; ++i) {
    if (!SameArray(gAuthNames.data[i], key)) continue;
    ARRAY8 copy{};
    // Data and hooks are replaced together after the copy has succeeded; on memory shortage the
    // old registration stays whole.
    if (CopyBytes(&copy, data, dataLength)) {
      DisposeSecret(&gAuthData.data[i]);
      gAuthData.data[i] = copy;
      gAuthHooks[i] = {validator, generator, adder};
    }
    XdmcpDisposeARRAY8(&key);
    return;
  }
  XdmcpDisposeARRAY8(&key);
  int n = gAuthNames.length;
  if (n >= kMaxAuthentications || !AppendToList(&gAuthNames, name, nameLength)) return;
  if (!AppendToList(&gAuthData, data, dataLength)) {
    // The name was appended but its data was not. It is taken off again, or the indices of names,
    // data and hooks would no longer match.
    XdmcpDisposeARRAY8(&gAuthNames.data[n]);
    gAuthNames.length = static_cast<CARD8>(n);
    return;
  }
  gAuthHooks[n] = {validator, generator, adder};
}

void XdmcpChooseManager(int state, const char* host) {
  // A null host keeps the name set earlier.
  if (host) SetManagerName(host);
  gInitialState = state;
  SetHostAccessByXdmcp();
}

// Returns the index of the next argument to look at: i + 2 for an option with a value, i + 1 for
// one without or with its value missing, and i itself when the option is not known here.
int ParseXdmcpOption(int argc, char** argv, int i) {
  const char* a = argv[i];
  auto value = [&]() -> const char* {
    if (i + 1 < argc) return argv[i + 1];
    LogPrintf("Invalid command line arguments\n");
    return nullptr;
  };
  if (!std::strcmp(a, "-query") || !std::strcmp(a, "-indirect")) {
    if (i + 1 >= argc) FatalServerError("Xserver: missing host name in command line\n");
    XdmcpChooseManager(a[1] == 'q' ? XdmcpQuery : XdmcpIndirect, argv[i + 1]);
    return i + 2;
  }
  if (!std::strcmp(a, "-broadcast")) {
    XdmcpChooseManager(XdmcpBroadcast, nullptr);
    return i + 1;
  }
  if (!std::strcmp(a, "-once")) {
    gOnce = true;
    return i + 1;
  }
  if (!std::strcmp(a, "-port")) {
    const char* v = value();
    if (!v) return i + 1;
    char* end = nullptr;
    long port = std::strtol(v, &end, 10);
    // Refuses an empty value, trailing characters and numbers out of range. The value is consumed
    // all the same, so it is not read as an option of its own.
    if (end == v || *end || port < 1 || port > 65535)
      LogPrintf("XDMCP warning: %s\n", "-port needs a number from 1 to 65535");
    else
      gPort = static_cast<uint16_t>(port);
    // The resolved address has the port built in, so it must be made again.
    gManagerResolved = false;
    return i + 2;
  }
  if (!std::strcmp(a, "-class")) {
    const char* v = value();
    if (!v) return i + 1;
    ARRAY8 c{};
    size_t n = strnlen(v, 255);
    if (CopyBytes(&c, v, static_cast<int>(n))) {
      XdmcpDisposeARRAY8(&gDisplayClass);
      gDisplayClass = c;
      // Keeps BuildDisplayClass from replacing the given class.
      gClassGiven = true;
    }
    return i + 2;
  }
  if (!std::strcmp(a, "-cookie")) {
    const char* v = value();
    if (!v) return i + 1;
    XdmcpSetCookie(v, static_cast<int>(strnlen(v, 255)));
    return i + 2;
  }
  if (!std::strcmp(a, "-displayID")) {
    const char* v = value();
    if (!v) return i + 1;
    XdmcpSetDisplayID(v, static_cast<int>(strnlen(v, 255)));
    return i + 2;
  }
  return i;
}

void XdmcpUseQuery(const char* host) { UseMode(XdmcpQuery, host); }
void XdmcpUseBroadcast() { UseMode(XdmcpBroadcast, nullptr); }
void XdmcpUseIndirect(const char* host) { UseMode(XdmcpIndirect, host); }

// Leaves the socket open and the hooks installed; XdmcpBeforeWait then empties the socket, and
// RestartXdmcp can use it again.
void XdmcpDisable() {
  gInitialState = gState = XdmcpOff;
  gActive = false;
  ClearHostAccessFlags();
}

void XdmcpSetTimeout(int seconds) {
  // A time-out of 0 would resend at every wake-up.
  if (seconds >= 1) gBaseTimeout = seconds;
}

void XdmcpSetDisplayID(const char* text, int length) {
  ARRAY8 id{};
  // A null text or a negative length sets an empty id instead of keeping the old one.
  if (!text || length < 0) length = 0;
  if (!CopyBytes(&id, text, length)) return;
  XdmcpDisposeARRAY8(&gDisplayID);
  gDisplayID = id;
}

void XdmcpSetCookie(const char* text, int length) {
  // The old cookie is wiped and freed first, even when the new one is empty or cannot be stored.
  if (gCookie) {
    explicit_bzero(gCookie, static_cast<size_t>(gCookieLength));
    XallocFree(gCookie);
  }
  gCookie = nullptr;
  gCookieLength = 0;
  if (!text || length <= 0) return;
  gCookie = static_cast<char*>(Xalloc(static_cast<size_t>(length) + 1));
  if (!gCookie) return;
  std::memcpy(gCookie, text, static_cast<size_t>(length));
  gCookie[length] = 0;
  gCookieLength = length;
}

void XdmcpSetOnce(bool once) { gOnce = once; }
void XdmcpSetAutoChoose(bool autoChoose) { gAutoChoose = autoChoose; }

void StartXdmcp() {
  gState = gInitialState;
  gActive = gState != XdmcpOff;
  BuildDisplayClass();
  // Comes before the test for XdmcpOff, so the key is set even when no session is asked for.
  if (gCookie) SetXdmAuthenticationKey(gCookie, gCookieLength);
  if (gState == XdmcpOff) return;
  FillAuthorizationNames();
  SetHostAccessByXdmcp();
  InstallWaitHooks();
  gRetryCount = 0;
  gDisplayNumber = static_cast<uint16_t>(DisplayNumber());
  if (const char* s = std::getenv("XT_XDMCP_KEEPALIVE"); s && *s) {
    // Tests: a keepalive delay short enough to watch.
    long v = std::strtol(s, nullptr, 10);
    // Both values are set, or input would bring the delay back to the default.
    if (v >= 1 && v <= static_cast<long>(kKeepaliveMax)) gKeepaliveBaseSeconds = gKeepalive = static_cast<uint32_t>(v);
  }
  if (gSocket < 0) XdmcpCreateSocket();
  // The broadcast list must be filled before the send below, which goes through it.
  if (gState == XdmcpBroadcast) AddInterfaceBroadcastAddresses();
  XdmcpSendPacket();
}

void RestartXdmcp() {
  gState = gInitialState;
  gActive = gState != XdmcpOff;
  if (gState == XdmcpOff) return;
  // Unlike StartXdmcp this keeps the socket, the display number and the authorization names of the
  // first start.
  InstallWaitHooks();
  gRetryCount = 0;
  if (gState == XdmcpBroadcast) AddInterfaceBroadcastAddresses();
  XdmcpSendPacket();
}

void StopXdmcp() {
  gState = XdmcpOff;
  gActive = false;
  if (gSocket >= 0) {
    // Notices are stopped while the descriptor is still valid, before it is closed. The hooks may
    // stay installed: with the state off and no socket both return without doing anything.
    SocketAsyncStop(gSocket);
    int err;
    rad::Close(gSocket, &err);
  }
  gSocket = -1;
  Disarm();
}

void AddXdmcpConnectionAddress(int connectionType, const uint8_t* address, int length) {
  // The first address of a new server generation throws out those of the previous one.
  if (gAddressGeneration != ServerGeneration) {
    gAddressGeneration = ServerGeneration;
    XdmcpDisposeARRAY16(&gConnectionTypes);
    gConnectionTypes = {};
    DisposeList(&gConnectionAddresses);
  }
  if (!address || length < 0 || length > 0xFFFF || connectionType < 0 || connectionType > 0xFFFF) return;
  // The own addresses may be built again within a generation: each is kept once.
  AddConnectionAddress(&gConnectionTypes, &gConnectionAddresses, static_cast<CARD16>(connectionType), address, length);
}

void AddXdmcpBroadcastAddress(const uint8_t* socketAddress, int length) {
  if (gBroadcastCount >= kMaxBroadcast || !socketAddress || length < 8) return;
  // The own addresses are gathered again at each change of the settings.
  for (int i = 0; i < gBroadcastCount; ++i)
    if (std::memcmp(gBroadcast[i], socketAddress, 2) == 0 && std::memcmp(gBroadcast[i] + 4, socketAddress + 4, 4) == 0)
      return;
  // The caller's port is replaced by gPort, as the packets must go to the manager's port; the
  // first two bytes are then copied back from the caller's address.
  MakeInetAddress(gBroadcast[gBroadcastCount++], socketAddress + 4, gPort);
  gBroadcast[gBroadcastCount - 1][0] = socketAddress[0];
  gBroadcast[gBroadcastCount - 1][1] = socketAddress[1];
}

void XdmcpBeforeWait(void*, WaitTimeout**, SocketMask* readSet) {
  if (gState != XdmcpOff) {
    if (readSet) MaskSet(*readSet, gSocket);
    return;
  }
  // Switched off with the socket still open: what arrives is thrown away,
  // or its notice would keep the wait from ever blocking.
  if (gSocket >= 0 && MaskHas(NotifiedReadySockets, gSocket)) {
    uint8_t from[16];
    int fromLength = sizeof from;
    // Read into the shared receive buffer and dropped without being parsed.
    XdmcpReceiveDatagram(gSocket, &gReceive, from, &fromLength);
    ClearSocketReady(gSocket);
  }
}

void XdmcpAfterWait(void*, int result, SocketMask* readSet) {
  if (gState == XdmcpOff) return;
  if (result == 0 && gState == XdmcpAwaitUserInput && LastInput() != gLastInputSeen) {
    gLastInputSeen = LastInput();
    RestartFromInput();
  }
  if (result < 1) {
    // The signed difference survives the clock's wrap: a time-out at 4294967000 is due at 200,
    // where the difference is 496.
    if (gTimeoutArmed && static_cast<int32_t>(Now() - gTimeout) >= 0) {
      if (gState == XdmcpRunSession) {
        gState = XdmcpKeepAlive;
        XdmcpSendPacket();
      } else {
        XdmcpRetransmitTimeout();
      }
    }
    return;
  }
  if (readSet && gSocket >= 0 && MaskHas(*readSet, gSocket)) {
    XdmcpReceivePacket();
    // The datagram has been dealt with, so the bit is not left for later users of the mask.
    MaskClear(*readSet, gSocket);
  }
  // Reached on wake-ups with something ready. Input restarts a machine that had given up and
  // shortens the keepalive delay of a running session.
  uint32_t input = LastInput();
  if (input != gLastInputSeen) {
    gLastInputSeen = input;
    if (gState == XdmcpAwaitUserInput)
      RestartFromInput();
    else if (gState == XdmcpRunSession)
      gKeepalive = gKeepaliveBaseSeconds;
  }
  // While clients are connected, activity pushes the KeepAlive back, so it goes out after
  // gKeepalive seconds of quiet.
  if (gState == XdmcpRunSession && !MaskEmpty(AllClientSockets)) ArmTimeout(Now(), gKeepalive);
}

// The first socket opened after the Manage is taken as the session's, and its closing ends the
// session. Sockets opened in other states are ignored.
void XdmcpSessionSocketOpened(int fd) {
  if (gState != XdmcpAwaitManageResponse) return;
  gState = XdmcpRunSession;
  gResumeSession = 1;
  gLastInputSeen = LastInput();
  gSessionSocket = fd;
  // The Manage's retransmission time-out is over; the keepalive begins.
  ArmTimeout(Now(), gKeepalive);
}

void XdmcpSessionSocketClosed(int fd) {
  if (fd < 0) return;
  if ((gState != XdmcpRunSession && gState != XdmcpAwaitAliveResponse) || fd != gSessionSocket) return;
  // The session socket is forgotten here, so a second notice for the same descriptor does nothing.
  gState = gInitialState;
  gSessionSocket = -1;
  // Set when the resource manager was deleted during the session. The resume is asked for here,
  // and ResumeState goes to 2 whether or not the operation succeeds.
  if (gResumeSession == 2) {
    gResumeSession = 0;
    const XdmcpResumeHooks& r = gXdmcpResumeHooks;
    if (r.resumeEnabled && r.resumeEnabled() && ResumeState == 1) {
      if (r.resumeOperation && r.resumeOperation(1) && r.enableResumeMenuItem) r.enableResumeMenuItem(0);
      ResumeState = 2;
    }
  }
  DispatchYield = true;
  DispatchExceptionFlags |= gOnce ? DE_TERMINATE : DE_RESET;
}

void XdmcpResourceManagerDeleted() {
  // Moves from 1 to 2, so the relaunch is queued once per session even when this is called again.
  if (gResumeSession != 1) return;
  QueueDeferredCall(0, 0, ResumeRelaunch, nullptr);
  gResumeSession = 2;
}

int XdmcpUseChosenHost() {
  XdmcpChooserEntry* e = ChooserResult();
  if (!e) return 0;
  // The address is copied and the name just compared, so the entry is not kept or changed.
  TakeManager(e->address, e->addressLength, *e->authenticationName);
  return 1;
}

void XdmcpChooserTimeout() {
  // A manager picked after the queries ran out is still the one wanted.
  if (gState == XdmcpAwaitUserInput &&
      (gInitialState == XdmcpBroadcast || gInitialState == XdmcpIndirect)) {
    // Steps back to the collecting state, since that is where XdmcpRetransmitTimeout looks for the
    // chosen host. With the count at 0 it is not taken for having run out of retries again.
    gState = gInitialState == XdmcpBroadcast ? XdmcpCollectBroadcastQuery : XdmcpCollectIndirectQuery;
    gRetryCount = 0;
  }
  XdmcpRetransmitTimeout();
}

// The pointers lead into the entry and are valid until it is freed. The texts carry no ending zero
// that can be relied on, so the lengths must be used.
void ChooserEntryText(const XdmcpChooserEntry* entry, const char** host, int* hostLength, const char** status,
                      int* statusLength) {
  *host = reinterpret_cast<const char*>(entry->hostName->data);
  *hostLength = entry->hostName->length;
  *status = reinterpret_cast<const char*>(entry->status->data);
  *statusLength = entry->status->length;
}

void FreeChooserEntry(XdmcpChooserEntry* entry) {
  if (!entry) return;
  XdmcpDisposeARRAY8(entry->authenticationName);
  XdmcpDisposeARRAY8(entry->hostName);
  XdmcpDisposeARRAY8(entry->status);
  XallocFree(entry);
}

int XdmcpCreateSocket() {
  int err = 0;
  int s = RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err);
  if (s < 0) {
    LogPrintf("XDMCP warning: %s\n", "UDP socket creation failed");
    return -1;
  }
  int one = 1;
  // A failure here is just logged, since direct and indirect queries need no broadcast.
  if (RadSetOption(s, RAD_SOL_SOCKET, RAD_SO_BROADCAST, &one, sizeof one, &err) != 0)
    LogPrintf("XDMCP warning: %s\n", "UDP set broadcast socket-option failed");
  // Needed by the send loop, which expects RAD_EWOULDBLOCK from a full queue, and by reads that
  // find nothing, which would otherwise stall the server.
  rad::SetNonBlocking(s, &err);
  SocketAsyncStart(s, rad::EventRead);
  SocketMaskClear(s);
  gSocket = s;
  return s;
}

int XdmcpReceiveDatagram(int socket, XdmcpBuffer* buffer, uint8_t* from, int* fromLength) {
  if (socket < 0) return 0;
  // Cleared before the read, so that a notice for a datagram arriving later is not wiped out with
  // it.
  ClearSocketReady(socket);
  int err = 0;
  int n = RadReceiveFrom(socket, buffer->data, buffer->size, 0, from, fromLength, &err);
  // Covers errors as well as datagrams too short for the 6-byte header; the buffer's count and
  // pointer are then left alone.
  if (n < 6) return 0;
  buffer->count = n;
  buffer->pointer = 0;
  return 1;
}

int XdmcpSendDatagram(int socket, const XdmcpBuffer* buffer, const uint8_t* to, int toLength) {
  if (socket < 0 || toLength < 8) return 0;
  // A full send queue clears in moments; one that stays full is given up
  // on rather than spun on (the retransmission sends the packet again).
  for (int tries = 0; tries < 1000; ++tries) {
    int err = 0;
    int n = RadSendTo(socket, buffer->data, buffer->pointer, 0, to, toLength, &err);
    // A datagram goes out whole or not at all, so a smaller count is a failure and is not
    // continued.
    if (n == buffer->pointer) return 1;
    if (n >= 0 || err != RAD_EWOULDBLOCK) return 0;
  }
  return 0;
}

// Null for either function brings the real clock back.
void SetXdmcpClockForTest(uint32_t (*now)(), uint32_t (*lastInput)()) {
  gTestNow = now;
  gTestLastInput = lastInput;
}
int XdmcpStateForTest() { return gState; }
int XdmcpSocketForTest() { return gSocket; }
int XdmcpRetryCountForTest() { return gRetryCount; }
uint32_t XdmcpKeepaliveSecondsForTest() { return gKeepalive; }
bool XdmcpTimeoutForTest(uint32_t* when) {
  if (when) *when = gTimeout;
  return gTimeoutArmed;
}
uint32_t XdmcpSessionIdForTest() { return gSessionID; }

void ResetXdmcpForTest() {
  // Closes the socket first; the rest then clears settings and lists that nothing uses any more.
  StopXdmcp();
  RemoveWaitHooks(XdmcpBeforeWait, XdmcpAfterWait, nullptr);
  gInitialState = gState = XdmcpOff;
  gRetryCount = 0;
  gBaseTimeout = 2;
  gKeepaliveBaseSeconds = gKeepalive = kKeepaliveBase;
  gPort = XDM_UDP_PORT;
  gManagerName[0] = 0;
  gManagerResolved = gHostPromptShown = false;
  gPeerLength = 0;
  gBroadcastCount = 0;
  XdmcpDisposeARRAY16(&gConnectionTypes);
  gConnectionTypes = {};
  DisposeList(&gConnectionAddresses);
  gAddressGeneration = 0;
  // Wiped one by one before the list is freed. Each entry is left empty, so DisposeList does not
  // free its data twice.
  for (int i = 0; i < gAuthData.length; ++i) DisposeSecret(&gAuthData.data[i]);
  DisposeList(&gAuthNames);
  DisposeList(&gAuthData);
  gChosenAuth = -1;
  DisposeList(&gAuthorizationNames);
  XdmcpDisposeARRAY8(&gDisplayID);
  gDisplayID = {};
  XdmcpDisposeARRAY8(&gDisplayClass);
  gDisplayClass = {};
  gClassGiven = false;
  gSessionID = 0;
  gSessionSocket = -1;
  gOnce = gAutoChoose = false;
  XdmcpSetCookie(nullptr, 0);
  gResumeSession = 0;
  gDropLogged = false;
  gDropsUnlogged = 0;
}
