// Settings of the storefront stand-in, read from MF2_STOREFRONT_* environment variables, and what
// its parts share inside the library.
#pragma once

#include <cstdint>
#include <memory>

#include "storefront/storefront.h"

namespace sf_shared {
class folder;
}

// True when the variable is set to anything but "" or "0".
bool sf_env_flag(const char* name);

// A notice to the log set by sf_set_log.
void sf_log(const char* line);

// A fresh call handle, and the delivery of its result at the next sf_run_callbacks.
sf_call_t sf_new_call();
void sf_post_call_result(sf_call_t call, int32_t id, const void* payload, uint32_t size, bool io_failure);

// The user and the shared folder of this run (null without one); set by sf_init.
uint32_t sf_account();
uint64_t sf_self_id();
std::shared_ptr<sf_shared::folder> sf_shared_folder();
// Start and stop of the shared services; the poll posts the inbox's join requests.
void sf_social_start();
void sf_social_stop();
void sf_social_poll();
// The lobby that the user's presence shows, and the lobbies' per-run state.
void sf_presence_set_lobby(uint64_t lobby);
uint64_t sf_presence_lobby();
void sf_lobbies_reset();
