// Starts the real server for integration tests: a free display number, its
// own temporary profile directory and log file, and a wait until its local
// socket accepts. On a failed test the server's log is printed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace xt_harness {

struct ServerOptions {
  std::vector<std::string> args;                // extra command-line arguments
  std::map<std::string, std::string> profile;   // profile keys over the harness defaults
  std::map<std::string, std::string> env;       // extra environment
  bool waitReady = true;                        // wait for the local socket
  int readyTimeoutMs = 30000;
};

// The profile every harness server starts from: single-window mode, the
// default extensions, the build's font directory, host access control on,
// and the log in the server's temporary directory.
std::map<std::string, std::string> DefaultProfile(const std::string& tmpDir);

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ready() const { return ready_; }
  int display() const { return display_; }
  std::string displayName() const { return ":" + std::to_string(display_); }
  pid_t pid() const { return pid_; }
  const std::string& tmpDir() const { return tmp_; }
  std::string logPath() const { return tmp_ + "/XLOG.TXT"; }
  std::string logText() const;
  std::string profilePath() const;
  bool alive();
  // Waits for the process to end; its exit status, or -1 on time-out, or
  // 128 + signal when a signal ended it.
  int wait(int timeoutMs);
  void stop();  // SIGTERM, then SIGKILL after 5 s

 private:
  int display_ = -1;
  int lockFd_ = -1;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string tmp_;
};

// Installation and source directories of the build (environment first).
std::string InstallDir();
std::string SourceDir();
// Where the build puts the libraries that stand in for separately shipped
// ones (the XIE library).
std::string FixtureDir();
// Claims a display number no other test or server uses; returns it and the
// descriptor of the lock that holds it (closed and removed by ReleaseDisplay).
int ClaimDisplay(int* lockFd);
void ReleaseDisplay(int display, int lockFd);
// Raw connections to a display.
int ConnectLocal(int display);
int ConnectTcp(int display);
// Writes and reads whole buffers on a raw socket; false on error or time-out.
bool WriteAll(int fd, const void* data, size_t n);
bool ReadAll(int fd, void* data, size_t n, int timeoutMs = 10000);
std::string ReadFile(const std::string& path);

// In-process tests (the test main): the profile directory and the shipped
// profile of the test binary's own, never the user's nor the installation's
// (a single-window server on the build's misc fonts). Tests that change
// either put them back with this.
void UseTestProfiles();

}  // namespace xt_harness
