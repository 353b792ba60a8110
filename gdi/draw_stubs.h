// The device's text operations. Until they exist their names are defined
// in draw_stubs.cpp and draw nothing.
#pragma once

#include "core/protocol/gc.h"

int sysPolyText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars);
int sysPolyText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars);
void sysImageText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars);
void sysImageText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars);
