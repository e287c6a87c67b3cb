/*
 * Sends HTTP requests to a list of server endpoints, one at a time, and goes on to the next when
 * an attempt fails. Federation and token requests share one walk, which orders the endpoints up
 * front and reads the body itself; sendRequest uses a second one, which picks an endpoint per
 * attempt and returns the response. A walk's state sits in a shared object that the continuations
 * pass along, while the client is held only weakly, so a pending request does not keep it alive.
 * Requests are built with a size bound and sent through a common in-flight counter.
 */
#include "http/ApiClient.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <random>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <cpprest/http_client.h>
#include <pplx/threadpool.h>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"

namespace Galewind {

namespace {

using web::http::http_request;
using web::http::http_response;
using web::http::methods;
using web::http::client::http_client;

std::string tooLarge(utility::size64_t bytes)
{
    return "HTTP answer too large: " + std::to_string(bytes) + " bytes, at most " + std::to_string(maxAnswerBytes) +
           " are read";
}

// The body is received into memory as it comes, whether or not it is read: the download stops,
// and fails the body's read, once it passes the bound (a body without a Content-Length, or
// longer than its own).
http_request bounded(http_request request)
{
    request.set_progress_handler([](web::http::message_direction::direction direction, utility::size64_t bytes) {
        // The handler is also called for upload progress, which the bound does not concern.
        if (direction == web::http::message_direction::download && bytes > maxAnswerBytes) {
            throw std::length_error(tooLarge(bytes));
        }
    });
    return request;
}

// An answer that says it is longer than the bound is refused before its body is read.
void refuseDeclaredOversize(const http_response& response)
{
    // Without a Content-Length header this is 0 and passes; the progress handler then does the
    // bounding.
    const utility::size64_t declared = response.headers().content_length();
    if (declared > maxAnswerBytes) {
        throw std::length_error(tooLarge(declared));
    }
}

// count must be at least 1, since count - 1 would wrap for 0. The generator is per thread, so
// concurrent callers need no lock.
std::size_t randomIndex(std::size_t count)
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

// The network library resolves host names on a thread of its own, started by the first lookup
// and otherwise kept for the life of the process. Every HTTP request of the process goes through
// `countedRequest`, which counts them; once none is in flight that thread is stopped, and the next
// lookup starts it again. The library's own way to stop it (as before a fork) ends the thread after
// the lookup it runs: with no request in flight there is none, but for one whose request was
// cancelled while it looked up (its own time-out bounds the wait). The lock keeps a request from
// starting its lookup while the thread is being stopped.
std::mutex requestsMutex;
// Guarded by requestsMutex. Each increment in countedRequest is matched by exactly one
// requestEnded.
std::size_t requestsInFlight = 0;

void requestEnded()
{
    std::lock_guard<std::mutex> lock(requestsMutex);
    // With two requests in flight, the first to end leaves 1 and returns; the second brings it to
    // 0 and goes on to stop the thread.
    if (--requestsInFlight > 0) {
        return;
    }
    using Resolver = boost::asio::detail::resolver_service<boost::asio::ip::tcp>;
    auto& resolver = boost::asio::use_service<Resolver>(crossplat::threadpool::shared_instance().service());
    // The order of the pair matters: the first call stops the resolver's thread, the second makes
    // the resolver usable again for the next lookup.
    resolver.notify_fork(boost::asio::execution_context::fork_prepare);
    resolver.notify_fork(boost::asio::execution_context::fork_parent);
}

pplx::task<http_response> countedRequest(http_client& client, http_request request, pplx::cancellation_token token)
{
    {
        // Counted before the request is started, so its lookup cannot begin while the count still
        // reads zero. The lock is released before sending, because requestEnded takes the same
        // mutex.
        std::lock_guard<std::mutex> lock(requestsMutex);
        ++requestsInFlight;
    }
    pplx::task<http_response> sent;
    try {
        sent = client.request(std::move(request), token);
    } catch (...) {
        // A request that throws here has no continuation to lower the count.
        requestEnded();
        throw;
    }
    // Taking the task rather than its value makes this run after failure and cancellation too;
    // otherwise a failed request would stay counted for good. Returning the same task passes its
    // result or exception on unchanged.
    return sent.then([](pplx::task<http_response> done) {
        requestEnded();
        return done;
    });
}

http_client clientFor(const std::string& endpoint, std::chrono::seconds timeout, const HttpSettings& settings)
{
    web::http::client::http_client_config config;
    config.set_timeout(timeout);
    config.set_validate_certificates(settings.validateCertificates);
    return http_client(web::uri(endpoint), config);
}

// The form shared by the federation, ping and token requests: an empty text body whose content
// type is followed by msgpack's, and the headers that say what the client reads.
http_request commonRequest(const web::http::method& method, const std::string& uri)
{
    http_request request(method);
    request.set_request_uri(uri);
    // The body has to be set before the header is added: setting it supplies the text content
    // type, and adding then joins the second value to it with a comma. In the reverse order the
    // text type would not be put in.
    request.set_body(std::string(), "text/plain; charset=utf-8");
    request.headers().add("Content-Type", "application/msgpack");
    request.headers().add("Accept", "application/json");
    request.headers().add("x-version", "3");
    return request;
}

// Mode 0 keeps the order, mode 1 shuffles once; any other mode is refused.
std::vector<std::string> orderEndpoints(std::vector<std::string> endpoints, int32_t mode)
{
    if (endpoints.empty()) {
        throw std::runtime_error("No server endpoints found in configuration.");
    }
    if (mode == 0) {
        return endpoints;
    }
    if (mode != 1) {
        throw std::runtime_error("Error selecting server endpoint.");
    }
    std::vector<std::string> ordered;
    // Draws without replacement: from A, B, C an index of 1 takes B, and the next draw is between
    // A and C. The loop condition also keeps the count given to randomIndex above zero.
    while (!endpoints.empty()) {
        const std::size_t index = randomIndex(endpoints.size());
        ordered.push_back(std::move(endpoints[index]));
        endpoints.erase(endpoints.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return ordered;
}

// Puts the suffix after every entry, the last one included, unlike stringJoin.
std::string joined(const std::vector<std::string>& entries, const char* after)
{
    std::string text;
    for (const std::string& entry : entries) {
        text += entry + after;
    }
    return text;
}

// The walk of the federation and token requests. `read` turns a 2xx reply into the result; its
// failures end the request as they are.
template <class T>
struct ServiceWalk {
    const char* category;
    const char* statusPath;  // appended to the endpoint in the status text
    bool logBody;            // false: only the body's length is logged (the reply holds secrets)
    // Endpoints not yet tried, in the order of use; an attempt removes its own before sending.
    std::vector<std::string> remaining;
    // One entry per failed attempt, joined into the final error when no endpoint is left.
    std::vector<std::string> errors;
    // Called anew for each attempt, so no request object is sent twice.
    std::function<http_request()> build;
    std::function<T(ApiClient&, const http_response&, const std::string& body)> read;
    pplx::cancellation_token token = pplx::cancellation_token::none();
};

// Tries the first remaining endpoint and calls itself from the continuation for the next one.
// Attempts therefore follow one another and the walk needs no lock, and since the list shrinks by
// one each time, the chain ends.
template <class T>
pplx::task<T> serviceAttempt(std::weak_ptr<ApiClient> weak, std::shared_ptr<ILogger> logger,
                             std::shared_ptr<ServiceWalk<T>> walk, std::chrono::seconds timeout,
                             std::shared_ptr<const HttpSettings> settings)
{
    if (walk->remaining.empty()) {
        return pplx::task_from_exception<T>(std::runtime_error(
            "Failed to connect to the configured server endpoints : " + joined(walk->errors, "")));
    }
    const std::string endpoint = walk->remaining.front();
    walk->remaining.erase(walk->remaining.begin());
    http_client client = clientFor(endpoint, timeout, *settings);
    const bool federation = std::string_view(walk->statusPath) == "/_federation";
    return countedRequest(client, bounded(walk->build()), walk->token)
        .then([weak, logger, walk, endpoint, client, timeout, federation,
               settings](pplx::task<http_response> sent) -> pplx::task<T> {
            // Locked only once the answer is there; from here the client stays alive until this
            // continuation returns.
            const std::shared_ptr<ApiClient> self = weak.lock();
            http_response response;
            try {
                response = sent.get();
            } catch (const std::exception& failure) {
                // With the client gone the walk stops instead of trying the next endpoint: a
                // federation request ends with the original failure, a token request with
                // ObjectDeletedException.
                if (!self) {
                    if (federation) throw;
                    throw ObjectDeletedException("");
                }
                const std::string message = "Can't reach the server endpoint. " + endpoint;
                logger->log(LogLevel::Warn, walk->category, message, failure.what());
                walk->errors.push_back("[" + message + ":" + failure.what() + "]");
                return serviceAttempt(weak, logger, walk, timeout, settings);
            }
            if (!self) {
                throw ObjectDeletedException(federation ? "ApiClient" : "");
            }
            const int status = response.status_code();
            const std::string statusText = "HTTP request on '" + endpoint + walk->statusPath +
                                           "' returned status code " + std::to_string(status);
            // Covers only the steps up to starting the body's read. A declared oversize is caught
            // here and ends the whole walk, whereas an unreachable endpoint only moves it on. What
            // the inner continuation throws travels through its own task and does not pass this
            // catch.
            try {
                logger->log(LogLevel::Trace, walk->category, statusText, "");
                refuseDeclaredOversize(response);
                // The argument true reads the body as text whatever content type the server
                // declared.
                return response.extract_string(true).then(
                    [weak, logger, walk, response, statusText, status, timeout,
                     settings](pplx::task<std::string> read) -> pplx::task<T> {
                        // Locked again because the client may have been destroyed while the body
                        // was arriving.
                        const std::shared_ptr<ApiClient> self = weak.lock();
                        if (!self) {
                            throw ObjectDeletedException("");
                        }
                        std::string body;
                        try {
                            body = read.get();
                        } catch (const std::exception& failure) {
                            // A body that cannot be read ends the request; the remaining endpoints
                            // are not tried.
                            throw std::runtime_error(std::string("Can't get the scene endpoint response: ") +
                                                     failure.what());
                        }
                        logger->log(LogLevel::Trace, walk->category, "Response",
                                    walk->logBody ? body : std::to_string(body.size()) + " bytes");
                        if (status >= 200 && status <= 299) {
                            // If read throws, for example on a body it cannot parse, the exception
                            // becomes the outcome of the request and no other endpoint is tried.
                            return pplx::task_from_result(walk->read(*self, response, body));
                        }
                        // A status outside 200 to 299, whether 404 or 503, is recorded and the
                        // walk goes on.
                        walk->errors.push_back("[" + statusText + ":" + std::to_string(status) + "]");
                        return serviceAttempt(weak, logger, walk, timeout, settings);
                    });
            } catch (const std::exception& failure) {
                throw std::runtime_error(std::string("Can't get the scene endpoint response: ") + failure.what());
            }
        });
}

// Orders the endpoints for the walk and starts it; a refused list or mode fails the request.
template <class T>
pplx::task<T> startServiceWalk(std::weak_ptr<ApiClient> weak, std::shared_ptr<ILogger> logger,
                               std::shared_ptr<ServiceWalk<T>> walk, std::vector<std::string> endpoints,
                               std::shared_ptr<const HttpSettings> settings)
{
    // Turns a throw into a failed task, so callers meet this error in the same place as those of
    // the walk.
    try {
        walk->remaining = orderEndpoints(std::move(endpoints), settings->endpointSelectionMode);
    } catch (const std::exception& failure) {
        return pplx::task_from_exception<T>(std::runtime_error(failure.what()));
    }
    // The time-out applies to each attempt, not to the walk: three silent endpoints can take about
    // 90 seconds.
    return serviceAttempt(weak, logger, walk, std::chrono::seconds(30), settings);
}

// The generic walk: only a 200 is a success; a random endpoint per attempt in mode 1.
struct GenericWalk {
    // Kept in the configured order; the choice is made at each attempt.
    std::vector<std::string> remaining;
    std::vector<std::string> errors;
    ApiClient::RequestBuilder build;
    pplx::cancellation_token token = pplx::cancellation_token::none();
};

pplx::task<http_response> genericAttempt(std::weak_ptr<ApiClient> weak, std::shared_ptr<GenericWalk> walk,
                                         std::shared_ptr<const HttpSettings> settings)
{
    if (walk->remaining.empty()) {
        return pplx::task_from_exception<http_response>(std::runtime_error(joined(walk->errors, "\n")));
    }
    // Any mode but 1 takes the first endpoint left, so an unknown mode is not refused here as it
    // is in orderEndpoints.
    const std::size_t index = settings->endpointSelectionMode == 1 ? randomIndex(walk->remaining.size()) : 0;
    const std::string endpoint = walk->remaining[index];
    walk->remaining.erase(walk->remaining.begin() + static_cast<std::ptrdiff_t>(index));
    http_client client = clientFor(endpoint, std::chrono::seconds(10), *settings);
    // Kept in a variable and captured below because the error text needs the request's final URI.
    http_request request = bounded(walk->build(endpoint));
    return countedRequest(client, request, walk->token)
        .then([weak, walk, endpoint, client, request, settings](
                  pplx::task<http_response> sent) -> pplx::task<http_response> {
            // Checked before the result is looked at, so even a successful answer is dropped once
            // the client is gone.
            if (!weak.lock()) {
                throw ObjectDeletedException("");
            }
            http_response response;
            try {
                response = sent.get();
            } catch (const std::exception& failure) {
                walk->errors.push_back("An exception occured while performing an http request to" + endpoint +
                                       failure.what());
                return genericAttempt(weak, walk, settings);
            }
            // Outside the try above, so an oversized answer fails the whole request instead of
            // moving to the next endpoint.
            refuseDeclaredOversize(response);
            // Other 2xx codes count as failures too: a 204 is recorded as an error and the next
            // endpoint is tried.
            if (response.status_code() == web::http::status_codes::OK) {
                // The body is still unread; the caller extracts it, and the progress handler set
                // by bounded still applies to it.
                return pplx::task_from_result(response);
            }
            const std::string status = std::to_string(response.status_code());
            const std::string uri = request.absolute_uri().to_string();
            // Takes the text itself, not its task, so a failed read skips this step and ends the
            // walk with that failure.
            return response.extract_string(true).then(
                [weak, walk, status, uri, settings](std::string body) -> pplx::task<http_response> {
                    if (!weak.lock()) {
                        throw ObjectDeletedException("");
                    }
                    walk->errors.push_back("An error occured while performing an http request to '" + uri +
                                           "' status code : '" + status + "', message : '" + body);
                    return genericAttempt(weak, walk, settings);
                });
        });
}

}  // namespace

// The settings go into a shared constant object because continuations hold on to them and may
// outlive the client.
ApiClient::ApiClient(std::shared_ptr<ILogger> logger, HttpSettings settings,
                     std::shared_ptr<ITokenHandler> tokenHandler)
    : _logger(std::move(logger)),
      _settings(std::make_shared<const HttpSettings>(std::move(settings))),
      _tokenHandler(std::move(tokenHandler))
{
}

pplx::task<Federation> ApiClient::getFederation(std::vector<std::string> endpoints, pplx::cancellation_token token)
{
    _logger->log(LogLevel::Trace, "Client", "Get Federation", "");
    auto walk = std::make_shared<ServiceWalk<Federation>>();
    walk->category = "ApiClient.getFederation";
    walk->statusPath = "/_federation";
    walk->logBody = true;
    walk->token = token;
    walk->build = [] { return commonRequest(methods::GET, "/_federation"); };
    // Captures nothing and receives the client as an argument: the walk calls it only while
    // holding a strong reference, and the walk itself never keeps the client alive.
    walk->read = [](ApiClient& self, const http_response&, const std::string& body) {
        self._logger->log(LogLevel::Trace, "ApiClient.getFederation", "Federation data obtained.", "");
        return Federation::fromJson(body, *self._settings);
    };
    // The client must be owned by a shared pointer. Otherwise the weak reference is empty and the
    // walk takes the client for deleted.
    return startServiceWalk(weak_from_this(), _logger, walk, std::move(endpoints), _settings);
}

pplx::task<int64_t> ApiClient::ping(const std::string& endpoint, pplx::cancellation_token token)
{
    http_client client = clientFor(endpoint, std::chrono::seconds(30), *_settings);
    http_request request = bounded(commonRequest(methods::GET, "/_federation"));
    const auto start = std::chrono::steady_clock::now();
    // Runs once the response headers are in, so the time includes connecting but not necessarily
    // the whole body. The status is not looked at, so an error answer still yields a time, while a
    // request that fails outright passes its exception on.
    return countedRequest(client, request, token).then([start, client](http_response) {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    });
}

pplx::task<SceneEndpoint> ApiClient::getSceneEndpoint(std::vector<std::string> endpoints, const std::string& account,
                                                      const std::string& application, const std::string& sceneId,
                                                      const std::map<std::string, std::string>& headers,
                                                      pplx::cancellation_token token)
{
    _logger->log(LogLevel::Trace, "ApiClient", "Get Scene endpoint data", account + "/" + application + "/" + sceneId);
    auto walk = std::make_shared<ServiceWalk<SceneEndpoint>>();
    walk->category = "ApiClient.getToken";
    walk->statusPath = "";
    walk->logBody = false;
    walk->token = token;
    // Segments are encoded one by one, so a slash inside a name stays part of it: the scene "a/b"
    // becomes "a%2Fb".
    const std::string path = "/" + encodePathSegment(account) + "/" + encodePathSegment(application) + "/scenes/" +
                             encodePathSegment(sceneId) + "/token";
    // Path and headers are captured by value, since later attempts build their request after this
    // function has returned.
    walk->build = [path, headers] {
        http_request request = commonRequest(methods::POST, path);
        for (const auto& [name, value] : headers) {
            request.headers().add(name, value);
        }
        return request;
    };
    walk->read = [](ApiClient& self, const http_response& response, const std::string& body) {
        const auto found = response.headers().find("x-version");
        const std::string version = found == response.headers().end() ? std::string() : found->second;
        // Versions 2 and 3 share a decoder, and both are logged as 2. A missing header leaves the
        // version empty and falls to the older decoder below.
        if (version == "2" || version == "3") {
            self._logger->log(LogLevel::Trace, "ApiClient.getToken", "Get token API version : 2", "");
            return self._tokenHandler->decodeEndpointToken(body);
        }
        self._logger->log(LogLevel::Trace, "ApiClient.getToken", "Get token API version : 1", "");
        return self._tokenHandler->decodeToken(body);
    };
    return startServiceWalk(weak_from_this(), _logger, walk, std::move(endpoints), _settings);
}

pplx::task<ServerInfo> ApiClient::getServerInfo(const std::string& url, pplx::cancellation_token token)
{
    // Ignores the endpoint it is handed and sets the same url on every attempt.
    RequestBuilder build = [url](const std::string&) {
        http_request request(methods::GET);
        request.set_request_uri(url);
        request.headers().add("Accept", "application/json");
        request.headers().add("x-version", "3");
        return request;
    };
    return sendRequest(std::move(build), token)
        .then([](http_response response) { return response.extract_json(); })
        .then([](web::json::value info) {
            // A missing field or one that is not a string throws, which fails the returned task.
            return ServerInfo{info.at("name").as_string(), info.at("version").as_string()};
        });
}

pplx::task<http_response> ApiClient::sendRequest(RequestBuilder builder, pplx::cancellation_token token)
{
    auto walk = std::make_shared<GenericWalk>();
    // A copy, because the walk removes endpoints as it goes and the settings are shared.
    walk->remaining = _settings->serverEndpoints;
    walk->build = std::move(builder);
    walk->token = token;
    // Checked here because genericAttempt would report an empty list with an empty error text,
    // having no attempts to describe.
    if (walk->remaining.empty()) {
        return pplx::task_from_exception<http_response>(
            std::runtime_error("No server endpoints found in configuration."));
    }
    return genericAttempt(weak_from_this(), walk, _settings);
}

std::string encodePathSegment(const std::string& segment)
{
    // Dots are unreserved and would pass the encoder unchanged, but a segment of "." or ".." has a
    // meaning of its own in a path: resolving it would drop the segment or the one before it.
    if (segment == "." || segment == "..") {
        return segment == "." ? "%2E" : "%2E%2E";
    }
    return web::uri::encode_data_string(segment);
}

}  // namespace Galewind
