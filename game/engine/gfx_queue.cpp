#include "engine/gfx_queue.h"

#include <glad/gl.h>

#include "platform/sys.h"

// The smallest video path: the window and a cleared frame. The render queue and the GL backend
// replace it.
void gfx_video_init() { sys_window_create(); }

void gfx_queue_sort_flip() {}

void gfx_queue_reset() {}

void gfx_queue_submit(bool keep) {
    (void)keep;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void gfx_backend_resize(int width, int height) {
    (void)width;
    (void)height;
}
