// The platform descriptor and the platform kinds by name: what the profile and leaderboard readers
// need of the platform, apart from the client.
#include "online/client.h"
#include "online/online.h"

// Built on the first call and shared from then on: the reference is not const, so a change made
// through it is seen by later callers.
sm_platform_t& sm_platform_get()
{
    static sm_platform_t platform = [] {
        sm_platform_t made;
        made.name = sm_setting(sm_setting_t::platform_default_name);
        // The same value sm_platform_kind_from_name gives for an unknown name.
        made.kind = 6;
        made.data = sm_setting(sm_setting_t::platform_default_data);
        // The three hooks start out doing nothing.
        made.configure_hook = [](const std::shared_ptr<Galewind::Configuration>&, const sm_option_list_t&,
                                 const std::shared_ptr<sm_app_t>&) {};
        made.client_hook = [](const std::shared_ptr<sm_app_t>&) {};
        made.frame_hook = [](const std::shared_ptr<sm_app_t>&, float) {};
        return made;
    }();
    return platform;
}

// The position in the table is the kind, so the order must not change: a name equal to
// platform_name_2 gives 2.
int32_t sm_platform_kind_from_name(const std::string& name)
{
    static const sm_setting_t names[] = {sm_setting_t::platform_name_0, sm_setting_t::platform_name_1,
                                         sm_setting_t::platform_name_2, sm_setting_t::platform_name_3,
                                         sm_setting_t::platform_name_4, sm_setting_t::platform_name_5};
    for (int32_t kind = 0; kind < 6; ++kind)
        if (name == sm_setting(names[kind])) return kind;
    return 6;
}
