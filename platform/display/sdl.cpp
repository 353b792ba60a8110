// The SDL backend: the desktop in one window of the Linux desktop. Every few
// milliseconds (a timer descriptor in the message wait) SDL's events become
// the keyboard, mouse, wheel and input-method input of the USER32 stand-in,
// and what was drawn on the desktop since the last time is shown.
#include "platform/display/display.h"
#include "platform/win32/user.h"

#ifdef XT_HAVE_SDL
#include <SDL.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>

#include "platform/win32/gdi.h"
#include "platform/win32/imm.h"
#include "platform/win32/msgbox.h"
#endif

namespace xtdisplay {

// Shows the desktop in an SDL window and feeds that window's input to the virtual desktop. A timer
// descriptor in the message wait makes Ready call SdlPumpOnce, which handles SDL's queued events,
// passes new clipboard text to Linux and then copies the damaged part of the desktop to the
// window. StartSdlBackend fills the shared gSdl and StopSdlBackend empties it; a null window there
// means the backend is not running. Built without SDL, the key tables still work and the rest are
// stubs.
void StopSdlBackend();

namespace {

struct KeyMapEntry {
  int scancode;
  UINT vk;
  UINT scan;  // set 1; 0x100 marks an extended key
};

// SDL scancodes (the USB usage ids) to what a US PC keyboard reports.
constexpr KeyMapEntry kKeys[] = {
    {4, 'A', 0x1E},           {5, 'B', 0x30},           {6, 'C', 0x2E},          {7, 'D', 0x20},
    {8, 'E', 0x12},           {9, 'F', 0x21},           {10, 'G', 0x22},         {11, 'H', 0x23},
    {12, 'I', 0x17},          {13, 'J', 0x24},          {14, 'K', 0x25},         {15, 'L', 0x26},
    {16, 'M', 0x32},          {17, 'N', 0x31},          {18, 'O', 0x18},         {19, 'P', 0x19},
    {20, 'Q', 0x10},          {21, 'R', 0x13},          {22, 'S', 0x1F},         {23, 'T', 0x14},
    {24, 'U', 0x16},          {25, 'V', 0x2F},          {26, 'W', 0x11},         {27, 'X', 0x2D},
    {28, 'Y', 0x15},          {29, 'Z', 0x2C},          {30, '1', 0x02},         {31, '2', 0x03},
    {32, '3', 0x04},          {33, '4', 0x05},          {34, '5', 0x06},         {35, '6', 0x07},
    {36, '7', 0x08},          {37, '8', 0x09},          {38, '9', 0x0A},         {39, '0', 0x0B},
    {40, VK_RETURN, 0x1C},    {41, VK_ESCAPE, 0x01},    {42, VK_BACK, 0x0E},     {43, VK_TAB, 0x0F},
    {44, VK_SPACE, 0x39},     {45, VK_OEM_MINUS, 0x0C}, {46, VK_OEM_PLUS, 0x0D}, {47, VK_OEM_4, 0x1A},
    {48, VK_OEM_6, 0x1B},     {49, VK_OEM_5, 0x2B},     {51, VK_OEM_1, 0x27},    {52, VK_OEM_7, 0x28},
    {53, VK_OEM_3, 0x29},     {54, VK_OEM_COMMA, 0x33}, {55, VK_OEM_PERIOD, 0x34}, {56, VK_OEM_2, 0x35},
    {57, VK_CAPITAL, 0x3A},   {58, VK_F1, 0x3B},        {59, VK_F2, 0x3C},       {60, VK_F3, 0x3D},
    {61, VK_F4, 0x3E},        {62, VK_F5, 0x3F},        {63, VK_F6, 0x40},       {64, VK_F7, 0x41},
    {65, VK_F8, 0x42},        {66, VK_F9, 0x43},        {67, VK_F10, 0x44},      {68, VK_F11, 0x57},
    {69, VK_F12, 0x58},       {70, VK_SNAPSHOT, 0x137}, {71, VK_SCROLL, 0x46},   {72, VK_PAUSE, 0x45},
    {73, VK_INSERT, 0x152},   {74, VK_HOME, 0x147},     {75, VK_PRIOR, 0x149},   {76, VK_DELETE, 0x153},
    {77, VK_END, 0x14F},      {78, VK_NEXT, 0x151},     {79, VK_RIGHT, 0x14D},   {80, VK_LEFT, 0x14B},
    {81, VK_DOWN, 0x150},     {82, VK_UP, 0x148},       {83, VK_NUMLOCK, 0x45},  {84, VK_DIVIDE, 0x135},
    {85, VK_MULTIPLY, 0x37},  {86, VK_SUBTRACT, 0x4A},  {87, VK_ADD, 0x4E},      {88, VK_RETURN, 0x11C},
    {101, VK_APPS, 0x15D},    {224, VK_CONTROL, 0x1D},  {225, VK_SHIFT, 0x2A},   {226, VK_MENU, 0x38},
    {227, VK_LWIN, 0x15B},    {228, VK_CONTROL, 0x11D}, {229, VK_SHIFT, 0x36},   {230, VK_MENU, 0x138},
    {231, VK_RWIN, 0x15C},
    // The keys only a Japanese keyboard has, as its layout reports them:
    // ro, katakana/hiragana, yen, henkan and muhenkan.
    {135, 0xE2, 0x73},        {136, 0xF2, 0x70},        {137, VK_OEM_5, 0x7D},   {138, VK_CONVERT, 0x79},
    {139, VK_NONCONVERT, 0x7B},
};

// The keypad: the digit with Num Lock on, the cursor key (not extended)
// with it off.
struct PadEntry {
  int scancode;
  UINT digit;
  UINT nav;
  UINT scan;
};
// The scan codes are those of the cursor keys without the extended mark: keypad 7 and Home both
// report 0x47, and the flag tells them apart.
constexpr PadEntry kPad[] = {
    {89, VK_NUMPAD1, VK_END, 0x4F},  {90, VK_NUMPAD2, VK_DOWN, 0x50},  {91, VK_NUMPAD3, VK_NEXT, 0x51},
    {92, VK_NUMPAD4, VK_LEFT, 0x4B}, {93, VK_NUMPAD5, VK_CLEAR, 0x4C}, {94, VK_NUMPAD6, VK_RIGHT, 0x4D},
    {95, VK_NUMPAD7, VK_HOME, 0x47}, {96, VK_NUMPAD8, VK_UP, 0x48},    {97, VK_NUMPAD9, VK_PRIOR, 0x49},
    {98, VK_NUMPAD0, VK_INSERT, 0x52}, {99, VK_DECIMAL, VK_DELETE, 0x53},
};

}  // namespace

// Scancode 95 is in the keypad table and gives VK_NUMPAD7 or, with Num Lock off, VK_HOME, with
// scan 0x47 and not extended. Scancode 74 is stored as 0x147 and gives VK_HOME with scan 0x47 and
// extended. For a scancode in neither table the outputs stay untouched.
bool SdlScancodeToKey(int scancode, bool numLock, UINT* vk, UINT* scan, bool* extended) {
  for (const PadEntry& p : kPad)
    if (p.scancode == scancode) {
      *vk = numLock ? p.digit : p.nav;
      *scan = p.scan;
      *extended = false;
      return true;
    }
  for (const KeyMapEntry& k : kKeys)
    if (k.scancode == scancode) {
      *vk = k.vk;
      *scan = k.scan & 0xFF;
      *extended = (k.scan & 0x100) != 0;
      return true;
    }
  return false;
}

#ifdef XT_HAVE_SDL

namespace {

struct Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Cursor* cursor = nullptr;
  int width = 0, height = 0;
  int timer = -1;
  bool first = true;
} gSdl;

// Copies the damaged box into the texture and then draws the whole texture, which still holds the
// rest from earlier calls.
void ShowDamage() {
  RECT box;
  bool any = xtplat::TakeDesktopDamage(&box);
  if (gSdl.first) {
    box = RECT{0, 0, gSdl.width, gSdl.height};
    any = true;
    gSdl.first = false;
  }
  if (!any || !gSdl.texture) return;
  RECT all{0, 0, gSdl.width, gSdl.height};
  if (!IntersectRect(&box, &box, &all)) return;
  SDL_Rect r{box.left, box.top, box.right - box.left, box.bottom - box.top};
  void* pixels;
  int pitch;
  if (SDL_LockTexture(gSdl.texture, &r, &pixels, &pitch) != 0) return;
  xtplat::DesktopBits bits = xtplat::DesktopPixels();
  for (int y = 0; y < r.h; ++y) {
    // pixels points at the box's own top left corner, so x and y count from there, while the
    // desktop is read at r.x + x, r.y + y. For a box from 100,50 to 300,80 the first pixel written
    // is the desktop's 100,50. Rows lie pitch bytes apart, which need not be r.w * 4.
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
    for (int x = 0; x < r.w; ++x) {
      COLORREF c;
      // At 32 bits a pixel the desktop's memory is read directly, each value being a COLORREF;
      // other depths go through DesktopColorAt.
      if (bits.bitsPerPixel == 32) {
        const uint8_t* p = bits.bits + static_cast<ptrdiff_t>(r.y + y) * bits.stride + static_cast<ptrdiff_t>(r.x + x) * 4;
        uint32_t v;
        std::memcpy(&v, p, 4);
        c = v;
      } else {
        c = xtplat::DesktopColorAt(r.x + x, r.y + y);
      }
      // The texture is ARGB and a COLORREF has red lowest, so pure red, 0x000000FF, becomes
      // 0xFFFF0000.
      out[x] = 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
               GetBValue(c);
    }
  }
  SDL_UnlockTexture(gSdl.texture);
  SDL_RenderClear(gSdl.renderer);
  SDL_RenderCopy(gSdl.renderer, gSdl.texture, nullptr, nullptr);
  SDL_RenderPresent(gSdl.renderer);
}

void KeyEvent(const SDL_KeyboardEvent& k) {
  UINT vk, scan;
  bool ext;
  // The low bit is the toggle state of Num Lock.
  bool numLock = (GetKeyState(VK_NUMLOCK) & 1) != 0;
  // SDL's repeats of a held key are not filtered and go on as further key downs.
  if (!SdlScancodeToKey(k.keysym.scancode, numLock, &vk, &scan, &ext)) return;
  xtplat::InjectKey(vk, scan, ext, k.type == SDL_KEYDOWN);
}

void HandleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: KeyEvent(e.key); break;
    case SDL_MOUSEMOTION: xtplat::InjectMouseMove(e.motion.x, e.motion.y); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
              : e.button.button == SDL_BUTTON_MIDDLE ? 2 : -1;
      if (b >= 0) {
        // The move comes first so that the press or release happens where the event was. The
        // window is made in the desktop's size, so its coordinates serve unscaled.
        xtplat::InjectMouseMove(e.button.x, e.button.y);
        xtplat::InjectMouseButton(b, e.type == SDL_MOUSEBUTTONDOWN);
      }
      break;
    }
    // Two notches up give 240, one down gives -120.
    case SDL_MOUSEWHEEL: xtplat::InjectMouseWheel(e.wheel.y * 120); break;
    case SDL_TEXTINPUT:
      // Plain ASCII came as keys already; composed text is the IME's.
      for (const char* p = e.text.text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) {
          // One byte outside ASCII commits the whole text, its ASCII characters included, and just
          // once.
          xtplat::ImeCommitString(e.text.text);
          break;
        }
      break;
    case SDL_WINDOWEVENT:
      // ShowDamage runs after the events in the same pump, so the full redraw follows at once.
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) gSdl.first = true;
      break;
    case SDL_CLIPBOARDUPDATE: SdlClipboardFromLinux(); break;
    case SDL_QUIT: {
      // Closing the window closes what is on top of the desktop.
      HWND top = GetTopWindow(nullptr);
      if (top) PostMessage(top, WM_CLOSE, 0, 0);
      break;
    }
  }
}

