// Content keys of the online screens (connect, hub, lobbies, leaderboards, profile).
#pragma once

#include "engine/content_keys_base.h"

// The online screens' pictures ("menu"/"common").
#define CONTENT_ONLINE_IMAGE_KEYS(X) \
    X(IMG_OL_ROW_CURSOR, 0xb88a9dbcu, "menu", "common", "lobby list: the cursor row") \
    X(IMG_OL_ROW, 0x6f0ad2d1u, "menu", "common", "lobby list: a row off the cursor") \
    X(IMG_OL_LOCK, 0xf1468c96u, "menu", "common", "lobby room: the lock of a lobby that needs its code") \
    X(IMG_OL_ARROW, 0x1c5bdb67u, "menu", "common", "leaderboards and lobby list: blinking more-rows arrow") \
    X(IMG_OL_CHAR10_PLAYED, 0xcc36a9a8u, "menu", "common", "profile: mark of the hidden character played") \
    X(IMG_OL_LINK_GOOD, 0x4f4c0001u, "menu", "common", "connection icon: round trip below 100 ms") \
    X(IMG_OL_LINK_MEDIUM, 0x4f4c0002u, "menu", "common", "connection icon: round trip 100 to 199 ms") \
    X(IMG_OL_LINK_BAD, 0x4f4c0003u, "menu", "common", "connection icon: round trip 200 ms or more") \
    X(IMG_OL_LEVEL_BADGE, 0x4f4c0004u, "menu", "common", "player panel: level badge") \
    X(IMG_OL_CODE_DIGIT, 0x4f4c0005u, "menu", "common", "lobby code: backing of a digit field")

// The hub's side panel and the leaderboards' pictures.
#define CONTENT_BOARD_IMAGE_KEYS(X) \
    X(IMG_OL_SIDE_PANEL, 0x4f4c0010u, "menu", "common", "hub and lobby browser: backing of the side panel") \
    X(IMG_OL_BOARD_FRAME, 0x4f4c0011u, "menu", "main", "leaderboards: frame around the rows") \
    X(IMG_OL_BOARD_TAB, 0x4f4c0012u, "menu", "common", "leaderboards: tab of a board") \
    X(IMG_OL_BOARD_TAB_CURRENT, 0x4f4c0013u, "menu", "common", "leaderboards: tab of the board shown")

// Each picture row passes five arguments (name, 32-bit value, two strings, description) while a
// text row passes three (name, value, English text), so the macro named here has to accept both
// counts. The rows live in list macros so that another macro can be run over the same entries.
// Every row but the last must end in a backslash, and a // comment between rows would swallow the
// rows after it. Names must differ, but texts may repeat: "Back" stands under several names, each
// with its own value.
CONTENT_ONLINE_IMAGE_KEYS(CONTENT_KEY_CONSTANT)
CONTENT_BOARD_IMAGE_KEYS(CONTENT_KEY_CONSTANT)

