// The LBX extension's start-up routine.
#pragma once

void RegisterLbxExtension();
