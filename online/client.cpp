/*
 * Assembles the configuration of one backend client and makes the client from it. The option list
 * and the endpoints are turned into server addresses, plugins, token request headers and
 * additional parameters, and the platform descriptor's hooks can join in twice: while the
 * configuration is built and once the client's services are resolved. Ownership of the plugins
 * moves from the configuration to the client just before creation. The results go into the
 * application record: its dispatcher, the client and weak references to the services. A failure is
 * logged and leaves the record without a client.
 */
#include "online/client.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <pplx/pplxtasks.h>

#include "client/Configuration.h"
#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "online/app.h"
#include "online/online.h"
#include "plugins/friends/Friends.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/gamefinder/GameFinderPlugin.h"
#include "plugins/gamesessions/GameSession.h"
#include "plugins/gamesessions/GameSessionsPlugin.h"
#include "plugins/gameversion/GameVersion.h"
#include "plugins/leaderboards/Leaderboards.h"
#include "plugins/party/PartyApi.h"
#include "plugins/party/PartyPlugin.h"
#include "plugins/profiles/Profiles.h"
#include "plugins/spectate/SpectatePlugin.h"
#include "plugins/steam/SteamPlugin.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TaskFailureReport.h"

namespace {

// The service plugins in the order the client runs their hooks (after its own RPC plugin). A
// service whose plugin is not built into this program has no maker; its place stays.
struct plugin_slot_t {
    const char* service;
    Galewind::IPlugin* (*make)();
};
const plugin_slot_t service_plugins[] = {
        {"users", []() -> Galewind::IPlugin* { return new Galewind::Users::UsersPlugin(); }},
        {"party", []() -> Galewind::IPlugin* { return new Galewind::Party::PartyPlugin(); }},
        {"gamefinder", []() -> Galewind::IPlugin* { return new Galewind::GameFinder::GameFinderPlugin(); }},
        {"gameversion", []() -> Galewind::IPlugin* { return new Galewind::GameVersion::GameVersionPlugin(); }},
        {"gamesessions", []() -> Galewind::IPlugin* { return new Galewind::GameSessions::GameSessionsPlugin(); }},
        {"leaderboards", []() -> Galewind::IPlugin* { return new Galewind::Leaderboards::LeaderboardPlugin(); }},
        {"friends", []() -> Galewind::IPlugin* { return new Galewind::Friends::FriendsPlugin(); }},
        {"profiles", []() -> Galewind::IPlugin* { return new Galewind::Profiles::ProfilePlugin(); }},
        {"spectate", []() -> Galewind::IPlugin* { return new Galewind::Spectate::SpectatePlugin(); }},
};
// The storefront's plugin, the tenth, added by the storefront's set-up hook.
const plugin_slot_t storefront_plugin = {"steam",
                                         []() -> Galewind::IPlugin* { return new Galewind::Steam::SteamPlugin(); }};

void add_plugin(Galewind::Configuration& configuration, const plugin_slot_t& slot)
{
    // The new plugin is a raw pointer held by the configuration's list; configuration_deleter_t or
    // the client frees it, so it must not be deleted here.
    if (slot.make) configuration.addPlugin(slot.make());
}

// Resolves a service of the client's scope into its weak reference; a missing one stays empty.
template <class T>
void resolve_into(Galewind::IClient& client, std::weak_ptr<T>& reference)
{
    // Cleared first, so that a resolve that throws cannot leave a reference to a service of an
    // earlier client.
    reference.reset();
    try {
        reference = client.dependencyResolver().template resolve<T>();
    } catch (...) {
    }
}

// The text goes in as an argument rather than as the format, so a percent sign in a failure
// message is not read as a conversion.
void log_unobserved_failure(const std::string& text) { sm_hooks.sm_log_hook("%s", text.c_str()); }

// A configuration made here owns its plugins until a client is made from it (the client deletes
// them when it goes); one that made no client deletes them with itself.
struct configuration_deleter_t {
    // Changed through std::get_deleter after the shared pointer has been made, which is how
    // sm_client_create hands the plugins over.
    bool owns_plugins = true;
    void operator()(Galewind::Configuration* configuration) const
    {
        // The plugins go before the configuration because the list that names them is part of it.
        if (owns_plugins)
            for (Galewind::IPlugin* plugin : configuration->plugins) delete plugin;
        delete configuration;
    }
};

}  // namespace

// Has to run before sm_client_options, which copies the platform name, and before
// sm_client_configure, which calls the hook; a client that already exists is not changed. The
// descriptor's client and frame hooks keep their values.
void sm_platform_use_storefront()
{
    sm_platform_t& platform = sm_platform_get();
    platform.name = sm_setting(sm_setting_t::platform_store_name);
    platform.kind = 0;
    platform.data = sm_setting(sm_setting_t::platform_store_data);
    platform.configure_hook = sm_platform_storefront_configure;
}

void sm_platform_storefront_configure(const std::shared_ptr<Galewind::Configuration>& configuration,
                                      const sm_option_list_t& options, const std::shared_ptr<sm_app_t>& app)
{
    add_plugin(*configuration, storefront_plugin);
    configuration->encryptionEnabled = true;
    const std::string& lobby_key = sm_setting(sm_setting_t::lobby_key);
    for (const sm_option_t& option : options) {
        if (option.kind != 2 || option.key != lobby_key || option.value.empty()) continue;
        try {
            // The conversion only tests the text: its number is thrown away and the string itself
            // is stored below. Text such as "abc", or a number too large for 64 bits, throws, is
            // logged as 65 and is skipped without stopping the set-up.
            std::size_t used = 0;
            (void)std::stoull(option.value, &used, 10);
        } catch (const std::exception&) {
            sm_log(65);
            continue;
        }
        configuration->additionalParameters["steam.connectLobby"] = option.value;
        // Stays set until sm_app_login_worker clears it at the next sign-in.
        if (app) app->pending_join = true;
    }
}

