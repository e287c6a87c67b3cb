// What the content readers reach outside themselves, stubbed for the fuzz targets: the targets
// hand the readers bytes in memory, so no file, texture or game record is ever needed.
#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "platform/sys.h"

game_record_t* game = nullptr;

uint32_t gfx_texture_create(const gfx_texture_desc_t*, const void*, uint32_t) { return 1; }
void gfx_texture_release(uint32_t) {}
sys_file_t* sys_file_open(const char*, uint32_t) { return nullptr; }
uint64_t sys_file_size(sys_file_t*) { return 0; }
int32_t sys_file_read(sys_file_t*, void*, int32_t) { return 0; }
void sys_file_close(sys_file_t*) {}
void log_content_refused(const char*, const char*) {}
