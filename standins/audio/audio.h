// Audio stand-in: the sound event engine the game drives (system, banks, buses, event
// descriptions and instances, parameters, pitch, pause, output and driver selection), mixing
// through OpenAL Soft. Banks are files of our own format (see au_bank_parse).
//
// Handles are opaque. Event instances carry a generation, so a handle of an instance that has
// stopped and been freed is simply invalid, never another instance.
#pragma once

#include <cstdint>
#include <vector>

struct au_system_t;
struct au_bank_t;
struct au_bus_t;
struct au_event_desc_t;
struct au_event_t;
struct au_channel_group_t;

enum au_result_t : int32_t {
    AU_OK = 0,
    AU_ERR_INVALID_HANDLE = 1,
    AU_ERR_NOT_FOUND = 2,
    AU_ERR_FILE = 3,        // missing, truncated, oversized or corrupt bank
    AU_ERR_OUTPUT = 4,      // the output device could not be opened
    AU_ERR_STATE = 5,       // not initialised, or already
    AU_ERR_INVALID_PARAM = 6,
};

enum au_output_t : int32_t {
    AU_OUTPUT_AUTO = 0,      // OpenAL's device of the selected driver (null under ALSOFT_DRIVERS=null)
    AU_OUTPUT_NOSOUND = 1,   // no device: instances play silently
    AU_OUTPUT_LOOPBACK = 2,  // mixes into memory on au_system_render, the same every run
};

enum au_stop_mode_t : int32_t { AU_STOP_ALLOWFADEOUT = 0, AU_STOP_IMMEDIATE = 1 };

enum au_callback_type_t : uint32_t { AU_CALLBACK_CREATED = 0x1 };
using au_event_callback_fn = au_result_t (*)(uint32_t type, au_event_t* instance, void* parameters);

constexpr int32_t AU_LOOPBACK_RATE = 48000;

// One output driver as the stand-in lists it.
struct au_driver_t {
    char name[64];
    uint8_t guid[16];
};

// System.
au_result_t au_system_create(au_system_t** out);
au_result_t au_system_set_output(au_system_t* system, au_output_t output);  // re-opens the output
au_result_t au_system_get_output(au_system_t* system, au_output_t* output);
au_result_t au_system_initialize(au_system_t* system, int32_t max_channels);
au_result_t au_system_update(au_system_t* system);
au_result_t au_system_release(au_system_t* system);
au_result_t au_system_get_num_drivers(au_system_t* system, int32_t* count);
au_result_t au_system_get_driver_info(au_system_t* system, int32_t index, au_driver_t* out);
au_result_t au_system_set_driver(au_system_t* system, int32_t index);
au_result_t au_system_get_driver(au_system_t* system, int32_t* index);
// Loopback output only: mixes `frames` stereo float frames (interleaved) into out.
au_result_t au_system_render(au_system_t* system, float* out, int32_t frames);
uint32_t au_system_version();

// Banks.
au_result_t au_bank_load_file(au_system_t* system, const char* path, au_bank_t** out);
au_result_t au_bank_load_sample_data(au_bank_t* bank);
au_result_t au_bank_unload(au_bank_t* bank);
au_result_t au_system_unload_all(au_system_t* system);

// Buses and event descriptions by path (needs the strings bank that names them).
au_result_t au_system_get_bus(au_system_t* system, const char* path, au_bus_t** out);
au_result_t au_bus_set_volume(au_bus_t* bus, float volume);
au_result_t au_bus_get_volume(au_bus_t* bus, float* volume);
au_result_t au_bus_stop_all_events(au_bus_t* bus, au_stop_mode_t mode);
au_result_t au_system_get_event(au_system_t* system, const char* path, au_event_desc_t** out);
au_result_t au_event_desc_create_instance(au_event_desc_t* desc, au_event_t** out);
au_result_t au_event_desc_get_parameter_id(au_event_desc_t* desc, int32_t index, uint32_t* id);
au_result_t au_event_desc_get_path(au_event_desc_t* desc, const char** path);

// Event instances.
bool au_event_is_valid(au_event_t* instance);
au_result_t au_event_get_description(au_event_t* instance, au_event_desc_t** out);
au_result_t au_event_start(au_event_t* instance);
au_result_t au_event_stop(au_event_t* instance, au_stop_mode_t mode);
au_result_t au_event_release(au_event_t* instance);  // frees itself once stopped
au_result_t au_event_set_paused(au_event_t* instance, bool paused);
au_result_t au_event_get_paused(au_event_t* instance, bool* paused);
au_result_t au_event_set_pitch(au_event_t* instance, float pitch);
au_result_t au_event_get_pitch(au_event_t* instance, float* pitch);
au_result_t au_event_set_parameter_by_id(au_event_t* instance, uint32_t id, float value);
au_result_t au_event_get_parameter_by_id(au_event_t* instance, uint32_t id, float* value);
au_result_t au_event_set_user_data(au_event_t* instance, void* data);
au_result_t au_event_get_user_data(au_event_t* instance, void** data);
// The callback runs inside au_system_update once the instance's sound is created.
au_result_t au_event_set_callback(au_event_t* instance, au_event_callback_fn fn, uint32_t mask);
au_result_t au_event_get_channel_group(au_event_t* instance, au_channel_group_t** out);
au_result_t au_event_is_playing(au_event_t* instance, bool* playing);
au_result_t au_channel_group_set_pan(au_channel_group_t* group, float pan);
au_result_t au_channel_group_get_pan(au_channel_group_t* group, float* pan);

// The bank file format (little-endian).
//   Strings bank: "MFAS", u32 version 1, u32 count, count x {u32 id, u8 length, path bytes}.
//   Master bank:  "MFAB", u32 version 1, u32 bus count, bus count x {u32 id},
//                 u32 event count, event count x {u32 id, u8 bus index, u8 flags (1 = loop),
//                 f32 volume, u8 parameter count (<= 8), u32 sample rate (8000..96000),
//                 u32 sample count (<= 10 s), sample count x i16}.
// Ids are FNV-1a 32 of the path; the strings bank maps paths to them.
struct au_bank_event_t {
    uint32_t id;
    uint8_t bus;
    uint8_t flags;
    float volume;
    uint8_t params;
    uint32_t rate;
    std::vector<int16_t> samples;
};
struct au_bank_data_t {
    bool strings;
    std::vector<uint32_t> bus_ids;
    std::vector<au_bank_event_t> events;
    std::vector<std::pair<uint32_t, std::vector<char>>> names;  // strings bank rows
};
enum { AU_BANK_MAX_BYTES = 64 << 20, AU_BANK_MAX_EVENTS = 4096, AU_BANK_MAX_BUSES = 64 };
uint32_t au_path_id(const char* path);
// Parses a whole bank file; false on anything truncated, oversized or out of range.
bool au_bank_parse(const uint8_t* bytes, uint64_t length, au_bank_data_t* out);
std::vector<uint8_t> au_bank_serialise(const au_bank_data_t& bank);

// Output devices and the default-device listener. The driver list is OpenAL's devices, or a
// list a test sets. The listener is called (from whatever thread notices) with the GUID of the
// new default output.
using au_default_device_fn = void (*)(const uint8_t guid[16]);
void au_drivers_override(const au_driver_t* drivers, int32_t count);  // count < 0: back to OpenAL's list
void au_device_listener_register(au_default_device_fn fn);
// Reports a new default output to the listener, as the device watcher does (any thread).
void au_default_device_post(const uint8_t guid[16]);
// The GUID the stand-in gives a device of the given name.
void au_device_guid(const char* name, uint8_t guid[16]);
