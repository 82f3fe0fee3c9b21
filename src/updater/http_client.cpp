#include "updater/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace updater {
namespace {

constexpr long kMaxRedirectsFollowed = 4;
// The redirects this client follows; any other answer, 3xx or not, is final.
constexpr std::array<long, 5> kRedirectStatuses = {301, 302, 303, 307, 308};
// The detail for a fifth redirect answer, which ends the exchange.
constexpr std::string_view kTooManyRedirects = "the maximum of 5 redirects was reached";
// curl's own text for a redirect to another scheme reads like a build without it.
constexpr std::string_view kRedirectNotHttps = "redirects are followed to https addresses only";
// Longest wait for the network before curl gets another look at its timers.
constexpr long kLongestPollMs = 1000;
// Body bytes taken from curl ahead of the reader before the transfer pauses. curl copies
// what it holds back on every pause, so pausing at each of its blocks would make a
// highly compressed body cost quadratic time.
constexpr std::size_t kReadAheadBytes = 1024 * 1024;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// curl's process-wide set-up, done by the first request. curl_version() writes a shared
// buffer on every call, so its text is taken once here too.
struct CurlProcess {
    bool ready;
    std::string user_agent;
};

const CurlProcess& curl_process() {
    static const CurlProcess process{curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK,
                                     curl_version()};
    return process;
}

}  // namespace

// One request on a curl easy handle, driven by a multi handle of its own so that the
// body can be pulled block by block. curl pushes body bytes into `pending`, which is
// only driven further once the reader has emptied it; a full `pending` pauses curl.
// Redirects are followed here rather than by curl, which would follow every 3xx answer
// that names a Location: the handle goes round again with the next address.
struct HttpsResponse::Transfer {
    Transfer(std::string url, std::chrono::milliseconds deadline)
        : first_url(std::move(url)), ends_at(std::chrono::steady_clock::now() + deadline) {}
    ~Transfer() {
        if (multi && easy) {
            curl_multi_remove_handle(multi.get(), easy.get());
        }
    }

    bool has_pending() const { return pending_read < pending.size(); }

    // Runs the transfer until `done()` holds or the transfer has ended.
    template <class Done>
    void run_until(Done done);
    void finish(CURLcode result);
    void follow_redirect();
    // What is left of the deadline, for the next leg of the exchange.
    long remaining_ms() const;
    std::string failure_text(CURLcode result) const;

    std::string first_url;
    std::chrono::steady_clock::time_point ends_at;
    std::unique_ptr<CURLM, MultiCleanup> multi{curl_multi_init()};
    std::unique_ptr<CURL, EasyCleanup> easy{curl_easy_init()};
    char error_detail[CURL_ERROR_SIZE] = {};
    long status = 0;
    long redirects_followed = 0;
    // The head being received names a Location.
    bool head_has_location = false;
    // The answer being received is a redirect to follow once it has ended.
    bool redirecting = false;
    // The head of the answer that the caller gets is complete.
    bool head_in = false;
    std::vector<std::byte> pending;
    std::size_t pending_read = 0;
    bool paused = false;
    bool ended = false;
    std::optional<BodyReadError> failure;
};

namespace {

std::size_t take_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<HttpsResponse::Transfer*>(user);
    if (transfer.redirecting) {
        return size * count;  // a redirect's body is for browsers
    }
    if (!transfer.has_pending()) {
        transfer.pending.clear();
        transfer.pending_read = 0;
    }
    if (transfer.pending.size() >= kReadAheadBytes) {
        transfer.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    transfer.pending.insert(transfer.pending.end(), bytes, bytes + size * count);
    return size * count;
}

bool is_location_header(std::string_view line) {
    constexpr std::string_view kName = "location:";
    if (line.size() < kName.size() ||
        !std::ranges::equal(line.substr(0, kName.size()), kName, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
        return false;
    }
    // An empty Location leads nowhere: its answer is the final one.
    return line.substr(kName.size()).find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Sees each head go by: a redirect's, to follow once its answer has ended, and the final
// one, whose end is where the caller gets the answer even before a byte of its body.
std::size_t take_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<HttpsResponse::Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.head_has_location = false;
    } else if (is_location_header(line)) {
        transfer.head_has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &code);
        transfer.redirecting =
            transfer.head_has_location &&
            std::ranges::find(kRedirectStatuses, code) != kRedirectStatuses.end();
        // A status of 400 or more ends the transfer as a failure instead.
        if (code >= 200 && code < 400 && !transfer.redirecting) {
            transfer.head_in = true;
        }
    }
    return size * count;
}

}  // namespace

