// windows.h first: the other system headers need its types.
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/error_text.hpp"
#include "platform/win32/redirect.hpp"
#include "platform/win32/services.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {

namespace {

struct InternetCloser {
    void operator()(HINTERNET handle) const noexcept {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};
// A WinHTTP session, connection or request.
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// The most redirects followed for one request, as on Linux.
constexpr DWORD max_redirects = 10;

std::string winhttp_error(DWORD code) {
    switch (code) {
        // Wine reports a timed-out wait as the socket's own error.
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return "the response came too slowly";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "a redirect could not be followed";
        default:
            break;
    }
    const bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
    return error_text(code, own ? GetModuleHandleW(L"winhttp.dll") : nullptr);
}

std::string last_error() { return winhttp_error(GetLastError()); }

// A header line with a line break in it would be read as several headers.
bool is_header_field(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
}

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // path and query, no fragment
    bool secure = false;
};

expected<Target, std::string> crack(const std::string& url) {
    std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        return unexpected("not a URL that can be requested: " + last_error());
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return unexpected(std::string("only http and https URLs can be requested"));
    }
    Target target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    if (parts.lpszUrlPath) target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    target.path.erase(std::min(target.path.find(L'#'), target.path.size()));
    if (target.path.empty()) target.path = L"/";
    if (target.host.empty()) return unexpected(std::string("the URL has no host"));
    return target;
}

std::optional<std::wstring> header_text(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

std::optional<std::uint64_t> decimal(std::wstring_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - L'0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

expected<ports::HttpHead, std::string> read_head(HINTERNET request) {
    ports::HttpHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return unexpected("the response has no status: " + last_error());
    }
    head.status = static_cast<int>(status);
    if (auto length = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
        head.content_length = decimal(*length);
    }
    return head;
}

// Fewer than `bytes` in any stretch of `window` fails the transfer. Waits
// without any data are cut by WinHTTP's own timeouts, set to the window.
class LowSpeedRule {
public:
    LowSpeedRule(std::size_t bytes, std::chrono::seconds window)
        : bytes_(bytes), window_(window), start_(std::chrono::steady_clock::now()) {}

    bool active() const { return bytes_ > 0 && window_.count() > 0; }

    // False when the window just ended with too little.
    bool moved(std::size_t count) {
        if (!active()) return true;
        moved_ += count;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < window_) return true;
        if (moved_ < bytes_) return false;
        start_ = now;
        moved_ = 0;
        return true;
    }

    // The longest a wait for data may last; 0 (no limit) without the rule.
    int timeout_ms() const {
        if (!active()) return 0;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(window_).count();
        return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
    }

private:
    std::size_t bytes_;
    std::chrono::seconds window_;
    std::chrono::steady_clock::time_point start_;
    std::size_t moved_ = 0;
};

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

constexpr std::size_t read_buffer_size = 64 * 1024;

// The completions of one asynchronous request, set by WinHTTP's callback on its own threads.
// Once the callback is in place it owns this: WinHTTP may still finish a read into `buffer`
// after the request was closed, so it is deleted only at the handle's last notice.
struct Completion {
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one per operation
    DWORD error = 0;
    DWORD bytes = 0;  // available or read, for those operations
    std::vector<std::byte> buffer = std::vector<std::byte>(read_buffer_size);

    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() {
        if (done) CloseHandle(done);
    }
};

void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    auto* completion = reinterpret_cast<Completion*>(context);
    if (completion == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            completion->error = 0;
            SetEvent(completion->done);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            completion->error = 0;
            completion->bytes = *static_cast<const DWORD*>(info);
            SetEvent(completion->done);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            completion->error = 0;
            completion->bytes = length;
            SetEvent(completion->done);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            completion->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
            SetEvent(completion->done);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete completion;
            break;
        default:
            break;
    }
}

// An asynchronous request handle and its completions. Closing it (when it goes) ends at once
// whatever it still waits for.
class Request {
public:
    expected<void, std::string> open(HINTERNET connection, const Target& target) {
        handle_.reset(WinHttpOpenRequest(connection, L"GET", target.path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         target.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!handle_) return unexpected("cannot make the request: " + last_error());
        auto completion = std::make_unique<Completion>();
        if (!completion->done) return unexpected("cannot make an event: " + last_error());
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(completion.get());
        if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context,
                              sizeof context) ||
            WinHttpSetStatusCallback(
                handle_.get(), on_request_status,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            return unexpected("cannot follow the request: " + last_error());
        }
        completion_ = completion.release();  // the callback's from here on
        return {};
    }

    HINTERNET get() const { return handle_.get(); }
    Completion& completion() const { return *completion_; }

private:
    UniqueInternet handle_;
    Completion* completion_ = nullptr;
};

