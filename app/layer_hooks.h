// The program's start-up wiring: every hook record a lower layer calls an
// upper one through is filled here, before the server starts.
#pragma once

void InstallLayerHooks();
