// Sound banks: one short synthesised clip per cue's event path, each a tone of its own pitch so
// a listener can tell the cues apart; music events loop and carry one parameter.
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "contentgen.h"
#include "engine/snd.h"

namespace contentgen {

namespace {

constexpr int CLIP_RATE = 16000, CLIP_SAMPLES = CLIP_RATE / 5;

uint8_t bus_of(const char* path) {
    if (std::strncmp(path, "event:/music/", 13) == 0) return SND_BUS_BGM;
    if (std::strncmp(path, "event:/Jingle/", 14) == 0) return SND_BUS_JINGLES;
    if (std::strstr(path, "/voice/")) return SND_BUS_VOICES;
    if (std::strncmp(path, "snapshot:/", 10) == 0) return SND_BUS_MASTER;
    return SND_BUS_SFX;
}

}  // namespace

// The tone of a cue's clip in Hz.
double sound_cue_tone_hz(int32_t cue);
double sound_cue_tone_hz(int32_t cue) { return 150.0 + 7.0 * cue; }

void write_sound_banks(const std::string& root) {
    au_bank_data_t master, strings;
    master.strings = false;
    strings.strings = true;
    auto name = [&](const char* path) {
        std::vector<char> text(path, path + std::strlen(path) + 1);
        strings.names.emplace_back(au_path_id(path), std::move(text));
    };
    for (const char* bus : snd_bus_paths) {
        master.bus_ids.push_back(au_path_id(bus));
        name(bus);
    }
    for (int32_t cue = 0; cue < SND_CUE_COUNT; ++cue) {
        const char* path = snd_event_path(cue);
        au_bank_event_t e;
        e.id = au_path_id(path);
        e.bus = bus_of(path);
        bool music = e.bus == SND_BUS_BGM;
        e.flags = music ? 1 : 0;
        e.volume = 0.5f;
        e.params = music ? 1 : 0;
        e.rate = CLIP_RATE;
        e.samples.resize(CLIP_SAMPLES);
        bool silent = e.bus == SND_BUS_MASTER;
        double w = 2.0 * M_PI * sound_cue_tone_hz(cue) / CLIP_RATE;
        for (int i = 0; i < CLIP_SAMPLES; ++i) {
            // Short ramps at both ends keep the clip free of clicks (music loops seamlessly).
            double env = music ? 1.0 : std::fmin(1.0, std::fmin(i, CLIP_SAMPLES - 1 - i) / 160.0);
            e.samples[i] = silent ? 0 : static_cast<int16_t>(std::lround(12000.0 * env * std::sin(w * i)));
        }
        master.events.push_back(std::move(e));
        name(path);
    }
    write_file(root, "sets/MasterBank.bank", au_bank_serialise(master));
    write_file(root, "sets/MasterBank.strings.bank", au_bank_serialise(strings));
}

}  // namespace contentgen
