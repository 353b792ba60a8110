/*
 * Runs the protocol core inside the test process, with no sockets and no real devices.
 * InputWorld::SetUp builds the server client, one screen, its root window and the core devices, in
 * that order, and TearDown takes them apart. A FakeClient passes requests straight to the handlers
 * in ProcVector, and what the server writes comes back through Flush into the client's sink, which
 * Take cuts into packets. Motion, Button and Key come in from the device side. The tables are
 * process globals, so one world can exist at a time.
 */
#include "input_fixture.h"

#include <cstring>

#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/grab.h"
#include "core/protocol/input_device.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "gdi/screen.h"

bool CreateScreenRootWindow(ScreenRecord* s);
void MapRootWindow(WindowRecord* root);

namespace input_test {

namespace {

// Flush is static and is given just the client record, so it finds the FakeClient through this
// table. The entries own nothing: the constructor sets them and the destructor clears them.
FakeClient* gByIndex[MAXCLIENTS];
VisualRecord gVisual;
uint32_t gVid;
DepthRecord gDepths[2];

bool TestScreenInit(int, ScreenRecord* s, int, char**) {
  s->width = 1000;
  s->height = 800;
  s->rootDepth = 24;
  gVisual = VisualRecord{FakeClientID(0), TrueColor, 8, 256, 24, 0xFF, 0xFF00, 0xFF0000, 0, 8, 16};
  // The depth entry below points at gVid, so the id is copied once the visual is filled in. These
  // records are globals because the screen keeps pointers to them after this function returns.
  gVid = gVisual.vid;
  gDepths[0] = {1, 0, nullptr};
  gDepths[1] = {24, 1, &gVid};
  s->numDepths = 2;
  s->allowedDepths = gDepths;
  s->numVisuals = 1;
  s->visuals = &gVisual;
  s->rootVisual = gVisual.vid;
  s->defColormap = FakeClientID(0);
  s->whitePixel = 0xFFFFFF;
  return true;
}

}  // namespace

FakeClient::FakeClient(int index) {
  client_ = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
  conn_.fd = 100 + index;
  // Output goes to Flush instead of a socket.
  conn_.flushOutput = Flush;
  SetUpClientRecord(client_, index, &conn_);
  client_->requestVector = ProcVector;
  // The client starts out running with the full request vector, so a test can send requests
  // without a connection setup exchange.
  client_->clientState = ClientStateRunning;
  ClientTable[index] = client_;
  // The count must be above the highest index in use: client 3 created alone makes it 4.
  if (ClientTableCount <= index) ClientTableCount = index + 1;
  gByIndex[index] = this;
  EXPECT_TRUE(CreateClientResourceTable(client_));
}

FakeClient::~FakeClient() {
  // Grabs go first, while the client's windows still exist. The table entries are cleared after
  // the resources, so output caused by freeing them can still find this object; buffers and record
  // go last.
  DropClientDeviceGrabs(client_);
  FreeAllClientResources(client_);
  ClientTable[client_->index] = nullptr;
  gByIndex[client_->index] = nullptr;
  ReleaseConnectionBuffers(&conn_);
  XallocFree(client_);
}

int FakeClient::Flush(ClientRecord* client, ConnectionRecord* conn, const uint8_t* extra, int n) {
  FakeClient* f = gByIndex[client->index];
  // Buffered bytes were written before the extra ones, so they are copied first to keep the stream
  // in order. Setting the count to 0 stops a later flush from copying them twice.
  if (conn->output) {
    f->sink.insert(f->sink.end(), conn->output->buf, conn->output->buf + conn->output->count);
    conn->output->count = 0;
  }
  if (extra && n > 0) f->sink.insert(f->sink.end(), extra, extra + n);
  return n;
}

int FakeClient::Request(uint8_t opcode, uint8_t data, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> req = {opcode, data, 0, 0};
  req.insert(req.end(), body.begin(), body.end());
  while (req.size() % 4) req.push_back(0);
  // The length counts 4-byte units and includes the header. An 8-byte body gives 12 bytes, so 3
  // words.
  uint32_t words = static_cast<uint32_t>(req.size() / 4);
  req[2] = static_cast<uint8_t>(words);
  req[3] = static_cast<uint8_t>(words >> 8);
  client_->requestBuffer = req.data();
  client_->reqLen = words;
  client_->sequence++;
  // The handler is called directly, so a nonzero result is turned into an error packet here,
  // besides being returned to the test.
  int error = ProcVector[opcode](client_);
  if (error) SendProtocolError(client_, opcode, 0, client_->errorValue, error);
  // The buffer points into the local vector, which is gone after the return.
  client_->requestBuffer = nullptr;
  return error;
}

std::vector<Packet> FakeClient::Take() {
  Flush(client_, &conn_, nullptr, 0);
  std::vector<Packet> out;
  size_t i = 0;
  while (i + 32 <= sink.size()) {
    size_t len = 32;
    if (sink[i] == 1) {
      const uint8_t* l = sink.data() + i + 4;
      uint32_t extra = client_->swapped
                           ? (uint32_t{l[0]} << 24) | (uint32_t{l[1]} << 16) | (uint32_t{l[2]} << 8) | l[3]
                           : uint32_t{l[0]} | (uint32_t{l[1]} << 8) | (uint32_t{l[2]} << 16) | (uint32_t{l[3]} << 24);
      // A reply is 32 bytes plus 4 for each unit in its length field, so a length of 2 makes 40
      // bytes. Events and errors stay at 32.
      len += 4 * size_t{extra};
    }
    if (i + len > sink.size()) break;
    out.push_back(Packet{std::vector<uint8_t>(sink.begin() + static_cast<long>(i), sink.begin() + static_cast<long>(i + len))});
    i += len;
  }
  sink.clear();
  return out;
}

// Errors (0) and replies (1) are skipped, and an empty list selects all events. The call empties
// the sink, so packets of other types are lost too: a test that needs several types must ask for
// them together.
std::vector<Packet> FakeClient::Events(std::initializer_list<uint8_t> types) {
  std::vector<Packet> out;
  for (Packet& p : Take()) {
    if (p.b[0] <= 1) continue;
    bool want = types.size() == 0;
    for (uint8_t t : types) want |= p.type() == t;
    if (want) out.push_back(std::move(p));
  }
  return out;
}

Packet FakeClient::Reply(uint8_t opcode, uint8_t data, const std::vector<uint8_t>& body, int* error) {
  // Drops older output so that the reply found below belongs to this request. Events waiting at
  // that point are lost.
  Take();
  int e = Request(opcode, data, body);
  if (error) *error = e;
  for (Packet& p : Take())
    if (p.b[0] == 1) return p;
  // A request that fails has no reply, and the caller gets 32 zero bytes. The error code is
  // available through the error argument.
  return Packet{std::vector<uint8_t>(32, 0)};
}

void InputWorld::SetUp() {
  // The request vectors belong to the process, not to one test, so they are installed once.
  static bool vectors = false;
  if (!vectors) {
    InstallRequestVectors();
    vectors = true;
  }
  ServerClient = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
  // Index 0 is the server itself and has no connection, so test clients are numbered from 1.
  SetUpClientRecord(ServerClient, 0, nullptr);
  ClientTable[0] = ServerClient;
  ClientTableCount = 1;
  ASSERT_TRUE(CreateClientResourceTable(ServerClient));
  ResetEventState();
  screenInfo.numPixmapFormats = 2;
  screenInfo.formats[0] = {1, 1, 32};
  screenInfo.formats[1] = {24, 32, 32};
  ASSERT_EQ(RegisterScreen(TestScreenInit, 0, nullptr), 0);
  ASSERT_TRUE(CreateScreenRootWindow(ScreenTable[0]));
  InitInput(0, nullptr);
  ASSERT_TRUE(StartInputDevices());
  // Mapping the root and placing the sprite come last, as they need the screen's root window and
  // the started devices.
  MapRootWindow(WindowTable[0]);
  PlaceSpriteOnRoot(WindowTable[0]);
}

void InputWorld::TearDown() {
  // Clients go first because their destructors still use the tables, devices and windows that are
  // taken down after them.
  for (FakeClient* c : clients_) delete c;
  clients_.clear();
  FreeEveryClientResources();
  CloseAllInputDevices();
  ResetGrabState();
  FreeScreenRecord(ScreenTable[0]);
  ScreenTable[0] = nullptr;
  ScreenCount = 0;
  WindowTable[0] = nullptr;
  ClientTable[0] = nullptr;
  XallocFree(ServerClient);
  ServerClient = nullptr;
  ClientTableCount = 0;
}

// The world owns the client and deletes it in TearDown, so the reference is good for the whole
// test. A number may be used once per test, since it is the index in the client table.
FakeClient& InputWorld::Client(int n) {
  auto* c = new FakeClient(n);
  clients_.push_back(c);
  return *c;
}

WindowRecord* InputWorld::Root() { return WindowTable[0]; }
uint32_t InputWorld::RootId() { return WindowTable[0]->drawable.id; }
WindowRecord* InputWorld::Window(uint32_t id) {
  return static_cast<WindowRecord*>(LookupResourceOfType(id, RT_WINDOW));
}
InputDevice* InputWorld::Pointer() { return GetCorePointer(); }
InputDevice* InputWorld::Keyboard() { return GetCoreKeyboard(); }

uint32_t InputWorld::MakeWindow(FakeClient& c, uint32_t n, uint32_t parent, int x, int y, int w, int h,
                                uint32_t mask, bool map) {
  uint32_t id = c.Id(n);
  Body b;
  b.u32(id).u32(parent).u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y));
  // Border width 0, class 1 (InputOutput) and visual 0 (copied from the parent), with the event
  // mask as the one attribute. With no border, a window's inside starts exactly at x and y.
  b.u16(static_cast<uint16_t>(w)).u16(static_cast<uint16_t>(h)).u16(0).u16(1).u32(0).u32(CWEventMask).u32(mask);
  EXPECT_EQ(c.Request(1, 0, b), 0);
  if (map) {
    EXPECT_EQ(c.Request(8, 0, Body().u32(id)), 0);
  }
  return id;
}

