// The restart program, named by the profile's "ServerRestart" and shipped
// in the installation directory. A server asked to restart starts it with
// "-wait -profile NAME -pid PID -- SERVER ARGS..." and then ends; it waits
// for that server to exit and starts the server again with the same
// command line, marked "-restart". The server names its process because it
// may be gone before this program first asks for its parent. Without the server's command line (run
// by hand) it takes what /proc still says of its parent, else the server
// beside it with the profile alone.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long the old server may take to end.
constexpr auto kWaitLimit = std::chrono::seconds(60);

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The argument vector of a running process (empty when it cannot be read).
std::vector<std::string> CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

// Whether a process still runs (a zombie that awaits its reaper has ended).
bool Running(pid_t pid) {
  if (pid <= 1) return false;
  if (getppid() == pid) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = stat.rfind(") ");
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

bool Has(const std::vector<std::string>& args, const char* a, const char* b = nullptr) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == a || (b && args[i] == b)) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool wait = false;
  const char* profile = nullptr;
  pid_t server = getppid();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-wait")) {
      wait = true;
    } else if ((!std::strcmp(argv[i], "-profile") || !std::strcmp(argv[i], "-p")) && i + 1 < argc) {
      profile = argv[++i];
    } else if (!std::strcmp(argv[i], "-pid") && i + 1 < argc) {
      char* end = nullptr;
      long pid = std::strtol(argv[++i], &end, 10);
      if (end && !*end && pid > 1 && pid <= INT_MAX) server = static_cast<pid_t>(pid);
    } else if (!std::strcmp(argv[i], "--") && i + 1 < argc) {
      args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr, "usage: %s [-wait] [-profile name] [-pid server] [-- server arguments]\n", argv[0]);
      return 2;
    }
  }
  std::string exe = args.empty() ? "" : args[0];
  if (exe.empty() && server > 1) {
    exe = ReadLink("/proc/" + std::to_string(server) + "/exe");
    if (!exe.empty()) args = CommandLine(server);
  }
  if (exe.empty() || args.empty()) {
    // Gone already: the server beside us, with the profile alone.
    std::string self = ReadLink("/proc/self/exe");
    exe = self.substr(0, self.rfind('/') + 1) + "xtavrin";
    args = {exe};
  }
  if (profile && *profile && !Has(args, "-profile", "-p")) {
    args.push_back("-profile");
    args.push_back(profile);
  }
  if (!Has(args, "-restart")) args.push_back("-restart");
  if (wait) {
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (Running(server)) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "%s: the server (process %d) did not end; not restarted\n", argv[0],
                     static_cast<int>(server));
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<char*> av;
  for (std::string& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  execv(exe.c_str(), av.data());
  std::fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], exe.c_str(), std::strerror(errno));
  return 1;
}
