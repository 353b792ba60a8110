// USER32 message boxes and string resources. With no visible desktop a box
// never runs a message loop: it is logged, recorded, and answered from the
// test control, a setting, or a safe default for its kind.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_TYPEMASK 0x000F
#define MB_ICONHAND 0x0010
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000
#define MB_SETFOREGROUND 0x10000
#define MB_TOPMOST 0x40000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL MessageBeep(UINT type);

// Strings come from the program's string table (resources/strings.txt,
// UTF-8) and are handed out in code page 932. Returns the length copied,
// 0 when the id has no string.
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size);

namespace xtplat {

struct MessageBoxRecord {
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  UINT type;
  int answer;
};

// The answer the next box gets (one-shot, queued in order); the control
// channel and tests use it. A setting of ours, the environment variable
// XT_MSGBOX_ANSWER (a number), answers every box that nothing queued for.
void QueueMessageBoxAnswer(int answer);
// The boxes shown, oldest first: the last kMessageBoxHistoryLimit of them.
constexpr size_t kMessageBoxHistoryLimit = 256;
const std::vector<MessageBoxRecord>& MessageBoxHistory();
void ClearMessageBoxHistory();
// Whether boxes are recorded at all (on at first): only the control
// channel reads them, and a server without it keeps none.
void SetMessageBoxHistoryKept(bool kept);
// The answer a box of this type gets when nobody chose one.
int SafeMessageBoxAnswer(UINT type);

// Where the platform's own diagnostics go; the server points it at its log.
using LogHook = void (*)(const char* utf8Line);
void SetLogHook(LogHook hook);
void PlatformLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Looks a string up by id in UTF-8, as the table holds it; null when absent.
const char* StringTableUtf8(UINT id);
// Loads the string table from the installation directory (done on first use).
bool LoadStringTable(const char* path = nullptr);

}  // namespace xtplat
