// The SHAPE extension's start-up routine.
#pragma once

void RegisterShapeExtension();
