// The device layer's view of the screen record. The record and its
// procedure slots are the core's contract (core/protocol/screen.h); the
// device's own part of the screen is in gdi/device.h.
#pragma once

#include "core/protocol/screen.h"
#include "core/region/region.h"