// How long one operation may wait: polls the sink's wish to stop a few times a second, and
// gives up after `limit_ms` (0: no limit).
struct Patience {
    const ports::HttpSink* sink = nullptr;
    int limit_ms = 0;
};

// Waits for the operation just started on `request`, whose start returned `started`.
expected<void, std::string> await(const Request& request, BOOL started, const Patience& patience) {
    if (!started) return unexpected(last_error());
    const auto begun = std::chrono::steady_clock::now();
    for (;;) {
        if (WaitForSingleObject(request.completion().done, 100) == WAIT_OBJECT_0) break;
        if (patience.sink && patience.sink->keep_going && !patience.sink->keep_going()) {
            return unexpected(std::string("the response was refused"));
        }
        if (patience.limit_ms > 0 && std::chrono::steady_clock::now() - begun >=
                                         std::chrono::milliseconds(patience.limit_ms)) {
            return unexpected(winhttp_error(ERROR_WINHTTP_TIMEOUT));
        }
    }
    if (request.completion().error != 0)
        return unexpected(winhttp_error(request.completion().error));
    return {};
}

// The proxy, as the settings name it, for the user: the one the client was given, else the
// user's Internet settings' (the automatic configuration names none).
std::string proxy_name(const std::string& named) {
    std::string name = named;
    if (name.empty()) {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
        if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
            if (user.lpszProxy) name = narrow(user.lpszProxy);
            for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
                if (text) GlobalFree(text);
            }
        }
    }
    return name.empty() ? std::string("of this network") : name;
}

// Sets the logged-on user's credentials (no name, no password: WinHTTP's default ones) for the
// proxy's Negotiate or NTLM challenge. False when the proxy offers neither: Basic would need a
// password the launcher does not have.
bool answer_proxy_with_windows_sign_in(HINTERNET request) {
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY) {
        return false;
    }
    DWORD scheme = 0;
    if (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) {
        scheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    } else if (supported & WINHTTP_AUTH_SCHEME_NTLM) {
        scheme = WINHTTP_AUTH_SCHEME_NTLM;
    } else {
        return false;
    }
    return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                                 nullptr) != FALSE;
}

// One request and the head of its response, before any of its body.
struct Exchange {
    UniqueInternet connection;
    Request request;  // closed before its connection
    ports::HttpHead head;
};

