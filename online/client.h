// The backend client of one layer instance: its options, its configuration (endpoints, plugins,
// settings, headers and parameters), the platform descriptor through which the storefront joins
// in, and the client's creation with the services the layer uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/online.h"

namespace Galewind {
class Configuration;
}
struct sm_app_t;

struct sm_option_t {
    int32_t kind = 0;  // 0 additional parameter, 1 header of the scene-token request, 2 start-up lobby id
    std::string key;
    std::string value;
};
using sm_option_list_t = std::vector<sm_option_t>;

struct sm_platform_t {
    std::string name;
    int32_t kind = 6;
    std::string data;
    std::function<void(const std::shared_ptr<Galewind::Configuration>&, const sm_option_list_t&,
                       const std::shared_ptr<sm_app_t>&)>
            configure_hook;
    std::function<void(const std::shared_ptr<sm_app_t>&)> client_hook;
    std::function<void(const std::shared_ptr<sm_app_t>&, float)> frame_hook;
};

// The process-wide descriptor (made on first use with the default texts, kind 6 and hooks that do
// nothing).
sm_platform_t& sm_platform_get();
// The storefront's set-up hook: its plugin, packet encryption and the start-up lobby.
void sm_platform_storefront_configure(const std::shared_ptr<Galewind::Configuration>& configuration,
                                      const sm_option_list_t& options, const std::shared_ptr<sm_app_t>& app);
// Kind 0..5 of the first platform name equal to the text, else 6.
int32_t sm_platform_kind_from_name(const std::string& name);

// The options of a new client: five headers and the start-up lobby id when given.
sm_option_list_t sm_client_options(const char* lobby_id);
std::shared_ptr<Galewind::Configuration> sm_client_configure(const std::vector<std::string>& endpoints,
                                                             const std::string& account,
                                                             const std::string& application,
                                                             const sm_option_list_t& options,
                                                             const std::shared_ptr<sm_app_t>& app);
void sm_client_create(const std::shared_ptr<sm_app_t>& app, const std::vector<std::string>& endpoints,
                      const std::string& account, const std::string& application, const sm_option_list_t& options);
