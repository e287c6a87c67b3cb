#include "scenes/Scene.h"

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"

namespace Galewind {

void Scene::addRoute(const std::string& routeName, const std::function<void(std::shared_ptr<ScenePacket>)>& handler,
                     int32_t originFilter, const std::map<std::string, std::string>& metadata)
{
    std::shared_ptr<ILogger> logger;
    try {
        logger = dependencyResolver().resolve<ILogger>();
    } catch (const DependencyResolutionException&) {
    }
    if (!logger) {
        logger = NullLogger::instance();
    }
    RouteOptions options;
    options.originFilter = originFilter;
    options.metadata = metadata;
    // A message the handler cannot read is dropped here: an exception leaving the handler would end
    // the route's subscription, and every later message on the route would be lost.
    addRoute(
        routeName,
        [handler, logger, routeName](std::shared_ptr<ScenePacket> packet) {
            try {
                handler(std::move(packet));
            } catch (const std::exception& failure) {
                logger->log(LogLevel::Warn, "Scene", "Dropped an unreadable message on route '" + routeName + "'",
                            failure.what());
            }
        },
        options);
}

}  // namespace Galewind
