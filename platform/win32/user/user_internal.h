// Records shared by the window and queue halves of the USER32 stand-in.
// One lock guards classes, windows and queues; window procedures, timer
// procedures and wait sources are always called with it released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/user.h"

namespace xtuser {

struct WindowClass {
  std::string name;  // as registered
  WNDCLASSEX wc;
  std::string menuName;
  std::vector<uint8_t> extra;
  int liveWindows = 0;
};

struct Window {
  HWND hwnd;
  DWORD thread;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc;
  DWORD style;
  DWORD exStyle;
  HWND parent;  // the parent of a child window, the owner of any other
  LONG_PTR id;
  HINSTANCE instance;
  LONG_PTR userData = 0;
  std::string text;
  RECT rect;  // child windows: in the parent's client coordinates; others: desktop
  std::vector<uint8_t> extra;
  std::vector<HWND> children;
  bool destroying = false;
};

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::condition_variable doneCv;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  DWORD due;
};

struct ThreadQueue {
  DWORD thread;
  std::deque<MSG> posted;
  std::deque<SentMessage*> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  int wakeFd = -1;
  LONG lastMessageTime = 0;
};

std::mutex& Lock();
// Both need the lock held.
Window* FindWindowRecord(HWND hwnd);
ThreadQueue* QueueOf(DWORD thread, bool create);

// Called with the lock held when a window goes away.
void DropWindowMessages(HWND hwnd);

// Frame thickness that a style adds around the client area.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);

}  // namespace xtuser
