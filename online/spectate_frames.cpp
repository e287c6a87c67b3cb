/*
 * Turns spectate frames that arrive in any order into ordered playback for a watcher. Each
 * sender's frames go into an array indexed by frame number, and the session tick hands them to the
 * game from the sender's cursor up to the first gap. A sender's frame 0 starts with a header,
 * which fills the two player records before the rest of that frame is passed on. When no frame
 * could be played for 5 units of the session clock, the tick stops the spectating.
 */
#include "online/spectate_frames.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/online.h"
#include "online/session.h"
#include "online/spectate.h"
#include "transport/SessionId.h"

namespace {

void write_text(Galewind::obytestream& stream, const std::string& text)
{
    stream << static_cast<uint64_t>(text.size());
    stream.write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<std::streamsize>(text.size()));
}

// A bounded reader over one frame's bytes.
struct header_reader_t {
    const uint8_t* data;
    std::size_t length;
    std::size_t at = 0;

    template <class T>
    bool fixed(T& value)
    {
        // Compared with what is left, as at never passes length and the subtraction cannot wrap.
        if (length - at < sizeof value) return false;
        std::memcpy(&value, data + at, sizeof value);
        at += sizeof value;
        return true;
    }
    // A length and that many bytes, cut at the first zero byte.
    bool text(std::string& out)
    {
        uint64_t count = 0;
        // The count comes from the frame, so at + count could overflow where this test cannot:
        // with 30 bytes and at 10, a count of 21 is refused.
        if (!fixed(count) || count > length - at) return false;
        const char* start = reinterpret_cast<const char*>(data + at);
        out.assign(start, strnlen(start, static_cast<std::size_t>(count)));
        at += static_cast<std::size_t>(count);
        return true;
    }
};

}  // namespace

void sm_spectate_write_header(Galewind::obytestream& stream, const sm_session_player_t (&players)[2])
{
    stream << static_cast<uint16_t>(1);
    for (const sm_session_player_t& player : players) {
        write_text(stream, player.profile.user_id);
        write_text(stream, player.profile.display_name);
        write_text(stream, player.profile.platform_user);
        stream << static_cast<uint32_t>(player.profile.platform_kind);
    }
}

std::size_t sm_spectate_read_header(const uint8_t* data, std::size_t length, sm_session_player_t (&players)[2])
{
    header_reader_t reader{data, length};
    uint16_t version = 0;
    if (!reader.fixed(version)) return 0;
    struct read_t {
        std::string user_id, name, platform_user;
        int32_t platform_kind = 0;
    } read[2];
    for (read_t& one : read) {
        uint32_t kind = 0;
        if (!reader.text(one.user_id) || !reader.text(one.name) || !reader.text(one.platform_user) ||
            !reader.fixed(kind)) {
            return 0;
        }
        one.platform_kind = std::min(static_cast<int32_t>(kind), 6);
    }
    // Only a whole header changes the records.
    for (int i = 0; i < 2; ++i) {
        sm_profile_t& profile = players[i].profile;
        profile.user_id = read[i].user_id;
        const char* shown = sm_hooks.sm_hook_display_name(read[i].name.c_str());
        profile.display_name = shown ? shown : "";
        profile.platform_user = read[i].platform_user;
        profile.platform_kind = read[i].platform_kind;
    }
    // Never 0 here: even with six empty texts the header takes 2 + 2 * (3 * 8 + 4) = 58 bytes,
    // which leaves 0 free to mean failure.
    return reader.at;
}

