// The backend client's own exception types.
#pragma once

#include <exception>
#include <string>

namespace Galewind {

// Base of the client's exceptions; only its subclasses are thrown.
class GalewindException : public std::exception {
public:
    explicit GalewindException(std::string message);
    GalewindException(const GalewindException& other) = default;
    ~GalewindException() override;
    const char* what() const noexcept override;

private:
    std::string _message;
};

// Work arrived for an owner (held by weak reference) that no longer exists.
// The message is "object_deleted: " followed by the owner kind's name.
class ObjectDeletedException : public GalewindException {
public:
    explicit ObjectDeletedException(const std::string& name);
    ObjectDeletedException(const ObjectDeletedException& other) = default;
    ~ObjectDeletedException() override;
};

// Failure of the dependency container; carries the full message.
class DependencyResolutionException : public GalewindException {
public:
    explicit DependencyResolutionException(std::string message);
    DependencyResolutionException(const DependencyResolutionException& other) = default;
    ~DependencyResolutionException() override;
};

// The remote end answered a connection attempt with a refusal (it is full): trying again at once
// would meet the same answer, so sign-ins and reconnections end on it.
class ConnectionRefusedException : public GalewindException {
public:
    explicit ConnectionRefusedException(std::string message);
    ConnectionRefusedException(const ConnectionRefusedException& other) = default;
    ~ConnectionRefusedException() override;
};

// message + " [Inner exception message: " + inner.what() + "]"
std::string formatInnerExceptionMessage(const std::string& message, const std::exception& inner);

}  // namespace Galewind
