// The lobby's texts for the party service: its description (the party's searchable indexed data),
// read back from what other players publish, and the search filter over those descriptions. The
// key texts are online settings, shared by the writer and the reader of each field.
#pragma once

#include <cstdint>

#include "netplay/svc.h"

// The description of `info` with `sequence`; the text stays valid until the next call.
const char* lobby_body_describe(const svc_lobby_info_t* info, uint64_t* length, uint8_t sequence);
// Fills `info` (and `sequence`) from the fields a description holds; a field that is absent, of
// another type or not Base64 leaves its place as it was. False when the text is not a JSON object.
bool lobby_body_read(svc_lobby_info_t* info, const char* text, uint64_t length, uint8_t* sequence);
// The search filter of `filter`; the text stays valid until the next call.
const char* lobby_body_filter(const svc_lobby_filter_t* filter, uint64_t* length);
