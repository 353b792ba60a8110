// What the window manager calls in parts of the server that are built
// apart: the clipboard bridge and the input-method server. Weak: a missing
// one is skipped.
#pragma once

#include <cstdint>

#include "core/protocol/atom.h"
#include "core/protocol/events.h"
#include "platform/win32/registry.h"

// The clipboard bridge (host/clipboard.h); its start, stop and link are
// always there, the start pulling the rest in.
void RegisterClipboardConverters();
void RemoveClipboardConverters();
void SetClipboardSelectionName(const char* name);
__attribute__((weak)) void ClipLinkSelectionClear();
__attribute__((weak)) void ClipLinkSelectionRequest(const ProtocolEvent* event);
__attribute__((weak)) void ClipLinkSelectionNotify(const ProtocolEvent* event);
__attribute__((weak)) void ClipStampTransferDeleted(uint32_t window, Atom atom);

// The input-method server (im/im.h).
void IMServerInit();
void IMServerFree();
// Non-zero when a protocol server recognised the message type.
int IMServerProc(const ProtocolEvent* event);
int IMServerDestroyNotify(int code, uint32_t window);
// True when the XIM server answered a SelectionRequest for its selection.
struct WindowRecord;
bool XimConvertSelection(const ProtocolEvent* event, Atom property, Atom target, WindowRecord* requestor);

// The registry-key opener of the maker's library (0 on success; a root of 0
// lets it choose the root).
LONG YWMU_RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* out);
