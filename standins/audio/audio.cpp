/*
 * Plays 16-bit mono sounds from bank files through OpenAL. A system opens an output, banks are
 * loaded into it, and an event description taken from a bank hands out instances, which live in
 * one fixed slot table shared by all systems. Starting an instance only marks its slot;
 * au_system_update then gives it an OpenAL source, runs its fade, notices its end and frees it
 * once it is both stopped and released. Instance handles are encoded slot numbers, not addresses,
 * so stale ones are refused. The mutex covers just the driver list and its listener, so the other
 * calls have to be kept to one thread at a time.
 */
#include "audio/audio.h"

#define AL_ALEXT_PROTOTYPES 1
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// Made by au_system_get_bus on the first look-up and owned by the system until its release, so it
// outlives the bank that listed it and keeps its volume.
struct au_bus_t {
    au_system_t* system;
    uint32_t id;
    float volume;
};

struct au_event_desc_t {
    au_system_t* system;
    au_bank_t* bank;
    // Points into the bank's own events vector, so that vector must not grow or shrink once the
    // descriptions are made.
    const au_bank_event_t* event;
    ALuint buffer;  // 0 until the sample data is on the device
};

struct au_bank_t {
    au_system_t* system;
    au_bank_data_t data;
    // Remembers that the samples were asked for, so that open_output can upload them again on a
    // new device.
    bool samples_loaded;
    std::vector<au_event_desc_t*> descs;
};

namespace {

// A slot goes from FREE to IDLE when created, to STARTING when started, to PLAYING at the next
// update, then to STOPPED, from which it can be started again or freed. FREE has to be the zero
// value, because a cleared slot counts as free.
enum slot_state : uint8_t { SLOT_FREE, SLOT_IDLE, SLOT_STARTING, SLOT_PLAYING, SLOT_STOPPED };
// SLOT_COUNT has to stay below 65536, since a handle keeps the index plus one in 16 bits.
// FADE_UPDATES counts updates, so the length of a fade in time depends on how often the system is
// updated.
enum { SLOT_COUNT = 512, FADE_UPDATES = 6 };

struct slot_t {
    // Goes up each time the slot is freed, which makes handles to the previous instance fail in
    // slot_of. It wraps after 65536 frees of the same slot.
    uint16_t generation;
    slot_state state;
    bool released;
    bool paused;
    bool created;  // the created callback has run
    au_system_t* system;
    au_event_desc_t* desc;
    ALuint source;
    float pitch;
    float pan;
    // Stored and handed back, with no effect on the sound. The size matches the limit of 8
    // parameters that au_bank_parse enforces, so a checked index always fits.
    float params[8];
    void* user_data;
    au_event_callback_fn callback;
    uint32_t callback_mask;
    int32_t fade;  // updates of fade-out left, 0 = none
    // Lets apply_gain skip the OpenAL call while nothing has changed.
    float gain;    // the gain last given to the source
    ALint resume_offset;  // sample to go on from when the output was re-opened under it
};

std::array<slot_t, SLOT_COUNT> slots;
// One past the last slot not free: instances take the first free slot, so the loops over the
// instances stop here rather than read all of them every update.
uint32_t slots_end = 0;

// The listener is copied out under the lock and called after it is dropped, because it may call
// back into functions that take this lock.
struct driver_list_t {
    std::mutex lock;
    bool overridden = false;
    std::vector<au_driver_t> drivers;
    au_default_device_fn listener = nullptr;
};
// Built on first use, so it is ready even if another file's static initialiser calls in early.
driver_list_t& driver_list() {
    static driver_list_t d;
    return d;
}

}  // namespace

struct au_system_t {
    bool initialised = false;
    au_output_t output = AU_OUTPUT_AUTO;
    int32_t driver = 0;
    int32_t max_channels = 32;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::vector<au_bank_t*> banks;
    std::vector<au_bus_t*> buses;
    int32_t watch_updates = 0;
    // False until the first reading of the default device, which is only stored as the baseline
    // and not reported.
    bool default_seen = false;
    std::string default_name;
};

namespace {

// Packs the generation into the upper 16 bits and the index plus one into the lower 16. Slot 4 in
// generation 3 becomes 0x00030005. Adding one keeps the handle of slot 0 in generation 0 from
// being null.
au_event_t* handle_of(uint32_t index) {
    return reinterpret_cast<au_event_t*>(static_cast<uintptr_t>((uint32_t(slots[index].generation) << 16) | (index + 1)));
}

// Decodes a handle without ever dereferencing it. Null fails because its low half is 0, and a
// handle to a freed or reused slot fails on the state or the generation.
slot_t* slot_of(const void* handle) {
    auto raw = reinterpret_cast<uintptr_t>(handle);
    uint32_t index = static_cast<uint32_t>(raw & 0xFFFF);
    if (index == 0 || index > SLOT_COUNT || (raw >> 32) != 0) return nullptr;
    slot_t& s = slots[index - 1];
    if (s.state == SLOT_FREE || s.generation != static_cast<uint16_t>(raw >> 16)) return nullptr;
    return &s;
}

// Makes the system's context current; the check first spares the library's locked look-up when it
// already is, as on every update.
bool use_context(au_system_t* sys) {
    // False when there is no context, as with the no-sound output or after close_output; callers
    // then skip their OpenAL work.
    return sys->context && (alcGetCurrentContext() == sys->context || alcMakeContextCurrent(sys->context));
}

std::vector<au_driver_t> openal_drivers() {
    std::vector<au_driver_t> out;
    const ALCchar* list = nullptr;
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")) list = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
    if (!list) list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    // OpenAL returns the names one after another, each ended by a zero byte, with an empty name
    // closing the list. Stepping by the length plus one lands on the next name or on that end.
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) {
        au_driver_t d{};
        std::snprintf(d.name, sizeof d.name, "%s", p);
        au_device_guid(p, d.guid);
        out.push_back(d);
    }
    return out;
}

