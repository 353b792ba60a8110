// The log lives in core/base/log.h, below every layer that writes to it.
#pragma once

#include "core/base/log.h"
