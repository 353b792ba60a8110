// The XIM server's X transport: the server on the root window and its
// selection, connections over ClientMessage events and properties, the
// framing of messages, the first message, the output queue, and the ties
// between input contexts and the Windows IME.
#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/events.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/os/xproto.h"
#include "im/xim.h"
#include "wm/wm.h"

namespace {

// The atoms are interned by XimServerInit and stay zero until then. The public entry points check
// Started() before comparing anything with them, so an atom left from an earlier generation is not
// matched.
struct XimAtoms {
  Atom servers, server, compoundText, locales, transport, protocol, xconnect, moreData, comm, targets;
};
XimAtoms gA{};
uint32_t gStartedIn = 0;  // the generation the server started in

const char kLocaleListLiteral[] = "ja_JP.SJIS, ja_JP.EUC, ja_JP, japanese, japan, ja";
// Both buffers take the literal's size, because stripping blanks can only shorten the text.
// gLocaleList keeps the commas for the LOCALES reply, while gLocaleStore is the copy that parsing
// cuts into separate strings.
char gLocaleList[sizeof kLocaleListLiteral] = {};
char gLocaleStore[sizeof kLocaleListLiteral] = {};
const char* gLocaleNames[kXimMaxLocales] = {};
int gLocaleCount = 0;
bool gTablesChained = false;

XimServerRecord* gServers = nullptr;  // newest first
// The context that holds the IME, or null. The pointer is borrowed, and XimForgetIC is how it gets
// cleared for a context that goes away.
XimInputContext* gCurrent = nullptr;
uint32_t gConnectionCounter = 0;

// Output of this many bytes or more travels through a property, and less goes in 20-byte messages.
// Thus 99 bytes take five messages, and 100 take one property and one message. XIM_ProcInit tells
// the client the same figure.
constexpr uint32_t kDividingSize = 100;
constexpr size_t kPropertyLimit = 65536;  // the most one property transfer may carry
constexpr size_t kInputLimit = 1u << 19;  // pending input beyond this closes the connection

// Zero means never started. After a server reset ImGeneration no longer matches, so events are
// declined until XimServerInit has run again.
bool Started() { return gStartedIn && gStartedIn == ImGeneration; }

// Removes the blanks and tabs in front of each item of the list.
void XimStripBlanks(const char* in, char* out) {
  // Set at the start and after each comma, so only leading blanks go: "a, b" becomes "a,b", but
  // the blank in "a ,b" stays and is left to XimParseLocales.
  bool itemStart = true;
  for (; *in; ++in) {
    if (itemStart && (*in == ' ' || *in == '\t')) continue;
    itemStart = *in == ',';
    *out++ = *in;
  }
  *out = 0;
}

// Cuts a copy of the list into strings in place and points gLocaleNames at them, so the names live
// as long as gLocaleStore. Names past kXimMaxLocales are dropped, and empty items are skipped.
void XimParseLocales() {
  std::strcpy(gLocaleStore, gLocaleList);
  char* p = gLocaleStore;
  int n = 0;
  while (*p && n < kXimMaxLocales) {
    while (*p == ' ' || *p == '\t') ++p;
    char* start = p;
    while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
    // Noted before the separator is overwritten: at the terminator p must not advance, or the scan
    // would run past the end of the text.
    bool end = *p == 0;
    if (p > start) gLocaleNames[n++] = start;
    if (!end) *p++ = 0;
    while (*p == ' ' || *p == '\t') ++p;
    // Handles a blank before the comma. In "a ,b" the blank has become the terminator of "a", and
    // the comma still has to be passed to reach "b".
    if (*p == ',') ++p;
    if (end) break;
  }
  gLocaleCount = n;
}

XimServerRecord* XimAddServerRecord(uint32_t commWindow) {
  auto* r = static_cast<XimServerRecord*>(XallocZeroed(1, sizeof(XimServerRecord)));
  if (!r) return nullptr;
  r->commWindow = commWindow;
  // The locale fields point at the file's static tables, so freeing a record frees nothing else.
  // The count is copied, which is why the locales must be parsed before a record is made.
  r->localeList = gLocaleList;
  r->localeNames = gLocaleNames;
  r->localeCount = gLocaleCount;
  HotKeyRecord hot;
  GetHotKey(&hot);
  // The hot key is copied when the record is made, so each record carries the setting that held
  // when its client connected.
  r->triggers[0] = XimTriggerKey{hot.keysym, hot.modifier, hot.modifierMask};
  r->triggerCount = 1;
  r->next = gServers;
  gServers = r;
  return r;
}

// A comm window goes with its connection: one is made for every client
// that connects, and each would stay on the root for the life of the server.
void XimDestroyCommWindow(uint32_t window) {
  // The lookup matters when the close was caused by the comm window's own destruction: its ID may
  // no longer be registered by then.
  if (window && LookupResourceOfType(window, RT_WINDOW)) FreeResourceID(window, RT_NONE);
}

// A comm window's record goes when its last connection has gone and no
// queue walk holds it; the first record, which has no comm window, stays.
void XimReleaseServerRecord(XimServerRecord* r) {
  // Accepts null, so error paths can call it whether or not a record was made. A record that fails
  // one of these tests is simply left in place.
  if (!r || !r->commWindow || r->connections || r->queue) return;
  for (XimServerRecord** p = &gServers; *p; p = &(*p)->next)
    if (*p == r) {
      *p = r->next;
      XallocFree(r);
      return;
    }
}

// NextId increments before it hands out a number, so after this the first ID tried is 1.
void XimResetIdTables(XimServerRecord* r) {
  r->nextIM = 0;
  r->nextIC = 0;
}

// Looks for the server-side comm window, the one that clients address their messages to, not for
// the client's own window.
XimConnection* XimFindConnection(uint32_t window) {
  for (XimServerRecord* r = gServers; r; r = r->next)
    for (XimConnection* c = r->connections; c; c = c->next)
      if (c->commWindow == window) return c;
  return nullptr;
}

// The connection comes back unlinked and without its server, which the caller must set before
// Schedule or a close can use it. The window is registered through ImAddWindow here, so a caller
// that gives up has to call ImRemoveWindow as well as free the memory.
XimConnection* newXIMconnection(uint32_t window) {
  ImTrace("newXIMconnection(window=0x%x)\n", window);
  auto* c = static_cast<XimConnection*>(XallocZeroed(1, sizeof(XimConnection)));
  if (!c) return nullptr;
  c->number = ++gConnectionCounter;
  XimBufInit(&c->in);
  XimBufInit(&c->out);
  ImAddWindow(window, kImProtoXim);
  return c;
}

// Makes a 1x1 child owned by the server itself, with the parent's depth and visual. Its ID is the
// address the client will use from then on.
WindowRecord* XimCreateCommWindow(WindowRecord* parent) {
  uint32_t id = FakeClientID(0);
  int error = Success;
  WindowRecord* w = CreateWindowCore(id, parent, 1, 1, 1, 1, 0, InputOutput, 0, nullptr, parent->drawable.depth,
                                     ServerClient, WindowVisual(parent), &error);
  if (!w) return nullptr;
  if (!AddResource(id, RT_WINDOW, w)) return nullptr;
  return w;
}

// Answers a connection request. Each client gets its own comm window, server record and
// connection, and the connection is linked only after the client's window has been checked. Until
// then each failure has to undo the earlier steps by hand.
void XIM_ProcInit(const ProtocolEvent* e) {
  uint32_t window = e->get32(4);
  ImTrace("XIM_ProcInit(window=0x%x)\n", window);
  WindowRecord* parent = ImLookupWindow(window);
  WindowRecord* comm = parent ? XimCreateCommWindow(parent) : nullptr;
  if (!comm) {
    ImTraceError("XIM ", "IM ProcInit");
    ImTrace("Cannot create comm window.\n");
    return;
  }
  uint32_t commId = comm->drawable.id;
  XimServerRecord* server = XimAddServerRecord(commId);
  XimConnection* c = server ? newXIMconnection(commId) : nullptr;
  if (!c) {
    // If the record itself could not be made, server is null here, which XimReleaseServerRecord
    // accepts.
    XimDestroyCommWindow(commId);
    XimReleaseServerRecord(server);
    return;
  }
  c->server = server;
  c->clientWindow = e->get32(12);
  c->commWindow = commId;
  ImTrace("    ");
  ImTrace("new connection #%d: transport=X client=0x%08x server=0x%08x\n", static_cast<int>(c->number),
          c->clientWindow, commId);
  ImTrace("    ");
  ImTrace("transport version: %u.%u\n", e->get32(16), e->get32(20));
  // The server's own windows are no client's: messages to them would come
  // back here.
  WindowRecord* client = ClientIndexOf(c->clientWindow) ? ImLookupWindow(c->clientWindow) : nullptr;
  if (!client) {
    ImTraceError("XIM ", "IM ProcInit");
    ImTrace("WindowPtr is NULL\n");
    // The connection is not yet on the server's list, so CloseConnection is not used. With no
    // connection linked, the record made above can be released at the end.
    ImRemoveWindow(commId);
    XallocFree(c);
    XimDestroyCommWindow(commId);
    XimReleaseServerRecord(server);
    return;
  }
  c->next = server->connections;
  server->connections = c;
  XimResetIdTables(server);
  // A client that goes away without XIM_DISCONNECT takes its connection
  // with it.
  ImWatchWindow(client);
  if (RootConv == 0) ImeEnableForThread(true);
  // The reply carries the comm window, transport version 0.2 and the dividing size. The client
  // needs commId to address what it sends next.
  uint32_t l[5] = {commId, 0, 2, kDividingSize, 0};
  ImSendClientMessage32(c->clientWindow, gA.xconnect, l);
}

// Only gathers bytes. Parsing waits for the _XIM_PROTOCOL message that ends the series, so a long
// request can arrive in several pieces.
void XimMoreData(const ProtocolEvent* e) {
  XimConnection* c = XimFindConnection(e->get32(4));
  if (!c) return;
  if (!XimBufAppend(&c->in, e->bytes + 12, 20) || XimBufUnread(&c->in) > kInputLimit) Schedule(c, kXimClose);
  // Processing may free the connection, so c must not be used after this.
  if (c->schedule) ProcessQueue(c->server);
}

// Appends the data a client left in a property of the comm window, and
// removes the property: clients append to a few rotating names, and data
// read twice would corrupt the stream.
bool XimReadProperty(XimConnection* c, WindowRecord* comm, Atom property) {
  PropertyRecord* p = FindWindowProperty(comm, property);
  if (p && p->format == 8 && p->size > kPropertyLimit) {
    ImTrace("*** ");
    ImTrace("ERROR : GetProperty() failed. BadLength\n");
    return false;
  }
  uint32_t size = p && p->format == 8 ? p->size : 0;
  // At least one byte is requested, so that a null result means failure and not an empty property.
  uint8_t* staging = static_cast<uint8_t*>(Xalloc(size ? size : 1));
  if (!staging) return false;
  uint32_t count = 0;
  bool ok = ImGetProperty(comm, c->commWindow, property, None, 8, staging, size, &count) == 1;
  if (ok) {
    // The property is removed only after a successful read. The staging copy is needed because the
    // data must outlive the property until it has been appended.
    RemoveWindowProperty(comm, property);
    ok = XimBufAppend(&c->in, staging, count);
  }
  XallocFree(staging);
  return ok;
}

void CloseXimConnection(XimConnection* c, bool destroyCommWindow);

// Every record with its connections, at a new generation: their windows
// went with the last one, and their IDs may already name new windows.
void XimFreeServerRecords() {
  while (XimServerRecord* r = gServers) {
    // The queue is dropped first, so no pending flush or close runs for these connections. Each
    // close unlinks the head of the list, which is what ends the inner loop.
    r->queue = nullptr;
    while (r->connections) CloseXimConnection(r->connections, false);
    gServers = r->next;
    XallocFree(r);
  }
}

// Takes in the bytes of one event, settles the byte order if it is still unknown, then handles the
// complete messages in the buffer. Replies pile up in the output buffer and leave when the queue
// is processed. A false result means that processing stopped early; XimClientMessage ignores it.
bool XIM_Proc(const ProtocolEvent* e) {
  uint32_t window = e->get32(4);
  ImTrace("XIM_Proc(window=0x%x)\n", window);
  XimConnection* c = XimFindConnection(window);
  if (!c) return false;
  // Kept apart from c, because ProcessQueue may free the connection.
  XimServerRecord* server = c->server;
  int format = e->bytes[1];
  // In format 32 the data sits in a property whose atom is the second long, at offset 16. In
  // format 8 the event carries the 20 bytes itself. BufferFlush uses the same two forms for
  // output.
  if (format == 32) {
    WindowRecord* comm = ImLookupWindow(c->commWindow);
    if (!comm || !XimReadProperty(c, comm, e->get32(16))) return false;
  } else if (format == 8) {
    if (!XimBufAppend(&c->in, e->bytes + 12, 20)) Schedule(c, kXimClose);
  }
  if (XimBufUnread(&c->in) > kInputLimit) Schedule(c, kXimClose);
  // ProcessQueue may free both c and server, so the function returns at once.
  if (c->schedule & (kXimClose | kXimCloseAfterFlush)) {
    ProcessQueue(server);
    return false;
  }
  bool result = true;
  if (c->byteOrder == 0) {
    // The first message: XIM_CONNECT, which also gives the byte order.
    XimBufSkipZeros(&c->in);
    // Four header bytes and the first body byte, which names the byte order. The length field
    // cannot be read before that byte is known.
    if (XimBufUnread(&c->in) < 5) return false;
    uint8_t order = XimBufHead(&c->in)[4];
    int byteOrder = order == 'B' ? 1 : order == 'l' ? 2 : 0;
    if (!byteOrder) {
      ImTrace("    ");
      ImTrace("%sinvalid byte order field (%c)\n", "XIM ", order >= 0x20 && order < 0x7F ? order : '?');
      Schedule(c, kXimClose);
      ProcessQueue(server);
      return false;
    }
    ImTrace("    ");
    ImTrace(byteOrder == 1 ? "%sbyte order is BIG Endian\n" : "%sbyte order is LITTLE Endian\n", "XIM ");
    // Set before checkRequest, which needs it to decode the length.
    c->byteOrder = byteOrder;
    int major = 0, minor = 0;
    uint32_t length = 0;
    if (!checkRequest(c, &major, &minor, &length)) {
      // Not all there yet: the order is settled only by a whole message.
      c->byteOrder = 0;
      return false;
    }
    // checkRequest has already consumed the header. The body must have at least 8 bytes, since the
    // field at offset 6 is read through offset 7.
    if (major != 1 || minor != 0 || length < 8) {
      ImTraceError("XIM ", "IM Proc");
      ImTrace("Invalid initial request (major=%d, minor=%d, arglen=%u)\n", major, minor, length);
      Schedule(c, kXimClose);
      ProcessQueue(server);
      return false;
    }
    XimBody b = XimInputBody(c, length);
    c->major = b.u16(2);
    c->minor = b.u16(4);
    ImTrace("    ");
    ImTrace("%sPrototol version: major=%d, minor=%d\n", "XIM ", static_cast<int>(c->major),
            static_cast<int>(c->minor));
    uint16_t authNames = b.u16(6);
    // Accepts major version 0 with whatever minor, and exactly 1.0; version 1.1, for example,
    // closes the connection.
    if (c->major == 0 || (c->major == 1 && c->minor == 0)) {
      // No authentication is offered here: a client that lists no authentication names is
      // accepted, and one that lists some is refused.
      if (authNames == 0)
        XimConnectReply(c);
      else
        XimRefuseConnect(c);
      // This first message does not pass through XimProcessMessage, so its body has to be consumed
      // here, or the loop below would read it as a new header.
      XimBufConsume(&c->in, length);
    } else {
      ImTraceError("XIM ", "IM Proc");
      ImTrace("Unsupported protocol (%d,%d)\n", static_cast<int>(c->major), static_cast<int>(c->minor));
      Schedule(c, kXimClose);
      ProcessQueue(server);
      return false;
    }
  }
  // Every whole message that came, in order.
  while (c->byteOrder && !(c->schedule & (kXimClose | kXimCloseAfterFlush))) {
    // Event data is taken 20 bytes at a time, so a 12-byte message leaves 8 bytes of padding
    // before the next header. Zeros are skipped before the size is noted, so that the comparison
    // below sees only real progress.
    XimBufSkipZeros(&c->in);
    if (XimBufUnread(&c->in) < 4) break;
    size_t before = XimBufUnread(&c->in);
    XimProcessMessage(c);
    // A complete message uses up at least its 4-byte header, so an unchanged size means that the
    // rest has yet to arrive. Without this test the loop would never end.
    if (XimBufUnread(&c->in) == before) break;  // incomplete
  }
  // Must come before ProcessQueue, which may free c.
  XimBufCompact(&c->in);
  if (server->queue) ProcessQueue(server);
  return result;
}

// Sends the whole output buffer in one go, by property or by messages according to its size. If
// the client's window is gone, the bytes are dropped.
void BufferFlush(XimConnection* c) {
  ImTrace("XIM ");
  ImTrace("BufferFlush(#%d)\n", static_cast<int>(c->number));
  size_t n = XimBufUnread(&c->out);
  if (n == 0) return;
  const uint8_t* data = XimBufHead(&c->out);
  WindowRecord* client = ImLookupWindow(c->clientWindow);
  if (client) {
    if (n >= kDividingSize) {
      // Mode 2 appends, so data from an earlier flush that the client has not read yet is kept.
      // The message that follows gives the byte count and the property's atom.
      ChangePropertyNotify(client, gA.comm, XA_STRING, 8, 2, static_cast<uint32_t>(n), data, true);
      uint32_t l[5] = {static_cast<uint32_t>(n), gA.comm, 0, 0, 0};
      ImSendClientMessage32(c->clientWindow, gA.protocol, l);
    } else {
      // The last piece has the protocol type, and those before it say that more follows. With n =
      // 45 the pieces start at 0, 20 and 40: two of moreData, then one of protocol with 5 bytes
      // and 15 zeros. With n = 40 the second piece is already the last.
      for (size_t at = 0; at < n; at += 20) {
        uint8_t piece[20] = {};
        size_t k = n - at > 20 ? 20 : n - at;
        std::memcpy(piece, data + at, k);
        ImSendClientMessage(c->clientWindow, n - at > 20 ? gA.moreData : gA.protocol, 8, piece);
      }
    }
  }
  XimBufClear(&c->out);
}

}  // namespace