// Copies an overriding list under the lock, but asks OpenAL only after the lock is dropped.
std::vector<au_driver_t> current_drivers() {
    driver_list_t& d = driver_list();
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (d.overridden) return d.drivers;
    }
    return openal_drivers();
}

float bus_volume(au_system_t* sys, uint32_t bus_index, const au_bank_t* bank) {
    float v = 1.0f;
    static const uint32_t master = au_path_id("bus:/");
    // A bank without buses may still hold events with bus index 0; those fall through to the
    // master here.
    uint32_t id = bus_index < bank->data.bus_ids.size() ? bank->data.bus_ids[bus_index] : master;
    for (au_bus_t* b : sys->buses)
        if (b->id == id || (b->id == master && id != master)) v *= b->volume;
    return v;
}

// Scales the volume by the updates of fade left. The update lowers the count first, so a fade is
// heard at 5/6, 4/6 and so on down to 1/6, and the sixth update stops the voice.
float slot_gain(slot_t& s) {
    float g = s.desc->event->volume * bus_volume(s.system, s.desc->event->bus, s.desc->bank);
    if (s.fade > 0) g *= static_cast<float>(s.fade) / static_cast<float>(FADE_UPDATES);
    return g;
}

// Gives the source the slot's gain; unless `always`, only when it changed since it was last given
// (each call takes the output's lock).
void apply_gain(slot_t& s, bool always) {
    const float g = slot_gain(s);
    if (!always && g == s.gain) return;
    alSourcef(s.source, AL_GAIN, g);
    s.gain = g;
}

void apply_pan(slot_t& s) {
    if (!s.source || !use_context(s.system)) return;
    float pan = std::fmax(-1.0f, std::fmin(1.0f, s.pan));
    // Puts the source on a half circle of radius 1 in front of the listener, so panning changes
    // direction but not distance. A pan of 0.6 gives x 0.6 and z -0.8.
    alSource3f(s.source, AL_POSITION, pan, 0.0f, -std::sqrt(1.0f - pan * pan));
}

void slot_drop_source(slot_t& s) {
    if (s.source && use_context(s.system)) {
        alSourceStop(s.source);
        // Detaches the buffer, since OpenAL refuses to delete a buffer that a source still uses.
        alSourcei(s.source, AL_BUFFER, 0);
        alDeleteSources(1, &s.source);
    }
    s.source = 0;
}

// Gives up the voice but keeps the slot, so the handle stays valid and can be started again until
// it is released.
void slot_stop(slot_t& s) {
    slot_drop_source(s);
    s.state = SLOT_STOPPED;
    s.fade = 0;
}

// Clears everything except the generation, which moves on by one to invalidate old handles. It may
// also lower slots_end while a caller is looping; the loops read slots_end again on each pass, so
// they simply end sooner.
void slot_free(slot_t& s) {
    slot_drop_source(s);
    uint16_t gen = static_cast<uint16_t>(s.generation + 1);
    s = slot_t{};
    s.generation = gen;
    while (slots_end > 0 && slots[slots_end - 1].state == SLOT_FREE) --slots_end;
}

int32_t sources_in_use(au_system_t* sys) {
    int32_t n = 0;
    for (uint32_t i = 0; i < slots_end; ++i)
        if (slots[i].state != SLOT_FREE && slots[i].system == sys && slots[i].source) ++n;
    return n;
}

// Does nothing when the buffer already exists, so it can be called at bank load, on re-opening and
// at every start. It fails without a context or samples, and leaves the buffer at 0 so that a
// later call can try again.
bool upload(au_event_desc_t* d) {
    if (d->buffer) return true;
    au_system_t* sys = d->system;
    if (!use_context(sys)) return false;
    const au_bank_event_t* e = d->event;
    if (e->samples.empty()) return false;
    alGenBuffers(1, &d->buffer);
    // The size is in bytes, two per sample. Mono matters here: OpenAL positions only mono buffers,
    // and panning is done by position.
    alBufferData(d->buffer, AL_FORMAT_MONO16, e->samples.data(), static_cast<ALsizei>(e->samples.size() * 2),
                 static_cast<ALsizei>(e->rate));
    if (alGetError() != AL_NO_ERROR) {
        if (d->buffer) alDeleteBuffers(1, &d->buffer);
        d->buffer = 0;
        return false;
    }
    return true;
}