// A null lobby id adds no option, as when the layer is rebuilt after a deferred sign-out. An empty
// one is added, but the storefront's hook passes over it.
sm_option_list_t sm_client_options(const char* lobby_id)
{
    const char* version = sm_hooks.sm_hook_client_version();
    sm_option_list_t options = {
            {1, sm_setting(sm_setting_t::header_platform), sm_platform_get().name},
            {1, sm_setting(sm_setting_t::header_account_option), sm_setting(sm_setting_t::account_option)},
            {1, sm_setting(sm_setting_t::header_client_version), version ? version : ""},
            {1, sm_setting(sm_setting_t::header_build), sm_setting(sm_setting_t::build_value)},
            {1, sm_setting(sm_setting_t::header_app_id), sm_setting(sm_setting_t::app_id)},
    };
    if (lobby_id) options.push_back({2, sm_setting(sm_setting_t::lobby_key), lobby_id});
    return options;
}

// The order decides which value wins. The platform's hook runs after the fixed settings and can
// replace them; the options are applied last, so one with the same key replaces a parameter that
// the hook or the client version has set.
std::shared_ptr<Galewind::Configuration> sm_client_configure(const std::vector<std::string>& endpoints,
                                                             const std::string& account,
                                                             const std::string& application,
                                                             const sm_option_list_t& options,
                                                             const std::shared_ptr<sm_app_t>& app)
{
    // The first endpoint goes to the constructor even when empty, while later empty ones are
    // dropped: {"a", "", "c"} gives "a" to the constructor and adds only "c".
    const std::string first = endpoints.empty() ? std::string() : endpoints.front();
    // From here on, an exception during the set-up releases the configuration together with the
    // plugins already added to it.
    std::shared_ptr<Galewind::Configuration> configuration(
            new Galewind::Configuration(first, account, application, "5.0.2"), configuration_deleter_t{});
    for (std::size_t i = 1; i < endpoints.size(); ++i)
        if (!endpoints[i].empty()) configuration->addServerEndpoint(endpoints[i]);
    for (const plugin_slot_t& slot : service_plugins) add_plugin(*configuration, slot);
    configuration->endpointSelectionMode = 0;
    configuration->synchronisedClock = true;
    configuration->logger = Galewind::NullLogger::instance();
    configuration->tunnelServerPort = 7777;
    configuration->connectionTimeout = 15000;
    sm_platform_t& platform = sm_platform_get();
    if (platform.configure_hook) platform.configure_hook(configuration, options, app);
    const char* version = sm_hooks.sm_hook_client_version();
    configuration->additionalParameters[Galewind::GameVersion::clientVersionKey] = version ? version : "";
    // Kind 2 matches neither branch: the start-up lobby id is left to the platform's hook. An
    // empty value produces no header, so when the game gives no client version its header is
    // absent, although the version parameter above is still present as an empty text.
    for (const sm_option_t& option : options) {
        if (option.key.empty() || option.value.empty()) continue;
        if (option.kind == 0) {
            configuration->additionalParameters[option.key] = option.value;
        } else if (option.kind == 1) {
            configuration->tokenRequestHeaders[option.key] = option.value;
        }
    }
    return configuration;
}

// Reports nothing to its caller: success shows as a filled app->client and connection state 1.
// After a failure the state is untouched and the services stay unresolved, so sm_app_login_worker
// refuses with 29.
void sm_client_create(const std::shared_ptr<sm_app_t>& app, const std::vector<std::string>& endpoints,
                      const std::string& account, const std::string& application, const sm_option_list_t& options)
{
    // The handler is process-wide, whereas this function runs again each time the layer is
    // rebuilt.
    static std::once_flag installed;
    std::call_once(installed, [] { Galewind::setUnobservedFailureHandler(log_unobserved_failure); });
    if (app->client) return;
    // Made before the client because the configuration carries it. It stays in the record even if
    // creation fails, so sm_app_scheduler and sm_app_tick can go on using it.
    app->dispatcher = std::make_shared<Galewind::MainThreadActionDispatcher>();
    std::shared_ptr<Galewind::IClient> client;
    try {
        auto configuration = sm_client_configure(endpoints, account, application, options, app);
        configuration->actionDispatcher = app->dispatcher;
        // The client takes the plugins as it is made.
        std::get_deleter<configuration_deleter_t>(configuration)->owns_plugins = false;
        client = Galewind::IClient::create(configuration);
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
        return;
    } catch (...) {
        sm_log_text("non-standard exception");
        return;
    }
    if (!client) return;
    app->client = client;
    // The references are weak, so each use has to lock its service and cope with an empty result.
    resolve_into(*client, app->users);
    resolve_into(*client, app->game_session);
    resolve_into(*client, app->party_api);
    resolve_into(*client, app->profiles_api);
    resolve_into(*client, app->leaderboard);
    resolve_into(*client, app->game_finder);
    sm_platform_t& platform = sm_platform_get();
    // Called after the services are resolved, so the hook can already lock them, but before the
    // state becomes 1.
    if (platform.client_hook) platform.client_hook(app);
    sm_set_field(app->connect_req.value.state, 1, 19);
}
