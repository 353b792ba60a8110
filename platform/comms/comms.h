// The communications library (the maker's RAD32, imported by ordinal): a
// socket-like interface over TCP/IP and the local transport, with socket
// notifications posted to a window. Each function carries its ordinal in
// the comment. Every call ends with the error word the library writes
// (ordinals 14 and 15 also come without it, and 32 never has it).
//
// Socket numbers are the library's own, 0 to 254, never descriptors: a
// number is handed out again only after it was closed, and numbers are
// taken in turn, so a stale number rarely names a new connection. Closing a
// number that is not open is logged and does nothing.
//
// Addresses are byte layouts, 16-bit fields in host order unless said:
// - internet (family 2), 16 bytes: family, port (network order), address
//   (4 bytes, network order), 8 zero bytes;
// - local (family 243), 4 bytes: family, port 6000 + display number; the
//   transport is the Unix-domain socket <dir>/X<display number>, <dir>
//   being /tmp/.X11-unix (made with mode 1777 when missing);
// - a peer on the same machine (a local-transport peer, or a TCP peer in
//   127.0.0.0/8) is reported by ordinals 3 and 13 as family 0 with no
//   address bytes (length 2).
// DECnet (12), SPX (6 and 244), XRemote (248) and the playback family (247)
// are not available here.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

#define RAD_AF_UNSPEC 0
#define RAD_AF_INET 2
#define RAD_AF_IPX 6
#define RAD_AF_DECNET 12
#define RAD_AF_LOCAL 243
#define RAD_AF_SPX 244
#define RAD_AF_PLAYBACK 247
#define RAD_AF_XREMOTE 248

#define RAD_SOCK_STREAM 1
#define RAD_SOCK_DGRAM 2

// Error codes (the library's numbering).
#define RAD_EINTR 4
#define RAD_EIO 5
#define RAD_EBADF 9
#define RAD_ENOMEM 12
#define RAD_EACCES 13
#define RAD_EFAULT 14
#define RAD_EINVAL 22
#define RAD_EMFILE 24
#define RAD_EPIPE 32
#define RAD_EWOULDBLOCK 35
#define RAD_EINPROGRESS 36
#define RAD_EALREADY 37
#define RAD_ENOTSOCK 38
#define RAD_EMSGSIZE 40
#define RAD_ENOPROTOOPT 42
#define RAD_EPROTONOSUPPORT 43
#define RAD_EOPNOTSUPP 45
#define RAD_EAFNOSUPPORT 47
#define RAD_EADDRINUSE 48
#define RAD_EADDRNOTAVAIL 49
#define RAD_ENETUNREACH 51
#define RAD_ECONNABORTED 53
#define RAD_ECONNRESET 54
#define RAD_ENOBUFS 55
#define RAD_EISCONN 56
#define RAD_ENOTCONN 57
#define RAD_ETIMEDOUT 60
#define RAD_ECONNREFUSED 61
#define RAD_ENAMETOOLONG 63
#define RAD_EHOSTUNREACH 65
#define RAD_HOST_NOT_FOUND 11001

// Notification events (low word of lParam; the high word carries an error
// code for a close caused by one).
#define RAD_FD_READ 0x01
#define RAD_FD_WRITE 0x02
#define RAD_FD_ACCEPT 0x08
#define RAD_FD_CLOSE 0x20

// Socket options (level 0xFFFF: the socket itself; level 6: TCP).
#define RAD_SOL_SOCKET 0xFFFF
#define RAD_IPPROTO_TCP 6
#define RAD_SO_REUSEADDR 0x0004
#define RAD_SO_KEEPALIVE 0x0008
#define RAD_SO_BROADCAST 0x0020
#define RAD_SO_LINGER 0x0080
#define RAD_SO_DONTLINGER 0xFF7F
#define RAD_SO_SNDBUF 0x1001
#define RAD_SO_RCVBUF 0x1002
#define RAD_TCP_NODELAY 0x0001

// Control commands.
#define RAD_FIONBIO 1

// The most numbers a select set covers.
#define RAD_SET_SIZE 256

// A listen backlog of this size asks for the largest the system allows.
#define RAD_SOMAXCONN 0x7FFFFFFF

