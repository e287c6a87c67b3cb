// The render command queue and the video start-up.
#pragma once

void gfx_video_init();            // window, GL backend, render queue
void gfx_queue_sort_flip();       // sorts the current buffer and switches to the other one
void gfx_queue_reset();           // empties the current buffer before a tick
void gfx_queue_submit(bool keep); // sorts and executes the current buffer; keep = no new tick ran
void gfx_backend_resize(int width, int height);