// Falls back to the system arrow when there is no image or SDL cannot make a cursor of it.
void CursorChanged(void*, HCURSOR cursor) {
  std::vector<uint32_t> argb;
  int w, h, hx, hy;
  SDL_Cursor* c = nullptr;
  if (xtplat::CursorImage(cursor, &argb, &w, &h, &hx, &hy)) {
    // The surface uses argb's memory without copying it, so it must not outlive argb.
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(argb.data(), w, h, 32, w * 4, 0x00FF0000, 0x0000FF00, 0x000000FF,
                                              0xFF000000);
    if (s) {
      c = SDL_CreateColorCursor(s, hx, hy);
      SDL_FreeSurface(s);
    }
  }
  if (!c) c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (c) SDL_SetCursor(c);
  if (gSdl.cursor) SDL_FreeCursor(gSdl.cursor);
  gSdl.cursor = c;
}

void Collect(void*, pollfd* fds, size_t capacity, size_t* count) {
  *count = 0;
  if (gSdl.timer >= 0 && capacity > 0) {
    fds[0] = {gSdl.timer, POLLIN, 0};
    *count = 1;
  }
}

void Ready(void*, const pollfd* fds, size_t count) {
  if (count > 0 && (fds[0].revents & POLLIN)) {
    uint64_t ticks;
    // Reading resets the expiry count. Left unread, the descriptor would stay readable and the
    // wait would return at once each time. Several missed ticks take one read and one pump.
    ssize_t r = read(gSdl.timer, &ticks, sizeof ticks);
    (void)r;
    SdlPumpOnce();
  }
}

