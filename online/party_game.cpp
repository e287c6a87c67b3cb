// The party's way into its game and back: the found game (the players, then the session join), the
// leave of the game session with the member marked not ready, and the two flows of a party whose
// game session is already running (a place in it, and the leave after its game).
#include <exception>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/found_players.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/party/PartyApi.h"
#include "scenes/Scene.h"

namespace {

using Galewind::GameSessions::GameSession;
using Galewind::Party::PartyApi;

pplx::task<void> failed_here(int code) { return pplx::task_from_exception<void>(sm_refusal(code)); }
pplx::task<void> failed_quietly(int code) { return pplx::task_from_exception<void>(sm_code_failure(code)); }

// The result type is named by the caller because the failure branch needs it too: std::string for
// a reservation, void for a status update.
template <class T, class Call>
pplx::task<T> started(Call call)
{
    try {
        return call();
    } catch (...) {
        return pplx::task_from_exception<T>(std::current_exception());
    }
}

// The game's players as the found game's update carries them after its token.
std::vector<sm_found_player_t> found_players_of(const Galewind::GameFinder::GameFoundEvent& found)
{
    // Thrown inside the try block of sm_party_on_game_found, which logs it and leaves the game.
    if (!found.packet) throw std::runtime_error("The found game carries no player list");
    Galewind::ibytestream& stream = found.packet->stream;
    // Counts the bytes from the stream's current position, so the token must have been read
    // before. Zero or less is passed as length 0, since a cast negative number would become a huge
    // size.
    const auto available = stream.available();
    const uint8_t* at = stream.currentPtr();
    std::size_t position = 0;
    return sm_found_players_read(at, available > 0 ? static_cast<std::size_t>(available) : 0, position);
}

// After a found game's join failed: the leave, then the exit unless the party is a kind-4 lobby.
void leave_after_failed_join(const std::weak_ptr<sm_party_t>& weak_party, const std::weak_ptr<sm_app_t>& weak_app)
{
    const auto party = weak_party.lock();
    if (!party) return sm_log(56);
    const auto app = weak_app.lock();
    if (!app) return sm_log(40);
    sm_party_leave_worker(party, app)
            .then(
                    [weak_party, weak_app](pplx::task<void> left) {
                        // The result is checked but does not decide anything: the exit below
                        // follows a failed leave as well.
                        sm_task_check(left, -2);
                        // Party and app are locked again, as either may have gone while the leave
                        // was running.
                        const auto party = weak_party.lock();
                        if (!party) return sm_log(56);
                        const auto app = weak_app.lock();
                        if (!app) return sm_log(40);
                        if (party->mode == 3) return;
                        sm_party_exit_worker(party, app)
                                .then([](pplx::task<void> exited) { sm_task_check(exited, -2); },
                                      pplx::task_options(sm_app_scheduler(app)));
                    },
                    pplx::task_options(sm_app_scheduler(app)));
}

}  // namespace

