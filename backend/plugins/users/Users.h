// The records of the sign-in: the connection state it publishes, the credentials it sends, the
// server's answer, the hooks that services register and the failures that end a sign-in.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "transport/Transport.h"

namespace Galewind {
class IScenePeer;
}

namespace Galewind::Users {

class UsersApi;

struct GameConnectionState {
    enum State : int32_t {
        Disconnected = 0,
        Connecting = 1,
        Authenticated = 2,
        Disconnecting = 3,
        Reconnecting = 5,
    };
    int32_t state = Disconnected;
    std::string reason;
};

// The credentials of a sign-in; on the wire [type, {parameters}].
struct AuthParameters {
    std::string type;
    std::map<std::string, std::string> parameters;
};

// The server's answer to a login; on the wire an array in this order.
struct LoginResult {
    std::string errorMsg;
    bool success = false;
    std::string userId;
    std::string username;
    std::map<std::string, std::string> authentications;
    std::map<std::string, std::string> metadata;
};

struct LoginCredentialsResult {
    AuthParameters credentials;
    LoginResult result;
};

struct CredentialsContext {
    std::shared_ptr<AuthParameters> authParameters;
};

struct LoginFailedContext {
    std::string errorMessage;
    // A handler that stores an exception here replaces the sign-in's failure by it.
    std::exception_ptr exception;
};

// The reply of a credential renewal; on the wire [{parameters}].
struct RenewCredentialsParameters {
    std::map<std::string, std::string> parameters;
};

struct CredentialsRenewalContext {
    std::string type;
    std::shared_ptr<RenewCredentialsParameters> response;
    std::shared_ptr<UsersApi> users;
};

// A call of one of the client's procedures by the server: its arguments, its origin and its answer.
class ProcedureCall {
public:
    virtual ~ProcedureCall() = default;
    // The arguments, positioned after what was read so far.
    virtual ibytestream& inputStream() = 0;
    virtual std::shared_ptr<IScenePeer> origin() = 0;
    virtual pplx::cancellation_token cancellationToken() = 0;
    virtual void sendValue(const StreamWriter& writer, int32_t priority) = 0;
};

// An operation that the server sends on behalf of another user; the handler reads its own
// arguments from the call's stream, which stands after the origin and the operation name.
struct OperationCtx {
    std::string operation;
    std::string originId;
    std::shared_ptr<ProcedureCall> request;
};

// Hooks of the sign-in that services register in the client's scope; every default does nothing.
class IAuthenticationEventHandler {
public:
    virtual pplx::task<void> retrieveCredentials(CredentialsContext&) { return pplx::task_from_result(); }
    virtual pplx::task<void> renewCredentials(CredentialsRenewalContext&) { return pplx::task_from_result(); }
    virtual pplx::task<void> onLoggedIn(LoginCredentialsResult) { return pplx::task_from_result(); }
    // Never called by the sign-in.
    virtual pplx::task<void> reservedHook() { return pplx::task_from_result(); }
    virtual void onLoginFailed(LoginFailedContext&) {}
    virtual ~IAuthenticationEventHandler() = default;
};

// Credentials could not be collected: the sign-in ends without a login call.
class CredentialsException : public std::exception {
public:
    CredentialsException(std::string message, std::exception_ptr inner)
        : _message(std::move(message)), _inner(std::move(inner))
    {
    }
    const char* what() const noexcept override { return _message.c_str(); }
    const std::exception_ptr& innerException() const { return _inner; }

private:
    std::string _message;
    std::exception_ptr _inner;
};

// Thrown by a credential or login hook to stop the retries.
class UnrecoverableException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A platform's user id; only platform plugins derive from it.
class PlatformUserId {
public:
    virtual ~PlatformUserId() = default;
};

// Wire forms. The reader refuses anything but an array, and a field of another kind, with
// msgpack's type error; a short array leaves the missing fields empty.
LoginResult readLoginResult(const uint8_t* data, std::size_t size);
void writeAuthParameters(obytestream& stream, const AuthParameters& parameters);
void writeRenewCredentialsParameters(obytestream& stream, const RenewCredentialsParameters& parameters);

}  // namespace Galewind::Users
