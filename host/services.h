// The host's start-up of what the lower layers call it through: it fills
// their hook records (gHostServices and the others) with its functions.
// InstallLayerHooks (app/) calls it first, for the program and every test
// binary.
#pragma once

void InstallHostServices();
