#pragma once
// HTTP(S) on libcurl: a JSON POST with a total time-out (the server's state API, web hooks), and a
// streamed GET with connect and read time-outs that follows redirects (downloads, update files).
// Each call uses its own curl handle, so any number of threads may call at once.
// Certificates are verified unless a call says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::net {

// The transfer itself failed (no answer at all): name not resolved, refused, time-out, TLS.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    // The answer's header fields in order, as sent (at most MAX_KEPT_HEADERS of them, each cut
    // to MAX_HEADER_LINE bytes); the status line is not among them.
    HttpHeaders headers;
    std::string body;

    static constexpr size_t MAX_KEPT_HEADERS = 64;
    static constexpr size_t MAX_HEADER_LINE = 4096;
};

// `text` (UTF-8) percent-encoded for a URL: every byte but the unreserved ASCII letters, digits
// and "-._~", and the characters of `also_kept` (such as "/" for a path), as %XX.
std::string percent_encoded(std::string_view text, std::string_view also_kept = {});

// The value of the first header field of that name (names compared without case), without the
// blanks around it.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

struct PostOptions {
    HttpHeaders headers;
    std::chrono::milliseconds timeout{3000};  // the whole exchange
    bool verify_tls = true;
    // An answer longer than this is no answer: the transfer stops there (HttpError).
    size_t max_body_bytes = 1024 * 1024;
    // A stop asked for here ends the transfer within about a second (HttpError), so that an
    // owner going away need not wait out the time-out.
    std::stop_token stop;
};

struct GetOptions {
    std::chrono::milliseconds connect_timeout{10000};
    // Gives up when no byte arrives for this long (rounded up to whole seconds).
    std::chrono::milliseconds read_timeout{30000};
    // The whole transfer, redirects included; zero: no limit beyond the two above.
    std::chrono::milliseconds total_timeout{0};
    bool follow_redirects = true;
    bool verify_tls = true;
    HttpHeaders headers;
    // A stop asked for here ends the transfer within about a second (HttpError "已取消").
    std::stop_token stop;
};

struct StreamHandlers {
    // Called once before the first byte of a 2xx answer (also for an empty one) with the
    // announced length, when the server gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    // Receives the answer's bytes in order; returning false aborts the transfer (HttpError).
    std::function<bool(std::string_view chunk)> on_data;
};

class HttpClient {
public:
    // POSTs `json_body` with Content-Type application/json. Any status is returned; throws
    // HttpError when there is no answer or it is longer than the options allow.
    HttpResponse post_json(const std::string& url, const std::string& json_body,
                           const PostOptions& options = {}) const;

    // GETs `url`, handing a 2xx answer's body to `handlers` as it arrives. Returns the final
    // status (after redirects); the body of a non-2xx answer is dropped. Throws HttpError when
    // there is no answer or the transfer breaks off.
    long get_streamed(const std::string& url, const StreamHandlers& handlers,
                      const GetOptions& options = {}) const;
};

}  // namespace vq::net