template <class Done>
void HttpsResponse::Transfer::run_until(Done done) {
    while (!done() && !ended) {
        if (paused) {
            paused = false;
            // Hands the bytes curl held back to take_body_bytes before it returns.
            if (const CURLcode resumed = curl_easy_pause(easy.get(), CURLPAUSE_CONT);
                resumed != CURLE_OK) {
                finish(resumed);
            }
            continue;
        }
        int running = 0;
        if (const CURLMcode driven = curl_multi_perform(multi.get(), &running);
            driven != CURLM_OK) {
            ended = true;
            failure = BodyReadError{first_url + ": " + curl_multi_strerror(driven)};
            return;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            if (message->data.result == CURLE_OK && redirecting) {
                follow_redirect();
            } else {
                finish(message->data.result);
            }
        }
        if (done() || ended || paused) {
            continue;
        }
        long wait_ms = -1;
        curl_multi_timeout(multi.get(), &wait_ms);
        if (wait_ms < 0 || wait_ms > kLongestPollMs) {
            wait_ms = kLongestPollMs;
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
}

void HttpsResponse::Transfer::finish(CURLcode result) {
    ended = true;
    if (result != CURLE_OK) {
        failure = BodyReadError{failure_text(result), result == CURLE_OPERATION_TIMEDOUT};
    }
}

void HttpsResponse::Transfer::follow_redirect() {
    redirecting = false;
    if (redirects_followed == kMaxRedirectsFollowed) {
        finish(CURLE_TOO_MANY_REDIRECTS);
        return;
    }
    // curl has resolved the Location against the address it answered.
    char* target = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &target);
    if (target == nullptr) {
        finish(CURLE_URL_MALFORMAT);
        return;
    }
    const std::string next = target;
    curl_multi_remove_handle(multi.get(), easy.get());
    CURLcode set = curl_easy_setopt(easy.get(), CURLOPT_URL, next.c_str());
    if (set == CURLE_OK) {
        set = curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, remaining_ms());
    }
    if (set != CURLE_OK) {
        finish(set);
        return;
    }
    if (const CURLMcode added = curl_multi_add_handle(multi.get(), easy.get()); added != CURLM_OK) {
        ended = true;
        failure = BodyReadError{next + ": " + curl_multi_strerror(added)};
        return;
    }
    ++redirects_followed;
}

long HttpsResponse::Transfer::remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ends_at - std::chrono::steady_clock::now());
    // 0 would tell curl that there is no deadline at all.
    return std::max<long>(static_cast<long>(left.count()), 1);
}

std::string HttpsResponse::Transfer::failure_text(CURLcode result) const {
    char* last_url = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &last_url);
    const std::string address = last_url != nullptr ? last_url : first_url;
    if (result == CURLE_HTTP_RETURNED_ERROR) {
        long code = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
        std::string text = address + ": status code " + std::to_string(code);
        if (redirects_followed > 0) {
            text += " (redirected from " + first_url + ")";
        }
        return text;
    }
    std::string detail = error_detail;
    if (result == CURLE_TOO_MANY_REDIRECTS) {
        detail = kTooManyRedirects;
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL && address != first_url) {
        detail = kRedirectNotHttps;
    }
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.pop_back();
    }
    std::string text = address + ": " + curl_easy_strerror(result);
    if (!detail.empty()) {
        text += ": " + detail;
    }
    return text;
}

HttpsResponse::HttpsResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpsResponse::HttpsResponse(HttpsResponse&&) noexcept = default;
HttpsResponse& HttpsResponse::operator=(HttpsResponse&&) noexcept = default;
HttpsResponse::~HttpsResponse() = default;

int HttpsResponse::status() const {
    return static_cast<int>(transfer_->status);
}

std::expected<std::size_t, BodyReadError> HttpsResponse::read(std::span<std::byte> buffer) {
    Transfer& transfer = *transfer_;
    if (buffer.empty()) {
        return 0;
    }
    transfer.run_until([&transfer] { return transfer.has_pending(); });
    if (transfer.has_pending()) {
        const std::size_t length =
            std::min(buffer.size(), transfer.pending.size() - transfer.pending_read);
        std::memcpy(buffer.data(), transfer.pending.data() + transfer.pending_read, length);
        transfer.pending_read += length;
        return length;
    }
    if (transfer.failure) {
        return std::unexpected(*transfer.failure);
    }
    return 0;
}

base::Result<HttpsResponse> https_get(const std::string& url, std::chrono::milliseconds deadline,
                                      std::string_view trusted_roots_pem) {
    const CurlProcess& process = curl_process();
    if (!process.ready) {
        return base::fail(url + ": the HTTP client could not be initialised");
    }
    auto transfer = std::make_unique<HttpsResponse::Transfer>(url, deadline);
    CURL* easy = transfer->easy.get();
    if (transfer->multi == nullptr || easy == nullptr) {
        return base::fail(url + ": the HTTP client could not be created");
    }
    curl_blob roots{const_cast<char*>(trusted_roots_pem.data()), trusted_roots_pem.size(),
                    CURL_BLOB_COPY};
    CURLcode set = CURLE_OK;
    const auto option = [&](CURLoption name, auto value) {
        if (set == CURLE_OK) {
            set = curl_easy_setopt(easy, name, value);
        }
    };
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_ERRORBUFFER, transfer->error_detail);
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_USERAGENT, process.user_agent.c_str());
    option(CURLOPT_ACCEPT_ENCODING, "gzip");
    // Direct connections only: an empty proxy overrides the proxy variables too.
    option(CURLOPT_PROXY, "");
    option(CURLOPT_NOPROXY, "*");
    // The built-in roots and nothing of the system's: no CA folder either.
    option(CURLOPT_CAINFO_BLOB, &roots);
    option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    option(CURLOPT_TIMEOUT_MS, transfer->remaining_ms());
    // A status of 400 or more ends the transfer once its head is in, the body unread.
    option(CURLOPT_FAILONERROR, 1L);
    option(CURLOPT_HEADERFUNCTION, take_header_line);
    option(CURLOPT_HEADERDATA, static_cast<void*>(transfer.get()));
    option(CURLOPT_WRITEFUNCTION, take_body_bytes);
    option(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
    if (set != CURLE_OK) {
        return base::fail(url + ": " + curl_easy_strerror(set));
    }
    if (const CURLMcode added = curl_multi_add_handle(transfer->multi.get(), easy);
        added != CURLM_OK) {
        return base::fail(url + ": " + curl_multi_strerror(added));
    }
    // A failure once the head is in belongs to the body: the reader gets it.
    transfer->run_until([&transfer] { return transfer->head_in; });
    if (transfer->failure && !transfer->head_in) {
        return base::fail(std::move(transfer->failure->text));
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer->status);
    return HttpsResponse(std::move(transfer));
}

}  // namespace updater
