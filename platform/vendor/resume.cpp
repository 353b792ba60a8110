// Our session-resume library. There is no session host to move a session
// to on this machine, so a started operation only runs until it is told
// to end: it keeps its thread and message queue, as callers rely on, and
// reports its end through the callback. Ending and showing finish at once.
#include "platform/vendor/resume.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace {

std::mutex gLock;
std::condition_variable gEnded;
int gRunning = 0;
xtplat::ResumeCall gLast{};

void Operation(int mode, int state, void (*done)(int), std::promise<DWORD>* started) {
  MSG m;
  // The queue exists before the id is handed out, so an early WM_QUIT stays.
  PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  started->set_value(GetCurrentThreadId());
  if (mode == 0) {
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
    }
  }
  if (done) done(state);
  std::lock_guard<std::mutex> g(gLock);
  --gRunning;
  gEnded.notify_all();
}

}  // namespace

DWORD ResumeOperationStart(const char* target, int mode, const char* display, int state, void (*done)(int), int) {
  if (!target || !*target) return 0;
  {
    std::lock_guard<std::mutex> g(gLock);
    ++gLast.count;
    gLast.mode = mode;
    gLast.state = state;
    std::snprintf(gLast.target, sizeof gLast.target, "%s", target);
    std::snprintf(gLast.display, sizeof gLast.display, "%s", display ? display : "");
    ++gRunning;
  }
  std::promise<DWORD> started;
  std::future<DWORD> id = started.get_future();
  std::thread(Operation, mode, state, done, &started).detach();
  return id.get();
}

namespace xtplat {

ResumeCall LastResumeCall() {
  std::lock_guard<std::mutex> g(gLock);
  return gLast;
}

void WaitForResumeOperations() {
  std::unique_lock<std::mutex> g(gLock);
  gEnded.wait(g, [] { return gRunning == 0; });
}

}  // namespace xtplat
