/*
 * Builds the client's settings record; endpoints and plugins are appended in call order, with no
 * check for duplicates or null.
 */
#include "client/Configuration.h"

namespace Galewind {

// Only the headersVersion pointer is kept, so its text must outlive this object.
Configuration::Configuration(const std::string& endpoint, const std::string& account, const std::string& application,
                             const char* headersVersion)
    : account(account), application(application), headersVersion(headersVersion)
{
    // Goes in first, so endpoints from addServerEndpoint follow it.
    serverEndpoints.push_back(endpoint);
}

std::shared_ptr<Configuration> Configuration::create(const std::string& endpoint, const std::string& account,
                                                     const std::string& application, const char* headersVersion)
{
    return std::make_shared<Configuration>(endpoint, account, application, headersVersion);
}

Configuration::~Configuration() = default;

void Configuration::addPlugin(IPlugin* plugin) { plugins.push_back(plugin); }

void Configuration::addServerEndpoint(const std::string& endpoint) { serverEndpoints.push_back(endpoint); }

}  // namespace Galewind
