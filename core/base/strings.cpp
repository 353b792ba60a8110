// The string table over the platform's resource strings.
#include "core/base/strings.h"

#include "platform/win32/msgbox.h"

int LoadStringRes(unsigned id, char* buffer, int size) { return LoadString(nullptr, id, buffer, size); }
