/*
 * Keeps the full text of an exception in the base class, so one what() serves the subclasses,
 * which differ only in type and in how they build the message.
 */
#include "foundation/Exceptions.h"

#include <utility>

namespace Galewind {

GalewindException::GalewindException(std::string message) : _message(std::move(message)) {}
GalewindException::~GalewindException() = default;

const char* GalewindException::what() const noexcept
{
    // The pointer refers to this object's own string, so copy the text if it must outlive the
    // exception.
    return _message.c_str();
}

ObjectDeletedException::ObjectDeletedException(const std::string& name) : GalewindException("object_deleted: " + name) {}
ObjectDeletedException::~ObjectDeletedException() = default;

DependencyResolutionException::DependencyResolutionException(std::string message)
    : GalewindException(std::move(message))
{
}
DependencyResolutionException::~DependencyResolutionException() = default;

ConnectionRefusedException::ConnectionRefusedException(std::string message) : GalewindException(std::move(message))
{
}
ConnectionRefusedException::~ConnectionRefusedException() = default;

std::string formatInnerExceptionMessage(const std::string& message, const std::exception& inner)
{
    // For example, "load" with an inner text of "timeout" gives "load [Inner exception message:
    // timeout]".
    return message + " [Inner exception message: " + inner.what() + "]";
}

}  // namespace Galewind
