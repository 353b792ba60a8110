// The core's calls into the communications library.
#include "core/os/comms_calls.h"
#include "platform/comms/comms.h"

namespace rad {

// Forwards the core's socket calls to the platform's communications library, converting the core's
// own vector, mask and timeout types where the two differ. Apart from the directory helpers and
// byte-order conversions, calls report errors through the caller's err pointer. No state is kept
// here.
int Socket(int family, int type, int protocol, int* err) { return RadSocket(family, type, protocol, err); }
int Accept(int fd, int* err) { return RadAccept(fd, nullptr, nullptr, err); }
int Listen(int fd, int backlog, int* err) {
  int r = RadListen(fd, backlog, err);
  // Listeners are drained in a loop after each notice: they must not block.
  uint32_t one = 1;
  int e2;
  // Uses its own error variable, so a failure here does not overwrite what the listen call
  // reported.
  if (r == 0) RadControl(fd, RAD_FIONBIO, &one, &e2);
  return r;
}
void RemoveOwnSocketFiles() { xtplat::RemoveOwnSocketFiles(); }
const char* LocalSocketDirectory() { return xtplat::LocalSocketDirectory(); }
int Bind(int fd, const void* address, int length, int* err) { return RadBind(fd, address, length, err); }
int Read(int fd, void* buffer, int length, int* err) { return RadRead(fd, buffer, length, err); }
int Write(int fd, const void* buffer, int length, int* err) { return RadWrite(fd, buffer, length, err); }
int WriteV(int fd, const IoVec* vec, int count, int* err) {
  RadIoVec v[8];
  // The local array holds eight entries, so of ten buffers only the first eight are passed on; the
  // caller has to deal with the rest.
  if (count > 8) count = 8;
  for (int i = 0; i < count; ++i) v[i] = {vec[i].base, vec[i].length};
  return RadWriteVector(fd, v, count, err);
}
int Close(int fd, int* err) {
  // A negative descriptor counts as already closed: the result is 0 and err is left unwritten.
  if (fd < 0) return 0;
  return RadClose(fd, err);
}
int SetNonBlocking(int fd, int* err) {
  uint32_t one = 1;
  return RadControl(fd, RAD_FIONBIO, &one, err);
}
int SetOption(int fd, int level, int option, const void* value, int length, int* err) {
  return RadSetOption(fd, level, option, value, length, err);
}
int PeerAddress(int fd, void* buffer, int* length, int* err) { return RadPeerAddress(fd, buffer, length, err); }
uint32_t HostToNet32(uint32_t v) { return RadHostToNet32(v); }
uint16_t HostToNet16(uint16_t v) { return RadHostToNet16(v); }
int AsyncSelect(int fd, HWND window, unsigned message, long events, int* err) {
  return RadNotify(fd, window, message, events, err);
}
int OwnHostName(char* buffer64, int* err) { return RadOwnHostName(buffer64, err); }
// Returns only the library's result; the value it writes to out is dropped.
int TransportAvailable(int family, int* err) {
  int out = 0;
  return RadTransportAvailable(family, &out, err);
}
int RecordTag(int fd, const char* tag, int* err) { return RadRecordTag(fd, tag, 0, err); }
int Select(int count, SocketMask* readSet, SocketMask* writeSet, SocketMask* exceptSet, const Timeout* timeout,
           int* err) {
  RadTimeval t{};
  // A null timeout stays null instead of becoming zero, since the two mean different things to a
  // select call: waiting without limit and polling.
  if (timeout) t = {static_cast<int32_t>(timeout->seconds), static_cast<int32_t>(timeout->microseconds)};
  return RadSelect(count, readSet ? readSet->words : nullptr, writeSet ? writeSet->words : nullptr,
                   exceptSet ? exceptSet->words : nullptr, timeout ? &t : nullptr, err);
}

}  // namespace rad
