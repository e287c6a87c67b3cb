// The scenes of one connection by handle: the scene with handle h (141 to 255) is entry h - 141.
// The mutex is the one that the handle choice and the scene dispatch share.
#pragma once

#include <array>
#include <memory>
#include <mutex>

namespace Galewind {

class Scene_Impl;

struct SceneTable {
    static constexpr std::size_t size = 150;
    std::array<std::weak_ptr<Scene_Impl>, size> scenes;
    std::mutex mutex;
};

}  // namespace Galewind
