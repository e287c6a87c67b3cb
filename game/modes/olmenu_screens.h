// The online screens: sign-in, the connection error, the notice after an online match and the
// after-match turn, and the hub with its match-finding flow.
#pragma once

#include "engine/scr.h"

extern const screen_desc_t olmenu_connect_screen;
extern const screen_desc_t olmenu_error_screen;
extern const screen_desc_t olmenu_notice_screen;
extern const screen_desc_t olmenu_after_match_screen;
extern const screen_desc_t olmenu_hub_screen;
