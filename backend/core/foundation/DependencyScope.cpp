#include "foundation/DependencyScope.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace Galewind {

namespace {

constexpr const char* InvalidScopeMessage = "This DependencyScope is invalid because it was default-constructed.";
constexpr const char* NotFoundMessage = "Dependency not found";
constexpr const char* ParentDeletedMessage = "Parent scope was deleted";
constexpr const char* NoMatchingScopeMessage =
    "No matching scope found for dependency registered as InstancePerMatchingScope with tag ";
constexpr const char* CircularDependencyMessage = "Circular dependency detected while creating a registration";

}  // namespace

struct RegistrationEntry {
    Lifetime lifetime;
    DependencyFactory factory;
    std::string tag;
    uint64_t id;
    DependencyCast cast;
};

class DependencyScope_Impl : public std::enable_shared_from_this<DependencyScope_Impl> {
public:
    using Index = std::unordered_map<uint64_t, std::unordered_map<std::string, std::vector<RegistrationEntry>>>;

    DependencyScope_Impl(ContainerBuilder& builder, std::string scopeTag, std::weak_ptr<DependencyScope_Impl> parentScope,
                         bool withParent)
        : tag(std::move(scopeTag)), hasParent(withParent), parent(std::move(parentScope)), nextId(builder.nextId())
    {
        for (const auto& registration : builder.registrations()) {
            if (registration->aliases.empty()) {
                index[registration->typeId][std::string()].push_back(
                    {registration->lifetime, registration->factory, registration->tag, registration->id, nullptr});
                continue;
            }
            for (const RegistrationAlias& alias : registration->aliases) {
                index[alias.typeId][alias.name].push_back(
                    {registration->lifetime, registration->factory, registration->tag, registration->id, alias.cast});
            }
        }
    }

    // The handle handed to factories: derived from the scope itself, so it is valid for as long
    // as the scope lives, whatever happened to the handle that created it.
    DependencyScope handle() { return DependencyScope(shared_from_this()); }

    // The parent record; fails when it had one and it is gone. Null for a root scope.
    std::shared_ptr<DependencyScope_Impl> parentScope() const
    {
        if (!hasParent) {
            return nullptr;
        }
        auto locked = parent.lock();
        if (!locked) {
            throw DependencyResolutionException(ParentDeletedMessage);
        }
        return locked;
    }

    std::shared_ptr<void> cached(const RegistrationEntry& entry);

    Index index;  // built once by the constructor, never changed
    std::unordered_map<uint64_t, std::shared_ptr<void>> instances;
    const std::string tag;
    const bool hasParent;
    const std::weak_ptr<DependencyScope_Impl> parent;
    const uint64_t nextId;
    std::recursive_mutex lock;
};

namespace {

// Registrations whose factory is running on this thread, by the scope the factory is given.
// A factory that asks for the registration it is building would recurse without end.
struct CreationKey {
    const DependencyScope_Impl* scope;
    uint64_t id;
    bool operator==(const CreationKey&) const = default;
};
thread_local std::vector<CreationKey> creationsInProgress;

class CreationGuard {
public:
    CreationGuard(const DependencyScope_Impl* scope, uint64_t id) : _key{scope, id}
    {
        if (std::find(creationsInProgress.begin(), creationsInProgress.end(), _key) != creationsInProgress.end()) {
            throw DependencyResolutionException(CircularDependencyMessage);
        }
        creationsInProgress.push_back(_key);
    }
    ~CreationGuard() { creationsInProgress.pop_back(); }
    CreationGuard(const CreationGuard&) = delete;
    CreationGuard& operator=(const CreationGuard&) = delete;

private:
    CreationKey _key;
};

std::shared_ptr<void> create(DependencyScope_Impl& scope, const RegistrationEntry& entry)
{
    CreationGuard guard(&scope, entry.id);
    return entry.factory(scope.handle());
}

}  // namespace

std::shared_ptr<void> DependencyScope_Impl::cached(const RegistrationEntry& entry)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto found = instances.find(entry.id);
    if (found != instances.end()) {
        return found->second;
    }
    std::shared_ptr<void> instance = create(*this, entry);
    instances[entry.id] = instance;
    return instance;
}

