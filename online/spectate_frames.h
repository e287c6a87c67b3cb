// Spectate frames: the header that a sender's frame 0 starts with, the frame store of a watcher and
// the playback that the session tick runs; and the spectating workers (sender, watcher, stop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ByteStream.h"
#include "plugins/spectate/SpectateFrames.h"

namespace pplx {
template <class T>
class task;
}
struct sm_app_t;
struct sm_session_t;
struct sm_session_player_t;
struct sm_spectate_t;

// A frame more than this past its sender's next frame is dropped: frame numbers come from the
// network and size the sender's slot array.
constexpr uint64_t sm_spectate_max_ahead = uint64_t(1) << 18;

// Version 1, then for records 0 and 1: user id, name, platform user (u64 length and bytes each) and
// the platform kind (u32), little-endian.
void sm_spectate_write_header(Galewind::obytestream& stream, const sm_session_player_t (&players)[2]);
// Reads a header from the frame's start into the records and answers the bytes it used; 0 (records
// untouched) when a length runs past the frame.
std::size_t sm_spectate_read_header(const uint8_t* data, std::size_t length, sm_session_player_t (&players)[2]);

void sm_spectate_store_frames(const std::shared_ptr<sm_spectate_t>& spectate,
                              const std::vector<Galewind::Spectate::Frame>& frames);
// One tick of the watcher playback (the session's spectate, role 2, state 3).
void sm_spectate_playback(const std::shared_ptr<sm_session_t>& session, const std::shared_ptr<sm_app_t>& app);

void sm_spectate_attach_scene(const std::shared_ptr<sm_spectate_t>& spectate, const std::shared_ptr<sm_session_t>& session);
pplx::task<void> sm_spectate_start_sender(const std::shared_ptr<sm_spectate_t>& spectate,
                                          const std::shared_ptr<sm_session_t>& session,
                                          const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_spectate_start_watcher(const std::shared_ptr<sm_spectate_t>& spectate,
                                           const std::shared_ptr<sm_session_t>& session,
                                           const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_spectate_send_frames_worker(const std::shared_ptr<sm_spectate_t>& spectate, const uint8_t* data,
                                                std::size_t length, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_spectate_stop_worker(const std::shared_ptr<sm_spectate_t>& spectate,
                                         const std::shared_ptr<sm_app_t>& app);
