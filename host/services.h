// The host's start-up of what the lower layers call it through: it fills
// their hook records (gHostServices and the others) with its functions.
// The program's entry calls it first; so does every test binary's.
#pragma once

void InstallHostServices();