// ---- start-up ----

void XimServerInit(const char*, const char*) {
  // Interned again at each start, because atoms do not outlast a server generation.
  gA.servers = ImInternAtom("XIM_SERVERS");
  gA.server = ImInternAtom("@server=Tavrin");
  gA.compoundText = ImInternAtom("COMPOUND_TEXT");
  gA.locales = ImInternAtom("LOCALES");
  gA.transport = ImInternAtom("TRANSPORT");
  gA.protocol = ImInternAtom("_XIM_PROTOCOL");
  gA.xconnect = ImInternAtom("_XIM_XCONNECT");
  gA.moreData = ImInternAtom("_XIM_MOREDATA");
  gA.comm = ImInternAtom("XIM_COMM");
  gA.targets = ImInternAtom("TARGETS");
  WindowRecord* root = WindowTable[0];
  // Returning here leaves gStartedIn as it was, so Started() stays false for this generation.
  if (!root || !gA.server) return;
  ywmSetSelectionOwner(gA.server);
  auto* item = static_cast<uint8_t*>(Xalloc(4));
  if (item) {
    std::memcpy(item, &gA.server, 4);
    // The buffer is freed here only if the store fails; otherwise it belongs to the property.
    if (StoreWindowProperty(item, root, gA.servers, XA_ATOM, 1, 32, false) != Success) XallocFree(item);
  }
  // The list is constant, so it is prepared once per process. This has to precede
  // XimAddServerRecord, which copies the count.
  if (gLocaleCount == 0) {
    XimStripBlanks(kLocaleListLiteral, gLocaleList);
    XimParseLocales();
  }
  // The flag outlives a server reset, so the tables are chained once per process.
  if (!gTablesChained) {
    XimChainMessageTables();
    gTablesChained = true;
  }
  // The last generation's connections went with its windows and clients.
  XimFreeServerRecords();
  // The base record has comm window 0, which keeps XimReleaseServerRecord from removing it.
  XimAddServerRecord(0);
  gCurrent = nullptr;
  // Set last, so that the entry points decline events until the setup is complete.
  gStartedIn = ImGeneration;
}

