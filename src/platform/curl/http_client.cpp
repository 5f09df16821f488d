/*
 * Runs one blocking GET per call on a fresh libcurl handle and streams the body to the caller's
 * sink. A Transfer on the stack links get() with the two callbacks: they can end the transfer only
 * through their return value, so they note the reason in its flags, and get() reads those flags
 * before libcurl's own result. An HTTP error status such as 404 is not a failure here; it comes
 * back in the head.
 */
#include "platform/curl/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace orrimba::platform::curl {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Threads that arrive together wait in call_once until the first has finished, so `ok` is settled
// when they read it. A failed initialisation is not tried again; later calls get the same false.
bool global_init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// What one get() shares with its callbacks. It must outlive curl_easy_perform, as libcurl holds a
// bare pointer to it. At most one of the three flags is set, since setting one ends the transfer.
struct Transfer {
    CURL* easy = nullptr;
    ports::HttpSink* sink = nullptr;
    std::size_t limit = 0;
    std::size_t received = 0;
    std::optional<ports::HttpHead> head;
    bool skipped = false;
    bool too_large = false;
    bool stopped = false;
};

ports::HttpHead read_head(CURL* easy) {
    ports::HttpHead head;
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
        head.status = static_cast<int>(status);
    }
    curl_off_t length = -1;
    // libcurl reports -1 for a length the server did not announce; content_length is then left as
    // it was.
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
        head.content_length = static_cast<std::uint64_t>(length);
    }
    return head;
}

// Any count other than the one given makes libcurl end the transfer.
std::size_t refuse(std::size_t given) { return given == 0 ? 1 : 0; }

// libcurl passes only the final response's body here: the bodies of the
// redirects it follows are dropped before they reach this callback.
std::size_t on_write(char* data, std::size_t, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // The head is read at the first body piece, when redirects are done and the status is the
    // final one. The sink thus hears it once, before any body bytes.
    if (!transfer.head) {
        transfer.head = read_head(transfer.easy);
        if (transfer.sink->head && transfer.sink->head(*transfer.head) == ports::BodyWanted::skip) {
            transfer.skipped = true;
            return refuse(count);
        }
    }
    // `received` never exceeds `limit`, so the subtraction cannot wrap, whereas adding `count`
    // first could overflow. With limit 100 and 90 received, a piece of 10 passes and one of 11 is
    // refused whole, with none of it reaching the sink.
    if (count > transfer.limit - transfer.received) {
        transfer.too_large = true;
        return refuse(count);
    }
    transfer.received += count;
    if (transfer.sink->body && !transfer.sink->body(std::as_bytes(std::span(data, count)))) {
        transfer.stopped = true;
        return refuse(count);
    }
    return count;
}

// Called by libcurl about once a second and whenever data moves, also while
// nothing arrives: a sink that wants out need not wait for the next piece.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.sink->keep_going && !transfer.sink->keep_going()) {
        transfer.stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

expected<ports::HttpHead, std::string> HttpClient::get(const ports::HttpRequest& request,
                                                       ports::HttpSink& sink) {
    if (!global_init()) return unexpected(std::string("libcurl could not be initialised"));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return unexpected(std::string("libcurl could not make a handle"));

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        // On failure the old list is untouched and still owned by `headers`, which frees it on
        // return.
        if (!grown) return unexpected(std::string("out of memory"));
        (void)headers.release();
        // For a list that is not empty, append returns the same head pointer. Without the release
        // before it, this reset would free the very list it is about to hold.
        headers.reset(grown);
    }

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = &sink;
    transfer.limit = request.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};

    // libcurl checks each redirect's scheme itself; the port's rule tells it which.
    const char* redirect_protocols =
        ports::redirect_schemes(request.url) == ports::RedirectSchemes::https_only ? "https"
                                                                                   : "http,https";

    CURL* e = easy.get();
    // The chain stops at the first refused option, before anything is sent. The size option turns
    // away a response whose announced length is too large; on_write counts the bytes that really
    // arrive. The low-speed pair ends a stalled transfer, and no limit is set on the total time,
    // so a long but steady download can finish.
    bool set = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(request.max_body_bytes)) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                                static_cast<long>(request.low_speed_bytes)) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                                static_cast<long>(request.low_speed_window.count())) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_NOPROGRESS, sink.keep_going ? 0L : 1L) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
    if (!set) return unexpected(std::string("libcurl refused an option"));

    CURLcode result = curl_easy_perform(e);
    // A refusal by a callback also makes `result` an error, so the flags come first. Skipping the
    // body is the sink's choice and counts as success.
    if (transfer.skipped) return *transfer.head;
    if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        return unexpected(std::string("the response is larger than allowed"));
    }
    if (transfer.stopped) return unexpected(std::string("the response was refused"));
    if (result == CURLE_OPERATION_TIMEDOUT) {
        return unexpected(std::string("the response came too slowly"));
    }
    if (result != CURLE_OK) {
        // The buffer starts empty, and libcurl does not fill it for every error; the general text
        // for the code stands in then.
        return unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(result)));
    }
    if (!transfer.head) {
        // No body at all: the head is all there is.
        transfer.head = read_head(e);
        // The sink's answer is ignored, since there is no body left to skip.
        if (sink.head) sink.head(*transfer.head);
    }
    return *transfer.head;
}

}  // namespace orrimba::platform::curl
