// Filled arcs: the PolyFillArc operation over the span rasteriser.
#pragma once

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "platform/batchdraw/fill_arc_spans.h"
