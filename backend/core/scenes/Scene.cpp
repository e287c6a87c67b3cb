#include "scenes/Scene.h"

namespace Galewind {

void Scene::addRoute(const std::string& routeName, const std::function<void(std::shared_ptr<ScenePacket>)>& handler,
                     int32_t originFilter, const std::map<std::string, std::string>& metadata)
{
    RouteOptions options;
    options.originFilter = originFilter;
    options.metadata = metadata;
    addRoute(routeName, handler, options);
}

}  // namespace Galewind
