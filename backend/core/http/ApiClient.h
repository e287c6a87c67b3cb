// The client's HTTP requests to the backend: the federation document, scene tokens and a server's
// information. Every request walks a list of candidate endpoints until one gives a usable reply;
// the task fails with one text that sums up every failed attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "http/Federation.h"
#include "http/HttpSettings.h"
#include "http/TokenHandler.h"

namespace web::http {
class http_request;
class http_response;
}  // namespace web::http

namespace Galewind {

class ILogger;

// The longest answer body read, far above any real answer. A longer one fails its request: by its
// Content-Length before the body is read, else once that many bytes came.
constexpr uint64_t maxAnswerBytes = 4 * 1024 * 1024;

struct ServerInfo {
    std::string name;
    std::string version;
};

class ApiClient : public std::enable_shared_from_this<ApiClient> {
public:
    using RequestBuilder = std::function<web::http::http_request(const std::string& endpoint)>;

    ApiClient(std::shared_ptr<ILogger> logger, HttpSettings settings, std::shared_ptr<ITokenHandler> tokenHandler);

    // GET "/_federation" over the endpoints; any 2xx reply is read as the federation document.
    pplx::task<Federation> getFederation(std::vector<std::string> endpoints, pplx::cancellation_token token);
    // Milliseconds from sending GET "/_federation" to the reply, whatever its status.
    pplx::task<int64_t> ping(const std::string& endpoint, pplx::cancellation_token token);
    // POST "/account/application/scenes/sceneId/token", each segment percent-encoded.
    pplx::task<SceneEndpoint> getSceneEndpoint(std::vector<std::string> endpoints, const std::string& account,
                                               const std::string& application, const std::string& sceneId,
                                               const std::map<std::string, std::string>& headers,
                                               pplx::cancellation_token token);
    // GET of the URL's path on the configured endpoints: {"name", "version"} of a JSON 200 reply.
    pplx::task<ServerInfo> getServerInfo(const std::string& url, pplx::cancellation_token token);
    // The first reply with status 200 over the configured endpoints, its body unread.
    pplx::task<web::http::http_response> sendRequest(RequestBuilder builder, pplx::cancellation_token token);

private:
    std::shared_ptr<ILogger> _logger;
    std::shared_ptr<const HttpSettings> _settings;
    std::shared_ptr<ITokenHandler> _tokenHandler;
};

// A path segment with every byte outside the unreserved set percent-encoded, and the dots of a
// "." or ".." segment too, so that the text can neither add segments nor a query or fragment.
std::string encodePathSegment(const std::string& segment);

}  // namespace Galewind