// Brings a party back from its game or matchmaking in three steps: leave the session, mark the
// member not ready, then free match_req. It needs party_req and match_req active and leave_req
// idle, so a second leave during the first is refused with 5.
pplx::task<void> sm_party_leave_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return sm_refused(56, app);
    const auto session = party->session.lock();
    if (!session) return sm_refused(58, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (!party->match_req.active()) return sm_refused(4, app);
    if (party->leave_req.active()) return sm_refused(5, app);

    sm_log(49);
    // Finder events end before the state becomes 6, so a late status or found game does not
    // overwrite it.
    sm_req_cancel_all(party->match_req.cancel_handlers);
    party->leave_req.begin();
    sm_set_field(party->match_req.value.state, 6, 22);
    sm_log(83);
    sm_hooks.sm_hook_party_leaving();
    const std::weak_ptr<sm_party_t> weak_party = party;
    const std::weak_ptr<sm_app_t> weak_app = app;
    // Kept by value for the inner continuation, which then does not need the app to find its
    // scheduler.
    const auto scheduler = sm_app_scheduler(app);
    return sm_session_leave_worker(session, app)
            .then(
                    [weak_party, weak_app, scheduler](pplx::task<void> left) {
                        // A failed session leave is noted and the flow goes on, because the
                        // member's status still has to be taken back.
                        sm_task_check(left, -1);
                        const auto app = weak_app.lock();
                        if (!app) return failed_here(40);
                        const auto party = weak_party.lock();
                        if (!party) return failed_here(56);
                        const auto api = app->party_api.lock();
                        if (!api) return failed_here(28);
                        // The status call below is about a party member, so the member must still
                        // be in the party once the session leave is over.
                        if (!api->isInParty()) return failed_here(13);
                        return started<void>([&] { return api->updatePlayerStatus(0); })
                                .then(
                                        [weak_party](pplx::task<void> updated) {
                                            // The result is kept for later, so that a failed
                                            // update does not skip the clean-up below.
                                            const bool good = sm_task_check(updated, 18);
                                            const auto party = weak_party.lock();
                                            if (!party) return failed_here(56);
                                            // The party may have been ended or restarted while the
                                            // update ran. Unless all three requests are still
                                            // active, this leave no longer owns them and must not
                                            // touch them.
                                            if (!party->party_req.active() || !party->match_req.active() ||
                                                !party->leave_req.active()) {
                                                return failed_here(4);
                                            }
                                            // Both requests are freed even when the status update
                                            // failed, so the party can look for a game again. That
                                            // failure then shows only in the returned task, as 18.
                                            party->match_req.reset();
                                            party->leave_req.clear();
                                            if (!good) return failed_quietly(18);
                                            return pplx::task_from_result();
                                        },
                                        pplx::task_options(scheduler));
                    },
                    pplx::task_options(scheduler));
}

// Fills the player list and then joins the session with the found token. Nothing is returned to
// the caller, so failures end in a log and, once state 5 is set, in a leave.
void sm_party_on_game_found(const sm_party_found_refs_t& refs, const Galewind::GameFinder::GameFoundEvent& found)
{
    const auto party = refs.party.lock();
    if (!party) return sm_log(56);
    const auto session = refs.session.lock();
    if (!session) return sm_log(58);
    if (refs.game_session.expired()) return sm_log(27);
    const auto api = refs.api.lock();
    if (!api) return sm_log(28);
    if (!api->isInParty()) return sm_log(13);
    const auto app = refs.app.lock();
    if (!app) return sm_log(40);
    if (!party->match_req.active()) return sm_log(4);

    // Set before the slow part: from here on sm_party_on_finder_status ignores a status 0, and the
    // match request stays active as the leave worker requires.
    sm_set_field(party->match_req.value.state, 5, 22);
    // The player list comes from the server: one that cannot be read ends the way a failed join does.
    try {
        // The local member's id goes along with the list, so the fill can relate the players to
        // this member.
        const std::string local_id = api->getLocalMember().userId;
        sm_session_fill_players(party.get(), found_players_of(found), local_id);
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
        leave_after_failed_join(party, app);
        return;
    }
    // Asked after the list has been filled. A false answer leads to the leave alone, without the
    // exit that leave_after_failed_join adds, so the party stays together in any mode.
    if (!sm_hooks.sm_hook_local_is_player()) {
        sm_log(116);
        sm_party_leave_worker(party, app)
                .then([](pplx::task<void> left) { sm_task_check(left, -1); },
                      pplx::task_options(sm_app_scheduler(app)));
        return;
    }
    const std::weak_ptr<sm_party_t> weak_party = party;
    const std::weak_ptr<sm_app_t> weak_app = app;
    // The third argument depends on how the game was reached: 2 for a mode 3 party, 1 for the
    // other modes, and 4 when sm_party_game_worker joins by reservation.
    sm_session_join_worker(session, found.connectionToken, party->mode == 3 ? 2 : 1, app)
            .then(
                    [weak_party, weak_app](pplx::task<void> joined) {
                        if (!sm_task_check(joined, -2)) leave_after_failed_join(weak_party, weak_app);
                    },
                    pplx::task_options(sm_app_scheduler(app)));
}