// ---- events ----

bool XimClientMessage(const ProtocolEvent* e) {
  if (!Started()) return false;
  Atom type = e->get32(8);
  if (type == gA.protocol) {
    ImTrace("    ");
    ImTrace("IM_PROTOCOL\n");
    XIM_Proc(e);
    return true;
  }
  if (type == gA.moreData) {
    ImTrace("IM_MORE\n");
    XimMoreData(e);
    return true;
  }
  if (type == gA.xconnect) {
    ImTrace("IM_XCONNECT\n");
    XIM_ProcInit(e);
    return true;
  }
  return false;
}

// Either end can go: the client's window, watched since the connection was made, or the comm
// window.
bool XimDestroyWindow(uint32_t window) {
  if (!Started() || !window) return false;
  for (XimServerRecord* r = gServers; r; r = r->next)
    for (XimConnection* c = r->connections; c; c = c->next)
      if (c->commWindow == window || c->clientWindow == window) {
        // This frees c and changes the list being walked, so the function must return without
        // going on to c->next.
        CloseConnection(c);
        XimReleaseServerRecord(r);
        return true;
      }
  return false;
}

// Serves requests on the server's selection for TARGETS, LOCALES and TRANSPORT. False leaves the
// request unanswered here; true means that it was handled, even if the property could not be
// stored.
bool XimConvertSelection(const ProtocolEvent* event, Atom property, Atom target, WindowRecord* requestor) {
  if (!Started() || !event || event->get32(16) != gA.server) return false;
  uint32_t requestorId = event->get32(12);
  if (!requestor) requestor = ImLookupWindow(requestorId);
  if (!requestor) return false;
  // Obsolete clients name no property: the target stands for it.
  if (property == None) property = target;
  uint8_t* data = nullptr;
  Atom type = None;
  uint32_t count = 0;
  int format = 8;
  if (target == gA.targets) {
    auto* atoms = static_cast<uint32_t*>(Xalloc(8));
    if (!atoms) return false;
    atoms[0] = gA.locales;
    atoms[1] = gA.transport;
    data = reinterpret_cast<uint8_t*>(atoms);
    type = XA_ATOM;
    count = 2;
    format = 32;
  } else if (target == gA.locales || target == gA.transport) {
    const char* prefix = target == gA.locales ? "@locale=" : "@transport=";
    const char* text = target == gA.locales ? gLocaleList : "X/";
    size_t a = std::strlen(prefix), b = std::strlen(text);
    // The text is stored without a terminator, since the property has its own count: "@transport="
    // and "X/" give 11 + 2 = 13 bytes.
    data = static_cast<uint8_t*>(Xalloc(a + b));
    if (!data) return false;
    std::memcpy(data, prefix, a);
    std::memcpy(data + a, text, b);
    type = target;
    count = static_cast<uint32_t>(a + b);
  } else {
    return false;
  }
  if (StoreWindowProperty(data, requestor, property, type, count, format, false) != Success) {
    XallocFree(data);
    // A property of None in the notification tells the requestor that the conversion failed. After
    // a successful store the data belongs to the property and must not be freed here.
    property = None;
  }
  ProtocolEvent n{};
  n.set8(0, SelectionNotify);
  n.set32(4, event->get32(4));
  n.set32(8, requestorId);
  n.set32(12, event->get32(16));
  n.set32(16, target);
  n.set32(20, property);
  ClientRecord* client = ClientTable[ClientIndexOf(requestorId)];
  if (client && client != ServerClient) OfferEventsToClient(client, &n, 1, 0, 0, nullptr);
  return true;
}

