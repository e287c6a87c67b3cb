// The backend client as the rest of the client library sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

namespace Galewind {

class Configuration;
class DependencyScope;
class Scene;
struct Federation;

class IClient {
public:
    using SceneInitializer = std::function<void(std::shared_ptr<Scene>)>;

    // The client made from the configuration and initialised; empty for an empty configuration.
    static std::shared_ptr<IClient> create(std::shared_ptr<Configuration> configuration);

    virtual ~IClient() = default;
    virtual pplx::task<std::shared_ptr<Scene>> connectToPublicScene(const std::string& sceneId,
                                                                    const SceneInitializer& initializer,
                                                                    pplx::cancellation_token token) = 0;
    virtual pplx::task<std::shared_ptr<Scene>> connectToPrivateScene(const std::string& sceneToken,
                                                                     const SceneInitializer& initializer,
                                                                     pplx::cancellation_token token) = 0;
    virtual pplx::task<void> disconnect(pplx::cancellation_token token) = 0;
    // Milliseconds of the synchronised server clock.
    virtual int64_t clock() = 0;
    // The last round trip to the server in milliseconds.
    virtual int32_t lastPing() = 0;
    // The client's root dependency scope.
    virtual const DependencyScope& dependencyResolver() = 0;
    virtual void setMetadata(const std::string& key, const std::string& value) = 0;
    virtual pplx::task<int32_t> pingCluster(const std::string& clusterId, pplx::cancellation_token token) = 0;
    virtual pplx::task<Federation> getFederation(pplx::cancellation_token token) = 0;
    virtual pplx::task<void> setServerTimeout(int64_t timeoutMs, pplx::cancellation_token token) = 0;
    virtual std::string sessionId() = 0;
};

}  // namespace Galewind
