/*
 * Builds the table of function pointers through which the game core calls online play. One slot
 * list is expanded twice here, first into an initializer of typed stubs and then into compile-time
 * checks of each slot's position. The live table starts as a copy of those defaults; installing
 * overwrites entries in place, and a reset copies the defaults back and permits another install.
 */
#include "netplay/svc.h"

#include <cstring>
#include <type_traits>

#include "modes/menu_main.h"
#include "modes/menu_versus.h"
#include "modes/olmenu_screens.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_service.h"
#include "netplay/netplay_slots.h"
#include "netplay/svc_adapters.h"

namespace {

// Default stubs, one per behaviour, instantiated for each slot's signature.
template <typename Signature> struct svc_stub;
// Members of a class template are compiled only when used, so empty_text does no harm in an
// int32_t slot that never picks it.
template <typename R, typename... A> struct svc_stub<R(A...)> {
    static R nop(A...) { if constexpr (!std::is_void_v<R>) return R{}; }
    static R zero(A...) { return R(0); }
    static R one(A...) { return R(1); }
    static R two(A...) { return R(2); }
    static R six(A...) { return R(6); }
    static R fail(A...) { return R(-1); }
    static R false_(A...) { return R(false); }
    static R true_(A...) { return R(true); }
    static R empty_text(A...) { return ""; }
};

#define SVC_STUB_nop nop
#define SVC_STUB_zero zero
#define SVC_STUB_one one
#define SVC_STUB_two two
#define SVC_STUB_six six
#define SVC_STUB_fail fail
#define SVC_STUB_false false_
#define SVC_STUB_true true_
#define SVC_STUB_empty_text empty_text

#define SVC_DEFAULT_STUB(result, args, stub) &svc_stub<result args>::SVC_STUB_##stub
// Pasting the stub name selects a null pointer for none and a typed stub otherwise: slot 18
// (int32_t, (), six) becomes &svc_stub<int32_t ()>::six, which returns 6.
#define SVC_PICK(result, args, stub) SVC_PICK_##stub(result, args, stub)
#define SVC_PICK_none(result, args, stub) nullptr
#define SVC_PICK_nop SVC_DEFAULT_STUB
#define SVC_PICK_zero SVC_DEFAULT_STUB
#define SVC_PICK_one SVC_DEFAULT_STUB
#define SVC_PICK_two SVC_DEFAULT_STUB
#define SVC_PICK_six SVC_DEFAULT_STUB
#define SVC_PICK_fail SVC_DEFAULT_STUB
#define SVC_PICK_false SVC_DEFAULT_STUB
#define SVC_PICK_true SVC_DEFAULT_STUB
#define SVC_PICK_empty_text SVC_DEFAULT_STUB
#define SVC_INIT(slot, name, result, args, stub) .name = SVC_PICK(result, args, stub),

constexpr svc_table_t svc_defaults = {
    .back_screen = {&menu_main_screen, &olmenu_hub_screen, &menu_versus_screen},
    .score_format = "%6d / %4d",
    .sample_name = {"\xe5\xb0\x8f\xe6\x98\x8e Ken \xf0\x9f\x98\x80", "WWWWWWWWWWWWWWWW"},
    SVC_SLOTS(SVC_INIT)
};

// Six cells precede the slots (3 + 1 + 2), so start must land on 6; a skipped or swapped number
// stops the build.
#define SVC_CHECK_SLOT(slot, name, result, args, stub) \
    static_assert(SVC_SLOT_OF(name) == slot, "service slot out of place: " #name);
SVC_SLOTS(SVC_CHECK_SLOT)

}  // namespace

svc_table_t svc_table = svc_defaults;

namespace {
bool svc_installed = false;
}

void svc_reset_defaults() {
    svc_table = svc_defaults;
    svc_installed = false;
}

void svc_install() {
    // Filled once: a later start-up in the same process keeps what the table holds.
    if (svc_installed) return;
    svc_installed = true;
    svc_table.start = svc_start;
    svc_table.stop = svc_stop;
    svc_table.tick = svc_tick;
    // A raw byte copy over consecutive slots from 9 on: the adapter table's layout must follow the
    // slot order. It runs before the installers below so that it cannot overwrite their entries.
    std::memcpy(&svc_table.app_init, &svc_adapter_table, sizeof svc_adapter_table);
    netplay_forwarders_install();
    netplay_lobby_install();
    svc_table.netplay_leave_session = netplay_leave_session;
}