// ---- framing ----

bool checkRequest(XimConnection* c, int* major, int* minor, uint32_t* length) {
  size_t have = XimBufUnread(&c->in);
  if (have < 4) return false;
  const uint8_t* h = XimBufHead(&c->in);
  // The length counts 4-byte units of body without the header. Big-endian bytes 00 02 give 2
  // units, so 8 bytes of body, and 12 bytes must be buffered.
  uint32_t units = c->byteOrder == 1 ? (uint32_t{h[2]} << 8 | h[3]) : (uint32_t{h[3]} << 8 | h[2]);
  uint32_t len = units * 4;
  ImTrace("XIM ");
  ImTrace("checkRequest: length=%u, buflen=%u\n", len, static_cast<uint32_t>(have));
  if (uint64_t{len} + 4 > have) return false;
  *major = h[0];
  *minor = h[1];
  *length = len;
  XimBufConsume(&c->in, 4);
  return true;
}

// Handles one message if it is complete. The body is consumed after the handler returns, so a
// handler must neither consume it nor free c; a close goes through Schedule instead.
void XimProcessMessage(XimConnection* c) {
  XimBufSkipZeros(&c->in);
  int major = 0, minor = 0;
  uint32_t length = 0;
  if (!checkRequest(c, &major, &minor, &length)) return;
  bool majorKnown = false;
  const XimMessageEntry* m = XimFindMessage(major, minor, &majorKnown);
  if (m) {
    ImTrace("    ");
    ImTrace("*** %s ***\n", m->name);
    // The header is already gone at this point, so the input begins with the body.
    m->handler(c, major, minor, length);
  } else if (!majorKnown) {
    ImTraceError("XIM ", "IM Proc");
    ImTrace("Bad major opcode(%d)\n", major);
    // An unknown opcode gets an error reply but does not close the connection. Its body is still
    // skipped, which keeps the stream aligned on the next header.
    XimSendError(c, kXimBadProtocol, 0, 0, "Invalid major opcode");
  } else {
    ImTraceError("XIM ", "IM Proc");
    ImTrace("Bad minor opcode(%d,%d)\n", major, minor);
    XimSendError(c, kXimBadProtocol, 0, 0, "Invalid minor opcode");
  }
  // The body, whatever the handler made of it.
  XimBufConsume(&c->in, length);
}

