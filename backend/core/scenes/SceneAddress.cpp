/*
 * Joins the parts of a scene's address into its URI; account goes before application, the reverse
 * of their order in the struct.
 */
#include "scenes/SceneAddress.h"

namespace Galewind {

std::string buildSceneUri(const SceneAddress& address)
{
    return "scene:/" + address.clusterId + "/" + address.account + "/" + address.application + "/" +
           address.sceneId;
}

}  // namespace Galewind
