// The audio engine and the sound cues. A cue is an index into one fixed table of event paths,
// resolved once at start-up; five buses carry the volumes. During online play with rollback the
// game-layer calls offer each play to net play first (service slots 131 to 134), which plays it
// once its frame is confirmed; interface sounds never take that path.
#pragma once

#include <cstdint>

// The audio layer's types the record holds, declared only: snd.cpp and tests that call the audio
// layer include its header themselves.
struct au_system_t;
struct au_bank_t;
struct au_bus_t;
struct au_event_desc_t;
enum au_output_t : int32_t;

enum { SND_CUE_COUNT = 403, SND_CHAR_BLOCK = 17, SND_CHAR_COUNT = 14, SND_BUS_COUNT = 5 };

// Cues the interface uses everywhere.
enum snd_cue_t : int32_t {
    SND_CUE_MENU_MOVE = 298,
    SND_CUE_MENU_SELECT = 299,
    SND_CUE_MENU_SWITCH = 300,
    SND_CUE_MENU_BACK = 301,
};

enum snd_bus_t : int32_t { SND_BUS_MASTER = 0, SND_BUS_BGM = 1, SND_BUS_SFX = 2, SND_BUS_VOICES = 3, SND_BUS_JINGLES = 4 };

// An event instance as the game keeps it (the engine's handle; net play's slots take the same).
using snd_instance_t = void*;

// The audio engine's record.
struct snd_state_t {
    uint8_t ready;                        // set at the end of a successful start-up
    au_output_t output;                   // the output snd_init opens (tests choose loopback)
    au_system_t* system;
    au_bank_t* banks[2];
    au_bus_t* buses[SND_BUS_COUNT];
    au_event_desc_t* events[SND_CUE_COUNT];  // null: that cue plays nothing
    int32_t music_cue;                    // 0 = none
    snd_instance_t music;                 // the playing music instance
    uint32_t device_switches;             // successful output switches (for the logs and tests)
};
extern snd_state_t snd_state;

// The event path of a cue, null outside 0..402; the bus paths by snd_bus_t.
const char* snd_event_path(int32_t cue);
extern const char* const snd_bus_paths[SND_BUS_COUNT];
// The banks, relative to the working folder.
#define SND_MASTER_BANK "./data/sets/MasterBank.bank"
#define SND_STRINGS_BANK "./data/sets/MasterBank.strings.bank"

// Engine layer.
void snd_init();
void snd_shutdown();
void snd_update();
snd_instance_t snd_event_play(int32_t cue, float pan, snd_instance_t reuse);
void snd_event_set_param(snd_instance_t instance, int32_t index, float value);
void snd_event_set_pitch(snd_instance_t instance, float pitch);
void snd_event_set_paused(snd_instance_t instance, bool paused);
void snd_event_stop(snd_instance_t instance);
void snd_stop_all();
void snd_bus_set_volume(int32_t bus, float volume);
void snd_follow_default_device(const uint8_t guid[16]);

// Game layer.
snd_instance_t snd_cue_play(int32_t cue, float pan, float pitch, snd_instance_t reuse, snd_instance_t* out);
snd_instance_t snd_cue_start(int32_t cue);
void snd_cue_set_param(snd_instance_t* holder, int32_t index, float value);
void snd_cue_stop(snd_instance_t* holder);
snd_instance_t snd_ui_play(int32_t cue);
void snd_set_music_volume(float volume);
void snd_set_sfx_volume(float volume);
void snd_music_play(int32_t cue);
void snd_music_param_set(bool flag);
void snd_music_stop();