// ---- the output queue ----

void Schedule(XimConnection* c, uint32_t flag) {
  ImTrace("XIM ");
  ImTrace("Schedule(#%d, %u)\n", static_cast<int>(c->number), flag);
  if (c->schedule & flag) return;
  if (!c->schedule) {
    ImTrace("Push queue\n");
    c->queueNext = c->server->queue;
    c->server->queue = c;
  }
  c->schedule |= flag;
}

// Drains the queue and then releases the record if nothing uses it. Callers must treat both the
// server and its connections as possibly freed afterwards.
void ProcessQueue(XimServerRecord* server) {
  ImTrace("XIM ");
  ImTrace("ProcessQueue\n");
  while (XimConnection* c = server->queue) {
    server->queue = c->queueNext;
    c->queueNext = nullptr;
    uint32_t flags = c->schedule;
    // Taken off the queue and cleared before acting, so that work scheduled meanwhile queues the
    // connection afresh.
    c->schedule = 0;
    // An immediate close wins over a pending flush, and the unsent output is discarded.
    if (flags & kXimClose) {
      CloseConnection(c);
    } else if (flags & kXimFlush) {
      BufferFlush(c);
      // This is how a refusal reaches the client: the reply is flushed first, and only then is the
      // connection freed.
      if (flags & kXimCloseAfterFlush) CloseConnection(c);
    } else if (flags & kXimCloseAfterFlush) {
      CloseConnection(c);
    }
  }
  XimReleaseServerRecord(server);
}

