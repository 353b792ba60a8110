// What the authorization tests share: a server client for internal IDs,
// a client with a connection but no socket, and clean authorization and
// host-access state around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/os/client.h"
#include "core/os/connection.h"

namespace authtest {

constexpr int kDisplay = 57;

class AuthEnvironment : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string TempPath(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// A connecting client whose socket is absent: its output stays buffered.
struct SocketlessClient {
  ConnectionRecord conn{};
  ClientRecord client{};
  explicit SocketlessClient(bool swapped = false);
  ~SocketlessClient();
  std::vector<uint8_t> Output() const;
  std::vector<uint8_t> UnreadInput() const;
};

void WriteFile(const std::string& path, const std::string& text);

}  // namespace authtest
