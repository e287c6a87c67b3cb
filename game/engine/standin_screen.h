// Stand-ins for screens that are not built yet. Each shows the menu background and one disabled
// button naming the screen it stands for, logs its start under the name the real screen will use,
// and goes back to the main menu on back. One descriptor per screen, all running the same code.
#pragma once

#include <cstdint>

#include "engine/scr.h"

enum standin_id : int32_t {
    STANDIN_ARCADE_OPENING,
    STANDIN_ARCADE_MAP,
    STANDIN_ARCADE_ENDING,
    STANDIN_ONLINE_CONNECT,
    STANDIN_ONLINE_HUB,
    STANDIN_AFTER_MATCH,
    STANDIN_ONLINE_NOTICE,
    STANDIN_COUNT
};

const screen_desc_t* standin_screen(standin_id id);
// The name in the start line ("screen <name> starts at tick <n>").
const char* standin_name(standin_id id);
