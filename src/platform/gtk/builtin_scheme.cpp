#include "platform/gtk/builtin_scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "offline/offline_page.hpp"
#include "platform/gtk/resources.hpp"
#include "platform/gtk/webkit_compat.hpp"
#include "url/url.hpp"

namespace orrimba::platform::gtk::builtin_scheme {

namespace {

struct Answer {
    guint status = 404;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body = "not found";
    std::optional<std::string> content_policy;
};

// The engine takes a bare MIME type; the charset travels in the header.
std::string mime_type_of(std::string_view content_type) {
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return std::string(type);
}

// Only the offline page's own files, by the exact path of a request on the
// local origin; nothing else of the program or the disk.
Answer answer_for(const char* uri) {
    auto request = url::parse(uri ? uri : "");
    if (!request) return {};
    auto file = offline::built_in_file(*request);
    if (!file) return {};
    auto text = resources::load(file->resource);
    if (!text) return {};

    Answer answer;
    answer.status = 200;
    answer.content_type = file->content_type;
    std::string policy = config::embedded_content_policy();
    if (file->style_nonce == offline::StyleNonce::insert) {
        // A fresh nonce per response, in the header and in the page's one
        // style element.
        std::string nonce = offline::fresh_style_nonce();
        auto page = offline::page_with_nonce(*text, nonce);
        auto nonced = offline::content_security_policy(policy, nonce);
        if (!page || !nonced) return {500, "text/plain; charset=utf-8", "internal error", {}};
        answer.body = std::move(*page);
        answer.content_policy = std::move(*nonced);
    } else {
        answer.body = std::move(*text);
        answer.content_policy = std::move(policy);
    }
    return answer;
}

void finish(WebKitURISchemeRequest* request, Answer answer) {
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response,
                                                mime_type_of(answer.content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    // Never reused: every load of the page needs its own nonce.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (answer.content_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    answer.content_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void answer(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (webkit_compat::answer_stopped_navigation(request, path)) return;
    finish(request, answer_for(webkit_uri_scheme_request_get_uri(request)));
}

}  // namespace

void register_on(WebKitWebContext* context) {
    const std::string scheme(offline::local_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, nullptr, nullptr);
    // A local scheme: pages on other origins (the shop, its frames) can
    // neither load nor navigate to it; only the launcher itself sends a
    // window there.
    webkit_security_manager_register_uri_scheme_as_local(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace orrimba::platform::gtk::builtin_scheme
