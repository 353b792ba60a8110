// Shared by the halves of the communications library.
#pragma once

#include <cerrno>

namespace xtcomms {

// The library's code for a host errno value.
int ErrorCode(int hostErrno);

inline int Fail(int* err, int code) {
  if (err) *err = code;
  return -1;
}
inline int FailErrno(int* err) { return Fail(err, ErrorCode(errno)); }
inline void Ok(int* err) {
  if (err) *err = 0;
}

}  // namespace xtcomms