void CloseConnection(XimConnection* c) { CloseXimConnection(c, true); }

namespace {

// Frees the connection and what it holds, then switches the IME off. With destroyCommWindow false
// the window is left alone, since its ID may already belong to another one.
void CloseXimConnection(XimConnection* c, bool destroyCommWindow) {
  ImTrace("XIM ");
  ImTrace("CloseConnection(#%d)\n", static_cast<int>(c->number));
  XimFreeConnectionIMs(c);
  XimBufClear(&c->in);
  XimBufClear(&c->out);
  ImRemoveWindow(c->commWindow);
  ImTrace("XIM ");
  ImTrace("Shutdown(#%d)\n", static_cast<int>(c->number));
  XimServerRecord* server = c->server;
  for (XimConnection** p = &server->connections; *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      break;
    }
  // A connection can be closed while work is still scheduled for it, as when its window is
  // destroyed. Left on the queue, it would be read after being freed.
  for (XimConnection** p = &server->queue; *p; p = &(*p)->queueNext)
    if (*p == c) {
      *p = c->queueNext;
      break;
    }
  // Copied out because the window is destroyed only after c has been freed.
  uint32_t commWindow = c->commWindow;
  XallocFree(c);
  // Unlinked first: the window's DestroyNotify finds no connection.
  if (destroyCommWindow) XimDestroyCommWindow(commWindow);
  if (ImMode == 3) RootConv = 0;
  ImeSetOpen(0);
  ImePlaceComposition(nullptr, nullptr, nullptr);
  ImeEnableForThread(false);
}

}  // namespace