struct RadIoVec {
  const void* data;
  int32_t length;
};

struct RadTimeval {
  int32_t seconds;
  int32_t microseconds;
};

// A host lookup's answer; valid until the next lookup on the same thread.
struct RadHostEnt {
  char* name;
  char** aliases;
  int16_t addressType;    // the library's family code
  int16_t addressLength;  // bytes per address
  char** addresses;       // null-terminated list
};

int RadSocket(int family, int type, int protocol, int* err);                                    // 2
int RadAccept(int s, void* address, int* addressLength, int* err);                              // 3
int RadListen(int s, int backlog, int* err);                                                    // 4
int RadBind(int s, const void* address, int addressLength, int* err);                           // 5
int RadRead(int s, void* buffer, int length, int* err);                                         // 6
int RadWrite(int s, const void* buffer, int length, int* err);                                  // 7
int RadWriteVector(int s, const RadIoVec* vector, int count, int* err);                         // 8
int RadClose(int s, int* err);                                                                  // 10
int RadControl(int s, long command, uint32_t* argument, int* err);                              // 11
int RadSetOption(int s, int level, int option, const void* value, int length, int* err);        // 12
int RadPeerAddress(int s, void* address, int* addressLength, int* err);                         // 13
uint32_t RadHostToNet32(uint32_t value, int* err);                                              // 14
uint32_t RadHostToNet32(uint32_t value);
uint16_t RadHostToNet16(uint16_t value, int* err);                                              // 15
uint16_t RadHostToNet16(uint16_t value);
int RadReceiveFrom(int s, void* buffer, int length, int flags, void* from, int* fromLength, int* err);  // 24
int RadSendTo(int s, const void* buffer, int length, int flags, const void* to, int toLength, int* err);  // 25
int RadConnect(int s, const void* address, int addressLength, int* err);                        // 26
RadHostEnt* RadHostByName(const char* name, int* err);                                          // 27
RadHostEnt* RadHostByAddress(const void* address, int length, int family, int* err);            // 29
int RadHostName(char* buffer, int size);                                                        // 32
// Posts `message` (WPARAM the socket, LPARAM the event) to the window for
// the events of the mask; message and mask 0 stop it. Read, accept and
// write notices are re-armed by the next read, accept or blocked write; the
// close notice comes once. Starting notifications makes the socket
// non-blocking.
int RadNotify(int s, HWND window, UINT message, long events, int* err);                         // 49
RadHostEnt* RadHostByNameForFamily(const char* name, int family, int* err);                     // 101
int RadOwnHostName(char buffer[64], int* err);                                                  // 105
int RadRecordTag(int s, const char* tag, int flags, int* err);                                  // 202
int RadTransportAvailable(int family, int* out, int* err);                                      // 235
// Sets are RAD_SET_SIZE bits, 32 sockets to a word; null sets are skipped,
// a null time-out waits without end. Readiness is the descriptor's own.
int RadSelect(int count, uint32_t* readSet, uint32_t* writeSet, uint32_t* exceptSet, const RadTimeval* timeout,
              int* err);                                                                        // 553

// Not one of the library's ordinals: the broadcast address of each IPv4
// network of the machine's interfaces that are up (the loopback network's
// last address for it), as internet addresses with port 0, each once; their
// number, at most max.
int RadBroadcastAddresses(uint8_t (*out)[16], int max);
// Nor these: the IPv4 address of each interface that is up, each once
// (their number, at most max); and the local address that datagrams to an
// internet socket address leave from (1, or 0 when there is no route).
int RadInterfaceAddresses(uint8_t (*out)[4], int max);
int RadLocalAddressToward(const void* to, int toLength, uint8_t out[4]);

namespace xtplat {
// Removes the socket files of the local listeners, each only while the file
// at its path is still the socket it bound (another program's file there is
// left alone). Safe in a signal handler; closing a listener does the same.
void RemoveOwnSocketFiles();
// Tests: the directory of the local transport's sockets.
void SetLocalSocketDirectory(const char* dir);
const char* LocalSocketDirectory();
// Tests: closes every socket of the library.
void CloseAllCommsSocketsForTest();
}  // namespace xtplat
