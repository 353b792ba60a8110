// The calls the server core makes into the communications library. Every
// call but the byte-order helpers ends with the error word out-parameter.
#pragma once

#include <cstdint>

#include "core/os/socketmask.h"
#include "platform/win32/types.h"

namespace rad {

constexpr int EWouldBlock = 35;
constexpr int EMessageTooLong = 40;
constexpr int EBadSocket = 9;
constexpr int EInterrupted = 4;
constexpr int EConnectionAborted = 53;
constexpr int EAddressInUse = 48;

constexpr int FamilyTcp = 2;
constexpr int FamilySpx = 6;
constexpr int FamilyDecnet = 12;
constexpr int FamilyLocal = 243;
constexpr int FamilyIpxOwn = 244;
constexpr int FamilyPlayback = 247;
constexpr int FamilyXRemote = 248;

// Socket notification events.
constexpr long EventRead = 1;
constexpr long EventWrite = 2;
constexpr long EventAccept = 8;
constexpr long EventClose = 0x20;

struct IoVec {
  const void* base;
  int length;
};

struct Timeout {
  long seconds;
  long microseconds;
};

// A listen backlog that asks for the system's largest.
constexpr int MaxBacklog = 0x7FFFFFFF;

int Socket(int family, int type, int protocol, int* err);
int Accept(int fd, int* err);
int Listen(int fd, int backlog, int* err);
int Bind(int fd, const void* address, int length, int* err);
int Read(int fd, void* buffer, int length, int* err);
int Write(int fd, const void* buffer, int length, int* err);
int WriteV(int fd, const IoVec* vec, int count, int* err);
int Close(int fd, int* err);
int SetNonBlocking(int fd, int* err);
int SetOption(int fd, int level, int option, const void* value, int length, int* err);
int PeerAddress(int fd, void* buffer, int* length, int* err);
uint32_t HostToNet32(uint32_t v);
uint16_t HostToNet16(uint16_t v);
int AsyncSelect(int fd, HWND window, unsigned message, long events, int* err);
int OwnHostName(char* buffer64, int* err);
int TransportAvailable(int family, int* err);
int RecordTag(int fd, const char* tag, int* err);
// Removes the local listeners' socket files that are still theirs; safe in
// a signal handler.
void RemoveOwnSocketFiles();
// The directory of the local transport's sockets.
const char* LocalSocketDirectory();
// count is 256; null sets are allowed; a null time-out blocks.
int Select(int count, SocketMask* readSet, SocketMask* writeSet, SocketMask* exceptSet, const Timeout* timeout,
           int* err);

}  // namespace rad