expected<Exchange, std::string> exchange(HINTERNET session, const std::string& url,
                                         const ports::HttpRequest& request,
                                         const Patience& patience, const std::string& proxy) {
    const int wait_ms = patience.limit_ms;
    auto target = crack(url);
    if (!target) return unexpected(std::move(target.error()));
    Exchange out;
    out.connection.reset(WinHttpConnect(session, target->host.c_str(), target->port, 0));
    if (!out.connection) return unexpected("cannot connect: " + last_error());
    if (auto opened = out.request.open(out.connection.get(), *target); !opened) {
        return unexpected(std::move(opened.error()));
    }
    HINTERNET req = out.request.get();

    for (const auto& [name, value] : request.headers) {
        std::wstring line = widen(name + ": " + value);
        if (!WinHttpAddRequestHeaders(req, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return unexpected("cannot add the header " + name + ": " + last_error());
        }
    }
    // Redirects are followed by get() itself, by its own rules.
    if (!set_dword(req, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS)) {
        return unexpected("cannot turn off WinHTTP's redirects: " + last_error());
    }
    // Without the low-speed rule nothing times out but the connection
    // attempt, as on Linux; with it, no wait for data may outlast the window.
    if (!WinHttpSetTimeouts(req, wait_ms, wait_ms > 0 ? wait_ms : 60'000, wait_ms, wait_ms)) {
        return unexpected("cannot set the timeouts: " + last_error());
    }
    // A proxy that asks for a sign-in (407) is answered once with this user's Windows sign-in,
    // where it offers Negotiate or NTLM and WinHTTP's automatic logon policy allows it.
    bool signed_in = false;
    for (;;) {
        auto sent =
            await(out.request,
                  WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                     0, 0, reinterpret_cast<DWORD_PTR>(&out.request.completion())),
                  patience);
        if (!sent) return unexpected(std::move(sent.error()));
        auto received = await(out.request, WinHttpReceiveResponse(req, nullptr), patience);
        if (!received) return unexpected(std::move(received.error()));
        auto head = read_head(req);
        if (!head) return unexpected(std::move(head.error()));
        out.head = *head;
        if (out.head.status != 407) return out;
        if (signed_in || !answer_proxy_with_windows_sign_in(req)) {
            return unexpected("the proxy " + proxy_name(proxy) +
                              " asks for a sign-in that the launcher cannot give");
        }
        signed_in = true;
    }
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class HttpClient final : public ports::HttpClient {
public:
    explicit HttpClient(const std::string& proxy) : proxy_(proxy) {
        session_.reset(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, widen(proxy).c_str(),
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session_) session_error_ = "WinHTTP could not start: " + last_error();
    }

    HttpClient() {
        // The system's proxy settings, automatic configuration included
        // where the system has it (Windows 8.1 on); the certificate store is
        // WinHTTP's default.
        // Asynchronous, so that a wish to stop ends a transfer at once even while it waits
        // for data: a blocked synchronous read does not end when its handle is closed.
        session_.reset(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session_) {
            session_.reset(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                       WINHTTP_FLAG_ASYNC));
        }
        if (!session_) session_error_ = "WinHTTP could not start: " + last_error();
    }

    expected<ports::HttpHead, std::string> get(const ports::HttpRequest& request,
                                               ports::HttpSink& sink) override;

private:
    UniqueInternet session_;
    std::string session_error_;
    std::string proxy_;  // the named proxy, when the client was given one
};

expected<ports::HttpHead, std::string> HttpClient::get(const ports::HttpRequest& request,
                                                       ports::HttpSink& sink) {
    if (!ports::web_scheme(request.url)) {
        return unexpected(std::string("only http and https URLs can be requested"));
    }
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find(':') != std::string::npos || !is_header_field(name) ||
            !is_header_field(value)) {
            return unexpected("not a header: " + name);
        }
    }
    if (!session_) return unexpected(session_error_);

    const Patience patience{
        &sink, LowSpeedRule(request.low_speed_bytes, request.low_speed_window).timeout_ms()};

    // Redirects: followed as redirect_allowed() says, at most max_redirects
    // of them. Only the final response reaches the sink.
    std::string url = request.url;
    auto current = exchange(session_.get(), url, request, patience, proxy_);
    for (DWORD redirects = 0; current && is_redirect(current->head.status); ++redirects) {
        auto location = header_text(current->request.get(), WINHTTP_QUERY_LOCATION);
        if (!location) break;  // nowhere to go: the response is the answer
        if (redirects == max_redirects) return unexpected(std::string("too many redirects"));
        auto next = redirect_target(request.url, url, narrow(*location));
        if (!next) return unexpected(std::move(next.error()));
        current = {};  // the previous connection closes first
        url = std::move(*next);
        current = exchange(session_.get(), url, request, patience, proxy_);
    }
    if (!current) return unexpected(std::move(current.error()));
    HINTERNET req = current->request.get();
    const ports::HttpHead head = current->head;

    const std::size_t limit = request.max_body_bytes;
    if (head.content_length && *head.content_length > limit) {
        return unexpected(std::string("the response is larger than allowed"));
    }
    if (sink.head && sink.head(head) == ports::BodyWanted::skip) return head;

    Completion& completion = current->request.completion();
    std::size_t received = 0;
    // The body's pace counts from its start; until then the patience bounds every wait.
    LowSpeedRule low_speed(request.low_speed_bytes, request.low_speed_window);
    for (;;) {
        if (sink.keep_going && !sink.keep_going()) {
            return unexpected(std::string("the response was refused"));
        }
        // Reads what has arrived, so that the body goes on in pieces as it
        // comes instead of waiting for a full buffer.
        auto queried = await(current->request, WinHttpQueryDataAvailable(req, nullptr), patience);
        if (!queried) return unexpected(std::move(queried.error()));
        const DWORD available = completion.bytes;
        if (available == 0) break;
        const auto want =
            static_cast<DWORD>(std::min<std::size_t>(available, completion.buffer.size()));
        auto read = await(current->request,
                          WinHttpReadData(req, completion.buffer.data(), want, nullptr), patience);
        if (!read) return unexpected(std::move(read.error()));
        const DWORD got = completion.bytes;
        if (got == 0) break;
        if (got > limit - received) {
            return unexpected(std::string("the response is larger than allowed"));
        }
        received += got;
        if (!low_speed.moved(got)) return unexpected(std::string("the response came too slowly"));
        if (sink.body && !sink.body(std::span<const std::byte>(completion.buffer.data(), got))) {
            return unexpected(std::string("the response was refused"));
        }
    }
    if (head.content_length && received < *head.content_length) {
        return unexpected(std::string("the response ended early"));
    }
    return head;
}

}  // namespace

std::unique_ptr<ports::HttpClient> make_http_client() { return std::make_unique<HttpClient>(); }

std::unique_ptr<ports::HttpClient> make_http_client_through(const std::string& proxy) {
    return std::make_unique<HttpClient>(proxy);
}

}  // namespace orrimba::platform::win32
