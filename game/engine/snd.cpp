#include "engine/snd.h"

// Audio is off until the audio engine is built: every call does nothing.
void snd_init() {}
void snd_update() {}
void snd_shutdown() {}
void snd_follow_default_device(const uint8_t guid[16]) { (void)guid; }