// Replaces the mask this client had on the window; it does not add to it.
void InputWorld::SelectInput(FakeClient& c, uint32_t window, uint32_t mask) {
  EXPECT_EQ(c.Request(2, 0, Body().u32(window).u32(CWEventMask).u32(mask)), 0);
}

uint32_t InputWorld::Now() { return ServerTimeMillis(); }

void InputWorld::Motion(int x, int y) {
  ProtocolEvent e{};
  e.set8(0, 6);
  e.set32(4, Now());
  // Bytes 20 and 22 hold the position in root coordinates, whichever window the pointer is in.
  e.set16(20, static_cast<uint16_t>(x));
  e.set16(22, static_cast<uint16_t>(y));
  Pointer()->inputRoutine(&e, Pointer(), 1);
}

void InputWorld::Button(int button, bool press) {
  ProtocolEvent e{};
  e.set8(0, press ? 4 : 5);
  // This is the physical button. The device's map is applied later, so the event a client sees may
  // carry another number.
  e.set8(1, static_cast<uint8_t>(button));
  e.set32(4, Now());
  Pointer()->inputRoutine(&e, Pointer(), 1);
}

void InputWorld::Key(int keycode, bool press) {
  ProtocolEvent e{};
  // Type 2 is a press and 3 a release. Sending a press for a key that is already down counts as a
  // repeat.
  e.set8(0, press ? 2 : 3);
  e.set8(1, static_cast<uint8_t>(keycode));
  e.set32(4, Now());
  Keyboard()->inputRoutine(&e, Keyboard(), 1);
}

}  // namespace input_test
