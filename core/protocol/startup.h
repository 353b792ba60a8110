// Program entry, the command line and the server generations.
#pragma once

#include <cstdint>

#include "core/os/settings.h"
#include "platform/win32/types.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showMode);
uint32_t ScanLaunchFlags(int argc, char** argv);
bool ParseCommandLine(int argc, char** argv);
int SkipHostOption(int argc, char** argv, int i);
int ServerMain(int argc, char** argv);

// What a termination signal (SIGTERM, SIGINT, SIGHUP) does before the
// process ends at once: remove the local sockets, then run these, each of
// async-signal-safe calls alone. At most four; a cleanup is added once.
void AddTerminationCleanup(void (*cleanup)());

extern int gSavedArgc;
extern char** gSavedArgv;
