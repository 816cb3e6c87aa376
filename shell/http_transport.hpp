#pragma once
// The one libcurl set-up of the program's two HTTP clients, the AI's and the updater's: every
// option a transfer is given is set here, so both speak verified TLS and call back the same way,
// and each brings only its own protocols, limits and callbacks.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace shell {

// libcurl's process-wide set-up, once; every later call gives the first call's result.
[[nodiscard]] std::expected<void, std::string> init_http();

struct HttpOptions {
    std::string url;
    // The protocols the request may use, and the redirects it follows ("https", "http,https").
    const char* protocols = "https";
    long max_redirects = 0;  // 0: no redirect is followed
    std::string ca_file;     // empty: the system's certificate store
    std::string user_agent;  // empty: none is sent
    long connect_timeout_ms = 0;
    long timeout_ms = 0;  // 0: no limit on the whole transfer
    // A POST of this body and these headers; the body is not copied and must outlive the
    // transfer. Null: a GET.
    const std::string* post_body = nullptr;
    curl_slist* headers = nullptr;
    curl_write_callback on_header = nullptr;
    void* header_data = nullptr;
    curl_write_callback on_body = nullptr;
    void* body_data = nullptr;
    // Called about once a second also while nothing arrives; null: not called.
    curl_xferinfo_callback on_progress = nullptr;
    void* progress_data = nullptr;
    char* error_buffer = nullptr;  // CURL_ERROR_SIZE bytes for the failure's description
    void* private_data = nullptr;  // CURLINFO_PRIVATE
};

// Gives a fresh easy handle the options.
void configure_http(CURL* easy, const HttpOptions& options);

}  // namespace shell
