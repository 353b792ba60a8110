/*
 * Starts a display server as a child process for a test and gives tests the socket helpers to talk
 * to it. A Server makes a temporary directory, claims a display number through a lock file, writes
 * a profile, spawns the executable and then polls the local socket until a connection succeeds.
 * Problems during that setup are recorded as test failures and end the constructor early, so the
 * destructor has to cope with a half-built object. The process state is learned only through
 * alive(), which wait() and stop() both build on.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace xt_harness {

// An empty environment variable counts as unset here and in the two functions below, so the
// compiled-in default applies.
std::string InstallDir() {
  if (const char* e = getenv("XT_INSTALL_DIR"); e && *e) return e;
  return XT_DEFAULT_INSTALL_DIR;
}

std::string SourceDir() {
  if (const char* e = getenv("XT_SOURCE_DIR"); e && *e) return e;
  return XT_DEFAULT_SOURCE_DIR;
}

std::string FixtureDir() {
  if (const char* e = getenv("XT_FIXTURE_DIR"); e && *e) return e;
  return XT_DEFAULT_FIXTURE_DIR;
}

// A file that cannot be opened reads as an empty string; ClaimDisplay and logText depend on that
// instead of handling an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> DefaultProfile(const std::string& tmpDir) {
  return {
      {"DisplayMode", "0"},
      {"FontPath", InstallDir() + "/fonts/misc"},
      {"AccessControl", "1"},
      {"Protocols", "17"},  // TCP and the local transport, the ones this platform has
      {"LogFile", tmpDir + "/XLOG.TXT"},
      // A missing font is an error at once unless a test asks for substitution.
      {"SubstitutionMode", "0"},
      // What the shipped profile changes for users, back at the string
      // table's values: a test asks for what it needs.
      {"Extensions", "1"},
      {"Pixel32", "0"},
      {"ImageByteOrder", "1"},
      {"WheelButtons", "0"},
      {"ThreeButtonEmulation", "1"},
  };
}

namespace {

// Signal 0 only tests for existence. EPERM means the process exists but belongs to another user,
// so it counts as alive.
bool PidAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Tries a real bind on all interfaces and closes it again, so the answer holds only for that
// moment.
bool TcpPortFree(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

// Returns a display from 20 to 619, or -1 after 600 tries. The pid spreads parallel processes over
// different starting points: pid 1234 gives 1234 % 300 = 34, so the search starts at 54, reaches
// 619 and wraps to 20.
int ClaimDisplay(int* lockFd) {
  int start = 20 + static_cast<int>(getpid() % 300);
  for (int i = 0; i < 600; ++i) {
    int d = 20 + (start - 20 + i) % 600;
    std::string lock = "/tmp/.xt-display-" + std::to_string(d) + ".lock";
    // O_EXCL makes creating the file the claim itself: of two processes trying the same number,
    // one fails here.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // A lock left by a test that died: take it over when its owner is gone.
      std::string owner = ReadFile(lock);
      // An empty lock is left alone, since its owner may not have written its pid yet. Removing a
      // stale lock frees the number for a later claim; this search moves on to the next one.
      if (!owner.empty() && !PidAlive(static_cast<pid_t>(atoi(owner.c_str())))) unlink(lock.c_str());
      continue;
    }
    std::string me = std::to_string(getpid());
    if (write(fd, me.data(), me.size()) < 0) {
    }
    struct stat st;
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(d);
    if (stat(sock.c_str(), &st) == 0) {
      // A socket nobody answers on is left over from a server that died.
      int probe = ConnectLocal(d);
      if (probe >= 0) {
        close(probe);
      } else if (errno == ECONNREFUSED) {
        unlink(sock.c_str());
      }
    }
    // The socket is checked again because the probe may just have removed it. Display 54 also
    // needs TCP port 6054; if either is taken, the lock must go too or the number would stay
    // blocked while this process lives.
    if (stat(sock.c_str(), &st) == 0 || !TcpPortFree(6000 + d)) {
      close(fd);
      unlink(lock.c_str());
      continue;
    }
    *lockFd = fd;
    return d;
  }
  return -1;
}

// The claim is the file's existence, not the open descriptor, so closing alone would not release
// it. Negative arguments are skipped, which lets a failed claim be passed in.
void ReleaseDisplay(int display, int lockFd) {
  if (lockFd >= 0) close(lockFd);
  if (display >= 0) unlink(("/tmp/.xt-display-" + std::to_string(display) + ".lock").c_str());
}

// The caller owns the returned descriptor. ClaimDisplay reads errno after a -1 to recognise a
// refused connection, so new cleanup here must preserve it.
int ConnectLocal(int display) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", display);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int ConnectTcp(int display) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(6000 + display));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would kill the
// test process. After false, part of the data may already have been sent.
bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// One deadline covers all n bytes, however many pieces they arrive in. False means timeout, error
// or a closed peer, and bytes read before that are consumed.
bool ReadAll(int fd, void* data, size_t n, int timeoutMs) {
  char* p = static_cast<char*>(data);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (n > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

Server::Server(ServerOptions options) {
  char tmpl[] = "/tmp/xt-server-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  tmp_ = dir;
  display_ = ClaimDisplay(&lockFd_);
  if (display_ < 0) {
    ADD_FAILURE() << "no free display number";
    return;
  }
  mkdir((tmp_ + "/profiles").c_str(), 0700);
  auto profile = DefaultProfile(tmp_);
  for (auto& [k, v] : options.profile) profile[k] = v;
  {
    // The enclosing scope closes the stream, so the profile is fully on disk before the server
    // starts.
    std::ofstream out(profilePath());
    out << "[Settings]\n";
    for (auto& [k, v] : profile) out << k << "=" << v << "\n";
  }
  std::string exe = InstallDir() + "/xtavrin";
  std::vector<std::string> args = {exe, displayName(), "-profile", "harness"};
  for (auto& a : options.args) args.push_back(a);
  // These pointers refer into the strings of args, which must not change before posix_spawn; envp
  // depends on envs likewise.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A map keeps one value per name, so later assignments replace inherited ones and options.env
  // has the last word.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    auto eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  env["XT_PROFILE_DIR"] = tmp_ + "/profiles";
  env["XT_INSTALL_DIR"] = InstallDir();
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envs;
  for (auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = tmp_ + "/stdout.txt";
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open above, so that stderr joins stdout in the same file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << strerror(rc);
    pid_ = -1;
    return;
  }
  if (!options.waitReady) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.readyTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = ConnectLocal(display_);
    if (s >= 0) {
      close(s);
      ready_ = true;
      return;
    }
    // A server that has already exited ends the wait early, and its log goes into the failure
    // message.
    if (!alive()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "server on " << displayName() << " did not become ready\n" << logText();
}

std::string Server::profilePath() const { return tmp_ + "/profiles/harness.ini"; }

std::string Server::logText() const {
  return "---- XLOG.TXT ----\n" + ReadFile(logPath()) + "---- stdout/stderr ----\n" + ReadFile(tmp_ + "/stdout.txt");
}

// waitpid hands out an exit status once, so it is stored in status_ for wait() and reaped_
// prevents asking again.
bool Server::alive() {
  if (pid_ <= 0 || reaped_) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
    return false;
  }
  return true;
}

// Returns the exit code, or 128 plus the signal number: a SIGKILL (9) gives 137. A timeout or a
// server that never started gives -1.
int Server::wait(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (alive()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ <= 0) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

// Allows five seconds after SIGTERM before SIGKILL. Once the server has been reaped this does
// nothing, so repeated calls are harmless.
void Server::stop() {
  if (!alive()) return;
  ::kill(pid_, SIGTERM);
  if (wait(5000) == -1 && alive()) {
    ::kill(pid_, SIGKILL);
    wait(5000);
  }
}

// The order matters: the server stops before its log is printed and its display released, and the
// directory holding the log goes last. Setting XT_KEEP_TMP to any value, even an empty one, keeps
// the directory.
Server::~Server() {
  stop();
  if (::testing::Test::HasFailure() && !tmp_.empty()) std::fprintf(stderr, "%s\n", logText().c_str());
  ReleaseDisplay(display_, lockFd_);
  if (!tmp_.empty() && !getenv("XT_KEEP_TMP")) {
    std::string cmd = "rm -rf '" + tmp_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
}

}  // namespace xt_harness
