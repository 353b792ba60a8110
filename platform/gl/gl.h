// The OpenGL API the server calls: the renderer's own declarations, those of
// GL 1.2 to 1.4 included, with the GL 1.1 entry points left to be bound by
// name.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
