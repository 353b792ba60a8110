// An in-process server for input tests: the frame's stub screen with its
// root window, the core keyboard and pointer, and clients whose connection
// keeps what the server writes. Requests run through the request vector;
// device events go straight into the devices' input routines, as the host
// would send them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/os/client.h"
#include "core/os/connection.h"
#include "core/protocol/events.h"

struct WindowRecord;
struct InputDevice;

namespace input_test {

// One packet the server wrote: an error (0), a reply (1, with what follows)
// or an event.
struct Packet {
  std::vector<uint8_t> b;
  uint8_t type() const { return b[0] & 0x7F; }
  uint8_t u8(size_t o) const { return b[o]; }
  uint16_t u16(size_t o) const { return static_cast<uint16_t>(b[o] | (b[o + 1] << 8)); }
  uint32_t u32(size_t o) const {
    return uint32_t{b[o]} | (uint32_t{b[o + 1]} << 8) | (uint32_t{b[o + 2]} << 16) | (uint32_t{b[o + 3]} << 24);
  }
  int16_t i16(size_t o) const { return static_cast<int16_t>(u16(o)); }
};

class FakeClient {
 public:
  explicit FakeClient(int index);
  ~FakeClient();
  FakeClient(const FakeClient&) = delete;
  FakeClient& operator=(const FakeClient&) = delete;

  ClientRecord* record() { return client_; }
  uint32_t Id(uint32_t n) const { return client_->clientAsMask | n; }
  // Runs a request (body after the 4-byte header, in the server's order);
  // the handler's error code, also written to the output as an error.
  int Request(uint8_t opcode, uint8_t data, const std::vector<uint8_t>& body);
  // Everything written since the last call, split into packets.
  std::vector<Packet> Take();
  // Only the events of the given types (any when empty).
  std::vector<Packet> Events(std::initializer_list<uint8_t> types = {});
  // The last reply taken by Reply().
  Packet Reply(uint8_t opcode, uint8_t data, const std::vector<uint8_t>& body, int* error = nullptr);

  std::vector<uint8_t> sink;

 private:
  static int Flush(ClientRecord* client, ConnectionRecord* conn, const uint8_t* extra, int n);
  ClientRecord* client_ = nullptr;
  ConnectionRecord conn_{};
};

// Request bodies, least significant byte first.
struct Body {
  std::vector<uint8_t> v;
  Body& u8(uint8_t x) {
    v.push_back(x);
    return *this;
  }
  Body& u16(uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
    return *this;
  }
  Body& u32(uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
  }
  Body& pad(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  operator const std::vector<uint8_t>&() const { return v; }
};

class InputWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  WindowRecord* Root();
  uint32_t RootId();
  WindowRecord* Window(uint32_t id);
  // CreateWindow (InputOutput, with an event mask) and MapWindow.
  uint32_t MakeWindow(FakeClient& c, uint32_t n, uint32_t parent, int x, int y, int w, int h, uint32_t mask = 0,
                      bool map = true);
  void SelectInput(FakeClient& c, uint32_t window, uint32_t mask);
  InputDevice* Pointer();
  InputDevice* Keyboard();
  // Device events as the host sends them.
  void Motion(int x, int y);
  void Button(int button, bool press);
  void Key(int keycode, bool press);
  uint32_t Now();
  FakeClient& Client(int n);

 private:
  std::vector<FakeClient*> clients_;
};

}  // namespace input_test
