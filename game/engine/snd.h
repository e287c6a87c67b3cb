// The audio engine and the sound cues.
#pragma once

#include <cstdint>

void snd_init();
void snd_update();
void snd_shutdown();
void snd_follow_default_device(const uint8_t guid[16]);