void sm_spectate_store_frames(const std::shared_ptr<sm_spectate_t>& spectate,
                              const std::vector<Galewind::Spectate::Frame>& frames)
{
    if (!spectate) return;
    for (const Galewind::Spectate::Frame& frame : frames) {
        const std::string key = Galewind::sessionIdToString(frame.origin);
        auto found = spectate->frames.find(key);
        if (found == spectate->frames.end()) {
            // The map entry and the place in senders are made together, so playback finds each
            // listed key in the map.
            found = spectate->frames.emplace(key, sm_spectate_sender_t{}).first;
            spectate->senders.push_back(key);
        }
        sm_spectate_sender_t& sender = found->second;
        const uint64_t f = frame.sequence;
        if (f < sender.next) continue;  // already played
        // Cannot wrap, because frames before the cursor were skipped above. With the cursor at 10,
        // frame 262154 is still kept and 262155 is dropped.
        if (f - sender.next > sm_spectate_max_ahead) {
            if (!sender.drop_logged) {
                sender.drop_logged = 1;
                sm_hooks.sm_log_hook("spectate frame %llu of sender %s dropped: too far ahead of frame %llu",
                                     static_cast<unsigned long long>(f), key.c_str(),
                                     static_cast<unsigned long long>(sender.next));
            }
            continue;
        }
        std::vector<sm_spectate_slot_t>& slots = sender.slots;
        const uint64_t c = slots.size();
        // Doubling the larger of the size and f always makes room for slot f: frame 0 on an empty
        // array gives 2048 slots, and frame 5000 then gives 10000.
        if (f >= c) slots.resize(static_cast<std::size_t>(2 * std::max<uint64_t>(c == 0 ? 1024 : c, f)));
        sm_spectate_slot_t& slot = slots[static_cast<std::size_t>(f)];
        if (slot.present) continue;  // a frame is stored once
        slot.frame = f;
        slot.data.assign(frame.data.begin(), frame.data.end());
        slot.present = 1;
    }
}

void sm_spectate_playback(const std::shared_ptr<sm_session_t>& session, const std::shared_ptr<sm_app_t>& app)
{
    if (!session) return;
    const std::shared_ptr<sm_spectate_t> spectate = session->spectate;
    // Frames may be stored before state 3 is reached; they wait here until then. A third sender
    // holds back playback for all of them.
    if (!spectate || spectate->role != 2 || spectate->spectate_req.value.state != 3 || spectate->frames.size() > 2) {
        return;
    }
    auto ready = [&](sm_spectate_sender_t& sender) {
        return !sender.header_bad && sender.next < sender.slots.size() &&
               sender.slots[static_cast<std::size_t>(sender.next)].present;
    };
    // Each pass picks at most one frame from each of the two senders before playing either, so
    // they advance side by side; a sender with a gap is left out while the other goes on.
    for (;;) {
        sm_spectate_sender_t* entries[2] = {nullptr, nullptr};
        bool any = false;
        for (std::size_t k = 0; k < spectate->senders.size() && k < 2; ++k) {
            sm_spectate_sender_t& sender = spectate->frames[spectate->senders[k]];
            if (ready(sender)) {
                entries[k] = &sender;
                any = true;
            }
        }
        if (!any) break;
        // Zero makes the code after the loop start a new wait, counted from this tick.
        session->watch_deadline = 0.0f;
        for (sm_spectate_sender_t* sender : entries) {
            if (!sender) continue;
            const std::vector<uint8_t>& data = sender->slots[static_cast<std::size_t>(sender->next)].data;
            std::size_t offset = 0;
            if (sender->next == 0) {
                offset = sm_spectate_read_header(data.data(), data.size(), session->players);
                if (offset == 0) {
                    // The cursor stays at 0, so without this mark the same frame would be ready
                    // again and the loop would not end.
                    sender->header_bad = 1;
                    sm_hooks.sm_log_hook("%s", "spectate header runs past its frame: sender not played");
                    continue;
                }
            }
            sm_hooks.sm_hook_watch_data(data.data() + offset, static_cast<uint32_t>(data.size() - offset));
            sender->next += 1;
            // The hook may have reset the session, which replaces the spectating state.
            if (session->spectate != spectate) return;
        }
    }
    // A frame played at clock 12 sets the deadline to 17; the first tick at 17 or later with
    // nothing to play stops the spectating.
    if (session->watch_deadline <= 0.0f) session->watch_deadline = session->clock + 5.0f;
    if (session->watch_deadline > 0.0f && session->clock >= session->watch_deadline) {
        // If the stop is refused and the state stays 3, the next tick starts a new wait of 5
        // instead of asking again at once.
        session->watch_deadline = 0.0f;
        sm_spectate_stop_worker(spectate, app).then([](pplx::task<void> stopped) { sm_task_check(stopped, -1); });
        sm_hooks.sm_hook_watch_batch_done();
    }
}
