// The modes every layer reads.
#include "core/base/modes.h"

DisplayDescription gDisplayDescription = {};
bool PseudoColorEmulation = false;
bool gMultiWindowMode = false;
