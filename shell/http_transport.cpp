#include "shell/http_transport.hpp"

#include <sys/socket.h>

#include <mutex>

namespace shell {

namespace {

// A transfer's socket is closed on exec. A process started while a transfer runs (the web engine
// starts its processes whenever pages come back) would otherwise hold a copy of the connection, and
// a transfer dropped on our side would stay open on the server's, its answer streaming on.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

std::expected<void, std::string> init_http() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
    return {};
}

void configure_http(CURL* easy, const HttpOptions& options) {
    curl_easy_setopt(easy, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.protocols);
    if (options.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    // Time-outs must not be signals: the transfers run on threads of their own.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    if (options.timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, options.timeout_ms);
    if (options.post_body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, options.post_body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options.post_body->size()));
    }
    if (options.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, options.headers);
    if (options.on_header) {
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, options.on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, options.header_data);
    }
    if (options.on_body) {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, options.on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, options.body_data);
    }
    if (options.on_progress) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, options.on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, options.progress_data);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    if (options.error_buffer) curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, options.error_buffer);
    if (options.private_data) curl_easy_setopt(easy, CURLOPT_PRIVATE, options.private_data);
}

}  // namespace shell
