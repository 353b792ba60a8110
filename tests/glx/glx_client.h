// A raw GLX client for the tests: GLX requests and render commands built in
// either byte order over RawX, and the core requests the tests need around
// them (a window to draw in, GetImage to read it back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "rawx.h"

namespace glx_test {

// GL numbers the tests send (the client's side has no GL headers of ours).
constexpr uint32_t kGlColorBufferBit = 0x4000;
constexpr uint32_t kGlViewport = 0x0BA2, kGlDepthBits = 0x0D56, kGlVendor = 0x1F00, kGlExtensions = 0x1F03;
constexpr uint32_t kGlListIndex = 0x0B33, kGlCompile = 0x1300, kGlPosition = 0x1203, kGlLight0 = 0x4000;

struct XError {
  int code = 0;  // 0: none
  uint32_t value = 0;
  int minor = 0;
};

class GlxClient {
 public:
  GlxClient(int display, char order);
  bool ok() const { return major_ > 0; }
  xt_harness::RawX& x() { return x_; }
  int major() const { return major_; }
  int errorBase() const { return errorBase_; }
  uint32_t rootVisual() const { return rootVisual_; }
  uint32_t NewId() { return idBase_ + nextId_++; }

  // A GLX request of `op` with `body` (already in the client's order).
  std::vector<uint8_t> Request(uint8_t op, const std::vector<uint8_t>& body) const {
    return x_.Request(static_cast<uint8_t>(major_), op, body);
  }
  // Sends a request and reads its reply (true) or error (false, in err).
  bool Call(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply, XError* err = nullptr);
  // Sends requests without replies, then a round trip; the first error.
  XError Check(const std::vector<uint8_t>& request);
  XError Check(const std::vector<std::vector<uint8_t>>& requests);
  // True when the connection still answers a round trip (errors of earlier
  // requests read on the way are dropped).
  bool Alive();

  void Put16(std::vector<uint8_t>& b, uint16_t v) const { x_.Put16(b, v); }
  void Put32(std::vector<uint8_t>& b, uint32_t v) const { x_.Put32(b, v); }
  void PutF(std::vector<uint8_t>& b, float f) const;
  uint32_t Get32(const std::vector<uint8_t>& p, size_t off) const { return x_.Get32(p.data() + off); }
  uint16_t Get16(const std::vector<uint8_t>& p, size_t off) const { return x_.Get16(p.data() + off); }
  std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) const;

  // Core: an InputOutput window of the root's visual, mapped.
  uint32_t MapWindow(int w, int h);
  // ZPixmap image of a drawable; empty on error.
  std::vector<uint8_t> GetImage(uint32_t drawable, int x, int y, int w, int h);

  // GLX: a context of `visual` (0 creates none and returns 0 on error).
  uint32_t CreateContext(uint32_t visual, uint32_t share = 0, XError* err = nullptr);
  // MakeCurrent; the new tag, or 0 with err filled.
  uint32_t MakeCurrent(uint32_t drawable, uint32_t context, uint32_t oldTag, XError* err = nullptr);
  // A render command: length, opcode, body.
  std::vector<uint8_t> Command(uint16_t op, const std::vector<uint8_t>& body, int lengthDelta = 0) const;
  std::vector<uint8_t> Render(uint32_t tag, const std::vector<std::vector<uint8_t>>& commands) const;

 private:
  mutable xt_harness::RawX x_;
  int major_ = -1;
  int errorBase_ = -1;
  uint32_t idBase_ = 0;
  uint32_t nextId_ = 1;
  uint32_t root_ = 0;
  uint32_t rootVisual_ = 0;
};

}  // namespace glx_test
