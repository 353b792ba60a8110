// STUB: the kinput2 server; replaced by kinput.cpp.
#include "im/im.h"
// The calls do nothing, and those with a result return false, so a caller sees no message handled
// and no current client.
void KinputServerInit(const char*, const char*) {}
bool KinputClientMessage(const ProtocolEvent*) { return false; }
bool KinputDestroyWindow(uint32_t) { return false; }
bool KinputSendString(const char*, size_t) { return false; }
void KinputCheckIME() {}
bool KinputHasCurrentClient() { return false; }
void KinputFocusChanged(uint32_t) {}
void KinputResetForTest() {}
