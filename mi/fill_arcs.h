// Filled arcs: the PolyFillArc operation over the span rasteriser.
#pragma once

#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "core/protocol/xproto.h"
#include "platform/batchdraw/fill_arc_spans.h"
