// What shows the virtual desktop. The headless backend (the default) keeps
// it in memory; the SDL backend shows it in one window of the Linux desktop
// and turns that window's keyboard, mouse, wheel and text input into the
// input of the USER32 stand-in. The environment variable XT_DISPLAY names
// the backend ("headless" or "sdl"); XT_DESKTOP_SIZE ("1280x1024") the
// desktop's size, 1024 x 768 without it.
//
// The control channel for tests exists only when XT_CONTROL_SOCKET names
// its socket: the socket's directory is made (or must already be) mode
// 0700 and the socket itself is mode 0600. It reads lines and answers each
// with "ok ..." or "error ...", a reply of several lines as "ok N" followed
// by N lines:
//   ping                          ok
//   key <vk> down|up [ext] [scan=<n>]   a key of the keyboard
//   move <x> <y>                  the pointer, desktop coordinates
//   button left|right|middle down|up
//   wheel <delta>                 one wheel message (120 a notch)
//   ime <text>                    an input-method result string (UTF-8)
//   imecomp <text>                the composition the user is typing (UTF-8)
//   imeopen 0|1                   the user closes or opens the IME
//   imestate                      ok open=0|1 enabled=0|1 present=0|1 style=<n> x=<n> y=<n>
//                                 forms=<n> cursor=<n> comp=<text>: the IME and the
//                                 composition window the server last asked for
//   msgbox <answer>               the answer of the next message box
//   msgboxes                      the boxes shown so far: answer<TAB>type<TAB>text
//   dialog <id> [<path>]          the control id the next modal dialog gets; with a path,
//                                 once the dialog is drawn the desktop is saved there as PNG
//                                 and the windows (as "windows" lists them) in <path>.windows
//   missingglyphs                 how many characters text output drew as the missing-glyph
//                                 box (no face had them), then the last of them: 0x<code> <face>
//   dlgitems <hwnd>               a dialog's controls: id<TAB>class<TAB>flags<TAB>text
//                                 (flags: enabled|disabled [visible] [checked] [sel=N count=N])
//   dlglist <hwnd> <id>           a list or combo box: index<TAB>selected 0|1<TAB>text
//                                 (a list view's text: its columns, tab-separated)
//   dlgselect <hwnd> <id> <index> [double]   chooses an entry as a click (or double click) does;
//                                 on a list view the mouse clicks the row (-1: below the rows)
//   dlgtext <hwnd> <id> <text>    types the text into an edit control (UTF-8)
//   dlgclick <hwnd> <id>          clicks a button of a dialog
//   dlgpress <hwnd> <id>          the mouse clicks the middle of a control (refused where
//                                 another window covers it)
//   helpcalls                     the help asked for: command<TAB>data<TAB>file
//   menu <id>                     the item the next tracked menu gives (0 none)
//   sysmenu <hwnd> <id>           chooses an item of a window's system menu
//   tray <id> <message>           a click on a tray icon (e.g. 517 WM_RBUTTONUP)
//   trayicons                     id<TAB>window<TAB>tip
//   windows                       hwnd<TAB>parent<TAB>class<TAB>x,y,w,h<TAB>client x,y,w,h<TAB>flags<TAB>title
//                                 (the title in UTF-8, its tabs and line ends as blanks)
//   drag <hwnd> <dx> <dy> [size]  drags a caption (or the bottom-right corner)
//   cover <x> <y> <w> <h>         makes a window of another program there: ok <hwnd>
//   close <hwnd>                  sends WM_CLOSE
//   pixel <x> <y>                 the colour shown there, #RRGGBB
//   screenshot <path>             saves the desktop as PNG
//   sdlkey <scancode> down|up     pushes an SDL key event (SDL backend only)
//   activate <hwnd>               makes a window the foreground window
// The clipboard, as another program uses it (texts take \n \r \t \\ \xHH):
//   clipput text <text>           CF_TEXT (Shift-JIS of the UTF-8 text)
//   clipput unicode <text>        CF_UNICODETEXT only
//   clipput file <format> <path>  the file's bytes as the format's global block
//   clipput bitmap|dib <path>     a PBM (P4, its raw bits at one bit a pixel) or
//                                 PPM (P6, 32 bits a pixel) as CF_BITMAP or CF_DIB
//   clipempty                     empties it
//   clipget text                  ok text <CF_TEXT as UTF-8, escaped>
//   clipget file <format> <path>  writes the format's block: ok bytes <n>
//   clipget bitmap <path>         writes CF_BITMAP as PBM or PPM: ok <w> <h> <bits>
//   clipformats                   the formats it has or can make
//   clipowner                     ok <hwnd of the owner>
//   sdlclip                       ok text <the SDL backend's clipboard text>
//   sdlclip copy <text>           a copy on the Linux side (SDL backend only)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace xtdisplay {

// Sizes the desktop from XT_DESKTOP_SIZE and paints it (once); before
// anything reads the desktop's metrics.
void PrepareDesktop();
// Starts the backend named (null: XT_DISPLAY, else headless) and the control
// channel when asked for; false when the named backend cannot start.
bool StartDisplay(const char* backend = nullptr);
void StopDisplay();
const char* DisplayBackendName();

// The desktop as PNG (RGB, 8 bits a channel); the area is the whole desktop
// when none.
bool WriteDesktopPng(const char* path, const RECT* area = nullptr);
// Encodes width x height pixels of 0x00RRGGBB as PNG.
bool EncodePng(const uint32_t* rgb, int width, int height, std::vector<uint8_t>* out);

// The control channel on its own (StartDisplay starts it from the
// environment): false when the directory is not private or the socket
// cannot be made.
bool StartControlChannel(const char* socketPath);
void StopControlChannel();
// Runs one command line as the channel would; the reply without its line end.
std::string RunControlCommand(const std::string& line);
// The clipboard commands and activate: the line's tokens and what follows
// the first.
std::string RunClipboardCommand(const std::vector<std::string>& tokens, const std::string& rest);

// SDL backend: the window's scancode turned into what the keyboard would
// report (virtual key, set-1 scan code, extended flag); false for none.
bool SdlScancodeToKey(int scancode, bool numLock, UINT* vk, UINT* scan, bool* extended);
// Pushes a key event into SDL's queue as the keyboard would (test hook);
// false without the SDL backend.
bool SdlPushKey(int scancode, bool down);
// Runs the SDL backend's event pump and refresh once (it also runs from
// the message wait every few milliseconds).
void SdlPumpOnce();

// The SDL backend's clipboard text, kept in step with the Windows clipboard
// (sdl_clipboard.cpp): started and stopped with the backend; FromLinux on
// SDL's clipboard updates, ToLinux on every pump.
void SdlClipboardStart();
void SdlClipboardStop();
void SdlClipboardFromLinux();
void SdlClipboardToLinux();
// Tests: SDL's clipboard text, and a copy made on the Linux side.
bool SdlClipboardText(std::string* out);
bool SdlClipboardCopy(const std::string& utf8);

}  // namespace xtdisplay
