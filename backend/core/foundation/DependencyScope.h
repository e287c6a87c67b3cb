// The dependency container: registrations collected in a ContainerBuilder become a scope; scopes
// form a tree and build services on first need according to their Lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/TypeId.h"

namespace Galewind {

class DependencyScope;
class DependencyScope_Impl;
class ContainerBuilder;

enum class Lifetime : int32_t {
    InstancePerRequest = 0,        // the factory runs at every resolution
    InstancePerScope = 1,          // one instance per asking scope
    InstancePerMatchingScope = 2,  // one instance in the nearest scope whose tag matches
    Singleton = 3,                 // one instance in the scope that holds the registration
};

using DependencyFactory = std::function<std::shared_ptr<void>(const DependencyScope&)>;
using DependencyCast = std::shared_ptr<void> (*)(const std::shared_ptr<void>&);

struct RegistrationAlias {
    uint64_t typeId = 0;
    std::string name;
    DependencyCast cast = nullptr;
};

struct Registration {
    DependencyFactory factory;
    uint64_t id = 0;
    std::vector<RegistrationAlias> aliases;
    Lifetime lifetime = Lifetime::InstancePerRequest;
    std::string tag;
    uint64_t typeId = 0;
};

// A registration of T: `as<I>()` adds the interface I under which it is found.
template <class T>
struct TypedRegistration : Registration {
    template <class I>
    TypedRegistration& as(const std::string& name = {})
    {
        static_assert(std::is_convertible_v<T*, I*>, "the registered type must derive from the alias");
        const uint64_t aliasId = Galewind::typeId<I>();
        for (const RegistrationAlias& alias : aliases) {
            if (alias.typeId == aliasId && alias.name == name) {
                return *this;
            }
        }
        aliases.push_back({aliasId, name, [](const std::shared_ptr<void>& instance) -> std::shared_ptr<void> {
                               std::shared_ptr<I> converted = std::static_pointer_cast<T>(instance);
                               return converted;
                           }});
        return *this;
    }
};

class ContainerBuilder {
public:
    ContainerBuilder() = default;
    explicit ContainerBuilder(uint64_t firstId) : _nextId(firstId) {}
    ContainerBuilder(const ContainerBuilder&) = delete;
    ContainerBuilder& operator=(const ContainerBuilder&) = delete;
    ContainerBuilder(ContainerBuilder&&) = default;
    ContainerBuilder& operator=(ContainerBuilder&&) = default;

    // factory: callable(const DependencyScope&) returning std::shared_ptr<T>. Per-request lifetime.
    template <class T, class Factory>
    TypedRegistration<T>& registerDependency(Factory factory)
    {
        auto registration = std::make_unique<TypedRegistration<T>>();
        registration->factory = [factory = std::move(factory)](const DependencyScope& scope) -> std::shared_ptr<void> {
            std::shared_ptr<T> instance = factory(scope);
            return std::const_pointer_cast<std::remove_const_t<T>>(instance);
        };
        registration->id = _nextId++;
        registration->typeId = Galewind::typeId<T>();
        TypedRegistration<T>& result = *registration;
        _registrations.push_back(std::move(registration));
        return result;
    }

    // The same instance every time; Singleton lifetime.
    template <class T>
    TypedRegistration<T>& registerInstance(std::shared_ptr<T> instance)
    {
        auto& registration = registerDependency<T>([instance](const DependencyScope&) { return instance; });
        registration.lifetime = Lifetime::Singleton;
        return registration;
    }

    // A root scope (no parent, empty tag). The builder is left empty.
    DependencyScope build();

    uint64_t nextId() const { return _nextId; }
    const std::vector<std::unique_ptr<Registration>>& registrations() const { return _registrations; }

private:
    uint64_t _nextId = 0;
    std::vector<std::unique_ptr<Registration>> _registrations;
};

// A value handle of one scope; copies share the scope. A default-constructed handle is invalid:
// every operation on it fails with DependencyResolutionException.
class DependencyScope {
public:
    using Configurator = std::function<void(ContainerBuilder&)>;

    DependencyScope() = default;
    explicit DependencyScope(std::shared_ptr<DependencyScope_Impl> impl) : _impl(std::move(impl)) {}

    template <class T>
    std::shared_ptr<T> resolve(const std::string& name = {}) const
    {
        return std::static_pointer_cast<T>(resolveCore(typeId<T>(), name));
    }

    template <class T>
    std::vector<std::shared_ptr<T>> resolveAll() const
    {
        std::vector<std::shared_ptr<T>> result;
        for (auto& instance : resolveAllCore(typeId<T>())) {
            result.push_back(std::static_pointer_cast<T>(instance));
        }
        return result;
    }

    // Latest registration of the nearest scope that has one; "Dependency not found" otherwise.
    std::shared_ptr<void> resolveCore(uint64_t typeId, const std::string& name = {}) const;
    // Every registration through the chain, nearest scope first; empty instances left out.
    std::vector<std::shared_ptr<void>> resolveAllCore(uint64_t typeId) const;

    DependencyScope beginLifetimeScope(const std::string& tag, const Configurator& configurator = {}) const;
    DependencyScope beginLifetimeScope(const Configurator& configurator = {}) const;

    bool valid() const { return _impl != nullptr; }
    const std::shared_ptr<DependencyScope_Impl>& impl() const { return _impl; }

private:
    std::shared_ptr<DependencyScope_Impl> _impl;
};

}  // namespace Galewind