// The 4-byte body holds the protocol version, 1.0, whichever accepted version the client asked
// for.
void XimConnectReply(XimConnection* c) {
  size_t at = XimBegin(c, 2, 0, 4);
  XimPut16(c, 1);
  XimPut16(c, 0);
  XimEnd(c, at);
}

void XimRefuseConnect(XimConnection* c) {
  XimEmpty(c, 14, 0);
  // Closing only after the flush lets the client receive the refusal.
  Schedule(c, kXimCloseAfterFlush);
}

namespace {

bool ImIdInUse(XimServerRecord* s, uint32_t id) {
  // The mask picks the bucket from the low bits of the ID, which requires a bucket count that is a
  // power of two.
  for (XimInputMethod* m = s->imHash[id & (kXimImBuckets - 1)]; m; m = m->hashNext)
    if (m->id == id) return true;
  return false;
}

bool IcIdInUse(XimServerRecord* s, uint32_t id) {
  for (XimInputContext* x = s->icHash[id & (kXimIcBuckets - 1)]; x; x = x->hashNext)
    if (x->id == id) return true;
  return false;
}

// The next free ID of a counter; 0 (no ID) is never handed out.
uint32_t NextId(XimServerRecord* s, uint16_t* counter, bool (*inUse)(XimServerRecord*, uint32_t)) {
  // Remembers the first candidate so that a full circle can be noticed. From 65535 the counter
  // wraps to 0 and is stepped on to 1; if all 65535 IDs are taken, the search returns to its first
  // candidate and gives 0.
  uint32_t first = 0;
  for (;;) {
    uint16_t id = ++*counter;
    if (id == 0) id = ++*counter;
    if (!first)
      first = id;
    else if (id == first)
      return 0;
    if (!inUse(s, id)) return id;
  }
}

}  // namespace

uint32_t XimNextIMId(XimServerRecord* server) { return NextId(server, &server->nextIM, ImIdInUse); }
uint32_t XimNextICId(XimServerRecord* server) { return NextId(server, &server->nextIC, IcIdInUse); }

// The keys stay in the server record, so the pointer is good only as long as that record.
int XimGetTriggerKeys(XimServerRecord* server, const XimTriggerKey** keys) {
  *keys = server->triggers;
  return server->triggerCount;
}

bool XimFindLocale(XimServerRecord* server, const char* name) {
  // The match is exact, including case: "ja_JP.EUC" is found but "ja_jp.euc" is not.
  for (int i = 0; i < server->localeCount; ++i)
    if (std::strcmp(server->localeNames[i], name) == 0) return true;
  return false;
}

// ---- conversion control ----

XimInputContext* XimCurrentIC() { return gCurrent; }

// Has to be called before a context is freed, as XimCommitString would otherwise follow a stale
// pointer.
void XimForgetIC(XimInputContext* ic) {
  if (gCurrent == ic) gCurrent = nullptr;
}

void IMStartConversion(XimInputContext* ic) {
  ImTrace("XIM ");
  ImTrace("IMStartConversion\n");
  if (ImMode == 3) RootConv = 1;
  // The flag and state->converting are kept in step, and both are set before XimSetFocus, which
  // reads the flag to decide whether the IME is open.
  ic->flags |= kIcConverting;
  ic->state->converting = 1;
  ImeEnableForThread(true);
  ImeSetOpen(1);
  XimSetFocus(ic);
}

