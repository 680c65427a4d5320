#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "net/proxy_choice.h"
#include "platform/paths.h"

namespace vq::net {
namespace {

// curl_global_init is not safe to race with other curl calls; do it once, before any handle.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpError("无法初始化网络库");
        }
    });
}

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// The library is set up on the first transfer, not when a client is made: that set-up loads
// the TLS library and its configuration, which the program's start (which makes the server
// monitor's client) need not wait for.
Easy new_easy_handle() {
    init_curl_once();
    return Easy(curl_easy_init());
}

// One transfer: a handle with the settings every call shares, and its error text.
struct Transfer {
    Easy handle;
    HeaderList headers;
    char error[CURL_ERROR_SIZE] = {};

    Transfer(const std::string& url, bool verify_tls) : handle(new_easy_handle()) {
        if (!handle) {
            throw HttpError("无法创建网络请求");
        }
        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        // Threads other than the main one must not get signals from name look-ups.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify_tls ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify_tls ? 2L : 0L);
        // Without a proxy variable, the system's proxy (Windows: the Internet Options); libcurl
        // copies the texts.
        if (const auto proxy =
                choose_system_proxy(url, platform::environment_variable, platform::system_proxy_settings())) {
            curl_easy_setopt(h, CURLOPT_PROXY, proxy->proxy.c_str());
            curl_easy_setopt(h, CURLOPT_NOPROXY, proxy->no_proxy.c_str());
        }
    }

    void add_headers(const HttpHeaders& extra) {
        for (const auto& [name, value] : extra) {
            append_header(name + ": " + value);
        }
    }
    void append_header(const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            throw HttpError("无法创建网络请求");
        }
        headers.release();
        headers.reset(grown);
    }

    void perform() {
        if (headers) {
            curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
        }
        const CURLcode code = curl_easy_perform(handle.get());
        if (code != CURLE_OK) {
            throw HttpError(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
        }
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

struct BoundedBody {
    std::string* body;
    size_t max_bytes;
    bool too_long = false;
};

size_t append_to_body(char* data, size_t size, size_t count, void* target) {
    auto* bounded = static_cast<BoundedBody*>(target);
    const size_t bytes = size * count;
    if (bytes > bounded->max_bytes - bounded->body->size()) {
        bounded->too_long = true;
        return CURL_WRITEFUNC_ERROR;
    }
    bounded->body->append(data, bytes);
    return bytes;
}

// Collects the header fields of the final answer: an interim answer (100 Continue) or a
// redirect starts the list again with its status line.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
    auto* headers = static_cast<HttpHeaders*>(target);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        headers->clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || headers->size() >= HttpResponse::MAX_KEPT_HEADERS) {
        return bytes;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    value = value.substr(0, HttpResponse::MAX_HEADER_LINE);
    headers->emplace_back(std::string(line.substr(0, std::min(colon, HttpResponse::MAX_HEADER_LINE))),
                          std::string(value));
    return bytes;
}

int stop_when_asked(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(target)->stop_requested() ? 1 : 0;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct StreamState {
    StreamState(Transfer* t, const StreamHandlers* h) : transfer(t), handlers(h) {}
    Transfer* transfer;
    const StreamHandlers* handlers;
    bool started = false;
    bool wanted = false;         // a 2xx answer whose body goes to the handlers
    std::exception_ptr failure;  // thrown by a handler, raised again after the transfer
    std::chrono::milliseconds read_timeout{};
    curl_off_t last_received = -1;
    std::chrono::steady_clock::time_point last_progress{};
    bool stalled = false;
    bool connected = false;
    const std::stop_token* stop = nullptr;

    void start() {
        if (started) {
            return;
        }
        started = true;
        const long code = transfer->status();
        wanted = code >= 200 && code < 300;
        if (wanted && handlers->on_start) {
            curl_off_t length = -1;
            curl_easy_getinfo(transfer->handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            handlers->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                           : std::nullopt);
        }
    }
};

size_t stream_chunk(char* data, size_t size, size_t count, void* target) {
    auto* state = static_cast<StreamState*>(target);
    const size_t bytes = size * count;
    try {
        state->start();
        if (state->wanted && state->handlers->on_data &&
            !state->handlers->on_data(std::string_view(data, bytes))) {
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    } catch (...) {
        // An exception must not cross libcurl's C frames; it is raised again afterwards.
        state->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

// libcurl calls this often while bytes flow and about once a second while none do.
// Called once the connection stands, before the request goes out (also after a redirect).
int note_connected(void* target, char*, char*, int, int) {
    static_cast<StreamState*>(target)->connected = true;
    return CURL_PREREQFUNC_OK;
}

int watch_for_stall(void* target, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(target);
    if (state->stop->stop_requested()) {
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!state->connected) {
        state->last_progress = now;  // still connecting: that has its own time-out
        return 0;
    }
    if (received != state->last_received || state->last_progress == std::chrono::steady_clock::time_point{}) {
        state->last_received = received;
        state->last_progress = now;
        return 0;
    }
    if (now - state->last_progress > state->read_timeout) {
        state->stalled = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

}  // namespace

std::string percent_encoded(std::string_view text, std::string_view also_kept) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || also_kept.find(c) != std::string_view::npos;
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0xF];
        }
    }
    return encoded;
}

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [field, value] : headers) {
        if (same_name(field, name)) {
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t");
            return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        }
    }
    return std::nullopt;
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& json_body,
                                   const PostOptions& options) const {
    Transfer transfer(url, options.verify_tls);
    CURL* h = transfer.handle.get();
    HttpResponse response;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    BoundedBody bounded{&response.body, options.max_body_bytes};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_to_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &bounded);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
    if (options.stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stop_when_asked);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&options.stop));
    }
    transfer.append_header("Content-Type: application/json");
    transfer.add_headers(options.headers);
    try {
        transfer.perform();
    } catch (const HttpError&) {
        if (options.stop.stop_requested()) {
            throw HttpError("已取消");
        }
        if (bounded.too_long) {
            throw HttpError("回应超过 " + std::to_string(options.max_body_bytes) + " 字节 (" + url + ")");
        }
        throw;
    }
    response.status = transfer.status();
    return response;
}

