// The records the window manager fills for the layers below it.
#include "core/protocol/window_services.h"

WmHooks gWmHooks;
int FrameFollowDepth = 0;