void IMStopConversion(XimInputContext* ic) {
  ImTrace("    ");
  ImTrace("IMStopConversion\n");
  // Stopping a context that is not converting must do nothing, since the calls below would switch
  // off the IME for whichever context has it.
  if (!(ic->flags & kIcConverting)) return;
  if (ImMode == 3) RootConv = 0;
  ic->flags &= ~kIcConverting;
  ic->state->converting = 0;
  ImeSetOpen(0);
  ImeEnableForThread(false);
}

// Makes ic the current context and hands it the IME with its saved composition. It becomes current
// even if its windows cannot be found; only the IME calls are skipped then.
void XimSetFocus(XimInputContext* ic) {
  gCurrent = ic;
  // A context without a focus window of its own uses its client window.
  WindowRecord* focus = ImLookupWindow(ic->focusWindow ? ic->focusWindow : ic->clientWindow);
  WindowRecord* client = ImLookupWindow(ic->clientWindow);
  if (!focus || !client) return;
  bool converting = (ic->flags & kIcConverting) != 0;
  ImTrace("    ");
  ImTrace("Move to %d, %d(%d)\n", ic->state->spotX, ic->state->spotY, converting ? 1 : 0);
  ImeEnableForThread(true);
  ImeSetOpen(converting ? 1 : 0);
  ImeRestoreComposition(ic->state);
  LogPrintf("ClientWin(%d,%d),(%d,%d)", client->drawable.x, client->drawable.y, client->drawable.width,
            client->drawable.height);
  LogPrintf("FocusWin(%d,%d),(%d,%d)", focus->drawable.x, focus->drawable.y, focus->drawable.width,
            focus->drawable.height);
  ImePlaceComposition(ic->state, focus, client);
}

void UnsetFocus(XimInputContext* ic) {
  ImTrace("XIM ");
  ImTrace("UnsetFocus(ic%d)\n", static_cast<int>(ic->id));
  // Only the IC that has the IME gives it up: the client may have set the
  // focus of its next IC before unsetting this one.
  if (gCurrent != ic) return;
  gCurrent = nullptr;
  // Saved before the IME is disabled, so that the next XimSetFocus on this context can restore the
  // composition.
  ImeSaveComposition(ic->state);
  if (ImMode == 3) ImeSetOpen(0);
  ImeEnableForThread(false);
  ImePlaceComposition(nullptr, nullptr, nullptr);
}

// Returns the unfinished composition, or an empty string if the context was not converting. The
// text belongs to ic->state, so the caller must not free it and should use it before the state
// changes. The context remains in conversion.
void IMResetIC(XimInputContext* ic, const char** text, uint32_t* length) {
  ImTrace("XIM ");
  ImTrace("IMResetIC\n");
  *text = "";
  *length = 0;
  if (!(ic->flags & kIcConverting)) return;
  ImeSaveComposition(ic->state);
  ImTrace("    ");
  ImTrace(" was converting. %u bytes left\n", ic->state->savedLength);
  *text = ic->state->saved;
  *length = ic->state->savedLength;
}

void commitString(XimInputContext* ic, const char* text, size_t length) {
  ImTrace("XIM ");
  ImTrace("commitString\n");
  XimConnection* c = ic->im->connection;
  // The length field has 16 bits, so longer text is cut at 65535 bytes.
  if (length > 0xFFFF) length = 0xFFFF;
  // The 8 bytes are four 16-bit fields: IM ID, IC ID, flags and text length. A 5-byte text
  // therefore asks for 13 bytes.
  size_t at = XimBegin(c, 63, 0, 8 + length);
  XimPut16(c, static_cast<uint16_t>(ic->im->id));
  XimPut16(c, static_cast<uint16_t>(ic->id));
  XimPut16(c, 2);  // characters, not synchronous
  XimPut16(c, static_cast<uint16_t>(length));
  XimPutBytes(c, text, static_cast<int64_t>(length));
  XimEnd(c, at);
  // Text may come from the IME outside the handling of a client message, so the queue is processed
  // here instead of waiting for the client's next one.
  ProcessQueue(c->server);
}

// False means that no context can take the text, either because the server is not started or
// because none has the IME.
bool XimCommitString(const char* text, size_t length) {
  if (!Started() || !gCurrent) return false;
  commitString(gCurrent, text, length);
  return true;
}

// The parsed locales and the chained message tables are kept, as they are set up once per process.
void XimResetForTest() {
  XimFreeServerRecords();
  gCurrent = nullptr;
  gStartedIn = 0;
  gConnectionCounter = 0;
}