// Tears down in dependency order: sources, then buffers, then the context, then the device. It
// also copes with a half-opened output, so open_output uses it to clean up after a failure.
void close_output(au_system_t* sys) {
    // Playing instances outlive the device: they get a new voice on the next output, where
    // they left off.
    for (uint32_t i = 0; i < slots_end; ++i) {
        slot_t& s = slots[i];
        if (s.state == SLOT_FREE || s.system != sys || !s.source) continue;
        // Going back to STARTING makes the next update create a new source and continue from
        // resume_offset.
        if (s.state == SLOT_PLAYING && use_context(sys)) {
            alGetSourcei(s.source, AL_SAMPLE_OFFSET, &s.resume_offset);
            s.state = SLOT_STARTING;
        }
        slot_drop_source(s);
    }
    if (use_context(sys)) {
        for (au_bank_t* b : sys->banks)
            for (au_event_desc_t* d : b->descs)
                if (d->buffer) alDeleteBuffers(1, &d->buffer), d->buffer = 0;
    }
    // The context must not be current when it is destroyed, and the device can only be closed once
    // its context is gone.
    alcMakeContextCurrent(nullptr);
    if (sys->context) alcDestroyContext(sys->context);
    if (sys->device) alcCloseDevice(sys->device);
    sys->context = nullptr;
    sys->device = nullptr;
}

// Leaves device and context null for the no-sound output and still succeeds; instances then run
// through their states without a voice.
au_result_t open_output(au_system_t* sys) {
    if (sys->output == AU_OUTPUT_NOSOUND) return AU_OK;
    if (sys->output == AU_OUTPUT_LOOPBACK) {
        // A loopback device has no hardware behind it and makes sound only when au_system_render
        // asks for frames.
        sys->device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!sys->device) return AU_ERR_OUTPUT;
        // Pairs of attribute and value, ended by 0. Stereo float fixes the layout that
        // au_system_render writes.
        const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                ALC_FREQUENCY, AU_LOOPBACK_RATE, ALC_HRTF_SOFT, ALC_FALSE, 0};
        sys->context = alcCreateContext(sys->device, attrs);
    } else {
        // A test's own driver list stands for devices this machine does not have: they all open
        // OpenAL's default device.
        std::string name;
        bool overridden;
        {
            std::lock_guard<std::mutex> g(driver_list().lock);
            overridden = driver_list().overridden;
        }
        if (!overridden) {
            auto drivers = openal_drivers();
            if (sys->driver >= 0 && sys->driver < static_cast<int32_t>(drivers.size())) name = drivers[sys->driver].name;
        }
        // Null asks OpenAL for its default device, which also happens when the driver index no
        // longer fits the current list.
        sys->device = alcOpenDevice(name.empty() ? nullptr : name.c_str());
        if (!sys->device) return AU_ERR_OUTPUT;
        sys->context = alcCreateContext(sys->device, nullptr);
    }
    if (!sys->context || !alcMakeContextCurrent(sys->context)) {
        close_output(sys);
        return AU_ERR_OUTPUT;
    }
    // Positions serve only for panning, so distance must not change the gain.
    alDistanceModel(AL_NONE);
    // The previous output's buffers were deleted with it. Banks whose samples were asked for get
    // theirs back here; the others are uploaded when one of their events starts.
    for (au_bank_t* b : sys->banks)
        if (b->samples_loaded)
            for (au_event_desc_t* d : b->descs) upload(d);
    return AU_OK;
}

// Names come only from string banks, so looking anything up by path needs one to be loaded. The
// returned text belongs to that bank and ends with its unloading.
const char* name_of(au_system_t* sys, uint32_t id) {
    for (au_bank_t* b : sys->banks)
        for (auto& row : b->data.names)
            if (row.first == id) return row.second.data();
    return nullptr;
}

uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Bounds-checked cursor whose failure sticks: once a read runs past the end, every later one gives
// null or 0. A caller can therefore read several fields and test ok once.
struct reader_t {
    const uint8_t* p;
    uint64_t left;
    bool ok = true;
    const uint8_t* take(uint64_t n) {
        if (!ok || n > left) return ok = false, nullptr;
        const uint8_t* r = p;
        p += n;
        left -= n;
        return r;
    }
    uint32_t u32() { const uint8_t* b = take(4); return b ? get_u32(b) : 0; }
    uint8_t u8() { const uint8_t* b = take(1); return b ? *b : 0; }
};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// 32-bit FNV-1a hash of the path; null hashes like an empty path. Different paths can share an id,
// which is why look-ups by path also compare the text.
uint32_t au_path_id(const char* path) {
    uint32_t h = 2166136261u;
    for (const char* c = path; c && *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    return h;
}

void au_device_guid(const char* name, uint8_t guid[16]) {
    // Two differently seeded FNV-1a 64 hashes of the name.
    for (int half = 0; half < 2; ++half) {
        // The second seed is the first with its 32-bit halves swapped.
        uint64_t h = half ? 0x84222325cbf29ce4ull : 14695981039346656037ull;
        for (const char* c = name; c && *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 1099511628211ull;
        std::memcpy(guid + 8 * half, &h, 8);
    }
}

// Reads either kind of bank, told apart by the first four bytes. The result is built in a local
// and moved to the output only at the end, so a failed parse leaves the caller's data untouched.
bool au_bank_parse(const uint8_t* bytes, uint64_t length, au_bank_data_t* out) {
    // Twelve bytes hold the magic, the version and the first count, so those three reads cannot
    // fail.
    if (!bytes || length < 12 || length > AU_BANK_MAX_BYTES) return false;
    reader_t r{bytes, length};
    const uint8_t* magic = r.take(4);
    if (r.u32() != 1) return false;
    au_bank_data_t bank;
    if (std::memcmp(magic, "MFAS", 4) == 0) {
        bank.strings = true;
        uint32_t count = r.u32();
        if (count > AU_BANK_MAX_EVENTS + AU_BANK_MAX_BUSES) return false;
        for (uint32_t i = 0; i < count && r.ok; ++i) {
            uint32_t id = r.u32();
            uint8_t len = r.u8();
            const uint8_t* s = r.take(len);
            // A name must be non-empty, hold no zero byte and hash to its stored id, so the id
            // found for a path can be relied on to match its text.
            if (!s || len == 0 || std::memchr(s, 0, len) || au_path_id(std::string(reinterpret_cast<const char*>(s), len).c_str()) != id)
                return false;
            std::vector<char> text(s, s + len);
            // The file stores no terminator, but name_of hands the text out as a C string.
            text.push_back('\0');
            bank.names.emplace_back(id, std::move(text));
        }
    } else if (std::memcmp(magic, "MFAB", 4) == 0) {
        bank.strings = false;
        uint32_t buses = r.u32();
        if (buses > AU_BANK_MAX_BUSES) return false;
        for (uint32_t i = 0; i < buses && r.ok; ++i) bank.bus_ids.push_back(r.u32());
        uint32_t events = r.u32();
        if (events > AU_BANK_MAX_EVENTS) return false;
        for (uint32_t i = 0; i < events && r.ok; ++i) {
            au_bank_event_t e;
            e.id = r.u32();
            e.bus = r.u8();
            e.flags = r.u8();
            uint32_t vol = r.u32();
            std::memcpy(&e.volume, &vol, 4);
            e.params = r.u8();
            e.rate = r.u32();
            uint32_t count = r.u32();
            // The rate is checked before the count, so rate times 10 cannot overflow; at 48000 the
            // limit is 480000 samples, ten seconds. With no buses listed, index 0 is still allowed
            // and means the master. The volume test is written as a negated range so that NaN
            // fails too.
            if (!r.ok || e.bus >= std::max<size_t>(bank.bus_ids.size(), 1) || e.params > 8 || e.rate < 8000 ||
                e.rate > 96000 || count > e.rate * 10 || !(e.volume >= 0.0f && e.volume <= 4.0f))
                return false;
            // The bytes are claimed before the vector is sized, so a count larger than the file
            // allocates nothing.
            const uint8_t* s = r.take(uint64_t(count) * 2);
            if (!s) return false;
            e.samples.resize(count);
            // Joins two bytes, low one first: 0x00 then 0x80 gives -32768.
            for (uint32_t k = 0; k < count; ++k) e.samples[k] = static_cast<int16_t>(s[2 * k] | s[2 * k + 1] << 8);
            bank.events.push_back(std::move(e));
        }
    } else {
        return false;
    }
    if (!r.ok || r.left != 0) return false;  // trailing bytes mean a damaged file
    *out = std::move(bank);
    return true;
}

// Writes the layout au_bank_parse reads, without checking its limits. A name's length takes one
// byte, so names must be 1 to 255 bytes long to be read back.
std::vector<uint8_t> au_bank_serialise(const au_bank_data_t& bank) {
    std::vector<uint8_t> out;
    const char* magic = bank.strings ? "MFAS" : "MFAB";
    out.insert(out.end(), magic, magic + 4);
    put_u32(out, 1);
    if (bank.strings) {
        put_u32(out, static_cast<uint32_t>(bank.names.size()));
        for (auto& row : bank.names) {
            put_u32(out, row.first);
            size_t len = std::strlen(row.second.data());
            out.push_back(static_cast<uint8_t>(len));
            out.insert(out.end(), row.second.data(), row.second.data() + len);
        }
        return out;
    }
    put_u32(out, static_cast<uint32_t>(bank.bus_ids.size()));
    for (uint32_t id : bank.bus_ids) put_u32(out, id);
    put_u32(out, static_cast<uint32_t>(bank.events.size()));
    for (auto& e : bank.events) {
        put_u32(out, e.id);
        out.push_back(e.bus);
        out.push_back(e.flags);
        uint32_t vol;
        std::memcpy(&vol, &e.volume, 4);
        put_u32(out, vol);
        out.push_back(e.params);
        put_u32(out, e.rate);
        put_u32(out, static_cast<uint32_t>(e.samples.size()));
        for (int16_t s : e.samples) {
            out.push_back(static_cast<uint8_t>(s & 0xFF));
            // The cast to unsigned keeps the sign out of the shift: -2 is 0xFFFE and is written as
            // 0xFE, 0xFF.
            out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
        }
    }
    return out;
}

uint32_t au_system_version() { return 0x00020203; }

au_result_t au_system_create(au_system_t** out) {
    if (!out) return AU_ERR_INVALID_PARAM;
    *out = new au_system_t();
    return AU_OK;
}

// Before initialisation this only records the choice. Afterwards the output is re-opened at once
// and sounding instances carry on at the next update. If opening fails, the system stays
// initialised but has no context, so new starts get no voice.
au_result_t au_system_set_output(au_system_t* sys, au_output_t output) {
    if (!sys || output < AU_OUTPUT_AUTO || output > AU_OUTPUT_LOOPBACK) return AU_ERR_INVALID_PARAM;
    sys->output = output;
    if (!sys->initialised) return AU_OK;
    close_output(sys);
    return open_output(sys);
}

au_result_t au_system_get_output(au_system_t* sys, au_output_t* output) {
    if (!sys || !output) return AU_ERR_INVALID_PARAM;
    *output = sys->output;
    return AU_OK;
}

// A failed open leaves the system uninitialised, so the caller can choose another output and try
// again.
au_result_t au_system_initialize(au_system_t* sys, int32_t max_channels) {
    if (!sys || max_channels <= 0) return AU_ERR_INVALID_PARAM;
    if (sys->initialised) return AU_ERR_STATE;
    sys->max_channels = max_channels;
    au_result_t r = open_output(sys);
    if (r != AU_OK) return r;
    sys->initialised = true;
    return AU_OK;
}

// Watches OpenAL's default output about once a second and reports a change to the listener (a
// test's own driver list reports its changes itself).
void watch_default_device(au_system_t* sys) {
    if (++sys->watch_updates < 60) return;
    sys->watch_updates = 0;
    {
        // The guard must end before au_default_device_post is reached below, since that takes the
        // same non-recursive mutex.
        std::lock_guard<std::mutex> g(driver_list().lock);
        if (driver_list().overridden) return;
    }
    const ALCchar* name = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                              ? alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER)
                              : alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    std::string now = name ? name : "";
    if (!sys->default_seen) {
        sys->default_seen = true;
        sys->default_name = now;
        return;
    }
    if (now == sys->default_name) return;
    sys->default_name = now;
    uint8_t guid[16];
    au_device_guid(now.c_str(), guid);
    au_default_device_post(guid);
}

// Advances each instance of this system by one step. A slot that was just started is not checked
// for its end until the next update.
au_result_t au_system_update(au_system_t* sys) {
    if (!sys || !sys->initialised) return AU_ERR_STATE;
    watch_default_device(sys);
    bool ctx = use_context(sys);
    for (uint32_t i = 0; i < slots_end; ++i) {
        slot_t& s = slots[i];
        if (s.state == SLOT_FREE || s.system != sys) continue;
        if (s.state == SLOT_STARTING) {
            // Without a context, a buffer or a spare channel the instance gets no source but still
            // becomes PLAYING. A one-shot then stops at the next update, while a looping one
            // counts as playing until it is stopped.
            if (ctx && upload(s.desc) && sources_in_use(sys) < sys->max_channels) {
                alGenSources(1, &s.source);
                if (alGetError() != AL_NO_ERROR) s.source = 0;
            }
            if (s.source) {
                alSourcei(s.source, AL_SOURCE_RELATIVE, AL_TRUE);
                alSourcei(s.source, AL_BUFFER, static_cast<ALint>(s.desc->buffer));
                alSourcei(s.source, AL_LOOPING, (s.desc->event->flags & 1) ? AL_TRUE : AL_FALSE);
                alSourcef(s.source, AL_PITCH, s.pitch);
                // The offset refers to the attached buffer, so it is set after the buffer and
                // before playback begins.
                if (s.resume_offset > 0) alSourcei(s.source, AL_SAMPLE_OFFSET, s.resume_offset);
                apply_pan(s);
            }
            s.resume_offset = 0;
            s.state = SLOT_PLAYING;
            // Runs at most once in an instance's life. The state is already PLAYING, so
            // au_event_get_channel_group works inside the callback, and the sound has not begun,
            // so a pan set there applies from the first sample.
            if (!s.created && s.callback && (s.callback_mask & AU_CALLBACK_CREATED)) {
                s.created = true;
                s.callback(AU_CALLBACK_CREATED, handle_of(static_cast<uint32_t>(i)), nullptr);
            }
            // Tested again because the callback may have stopped the instance. The gain is set
            // after the callback so that a bus volume changed there is counted.
            if (s.source) {
                apply_gain(s, true);
                if (!s.paused) alSourcePlay(s.source);
            }
            continue;
        }
        if (s.state == SLOT_PLAYING) {
            if (s.fade > 0 && --s.fade == 0) {
                slot_stop(s);
            } else if (!s.source) {
                // No voice (no output, or every channel busy): a one-shot ends here.
                if (!(s.desc->event->flags & 1)) slot_stop(s);
            } else if (ctx) {
                apply_gain(s, false);
                // A one-shot's voice stops at the end of its sound; a looping one's only when told.
                if (!(s.desc->event->flags & 1)) {
                    ALint st = 0;
                    alGetSourcei(s.source, AL_SOURCE_STATE, &st);
                    if (st == AL_STOPPED) slot_stop(s);
                }
            }
        }
        // Comes after the checks above, so an instance that ended in this pass and was already
        // released is freed in the same pass.
        if (s.state == SLOT_STOPPED && s.released) slot_free(s);
    }
    return AU_OK;
}

au_result_t au_system_unload_all(au_system_t* sys) {
    if (!sys) return AU_ERR_INVALID_HANDLE;
    while (!sys->banks.empty()) au_bank_unload(sys->banks.back());
    return AU_OK;
}

// Unloads the banks while the context still exists, so that their sources and buffers can be
// deleted. Bus, bank and description pointers from this system are dead afterwards.
au_result_t au_system_release(au_system_t* sys) {
    if (!sys) return AU_ERR_INVALID_HANDLE;
    au_system_unload_all(sys);
    close_output(sys);
    for (au_bus_t* b : sys->buses) delete b;
    delete sys;
    return AU_OK;
}

// The list is read afresh on each call, so an index may mean another device once devices come or
// go.
au_result_t au_system_get_num_drivers(au_system_t* sys, int32_t* count) {
    if (!sys || !count) return AU_ERR_INVALID_PARAM;
    *count = static_cast<int32_t>(current_drivers().size());
    return AU_OK;
}

au_result_t au_system_get_driver_info(au_system_t* sys, int32_t index, au_driver_t* out) {
    if (!sys || !out) return AU_ERR_INVALID_PARAM;
    auto drivers = current_drivers();
    if (index < 0 || index >= static_cast<int32_t>(drivers.size())) return AU_ERR_INVALID_PARAM;
    *out = drivers[index];
    return AU_OK;
}

// Re-opens an initialised system even when the index is unchanged.
au_result_t au_system_set_driver(au_system_t* sys, int32_t index) {
    if (!sys) return AU_ERR_INVALID_HANDLE;
    int32_t count = static_cast<int32_t>(current_drivers().size());
    if (index < 0 || index >= count) return AU_ERR_INVALID_PARAM;
    sys->driver = index;
    if (!sys->initialised) return AU_OK;
    close_output(sys);
    return open_output(sys);
}

au_result_t au_system_get_driver(au_system_t* sys, int32_t* index) {
    if (!sys || !index) return AU_ERR_INVALID_PARAM;
    *index = sys->driver;
    return AU_OK;
}

// Mixes the next frames into the caller's buffer, which needs room for two floats per frame.
// States and fades move only in au_system_update, so the two calls have to be interleaved.
au_result_t au_system_render(au_system_t* sys, float* out, int32_t frames) {
    if (!sys || !out || frames < 0) return AU_ERR_INVALID_PARAM;
    if (sys->output != AU_OUTPUT_LOOPBACK || !sys->device) return AU_ERR_STATE;
    alcRenderSamplesSOFT(sys->device, out, frames);
    return AU_OK;
}

// Reads and parses the whole file but uploads nothing. The output pointer is null on every failure
// after the argument check.
au_result_t au_bank_load_file(au_system_t* sys, const char* path, au_bank_t** out) {
    if (!sys || !path || !out) return AU_ERR_INVALID_PARAM;
    *out = nullptr;
    if (!sys->initialised) return AU_ERR_STATE;
    FILE* f = std::fopen(path, "rb");
    if (!f) return AU_ERR_FILE;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    bool too_big = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before the chunk is added, so the bytes held never exceed the limit.
        if (bytes.size() + n > AU_BANK_MAX_BYTES) {
            too_big = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);
    auto* bank = new au_bank_t{sys, {}, false, {}};
    if (too_big || !au_bank_parse(bytes.data(), bytes.size(), &bank->data)) {
        delete bank;
        return AU_ERR_FILE;
    }
    // Each description keeps the address of its event, so this has to follow the parse, once the
    // vector is final.
    for (auto& e : bank->data.events) bank->descs.push_back(new au_event_desc_t{sys, bank, &e, 0});
    sys->banks.push_back(bank);
    *out = bank;
    return AU_OK;
}

// Upload failures are not reported; starting an event tries its upload again.
au_result_t au_bank_load_sample_data(au_bank_t* bank) {
    if (!bank) return AU_ERR_INVALID_HANDLE;
    bank->samples_loaded = true;
    for (au_event_desc_t* d : bank->descs) upload(d);
    return AU_OK;
}

// Frees the bank's instances first, because their sources hold its buffers and their slots point
// at its descriptions. Handles to them become invalid, while description pointers taken from this
// bank dangle.
au_result_t au_bank_unload(au_bank_t* bank) {
    if (!bank) return AU_ERR_INVALID_HANDLE;
    au_system_t* sys = bank->system;
    for (uint32_t i = 0; i < slots_end; ++i)
        if (slots[i].state != SLOT_FREE && slots[i].desc && slots[i].desc->bank == bank) slot_free(slots[i]);
    bool ctx = use_context(sys);
    for (au_event_desc_t* d : bank->descs) {
        if (d->buffer && ctx) alDeleteBuffers(1, &d->buffer);
        delete d;
    }
    for (size_t i = 0; i < sys->banks.size(); ++i)
        if (sys->banks[i] == bank) sys->banks.erase(sys->banks.begin() + static_cast<long>(i));
    delete bank;
    return AU_OK;
}

// Succeeds only if a loaded string bank names the path and a loaded bank lists the bus; that goes
// for the master too. Repeated calls return the same object.
au_result_t au_system_get_bus(au_system_t* sys, const char* path, au_bus_t** out) {
    if (!sys || !path || !out) return AU_ERR_INVALID_PARAM;
    *out = nullptr;
    uint32_t id = au_path_id(path);
    const char* name = name_of(sys, id);
    if (!name || std::strcmp(name, path) != 0) return AU_ERR_NOT_FOUND;
    for (au_bus_t* b : sys->buses)
        if (b->id == id) return *out = b, AU_OK;
    for (au_bank_t* bank : sys->banks)
        for (uint32_t bid : bank->data.bus_ids)
            if (bid == id) {
                auto* b = new au_bus_t{sys, id, 1.0f};
                sys->buses.push_back(b);
                return *out = b, AU_OK;
            }
    return AU_ERR_NOT_FOUND;
}

au_result_t au_bus_set_volume(au_bus_t* bus, float volume) {
    if (!bus) return AU_ERR_INVALID_HANDLE;
    // Negative values and NaN both become 0, as fmax returns the operand that is a number.
    // Sounding instances pick up the change at the next update.
    bus->volume = std::fmax(0.0f, volume);
    return AU_OK;
}

au_result_t au_bus_get_volume(au_bus_t* bus, float* volume) {
    if (!bus || !volume) return AU_ERR_INVALID_PARAM;
    *volume = bus->volume;
    return AU_OK;
}

au_result_t au_bus_stop_all_events(au_bus_t* bus, au_stop_mode_t mode) {
    if (!bus) return AU_ERR_INVALID_HANDLE;
    bool master = bus->id == au_path_id("bus:/");
    for (uint32_t i = 0; i < slots_end; ++i) {
        slot_t& s = slots[i];
        if (s.state == SLOT_FREE || s.system != bus->system) continue;
        const auto& ids = s.desc->bank->data.bus_ids;
        uint32_t id = s.desc->event->bus < ids.size() ? ids[s.desc->event->bus] : 0;
        // The master stops every instance of the system. Stopping never frees a slot, so the table
        // does not change under the loop.
        if (master || id == bus->id) au_event_stop(handle_of(i), mode);
    }
    return AU_OK;
}

au_result_t au_system_get_event(au_system_t* sys, const char* path, au_event_desc_t** out) {
    if (!sys || !path || !out) return AU_ERR_INVALID_PARAM;
    *out = nullptr;
    uint32_t id = au_path_id(path);
    const char* name = name_of(sys, id);
    if (!name || std::strcmp(name, path) != 0) return AU_ERR_NOT_FOUND;
    for (au_bank_t* bank : sys->banks)
        for (au_event_desc_t* d : bank->descs)
            if (d->event->id == id) return *out = d, AU_OK;
    return AU_ERR_NOT_FOUND;
}

// Takes the first free slot and sets only what differs from zero, relying on slot_free having
// cleared the rest. It fails with a state error when all slots are taken.
au_result_t au_event_desc_create_instance(au_event_desc_t* desc, au_event_t** out) {
    if (!desc || !out) return AU_ERR_INVALID_PARAM;
    *out = nullptr;
    for (uint32_t i = 0; i < SLOT_COUNT; ++i) {
        slot_t& s = slots[i];
        if (s.state != SLOT_FREE) continue;
        s.state = SLOT_IDLE;
        s.system = desc->system;
        s.desc = desc;
        s.pitch = 1.0f;
        slots_end = std::max(slots_end, i + 1);
        *out = handle_of(i);
        return AU_OK;
    }
    return AU_ERR_STATE;
}

au_result_t au_event_desc_get_parameter_id(au_event_desc_t* desc, int32_t index, uint32_t* id) {
    // The index sits in the low half under a fixed tag, so index 2 gives 0x70000002. Setting and
    // getting a parameter check the tag before using the index.
    if (!desc || !id || index < 0 || index >= desc->event->params) return AU_ERR_INVALID_PARAM;
    *id = 0x70000000u | static_cast<uint32_t>(index);
    return AU_OK;
}

au_result_t au_event_desc_get_path(au_event_desc_t* desc, const char** path) {
    if (!desc || !path) return AU_ERR_INVALID_PARAM;
    *path = name_of(desc->system, desc->event->id);
    return *path ? AU_OK : AU_ERR_NOT_FOUND;
}

bool au_event_is_valid(au_event_t* instance) { return slot_of(instance) != nullptr; }

// Declares the slot pointer and returns from the calling function on a bad handle, so it only fits
// functions that return au_result_t and has to be a statement of its own.
#define AU_SLOT(s, h)          \
    slot_t* s = slot_of(h);    \
    if (!s) return AU_ERR_INVALID_HANDLE

au_result_t au_event_get_description(au_event_t* h, au_event_desc_t** out) {
    AU_SLOT(s, h);
    if (!out) return AU_ERR_INVALID_PARAM;
    *out = s->desc;
    return AU_OK;
}

au_result_t au_event_start(au_event_t* h) {
    AU_SLOT(s, h);
    if (!s->system->initialised) return AU_ERR_STATE;
    // An instance that already has a voice starts over at once from the beginning, and a fade
    // under way is cancelled.
    if (s->state == SLOT_PLAYING && s->source && use_context(s->system)) {
        s->fade = 0;
        alSourceRewind(s->source);
        apply_gain(*s, true);
        if (!s->paused) alSourcePlay(s->source);
        return AU_OK;
    }
    if (s->state != SLOT_PLAYING) {
        slot_drop_source(*s);
        s->state = SLOT_STARTING;  // the sound is created at the next update
        s->fade = 0;
        // Drops a position saved by close_output, so an explicit start begins at the first sample.
        s->resume_offset = 0;
    }
    return AU_OK;
}

au_result_t au_event_stop(au_event_t* h, au_stop_mode_t mode) {
    AU_SLOT(s, h);
    // Anything not yet heard, or without a voice, has nothing to fade and stops at once. An idle
    // instance stays idle.
    if (s->state == SLOT_STARTING || s->state == SLOT_IDLE || mode == AU_STOP_IMMEDIATE || !s->source) {
        if (s->state != SLOT_IDLE) slot_stop(*s);
    } else if (s->state == SLOT_PLAYING && s->fade == 0) {
        s->fade = FADE_UPDATES;
    }
    return AU_OK;
}

// Frees an idle or stopped instance now and leaves any other to the update that sees it stopped.
// Until then the handle still works, and a looping instance plays on until it is told to stop.
au_result_t au_event_release(au_event_t* h) {
    AU_SLOT(s, h);
    s->released = true;
    if (s->state == SLOT_IDLE || s->state == SLOT_STOPPED) slot_free(*s);
    return AU_OK;
}

// The flag is kept for an instance without a voice too, and the update that starts it then holds
// back playback.
au_result_t au_event_set_paused(au_event_t* h, bool paused) {
    AU_SLOT(s, h);
    s->paused = paused;
    if (s->source && s->state == SLOT_PLAYING && use_context(s->system)) {
        if (paused) alSourcePause(s->source);
        else alSourcePlay(s->source);
    }
    return AU_OK;
}

au_result_t au_event_get_paused(au_event_t* h, bool* paused) {
    AU_SLOT(s, h);
    if (!paused) return AU_ERR_INVALID_PARAM;
    *paused = s->paused;
    return AU_OK;
}

au_result_t au_event_set_pitch(au_event_t* h, float pitch) {
    AU_SLOT(s, h);
    // Written as a negation so that NaN is refused as well.
    if (!(pitch >= 0.0f)) return AU_ERR_INVALID_PARAM;
    s->pitch = pitch;
    // OpenAL accepts only a pitch above 0, so 0 reaches the source as 0.01 here, while the getter
    // still returns 0.
    if (s->source && use_context(s->system)) alSourcef(s->source, AL_PITCH, std::fmax(pitch, 0.01f));
    return AU_OK;
}

au_result_t au_event_get_pitch(au_event_t* h, float* pitch) {
    AU_SLOT(s, h);
    if (!pitch) return AU_ERR_INVALID_PARAM;
    *pitch = s->pitch;
    return AU_OK;
}

au_result_t au_event_set_parameter_by_id(au_event_t* h, uint32_t id, float value) {
    AU_SLOT(s, h);
    uint32_t index = id & 0xFFFF;
    if ((id & 0xFFFF0000u) != 0x70000000u || index >= s->desc->event->params) return AU_ERR_INVALID_PARAM;
    s->params[index] = value;
    return AU_OK;
}

au_result_t au_event_get_parameter_by_id(au_event_t* h, uint32_t id, float* value) {
    AU_SLOT(s, h);
    uint32_t index = id & 0xFFFF;
    if (!value || (id & 0xFFFF0000u) != 0x70000000u || index >= s->desc->event->params) return AU_ERR_INVALID_PARAM;
    *value = s->params[index];
    return AU_OK;
}

au_result_t au_event_set_user_data(au_event_t* h, void* data) {
    AU_SLOT(s, h);
    s->user_data = data;
    return AU_OK;
}

au_result_t au_event_get_user_data(au_event_t* h, void** data) {
    AU_SLOT(s, h);
    if (!data) return AU_ERR_INVALID_PARAM;
    *data = s->user_data;
    return AU_OK;
}

// Only the created callback is ever raised, during an update, so it has to be set before the
// update that starts the instance.
au_result_t au_event_set_callback(au_event_t* h, au_event_callback_fn fn, uint32_t mask) {
    AU_SLOT(s, h);
    s->callback = fn;
    s->callback_mask = mask;
    return AU_OK;
}

au_result_t au_event_get_channel_group(au_event_t* h, au_channel_group_t** out) {
    AU_SLOT(s, h);
    if (!out) return AU_ERR_INVALID_PARAM;
    if (s->state == SLOT_IDLE || s->state == SLOT_STARTING) return AU_ERR_STATE;  // not created yet
    *out = reinterpret_cast<au_channel_group_t*>(h);
    return AU_OK;
}

au_result_t au_event_is_playing(au_event_t* h, bool* playing) {
    AU_SLOT(s, h);
    if (!playing) return AU_ERR_INVALID_PARAM;
    *playing = s->state == SLOT_STARTING || s->state == SLOT_PLAYING;
    return AU_OK;
}

au_result_t au_channel_group_set_pan(au_channel_group_t* group, float pan) {
    AU_SLOT(s, group);
    // Kept as given and returned that way; apply_pan limits it to -1 to 1 for the source. Without
    // a source it takes effect when one is created.
    s->pan = pan;
    apply_pan(*s);
    return AU_OK;
}

au_result_t au_channel_group_get_pan(au_channel_group_t* group, float* pan) {
    AU_SLOT(s, group);
    if (!pan) return AU_ERR_INVALID_PARAM;
    *pan = s->pan;
    return AU_OK;
}

// A negative count goes back to the real devices, while 0 stands for a machine with none. The
// listener hears of a change only if there was an overriding first driver before, there is one
// now, and their ids differ.
void au_drivers_override(const au_driver_t* drivers, int32_t count) {
    driver_list_t& d = driver_list();
    uint8_t old_default[16] = {}, new_default[16] = {};
    bool had = false, has = false;
    au_default_device_fn listener;
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (d.overridden && !d.drivers.empty()) had = true, std::memcpy(old_default, d.drivers[0].guid, 16);
        d.overridden = count >= 0;
        d.drivers.assign(drivers, drivers + (count > 0 ? count : 0));
        if (!d.drivers.empty()) has = true, std::memcpy(new_default, d.drivers[0].guid, 16);
        listener = d.listener;
    }
    // The first driver is the default output; a new one is reported as the system would.
    if (had && has && std::memcmp(old_default, new_default, 16) != 0 && listener) listener(new_default);
}

// There is one listener for the whole program: a new one replaces the last, and null turns reports
// off.
void au_device_listener_register(au_default_device_fn fn) {
    std::lock_guard<std::mutex> g(driver_list().lock);
    driver_list().listener = fn;
}

// Takes the driver list's lock itself, so it must not be called with that lock held.
void au_default_device_post(const uint8_t guid[16]) {
    au_default_device_fn listener;
    {
        std::lock_guard<std::mutex> g(driver_list().lock);
        listener = driver_list().listener;
    }
    if (listener && guid) listener(guid);
}
