// A raw protocol client for integration tests: it speaks either byte order
// and lets a test send any bytes it likes, well-formed or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xt_harness {

class RawX {
 public:
  // Connects over the local socket (tcp=false) or loopback TCP.
  RawX(int display, char byteOrder = 'l', bool tcp = false);
  ~RawX();
  RawX(const RawX&) = delete;
  RawX& operator=(const RawX&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool big() const { return order_ == 'B'; }

  // Sends the connection prefix (and auth strings) and reads the answer.
  // Returns the status byte (1 success, 0 failed, 2 authenticate) or -1.
  int Handshake(uint16_t major = 11, uint16_t minor = 0, const std::string& authName = "",
                const std::string& authData = "");
  const std::vector<uint8_t>& setup() const { return setup_; }
  const std::string& refusal() const { return refusal_; }
  uint32_t idBase() const;
  uint32_t rootWindow() const;
  uint32_t defaultColormap() const;  // of the first screen

  // Request building in the connection's byte order.
  static void Put8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
  void Put16(std::vector<uint8_t>& b, uint16_t v) const;
  void Put32(std::vector<uint8_t>& b, uint32_t v) const;
  uint16_t Get16(const uint8_t* p) const;
  uint32_t Get32(const uint8_t* p) const;
  // A request: opcode, data byte, body (padded); the length is filled in.
  std::vector<uint8_t> Request(uint8_t opcode, uint8_t data, const std::vector<uint8_t>& body) const;

  bool Send(const std::vector<uint8_t>& bytes);
  bool SendRaw(const void* data, size_t n);
  // Reads the next 32-byte packet and, for a reply, what follows it.
  // Returns false on end of stream or time-out.
  bool Read(std::vector<uint8_t>& packet, int timeoutMs = 10000);
  // Reads packets until a reply or error arrives; events are collected.
  bool ReadReplyOrError(std::vector<uint8_t>& packet, int timeoutMs = 10000);
  std::vector<std::vector<uint8_t>> events;

  // InternAtom round trip; 0 on failure.
  uint32_t InternAtom(const std::string& name, bool onlyIfExists = false);
  // True when the server closed the connection within the time-out.
  bool WaitClosed(int timeoutMs = 5000);
  void Close();

 private:
  int fd_ = -1;
  char order_;
  std::vector<uint8_t> setup_;
  std::string refusal_;
};

}  // namespace xt_harness
