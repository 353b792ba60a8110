// KERNEL32 subset: virtual memory, files, modules, system information and
// the clock, as the server's code calls them.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

// ---- virtual memory (over mmap) ----
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_DECOMMIT 0x4000
#define MEM_RELEASE 0x8000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);

struct SYSTEM_INFO {
  DWORD dwOemId;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* info);

// ---- version: the stand-in reports Windows NT 4.0 ----
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
struct OSVERSIONINFO {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
DWORD GetVersion();
BOOL GetVersionEx(OSVERSIONINFO* info);

// ---- errors ----
DWORD GetLastError();
void SetLastError(DWORD code);

// The system's text for an error code (English here). With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is an LPSTR* that receives a
// block to give back with LocalFree.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                    void* arguments);
HLOCAL LocalFree(HLOCAL memory);

// ---- clock ----
DWORD GetTickCount();
// The interrupt time in 100 ns units as of the last clock tick: much
// cheaper to read than the precise clock, and behind it by no more than
// GetSystemTimeAdjustment's `increment` (100 ns units): the clock interrupt
// interval, or the lag measured once where the host publishes ticks late.
// Both count from GetTickCount's origin.
void QueryInterruptTime(uint64_t* time);
BOOL GetSystemTimeAdjustment(LPDWORD adjustment, LPDWORD increment, BOOL* adjustmentDisabled);
void Sleep(DWORD ms);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// ---- files ----
// Paths may use '\' or '/'. A name that does not exist as given is looked up
// component by component without regard to case.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                  DWORD flags, HANDLE templ);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPVOID overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD high);
BOOL CloseHandle(HANDLE h);
BOOL DeleteFile(LPCSTR name);
BOOL CreateDirectory(LPCSTR name, LPVOID security);
DWORD GetFileAttributes(LPCSTR name);
BOOL CopyFile(LPCSTR from, LPCSTR to, BOOL failIfExists);
BOOL MoveFile(LPCSTR from, LPCSTR to);
DWORD GetTempPath(DWORD size, LPSTR buffer);
UINT GetTempFileName(LPCSTR dir, LPCSTR prefix, UINT unique, LPSTR out);
DWORD GetCurrentDirectory(DWORD size, LPSTR buffer);

// OpenFile and the _l* calls (the log uses them).
#define OFS_MAXPATHNAME 128
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_CREATE 0x1000
#define OF_EXIST 0x4000
#define OF_REOPEN 0x8000
struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
  // Ours: the full path, which szPathName cannot hold on this system.
  CHAR fullPath[4096];
};
HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style);
UINT _lwrite(HFILE file, LPCSTR buffer, UINT count);
UINT _lread(HFILE file, LPVOID buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);
HFILE _lcreat(LPCSTR name, int attribute);
HFILE _lopen(LPCSTR name, int mode);