const xtplat::MessageWaitSource kSource{Collect, Ready, nullptr};
const xtplat::DesktopObserver kObserver{CursorChanged, nullptr};

}  // namespace

void SdlPumpOnce() {
  if (!gSdl.window) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) HandleEvent(e);
  // Comes after the events: text taken from Linux there has already updated the noted sequence
  // number, so it is not sent back.
  SdlClipboardToLinux();
  ShowDamage();
}

// The event joins SDL's queue, and a later pump turns it into input through KeyEvent.
bool SdlPushKey(int scancode, bool down) {
  if (!gSdl.window) return false;
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.type = e.type;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.windowID = SDL_GetWindowID(gSdl.window);
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
  return SDL_PushEvent(&e) == 1;
}

bool StartSdlBackend(int width, int height) {
  if (gSdl.window) return true;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    xtplat::PlatformLog("SDL: %s", SDL_GetError());
    return false;
  }
  gSdl.window = SDL_CreateWindow("XTavrin", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0);
  if (gSdl.window) gSdl.renderer = SDL_CreateRenderer(gSdl.window, -1, SDL_RENDERER_SOFTWARE);
  if (gSdl.renderer)
    gSdl.texture = SDL_CreateTexture(gSdl.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  // Each step above needs the one before it, so a missing texture stands for a failure in any of
  // them. The error is logged before StopSdlBackend, whose own SDL calls could replace it.
  if (!gSdl.texture) {
    xtplat::PlatformLog("SDL: %s", SDL_GetError());
    StopSdlBackend();
    return false;
  }
  gSdl.width = width;
  gSdl.height = height;
  gSdl.first = true;
  gSdl.timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (gSdl.timer >= 0) {
    // The interval, then the first expiry, 15 ms each in nanoseconds. A first expiry of zero would
    // leave the timer off.
    itimerspec its{{0, 15 * 1000 * 1000}, {0, 15 * 1000 * 1000}};
    timerfd_settime(gSdl.timer, 0, &its, nullptr);
    xtplat::AddMessageWaitSource(&kSource);
  }
  xtplat::SetDesktopObserver(&kObserver);
  SDL_StartTextInput();
  SdlClipboardStart();
  xtplat::PlatformLog("SDL backend on the %s video driver, %d x %d", SDL_GetCurrentVideoDriver(), width, height);
  return true;
}

// Also runs on a half-built backend, so each handle is checked. The observer goes before the
// cursor it sets, the wait source before its descriptor is closed, and texture, renderer and
// window in the reverse order of their making.
void StopSdlBackend() {
  SdlClipboardStop();
  xtplat::SetDesktopObserver(nullptr);
  if (gSdl.timer >= 0) {
    xtplat::RemoveMessageWaitSource(&kSource);
    close(gSdl.timer);
    gSdl.timer = -1;
  }
  if (gSdl.cursor) SDL_FreeCursor(gSdl.cursor);
  if (gSdl.texture) SDL_DestroyTexture(gSdl.texture);
  if (gSdl.renderer) SDL_DestroyRenderer(gSdl.renderer);
  if (gSdl.window) SDL_DestroyWindow(gSdl.window);
  // Clears the window too, so a later pump does nothing and the backend can start again.
  gSdl = Sdl{};
  SDL_Quit();
}

#else

// When the SDL backend is asked for, StartDisplay logs this failure and returns false.
bool StartSdlBackend(int, int) { return false; }
void StopSdlBackend() {}
bool SdlPushKey(int, bool) { return false; }
void SdlPumpOnce() {}

#endif

}  // namespace xtdisplay