namespace {

enum class LookupMode { Single, All };

// The instance of entry E found in scope `holder`, for a resolution asked on `asking`.
// Empty with found = false only for a matching-scope entry without a matching scope in all mode.
std::shared_ptr<void> instanceOf(const RegistrationEntry& entry, DependencyScope_Impl& holder,
                                 DependencyScope_Impl& asking, LookupMode mode)
{
    std::shared_ptr<void> instance;
    switch (entry.lifetime) {
    case Lifetime::InstancePerRequest:
        instance = create(asking, entry);
        break;
    case Lifetime::InstancePerScope:
        instance = asking.cached(entry);
        break;
    case Lifetime::InstancePerMatchingScope: {
        std::shared_ptr<DependencyScope_Impl> scope = asking.shared_from_this();
        while (scope && scope->tag != entry.tag) {
            scope = scope->parentScope();
        }
        if (!scope) {
            if (mode == LookupMode::Single) {
                throw DependencyResolutionException(NoMatchingScopeMessage + entry.tag);
            }
            return nullptr;
        }
        instance = scope->cached(entry);
        break;
    }
    case Lifetime::Singleton:
        instance = holder.cached(entry);
        break;
    default:
        throw DependencyResolutionException("Invalid lifetime of a registration");
    }
    if (instance && entry.cast) {
        instance = entry.cast(instance);
    }
    return instance;
}

// Walks the chain from `asking` upwards. Returns false in single mode when nothing was found.
bool lookup(DependencyScope_Impl& asking, uint64_t typeId, const std::string& name, LookupMode mode,
            std::vector<std::shared_ptr<void>>& result)
{
    std::shared_ptr<DependencyScope_Impl> scope = asking.shared_from_this();
    while (scope) {
        // The parent check comes before the scope's own index is searched.
        std::shared_ptr<DependencyScope_Impl> parent = scope->parentScope();
        auto byType = scope->index.find(typeId);
        if (byType != scope->index.end()) {
            auto byName = byType->second.find(name);
            if (byName != byType->second.end() && !byName->second.empty()) {
                const auto& entries = byName->second;
                if (mode == LookupMode::Single) {
                    result.push_back(instanceOf(entries.back(), *scope, asking, mode));
                    return true;
                }
                for (const RegistrationEntry& entry : entries) {
                    if (auto instance = instanceOf(entry, *scope, asking, mode)) {
                        result.push_back(std::move(instance));
                    }
                }
            }
        }
        scope = std::move(parent);
    }
    return mode == LookupMode::All;
}

DependencyScope_Impl& validScope(const std::shared_ptr<DependencyScope_Impl>& impl)
{
    if (!impl) {
        throw DependencyResolutionException(InvalidScopeMessage);
    }
    return *impl;
}

}  // namespace

DependencyScope ContainerBuilder::build()
{
    auto impl = std::make_shared<DependencyScope_Impl>(*this, std::string(), std::weak_ptr<DependencyScope_Impl>(), false);
    _registrations.clear();
    return DependencyScope(std::move(impl));
}

std::shared_ptr<void> DependencyScope::resolveCore(uint64_t typeId, const std::string& name) const
{
    DependencyScope_Impl& scope = validScope(_impl);
    std::vector<std::shared_ptr<void>> result;
    if (!lookup(scope, typeId, name, LookupMode::Single, result)) {
        throw DependencyResolutionException(NotFoundMessage);
    }
    return result.front();
}

std::vector<std::shared_ptr<void>> DependencyScope::resolveAllCore(uint64_t typeId) const
{
    DependencyScope_Impl& scope = validScope(_impl);
    std::vector<std::shared_ptr<void>> result;
    lookup(scope, typeId, std::string(), LookupMode::All, result);
    return result;
}

DependencyScope DependencyScope::beginLifetimeScope(const std::string& tag, const Configurator& configurator) const
{
    DependencyScope_Impl& scope = validScope(_impl);
    // Ids continue after every id visible from this scope, so caches never see a collision.
    ContainerBuilder builder(scope.nextId);
    if (configurator) {
        configurator(builder);
    }
    return DependencyScope(std::make_shared<DependencyScope_Impl>(builder, tag, _impl, true));
}

DependencyScope DependencyScope::beginLifetimeScope(const Configurator& configurator) const
{
    return beginLifetimeScope(std::string(), configurator);
}

}  // namespace Galewind