// ---- file mapping (read-only views over mmap) ----
#define PAGE_WRITECOPY 0x08
#define FILE_MAP_READ 0x0004
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_COPY 0x0001
HANDLE CreateFileMapping(HANDLE file, LPVOID security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                         LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offHigh, DWORD offLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

// ---- modules (over dlopen) ----
// GetModuleFileName(null) names the server binary in the installation
// directory; the environment variable XT_INSTALL_DIR overrides the directory
// (test programs live elsewhere in the build tree).
DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size);
HMODULE GetModuleHandle(LPCSTR name);
HMODULE LoadLibrary(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
using FARPROC = void (*)();
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// A module the platform layer carries itself rather than loads from a file
// (OpenGL): the library that provides it registers it as it loads. Its name
// is matched without case, with or without ".DLL"; GetModuleHandle answers
// the handle and GetProcAddress asks procAddress. False when the table of
// them is full.
bool RegisterBuiltinModule(const char* name, HMODULE handle, FARPROC (*procAddress)(const char* name));

// ---- processes (over posix_spawn; the command line is split into words,
// honouring double quotes, and never given to a shell) ----
#define NORMAL_PRIORITY_CLASS 0x20
#define STARTF_USESHOWWINDOW 0x1
struct STARTUPINFO {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
BOOL CreateProcess(LPCSTR application, LPSTR commandLine, LPVOID processSecurity, LPVOID threadSecurity,
                   BOOL inherit, DWORD flags, LPVOID environment, LPCSTR directory, STARTUPINFO* startup,
                   PROCESS_INFORMATION* info);
// Above 31 when started; 2 when the program was not found.
UINT WinExec(LPCSTR commandLine, UINT show);

// ---- global memory, the bell, locales ----
// A block's handle is its address, whether fixed or movable (nothing here
// moves); GlobalSize gives the size asked for, 0 for what is no block.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalFree(HGLOBAL memory);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// The process heap is the C library's: everything the platform layer and
// the libraries it calls allocate (bitmap bits, renderer state) lives there.
// HeapCompact gives its free pages back to the system; non-zero when some
// went back (the heap cannot tell its largest free block cheaply).
HANDLE GetProcessHeap();
SIZE_T HeapCompact(HANDLE heap, DWORD flags);
// The process's own standard output stands for its console.
BOOL AllocConsole();
BOOL Beep(DWORD frequency, DWORD durationMs);
using LCID = DWORD;
BOOL SetThreadLocale(LCID locale);
LCID GetThreadLocale();

// ---- strings ----
int lstrlen(LPCSTR s);
LPSTR lstrcpy(LPSTR dst, LPCSTR src);
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int max);
LPSTR lstrcat(LPSTR dst, LPCSTR src);
int lstrcmpi(LPCSTR a, LPCSTR b);
int lstrcmp(LPCSTR a, LPCSTR b);
DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size);

// ---- code page 932 (the system's ANSI code page) ----
#define CP_ACP 0
#define CP_SJIS 932
#define CP_UTF8 65001
UINT GetACP();
// Text in a code page to UTF-16 and back. The code pages: the ANSI one
// (932), UTF-8, 936 (GBK), 949 (UHC) and the ISO 8859 pages 28591 to
// 28605. A length of -1 takes the input to its NUL, which is then counted;
// an output size of 0 asks only for the count. What the code page does not
// have becomes U+FFFD (from UTF-8) or '?'. 0 with ERROR_INSUFFICIENT_BUFFER
// when the output is too small, with ERROR_INVALID_PARAMETER for another
// code page.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inLength, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inLength, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault);

// ---- ours: helpers the other stand-ins share ----
namespace xtplat {
// Converts a path written with '\' or '/' into a host path, resolving
// components case-insensitively where the exact name does not exist.
// Drive prefixes ("C:") are dropped.
bool ResolvePath(const char* name, char* out, size_t outSize);
// Shift-JIS (code page 932) to UTF-8; bytes that are not valid Shift-JIS
// become '?'. Returns the number of bytes written (without terminator).
size_t SjisToUtf8(const char* in, size_t inLen, char* out, size_t outSize);
// UTF-8 to Shift-JIS; characters code page 932 lacks become '?'.
size_t Utf8ToSjis(const char* in, size_t inLen, char* out, size_t outSize);
// UTF-16 and UTF-8: an unpaired surrogate or a malformed UTF-8 byte
// becomes U+FFFD.
std::string WideToUtf8(const WCHAR* in, size_t units);
std::u16string Utf8ToWide(const char* in, size_t length);
// One character of UTF-8: appended to a string, or read at byte i (below
// `length`) with its byte count in *n. A byte that starts no well-formed
// character reads as U+FFFD with *n 1 (a real U+FFFD takes 3).
void AppendUtf8(std::string& out, char32_t c);
char32_t ReadUtf8(const char* in, size_t length, size_t i, size_t* n);
// The installation directory (no trailing separator).
const char* InstallDir();
// Starts a program with an argument vector (argv[0] the program, resolved
// like a file name); its process id, or 0 when it could not be started.
DWORD SpawnProcess(const char* const* argv);
// Splits a command line into words: blanks separate, double quotes group,
// a backslash before a quote keeps the quote.
bool SplitCommandLine(const char* commandLine, std::vector<std::string>* words);
// The last Beep asked for (frequency, duration), for tests.
void LastBeep(DWORD* frequency, DWORD* durationMs);
}  // namespace xtplat