// The online screens' texts (connect, hub, rules online, lobbies, leaderboards, profile).
#define CONTENT_ONLINE_TEXT_KEYS(X) \
    X(TXT_OL_RULES_GO_ON, 0xf138e381u, "Invite a friend") \
    X(TXT_OL_CREATING_PARTY, 0x7c4d4d12u, "Creating the match...") \
    X(TXT_OL_WAITING_FRIEND, 0xa67e2dbbu, "Waiting for your friend to join...") \
    X(TXT_OL_INVITE_FAILED, 0x4f4c0792u, "The invitation could not be opened.") \
    X(TXT_OL_HINT_BACK, 0xed2313c1u, "Back") \
    X(TXT_OL_PARTY_FAILED, 0xa7e9f16cu, "The match could not be set up.") \
    X(TXT_OL_NO_OPPONENT, 0x06c1959cu, "The other player could not be found.") \
    X(TXT_OL_OPPONENT_FOUND, 0x91c1c25fu, "Opponent found. Connecting...") \
    X(TXT_OL_CONNECTION_FAILED, 0x12ebc5e8u, "The connection to the other player failed.") \
    X(TXT_OL_SIGNING_IN, 0xc9e6c6afu, "Connecting to the online service...") \
    X(TXT_OL_SIGN_IN_REFUSED, 0xae96d133u, "Sign-in was refused.") \
    X(TXT_OL_CONNECTION_LOST, 0x43d4c6c5u, "The connection to the online service was lost.") \
    X(TXT_OL_HUB_RANKED, 0xf6603ad6u, "Ranked match") \
    X(TXT_OL_HUB_QUICK, 0x244d33a8u, "Quick match") \
    X(TXT_OL_HUB_FRIEND, 0x90c25d89u, "Match with a friend") \
    X(TXT_OL_HUB_LOBBIES, 0x361638b3u, "Lobbies") \
    X(TXT_OL_HUB_LEADERBOARDS, 0xf5d63d51u, "Leaderboards") \
    X(TXT_OL_SIDE_PANEL, 0xa5ab6690u, "Ranked matches change your rating.") \
    X(TXT_OL_SIDE_PANEL_QUICK, 0x4f4c0021u, "Quick matches leave your rating as it is.") \
    X(TXT_OL_SIDE_PANEL_BOARDS, 0x4f4c0022u, "See where your rating stands.") \
    X(TXT_OL_SIDE_PANEL_LOBBIES, 0x4f4c0190u, "In a lobby, members play in pairs by turns while the others watch.") \
    X(TXT_OL_SIDE_PANEL_FORM, 0x4f4c0191u, "Your lobby plays by these rules. With Code needed, only players given its code join.") \
    X(TXT_OL_SIDE_PANEL_CODE, 0x4f4c0192u, "A lobby's members can tell you its code.") \
    X(TXT_OL_CODE_TITLE, 0x4f4c0023u, "Join by code") \
    X(TXT_OL_CODE_HELP, 0x4f4c0024u, "Type the code, or change a digit with Left and Right; then confirm.") \
    X(TXT_OL_HUB_HINT_BACK, 0x45cfa4fcu, "Main menu") \
    X(TXT_OL_HUB_HINT_SELECT, 0xcacf563du, "Select") \
    X(TXT_OL_HUB_HINT_PROFILE, 0x576be77eu, "Profile") \
    X(TXT_OL_PLAYERS_ONLINE, 0x85010ea8u, "Players online") \
    X(TXT_OL_JOINING, 0x22ed6769u, "Joining the invitation...") \
    X(TXT_OL_HINT_CANCEL, 0x7c661b58u, "Cancel") \
    X(TXT_OL_SEARCHING, 0xbb17bb9bu, "Searching for an opponent...") \
    X(TXT_OL_PARTY_FULL, 0xb6fd85d9u, "The match is full.") \
    X(TXT_OL_LOBBY_CREATE, 0x095ba1d2u, "Create a lobby") \
    X(TXT_OL_LOBBY_JOIN_CODE, 0xa74c11dau, "Join by code") \
    X(TXT_OL_LOBBY_SEARCH, 0x55a95130u, "Search lobbies") \
    X(TXT_OL_LOBBY_CAPACITY, 0x6b3f93c9u, "Places") \
    X(TXT_OL_LOBBY_PRIVATE, 0x45f722dbu, "Code needed") \
    X(TXT_OL_NO, 0xc8d409e6u, "No") \
    X(TXT_OL_YES, 0xd1a668b8u, "Yes") \
    X(TXT_OL_LOBBY_CREATING, 0x09e3c66fu, "Creating the lobby...") \
    X(TXT_OL_LOBBY_JOINING, 0xacb7fcb2u, "Joining the lobby...") \
    X(TXT_OL_PHASE_0, 0x5089b820u, "Waiting for players") \
    X(TXT_OL_PHASE_2, 0xf1f84852u, "Match starting") \
    X(TXT_OL_PHASE_3, 0x3fd05e13u, "Players getting ready") \
    X(TXT_OL_PHASE_4, 0xeac8f808u, "Match in progress") \
    X(TXT_OL_STATUS_0, 0xd3144defu, "Watching") \
    X(TXT_OL_STATUS_1, 0xcb9fbe9eu, "Joining") \
    X(TXT_OL_STATUS_2, 0xa8804acau, "Waiting") \
    X(TXT_OL_STATUS_3, 0x6eba5cdeu, "Not ready") \
    X(TXT_OL_STATUS_4, 0x7fa27716u, "Ready") \
    X(TXT_OL_STATUS_5, 0xd8e1a044u, "Connecting") \
    X(TXT_OL_STATUS_6, 0x56daf955u, "Selecting") \
    X(TXT_OL_STATUS_7, 0x05ad6281u, "Playing") \
    X(TXT_OL_STATUS_9, 0xf4c8fa17u, "Back") \
    X(TXT_OL_STATUS_MISSED, 0x4f4c0791u, "Missed the turn") \
    X(TXT_OL_WATCH_QUESTION, 0x4f4c0790u, "The match is starting. Watch it?") \
    X(TXT_OL_JOIN_FAIL_0, 0x5002e123u, "Could not join the lobby.") \
    X(TXT_OL_JOIN_FAIL_1, 0x09808d76u, "The lobby is full.") \
    X(TXT_OL_JOIN_FAIL_2, 0xaabe0875u, "The lobby no longer exists.") \
    X(TXT_OL_JOIN_FAIL_3, 0x9e818566u, "The code is wrong.") \
    X(TXT_OL_JOIN_FAIL_4, 0x32e29e31u, "You were removed from the lobby.") \
    X(TXT_OL_JOIN_FAIL_5, 0xf0a5a5fbu, "The lobby closed.") \
    X(TXT_OL_ROOM_TITLE, 0x33079b20u, "Lobby") \
    X(TXT_OL_ROOM_HINT_LEAVE, 0x8ed48f5eu, "Leave") \
    X(TXT_OL_ROOM_HINT_READY, 0xb2bd9099u, "Ready") \
    X(TXT_OL_ROOM_HINT_REMOVE, 0xb183b9aeu, "Remove") \
    X(TXT_OL_ROOM_HINT_CANCEL, 0x0dc8df69u, "Cancel") \
    X(TXT_OL_ROOM_COUNTDOWN, 0x30531545u, "Starting in %s") \
    X(TXT_OL_MEMBER_MISSING, 0x988dadcau, "...") \
    X(TXT_OL_MEMBER_EMPTY, 0xdf037fe4u, "Free place") \
    X(TXT_OL_LEAVE_QUESTION, 0x2359c597u, "Leave the lobby %s?") \
    X(TXT_OL_LEAVE_YES, 0x8d3d6e83u, "Leave") \
    X(TXT_OL_LEAVE_NO, 0x878244cfu, "Stay") \
    X(TXT_OL_REMOVE_QUESTION, 0x8ec41cebu, "Remove this member?") \
    X(TXT_OL_NOT_CONFIRMED, 0xc433c115u, "You did not confirm in time.") \
    X(TXT_OL_BOARD_0, 0xae3d8f78u, "Rating") \
    X(TXT_OL_BOARD_1, 0x656d634cu, "Wins") \
    X(TXT_OL_BOARD_2, 0x47e8f532u, "Matches") \
    X(TXT_OL_BOARD_EMPTY, 0x09060544u, "No entries") \
    X(TXT_OL_BOARD_LOADING, 0xdf080da7u, "Loading...") \
    X(TXT_OL_BOARD_YOU, 0x4f4c0193u, "You") \
    X(TXT_OL_BOARD_HINT_BACK, 0x2551716eu, "Back") \
    X(TXT_OL_STAT_0, 0x4a6423fcu, "Matches") \
    X(TXT_OL_STAT_1, 0xf759a2bbu, "Wins") \
    X(TXT_OL_STAT_2, 0x136a4f6fu, "Draws") \
    X(TXT_OL_STAT_3, 0x7f4fc7fau, "Losses") \
    X(TXT_OL_STAT_4, 0xc2fe0119u, "Win rate") \
    X(TXT_OL_PROFILE_HINT_BACK, 0x8943361eu, "Back") \
    X(TXT_OL_YOU, 0x4f4c0020u, "You")

CONTENT_ONLINE_TEXT_KEYS(CONTENT_KEY_CONSTANT)
