// The OpenGL API the server calls: the renderer's own declarations, with the
// GL 1.1 entry points left to be bound by name.
#pragma once

#include <GL/gl.h>
