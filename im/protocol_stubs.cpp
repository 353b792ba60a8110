// STUB: the XIMP and kinput2 servers; replaced by ximp.cpp and kinput.cpp.
#include "im/im.h"
void XimpServerInit(const char*, const char*) {}
bool XimpClientMessage(const ProtocolEvent*) { return false; }
bool XimpDestroyWindow(uint32_t) { return false; }
bool send2XIMP(const char*, size_t) { return false; }
void XimpCheckIME() {}
bool XimpHasCurrentIC() { return false; }
void XimpResetForTest() {}
void KinputServerInit(const char*, const char*) {}
bool KinputClientMessage(const ProtocolEvent*) { return false; }
bool KinputDestroyWindow(uint32_t) { return false; }
bool KinputSendString(const char*, size_t) { return false; }
void KinputCheckIME() {}
bool KinputHasCurrentClient() { return false; }
void KinputFocusChanged(uint32_t) {}
void KinputResetForTest() {}