long HttpClient::get_streamed(const std::string& url, const StreamHandlers& handlers,
                              const GetOptions& options) const {
    Transfer transfer(url, options.verify_tls);
    CURL* h = transfer.handle.get();
    StreamState state{&transfer, &handlers};
    // Redirects may lead from https to https or from http anywhere, never from https down to
    // plain http: an answer that was protected must not hand over to one that is not.
    if (url.starts_with("https:")) {
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // curl's own low-speed limit averages over several seconds, so a stall after a first burst
    // would go unnoticed for longer than asked; watch the byte count instead.
    state.read_timeout = options.read_timeout;
    state.stop = &options.stop;
    if (options.total_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    }
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_for_stall);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, note_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &state);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_chunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    transfer.add_headers(options.headers);
    const auto started = std::chrono::steady_clock::now();
    try {
        transfer.perform();
    } catch (const HttpError&) {
        if (state.failure) {
            std::rethrow_exception(state.failure);
        }
        if (options.stop.stop_requested()) {
            throw HttpError("已取消");
        }
        if (options.total_timeout.count() > 0 &&
            std::chrono::steady_clock::now() - started >= options.total_timeout) {
            throw HttpError("下载超时: " + std::to_string(options.total_timeout.count()) + " ms 内未完成");
        }
        if (state.stalled) {
            throw HttpError("读取超时: " + std::to_string(options.read_timeout.count()) + " ms 内未收到数据");
        }
        throw;
    }
    state.start();  // an empty answer still starts
    return transfer.status();
}

}  // namespace vq::net
