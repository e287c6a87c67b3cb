/*
 * Turns each profile operation into one remote call on the profile scene and hands the reply back
 * as plain maps or text. A call on Profiles_Impl first obtains the scene's ProfileService, then
 * runs the matching service method in a continuation, and the lookups end with a step that swaps
 * the wire type for Profile. Lookup replies are decoded by readProfiles, which the typed calls
 * reach through the msgpack adaptor and readProfilesResult reaches directly. Failures travel as
 * task exceptions, so each step runs only if the one before it succeeded. ProfilePlugin registers
 * the API object for the client and the service for scenes that declare it.
 */
#include "Profiles.h"

#include <stdexcept>

#include "ProfileRecords.h"
#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"
#include "plugins/users/UsersApi.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Profiles {

namespace records {

// Fills a local result, so a type error midway leaves nothing half read. For example {"u1":
// [{"rank": "3"}], "u2": []} gives u1 one text and u2 an empty map.
ProfilesResult readProfiles(const msgpack::object& value)
{
    if (value.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    ProfilesResult result;
    for (uint32_t i = 0; i < value.via.map.size; ++i) {
        const msgpack::object_kv& entry = value.via.map.ptr[i];
        std::string key = Galewind::details::readText(entry.key);
        const msgpack::object_array& parts = Galewind::details::readArray(entry.val);
        ProfileDto dto;
        // An empty array is accepted and leaves the profile without data. Elements after the first
        // are not looked at, so a longer array still reads.
        if (parts.size > 0) {
            dto.data = Galewind::details::readTextMap(parts.ptr[0]);
        }
        // Assignment, unlike emplace, overwrites an earlier entry, which is how a repeated key
        // keeps its last value.
        result.profiles[std::move(key)] = std::move(dto);
    }
    return result;
}

}  // namespace records

ProfilesResult readProfilesResult(const uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    // The handle owns the memory the unpacked object points into, so it must stay alive until
    // readProfiles has copied the texts out.
    msgpack::object_handle handle = Galewind::details::unpackBounded(data, size, offset);
    return records::readProfiles(handle.get());
}

namespace details {

namespace {

// Last step of the lookups that return several profiles. Keys pass through unchanged, and as they
// are already unique in the source map, emplace drops none.
std::map<std::string, Profile> toProfiles(ProfilesResult result)
{
    std::map<std::string, Profile> profiles;
    for (auto& entry : result.profiles) {
        profiles.emplace(entry.first, Profile{entry.second.data});
    }
    return profiles;
}

}  // namespace

// Takes its collaborators from the scene's own resolver once, at construction. The scene itself is
// kept only as a weak pointer, so the service does not prolong its life.
ProfileService::ProfileService(const std::shared_ptr<Scene>& scene)
    : _scene(scene),
      _rpc(scene->dependencyResolver().resolve<RpcService>()),
      _serializer(scene->dependencyResolver().resolve<Serializer>()),
      _logger(scene->dependencyResolver().resolve<ILogger>())
{
}

pplx::task<ProfilesResult> ProfileService::getProfiles(const std::vector<std::string>& userIds,
                                                       const std::map<std::string, std::string>& options,
                                                       pplx::cancellation_token token)
{
    // What follows the token is the procedure's own argument list, so its order has to match what
    // the server expects.
    return _rpc->rpc<ProfilesResult>("Profile.GetProfiles", token, userIds, options);
}

pplx::task<ProfilesResult> ProfileService::getProfilesBySessionIds(const std::vector<std::string>& sessionIds,
                                                                   const std::map<std::string, std::string>& options,
                                                                   pplx::cancellation_token token)
{
    return _rpc->rpc<ProfilesResult>("Profile.GetProfilesBySessionIds", token, sessionIds, options);
}

pplx::task<ProfileDto> ProfileService::getProfile(const std::string& userId,
                                                  const std::map<std::string, std::string>& options,
                                                  pplx::cancellation_token token)
{
    // A lookup of one is the general lookup with a single id. The id is captured by value because
    // the reply arrives after this method has returned.
    return getProfiles({userId}, options, token).then([userId](ProfilesResult result) {
        if (result.profiles.size() != 1) {
            throw std::runtime_error("No profile");
        }
        // The count check does not look at the key. If "a" was asked for and the only entry is
        // under "b", the result is an empty profile and not a failure.
        const auto found = result.profiles.find(userId);
        return found == result.profiles.end() ? ProfileDto{} : found->second;
    });
}

pplx::task<ProfilesResult> ProfileService::queryProfiles(const std::string& searchText, int32_t rangeStart,
                                                         int32_t rangeCount,
                                                         const std::map<std::string, std::string>& options,
                                                         pplx::cancellation_token token)
{
    return _rpc->rpc<ProfilesResult>("Profile.QueryProfiles", token, searchText, rangeStart, rangeCount, options);
}

pplx::task<std::string> ProfileService::updateUserHandle(const std::string& newHandle, pplx::cancellation_token token)
{
    return _rpc->rpc<std::string>("Profile.UpdateUserHandle", token, newHandle);
}

pplx::task<void> ProfileService::updateCustomProfilePart(const std::string& partId, const std::string& partInfo,
                                                         PartWriter writer, pplx::cancellation_token token)
{
    // The lambda owns copies of both texts and the writer, so it does not depend on the caller's
    // references when the request is written.
    return _rpc->rpc("Profile.UpdateCustomProfilePart", token,
                     [partId, partInfo, writer = std::move(writer)](obytestream& stream) {
                         Serializer::serialize(stream, partId, partInfo);
                         // Calling an empty std::function would throw, so without a writer the
                         // arguments are just the two texts.
                         if (writer) {
                             writer(stream);
                         }
                     });
}

pplx::task<void> ProfileService::deleteCustomProfilePart(const std::string& partId, pplx::cancellation_token token)
{
    return _rpc->rpc<void>("Profile.DeleteCustomProfilePart", token, partId);
}

Profiles_Impl::Profiles_Impl(std::weak_ptr<Users::UsersApi> users) : ClientAPI(std::move(users), serviceType, "") {}

// First step of every operation in this class. Both callbacks passed to getService do nothing,
// since Profiles_Impl keeps no state of its own that is tied to a scene.
pplx::task<std::shared_ptr<ProfileService>> Profiles_Impl::service(pplx::cancellation_token token)
{
    return getService([](std::shared_ptr<Profiles_Impl>, std::shared_ptr<ProfileService>, std::shared_ptr<Scene>) {},
                      [](std::shared_ptr<Profiles_Impl>, std::shared_ptr<Scene>) {}, token);
}

pplx::task<std::map<std::string, Profile>> Profiles_Impl::getProfiles(const std::vector<std::string>& userIds,
                                                                      const std::map<std::string, std::string>& options,
                                                                      pplx::cancellation_token token)
{
    // The arguments are captured by value because the continuation can run after the caller's
    // references are gone. The same token covers both the wait for the service and the call
    // itself.
    return service(token)
        .then([userIds, options, token](std::shared_ptr<ProfileService> profiles) {
            return profiles->getProfiles(userIds, options, token);
        })
        .then(toProfiles);
}

pplx::task<std::map<std::string, Profile>> Profiles_Impl::getProfilesBySessionIds(
    const std::vector<std::string>& sessionIds, const std::map<std::string, std::string>& options,
    pplx::cancellation_token token)
{
    return service(token)
        .then([sessionIds, options, token](std::shared_ptr<ProfileService> profiles) {
            return profiles->getProfilesBySessionIds(sessionIds, options, token);
        })
        .then(toProfiles);
}

// The "No profile" failure raised in the service passes the final step by, because a continuation
// that takes a value does not run after an exception.
pplx::task<Profile> Profiles_Impl::getProfile(const std::string& userId,
                                              const std::map<std::string, std::string>& options,
                                              pplx::cancellation_token token)
{
    return service(token)
        .then([userId, options, token](std::shared_ptr<ProfileService> profiles) {
            return profiles->getProfile(userId, options, token);
        })
        .then([](ProfileDto dto) { return Profile{std::move(dto.data)}; });
}

pplx::task<std::string> Profiles_Impl::updateUserHandle(const std::string& newHandle, pplx::cancellation_token token)
{
    // A weak pointer, so that a pending rename does not keep the users API alive.
    std::weak_ptr<Users::UsersApi> users = usersApi;
    return service(token)
        .then([newHandle, token](std::shared_ptr<ProfileService> profiles) {
            return profiles->updateUserHandle(newHandle, token);
        })
        .then([users](std::string assigned) {
            std::shared_ptr<Users::UsersApi> signIn = users.lock();
            // The server has already answered by now, so the task can fail here although the
            // rename call itself succeeded.
            if (!signIn) {
                throw ObjectDeletedException("users destroyed.");
            }
            // The server's text is used, not the requested one: if "ana" is answered with "ana42",
            // both the local user name and the task's result become "ana42".
            signIn->setUsername(assigned);
            return assigned;
        });
}

pplx::task<std::map<std::string, Profile>> Profiles_Impl::queryProfiles(
    const std::string& searchText, int32_t rangeStart, int32_t rangeCount,
    const std::map<std::string, std::string>& options, pplx::cancellation_token token)
{
    // The range is passed on as given: a start of 20 and a count of 10 reach the service as those
    // two numbers.
    return service(token)
        .then([searchText, rangeStart, rangeCount, options, token](std::shared_ptr<ProfileService> profiles) {
            return profiles->queryProfiles(searchText, rangeStart, rangeCount, options, token);
        })
        .then(toProfiles);
}

pplx::task<void> Profiles_Impl::updateCustomProfilePart(const std::string& partId, PartWriter writer,
                                                        const std::string& partInfo, pplx::cancellation_token token)
{
    // The API takes the writer before the part info, while the service takes the part info first,
    // so the two are swapped in the call below.
    return service(token).then(
        [partId, writer = std::move(writer), partInfo, token](std::shared_ptr<ProfileService> profiles) {
            return profiles->updateCustomProfilePart(partId, partInfo, writer, token);
        });
}

pplx::task<void> Profiles_Impl::deleteCustomProfilePart(const std::string& partId, pplx::cancellation_token token)
{
    // The deletion itself goes out with no token: once sent it is not withdrawn.
    return service(token).then([partId](std::shared_ptr<ProfileService> profiles) {
        return profiles->deleteCustomProfilePart(partId, pplx::cancellation_token::none());
    });
}

}  // namespace details

PluginDescription ProfilePlugin::getDescription()
{
    return {"Profile", "1.0.0"};
}

void ProfilePlugin::registerClientDependencies(ContainerBuilder& builder)
{
    // Users resolve the ProfilesApi interface, and the singleton lifetime makes them share one
    // object. It receives the users API as a weak pointer and so does not own it.
    builder
        .registerDependency<details::Profiles_Impl>([](const DependencyScope& scope) {
            return std::make_shared<details::Profiles_Impl>(scope.resolve<Users::UsersApi>());
        })
        .as<ProfilesApi>()
        .lifetime = Lifetime::Singleton;
}

void ProfilePlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    // An empty metadata value counts as not offering profiles, and such a scene gets no
    // ProfileService from this plugin. The scene must not be null.
    if (scene->getHostMetadata(metadataKey).empty()) {
        return;
    }
    builder
        .registerDependency<details::ProfileService>(
            [](const DependencyScope& scope) { return std::make_shared<details::ProfileService>(scope.resolve<Scene>()); })
        .lifetime = Lifetime::Singleton;
}

}  // namespace Galewind::Profiles
