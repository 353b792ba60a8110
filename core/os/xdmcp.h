// XDMCP, the display side: asking a display manager for a login session by
// a direct query, a broadcast or an indirect query, the packets of the
// exchange, retransmission and keepalive, the addresses and authentications
// announced, and the end of a session.
#pragma once

#include <cstdint>

#include "core/os/auth.h"
#include "core/os/socketmask.h"
#include "core/os/wait.h"

struct _ARRAY8;
struct _XdmcpBuffer;

enum XdmcpState : int {
  XdmcpQuery = 0,
  XdmcpBroadcast = 1,
  XdmcpIndirect = 2,
  XdmcpCollectQuery = 3,
  XdmcpCollectBroadcastQuery = 4,
  XdmcpCollectIndirectQuery = 5,
  XdmcpStartConnection = 6,
  XdmcpAwaitRequestResponse = 7,
  XdmcpAwaitManageResponse = 8,
  XdmcpManage = 9,
  XdmcpRunSession = 10,
  XdmcpOff = 11,
  XdmcpAwaitUserInput = 12,
  XdmcpKeepAlive = 13,
  XdmcpAwaitAliveResponse = 14,
};

// Configuration: the command line and the profile.
// The index of the argument after the ones used (i itself when argv[i] is
// no XDMCP option).
int ParseXdmcpOption(int argc, char** argv, int i);
// The mode (XdmcpQuery, XdmcpBroadcast or XdmcpIndirect) and manager that
// the next start of XDMCP uses; nothing is sent now (the command line and
// the profile choose before the listeners exist).
void XdmcpChooseManager(int state, const char* host);
void XdmcpUseQuery(const char* host);
void XdmcpUseBroadcast();
void XdmcpUseIndirect(const char* host);
void XdmcpDisable();
void XdmcpSetTimeout(int seconds);
void XdmcpSetDisplayID(const char* text, int length);
// The XDM-AUTHENTICATION-1 key text; empty clears it.
void XdmcpSetCookie(const char* text, int length);
void XdmcpSetOnce(bool once);
void XdmcpSetAutoChoose(bool autoChoose);

// Life cycle: the first generation, each later one, and the end.
void StartXdmcp();
void RestartXdmcp();
void StopXdmcp();

// The server's own addresses, the broadcast addresses (a 16-byte internet
// socket address of the communications library) and the authentications
// offered to managers.
void AddXdmcpConnectionAddress(int connectionType, const uint8_t* address, int length);
void AddXdmcpBroadcastAddress(const uint8_t* socketAddress, int length);
void XdmcpRegisterAuthentication(const char* name, int nameLength, const uint8_t* data, int dataLength,
                                 XdmcpAuthValidator validator, XdmcpAuthGenerator generator, XdmcpAuthAdder adder);

// The wait hooks of the request loop.
void XdmcpBeforeWait(void* data, WaitTimeout** timeout, SocketMask* readSet);
void XdmcpAfterWait(void* data, int result, SocketMask* readSet);

// The session: its first client connected or closed; RESOURCE_MANAGER was
// deleted from the root.
void XdmcpSessionSocketOpened(int fd);
void XdmcpSessionSocketClosed(int fd);
void XdmcpResourceManagerDeleted();

// A manager that answered a broadcast or indirect query, as the chooser
// lists it. The arrays are libXdmcp's.
struct XdmcpChooserEntry {
  uint8_t address[16];  // the communications library's internet socket address
  int addressLength;
  _ARRAY8* authenticationName;
  _ARRAY8* hostName;
  _ARRAY8* status;
};
// 1 when the manager the chooser picked was taken.
int XdmcpUseChosenHost();
// The chooser picked a manager: go on at once.
void XdmcpChooserTimeout();
void ChooserEntryText(const XdmcpChooserEntry* entry, const char** host, int* hostLength, const char** status,
                      int* statusLength);
void FreeChooserEntry(XdmcpChooserEntry* entry);

// The datagram transport over the communications library.
int XdmcpCreateSocket();
// 1 for a datagram of 6 bytes or more, its size in buffer->count.
int XdmcpReceiveDatagram(int socket, _XdmcpBuffer* buffer, uint8_t* from, int* fromLength);
// 1 when the buffer's packet (buffer->pointer bytes) went out whole.
int XdmcpSendDatagram(int socket, const _XdmcpBuffer* buffer, const uint8_t* to, int toLength);

// What the session end and the RESOURCE_MANAGER deletion need of the host
// and the session-resume library; unset slots are skipped (answer false, 0).
struct XdmcpResumeHooks {
  bool (*resumeEnabled)();    // session resume on in the settings
  bool (*relaunchEnabled)();  // the relaunch program is on
  // RESUME.DLL ordinal 1 for the configured target, or the one the
  // configuration library supplies, with the display name: end 1 ends the
  // running operation, 0 starts one. Non-zero when it started.
  int (*resumeOperation)(int end);
  void (*enableResumeMenuItem)(int on);  // EnableResumeMenuItem
  void (*startDisplayClient)();          // StartDisplayClient
  int (*windowManagerRuns)();  // non-zero while a window manager holds the root
};
extern XdmcpResumeHooks gXdmcpResumeHooks;

// Tests: the clock and the last user-input time (null: the server's); the
// state as it stands; everything back to how the process started, the
// socket closed.
void SetXdmcpClockForTest(uint32_t (*now)(), uint32_t (*lastInput)());
int XdmcpStateForTest();
int XdmcpSocketForTest();
int XdmcpRetryCountForTest();
uint32_t XdmcpKeepaliveSecondsForTest();
bool XdmcpTimeoutForTest(uint32_t* when);
uint32_t XdmcpSessionIdForTest();
void ResetXdmcpForTest();
