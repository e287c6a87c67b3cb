// Profiles: reading and querying players' profiles, and the signed-in player's changes to their
// handle and to the custom parts of their profile. One API object per client connects the profile
// scene on first use; each operation calls one procedure of that scene.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "scenes/ClientAPI.h"
#include "scenes/Plugin.h"

namespace Galewind {
class ILogger;
class RpcService;
class Scene;
class Serializer;
}

namespace Galewind::Profiles {

// A scene host's metadata key that declares the service; also the type the API locates it by.
inline constexpr const char* metadataKey = "galewind.profiles";
inline constexpr const char* serviceType = "galewind.profiles";

struct Profile {
    std::map<std::string, std::string> data;
};

// One profile on the wire: an array whose first element is the map of its parts.
struct ProfileDto {
    std::map<std::string, std::string> data;
};

// The reply of a profile lookup, keyed as the server keys it.
struct ProfilesResult {
    std::map<std::string, ProfileDto> profiles;
};

// A lookup's reply read whole (msgpack's type error, and no result, for anything that does not fit).
ProfilesResult readProfilesResult(const uint8_t* data, std::size_t size);

using PartWriter = std::function<void(obytestream&)>;

class ProfilesApi {
public:
    virtual ~ProfilesApi() = default;
    virtual pplx::task<std::map<std::string, Profile>> getProfiles(const std::vector<std::string>& userIds,
                                                                   const std::map<std::string, std::string>& options,
                                                                   pplx::cancellation_token token) = 0;
    virtual pplx::task<std::map<std::string, Profile>> getProfilesBySessionIds(
        const std::vector<std::string>& sessionIds, const std::map<std::string, std::string>& options,
        pplx::cancellation_token token) = 0;
    virtual pplx::task<Profile> getProfile(const std::string& userId, const std::map<std::string, std::string>& options,
                                           pplx::cancellation_token token) = 0;
    // The handle the server assigned, which also becomes the signed-in user's name.
    virtual pplx::task<std::string> updateUserHandle(const std::string& newHandle, pplx::cancellation_token token) = 0;
    virtual pplx::task<std::map<std::string, Profile>> queryProfiles(const std::string& searchText, int32_t rangeStart,
                                                                     int32_t rangeCount,
                                                                     const std::map<std::string, std::string>& options,
                                                                     pplx::cancellation_token token) = 0;
    // The procedure's arguments are the part id, the part info, then the writer's bytes as they are.
    virtual pplx::task<void> updateCustomProfilePart(const std::string& partId, PartWriter writer,
                                                     const std::string& partInfo, pplx::cancellation_token token) = 0;
    // The token bounds only the wait for the service: a deletion that was sent is not withdrawn.
    virtual pplx::task<void> deleteCustomProfilePart(const std::string& partId, pplx::cancellation_token token) = 0;
};

namespace details {

class ProfileService {
public:
    explicit ProfileService(const std::shared_ptr<Scene>& scene);

    pplx::task<ProfilesResult> getProfiles(const std::vector<std::string>& userIds,
                                           const std::map<std::string, std::string>& options,
                                           pplx::cancellation_token token);
    pplx::task<ProfilesResult> getProfilesBySessionIds(const std::vector<std::string>& sessionIds,
                                                       const std::map<std::string, std::string>& options,
                                                       pplx::cancellation_token token);
    // Fails with "No profile" unless the reply holds exactly one entry.
    pplx::task<ProfileDto> getProfile(const std::string& userId, const std::map<std::string, std::string>& options,
                                      pplx::cancellation_token token);
    pplx::task<ProfilesResult> queryProfiles(const std::string& searchText, int32_t rangeStart, int32_t rangeCount,
                                             const std::map<std::string, std::string>& options,
                                             pplx::cancellation_token token);
    pplx::task<std::string> updateUserHandle(const std::string& newHandle, pplx::cancellation_token token);
    pplx::task<void> updateCustomProfilePart(const std::string& partId, const std::string& partInfo, PartWriter writer,
                                             pplx::cancellation_token token);
    pplx::task<void> deleteCustomProfilePart(const std::string& partId, pplx::cancellation_token token);

private:
    std::weak_ptr<Scene> _scene;
    std::shared_ptr<RpcService> _rpc;
    std::shared_ptr<Serializer> _serializer;
    std::shared_ptr<ILogger> _logger;
    std::string _logCategory = "Profile";
};

class Profiles_Impl : public ClientAPI<Profiles_Impl, ProfileService>, public ProfilesApi {
public:
    explicit Profiles_Impl(std::weak_ptr<Users::UsersApi> users);

    pplx::task<std::map<std::string, Profile>> getProfiles(const std::vector<std::string>& userIds,
                                                           const std::map<std::string, std::string>& options,
                                                           pplx::cancellation_token token) override;
    pplx::task<std::map<std::string, Profile>> getProfilesBySessionIds(const std::vector<std::string>& sessionIds,
                                                                       const std::map<std::string, std::string>& options,
                                                                       pplx::cancellation_token token) override;
    pplx::task<Profile> getProfile(const std::string& userId, const std::map<std::string, std::string>& options,
                                   pplx::cancellation_token token) override;
    pplx::task<std::string> updateUserHandle(const std::string& newHandle, pplx::cancellation_token token) override;
    pplx::task<std::map<std::string, Profile>> queryProfiles(const std::string& searchText, int32_t rangeStart,
                                                             int32_t rangeCount,
                                                             const std::map<std::string, std::string>& options,
                                                             pplx::cancellation_token token) override;
    pplx::task<void> updateCustomProfilePart(const std::string& partId, PartWriter writer, const std::string& partInfo,
                                             pplx::cancellation_token token) override;
    pplx::task<void> deleteCustomProfilePart(const std::string& partId, pplx::cancellation_token token) override;

private:
    pplx::task<std::shared_ptr<ProfileService>> service(pplx::cancellation_token token);
};

}  // namespace details

class ProfilePlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::Profiles
