// Keeps the GL libraries and the software driver loaded to the end of the process. Closing the
// window library unloads them, and what they keep for themselves (reachable from their own data
// while they are loaded) would then count as leaked from code no longer there.
#pragma once

#include <dlfcn.h>

inline void sys_gl_libraries_keep_loaded() {
    for (const char* library : {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_LAZY | RTLD_NODELETE);
}