// Enters a game session the party already has: it reserves a place, then joins with the
// reservation. Unlike the leave worker it needs match_req idle, because it opens that request
// itself.
pplx::task<void> sm_party_game_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return sm_refused(56, app);
    const auto session = party->session.lock();
    if (!session) return sm_refused(58, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (party->match_req.active()) return sm_refused(5, app);
    if (session->session_req.active()) return sm_refused(5, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return sm_refused(28, app);
    // Tested before anything is changed, so this failure needs no clean-up beyond telling the game
    // through the hook.
    if (!api->isInGameSession()) {
        sm_hooks.sm_hook_notice_two();
        return pplx::task_from_exception<void>(sm_code_failure(132), pplx::task_options(sm_app_scheduler(app)));
    }

    // Opened although no matchmaking takes place: it blocks a second start, and the leave worker
    // refuses unless it is active.
    party->match_req.begin();
    sm_set_field(party->match_req.value.state, 5, 22);
    const std::weak_ptr<sm_party_t> weak_party = party;
    const std::weak_ptr<sm_app_t> weak_app = app;
    const auto scheduler = sm_app_scheduler(app);
    return started<std::string>([&] { return api->requestGameSessionReservation(); })
            .then(
                    [weak_party, weak_app, scheduler](pplx::task<std::string> reserved) -> pplx::task<void> {
                        const bool good = sm_task_check_result(reserved, 133);
                        // Everything tested before the call is tested again, because the
                        // reservation took time. The session in particular may have been taken
                        // meanwhile, which gives 5.
                        const auto app = weak_app.lock();
                        if (!app) return failed_here(40);
                        const auto party = weak_party.lock();
                        if (!party) return failed_here(56);
                        const auto session = party->session.lock();
                        if (!session) return failed_here(58);
                        if (!party->party_req.active() || !party->match_req.active()) return failed_here(4);
                        if (session->session_req.active()) return failed_here(5);
                        if (!good) {
                            // No session has been joined yet, so resetting the match request is
                            // enough and no leave is needed.
                            party->match_req.reset();
                            sm_hooks.sm_hook_notice_two();
                            return failed_quietly(133);
                        }
                        // The reservation's text takes the place that the connection token has for
                        // a found game. get() returns at once, as the check above has passed.
                        return sm_session_join_worker(session, reserved.get(), 4, app)
                                .then(
                                        [weak_party, weak_app](pplx::task<void> joined) {
                                            if (sm_task_check(joined, -2)) {
                                                sm_hooks.sm_hook_notice_eight();
                                                return;
                                            }
                                            sm_hooks.sm_hook_notice_two();
                                            const auto party = weak_party.lock();
                                            if (!party) return sm_log(56);
                                            const auto app = weak_app.lock();
                                            if (!app) return sm_log(40);
                                            // match_req is still active here, as the leave worker
                                            // demands. This leave runs on its own and the returned
                                            // task does not wait for it.
                                            sm_party_leave_worker(party, app)
                                                    .then([](pplx::task<void> left) { sm_task_check(left, -2); },
                                                          pplx::task_options(sm_app_scheduler(app)));
                                            // The task holds a failure on this path, so get()
                                            // throws it again and the caller's task fails with the
                                            // join's own exception.
                                            joined.get();
                                        },
                                        pplx::task_options(scheduler));
                    },
                    pplx::task_options(scheduler));
}

// Adds two demands to sm_party_leave_worker, an active session request and a running game session,
// then lets that worker do the leave.
pplx::task<void> sm_party_leave_after_game_worker(const std::shared_ptr<sm_party_t>& party,
                                                  const std::shared_ptr<sm_app_t>& app)
{
    if (!party) return sm_refused(56, app);
    const auto session = party->session.lock();
    if (!session) return sm_refused(58, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (!party->match_req.active()) return sm_refused(4, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return sm_refused(28, app);
    if (!api->isInGameSession()) return sm_refused(132, app);
    return sm_party_leave_worker(party, app)
            .then(
                    [](pplx::task<void> left) {
                        // The outcome is only checked, so the hook below is called after a failed
                        // leave too.
                        sm_task_check(left, -2);
                        sm_hooks.sm_hook_party_task_done();
                    },
                    pplx::task_options(sm_app_scheduler(app)));
}
