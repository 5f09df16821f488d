/*
 * Settles what the UI process answers to each navigation, and keeps per page id what the web
 * process has reported about that page. Reports come in through handle_guard_message, which fills
 * page_guards; navigation_verdict reads that map later, so its answer depends on which messages
 * came first. A frame's question is stored under its token and taken out again when the question
 * address turns up as a navigation. Ids of main windows' pages live in a separate set, because
 * they are also handed to web processes that start later. set_up_context has to run before the
 * first web process starts, or that process comes up without the guard.
 */
#include "platform/gtk/webkit_compat.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "links/navigation_rules.hpp"
#include "platform/gtk/builtin_scheme.hpp"
#include "platform/gtk/webext/protocol.hpp"
#include "url/url.hpp"

namespace orrimba::platform::gtk::webkit_compat {

namespace {

// Whether the web-process guard's module was found and handed to the engine.
// It counts for a page only once it has announced itself there.
bool guard_module_found = false;

// The strings are copies, since a question waits here longer than the message that brought it.
struct Question {
    std::string token;
    std::string url;
    bool user_action = false;
};

// What the guard of each page said. Keyed by page id, like the main pages.
struct PageGuard {
    // Goes back to false only when the whole entry is erased, so a replacement web process has to
    // announce its guard again.
    bool announced = false;
    // Frames' questions not yet answered by the engine. Few are ever open at
    // once; the oldest go first.
    std::deque<Question> questions;
};
// With 16 questions open, a 17th pushes out the first; its token then finds nothing and that
// navigation is cancelled without any effect.
constexpr std::size_t open_questions = 16;
std::map<guint64, PageGuard> page_guards;

// Page ids of the main window's web views, for web processes started later.
std::set<guint64> main_page_ids;

// Runs for each web process about to start, so the array reflects the set at that moment and may
// be empty. The context takes over the floating variant, so nothing is released here.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
    std::vector<guint64> ids(main_page_ids.begin(), main_page_ids.end());
    GVariant* data =
        g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, ids.data(), ids.size(), sizeof(guint64));
    webkit_web_context_set_web_extensions_initialization_user_data(context, data);
}

// Uses find rather than operator[], so asking about an unknown page answers false and creates no
// entry.
bool announced(WebKitWebView* view) {
    auto found = page_guards.find(webkit_web_view_get_page_id(view));
    return found != page_guards.end() && found->second.announced;
}

// What a frame asked for under `token`, once.
std::optional<Question> take_question(WebKitWebView* view, std::string_view token) {
    auto found = page_guards.find(webkit_web_view_get_page_id(view));
    if (found == page_guards.end()) return std::nullopt;
    auto& questions = found->second.questions;
    for (auto it = questions.begin(); it != questions.end(); ++it) {
        if (it->token == token) {
            // Moved out before the erase, which destroys the element. Returning at once also means
            // the invalidated iterator is not used again.
            Question asked = std::move(*it);
            questions.erase(it);
            return asked;
        }
    }
    return std::nullopt;
}

// The guard module sits in "webext/" beside this module.
std::string guard_directory() {
    // Looking up the address of a function in this module yields the path of the binary that holds
    // it, so the guard is found wherever the program is installed: "/a/b/main.so" is cut to
    // "/a/b/" and becomes "/a/b/webext".
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&on_initialize_web_extensions), &info) || !info.dli_fname)
        return {};
    std::string dir(info.dli_fname);
    auto slash = dir.rfind('/');
    if (slash == std::string::npos) return {};
    dir.erase(slash + 1);
    dir += "webext";
    std::string module = dir + "/orrimba-webext.so";
    // An unreadable module gives the same empty result as a failed lookup, which set_up_context
    // takes as having no guard.
    return access(module.c_str(), R_OK) == 0 ? dir : std::string();
}

}  // namespace

// The order of the tests matters: the question scheme comes first so that it never reaches
// `decide`, then http(s), then everything else. An address that does not parse is cancelled.
ports::NavigationDecision navigation_verdict(WebKitWebView* view, std::string_view uri,
                                                const Decide& decide, const Refused& refused) {
    auto parsed = url::parse(uri);
    if (!parsed) return ports::NavigationDecision::cancel;
    if (parsed->scheme == webext::question_scheme) {
        // The engine let a frame navigate the top: the frame's navigation is
        // refused, with the effect the policy gives it.
        if (auto asked = take_question(view, parsed->pathname())) {
            // The question is used up even when its URL does not parse. An unknown or already used
            // token has no effect, and the navigation is cancelled in each of these cases.
            if (auto target = url::parse(asked->url)) refused(*target, asked->user_action);
        }
        return ports::NavigationDecision::cancel;
    }
    if (parsed->scheme == "https" || parsed->scheme == "http") {
        // Judged by the guard in the web process, which knows whether they
        // are top-level.
        if (announced(view)) return ports::NavigationDecision::perform;
        // Without an announcement, only addresses this rule accepts go on to `decide`.
        if (!links::decidable_without_guard(*parsed)) {
            g_printerr("navigation refused, the web page's navigation guard %s: %s\n",
                       guard_module_found ? "did not announce itself" : "was not found",
                       parsed->href().c_str());
            return ports::NavigationDecision::cancel;
        }
    }
    return decide(*parsed);
}

// Updates the set before sending: the message informs the page now, while the set informs a web
// process that starts later. No reply is awaited.
void tell_page_its_window_kind(WebKitWebView* view, bool main_window) {
    guint64 id = webkit_web_view_get_page_id(view);
    if (main_window) {
        main_page_ids.insert(id);
    } else {
        main_page_ids.erase(id);
    }
    webkit_web_view_send_message_to_page(
        view,
        webkit_user_message_new(webext::message_window_kind, g_variant_new_boolean(main_window)),
        nullptr, nullptr, nullptr);
}

// Reads the page id from the view, so it must be called while the view is still valid.
void forget_page(WebKitWebView* view) {
    main_page_ids.erase(webkit_web_view_get_page_id(view));
    page_guards.erase(webkit_web_view_get_page_id(view));
}

// Leaves main_page_ids alone: the window kind is the UI process's own knowledge, and a replacement
// web process needs it again.
void forget_guard(WebKitWebView* view) { page_guards.erase(webkit_web_view_get_page_id(view)); }

// A known message name is claimed with TRUE even if its parameters have the wrong type; it is then
// dropped without effect. FALSE is left for names that are not handled here.
gboolean handle_guard_message(WebKitWebView* view, WebKitUserMessage* message,
                              const Refused& act) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (std::strcmp(name, webext::message_guard_ready) == 0) {
        page_guards[webkit_web_view_get_page_id(view)].announced = true;
        return TRUE;
    }
    if (std::strcmp(name, webext::message_frame_asks) == 0) {
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssb)"))) return TRUE;
        const char* token = nullptr;
        const char* asked = nullptr;
        gboolean user_action = FALSE;
        // "&s" lends pointers into the message's variant instead of copying. They hold only as
        // long as the message does, which is why Question stores its own strings.
        g_variant_get(parameters, "(&s&sb)", &token, &asked, &user_action);
        auto& questions = page_guards[webkit_web_view_get_page_id(view)].questions;
        if (questions.size() == open_questions) questions.pop_front();
        questions.push_back({token, asked, user_action != FALSE});
        return TRUE;
    }
    if (std::strcmp(name, webext::message_stopped) != 0) return FALSE;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return TRUE;
    const char* stopped = nullptr;
    gboolean user_action = FALSE;
    g_variant_get(parameters, "(&sb)", &stopped, &user_action);
    if (auto target = url::parse(stopped)) act(*target, user_action != FALSE);
    return TRUE;
}

// Has three outcomes: nullopt for another message, an empty string for a link message with
// parameters of the wrong type, and otherwise the link's target.
std::optional<std::string> top_document_link(WebKitUserMessage* message) {
    if (std::strcmp(webkit_user_message_get_name(message), webext::message_top_link) != 0)
        return std::nullopt;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return std::string();
    return std::string(g_variant_get_string(parameters, nullptr));
}

bool is_stopped_navigation_response(WebKitResponsePolicyDecision* decision) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    return is_stopped_navigation(request ? webkit_uri_request_get_uri(request) : nullptr);
}

bool is_stopped_navigation(const char* failing_uri) {
    // Compares the whole address, so the stop address with a query added does not match. A null
    // address is answered with false.
    return failing_uri && std::strcmp(failing_uri, webext::stop_address().c_str()) == 0;
}

bool answer_stopped_navigation(WebKitURISchemeRequest* request, const char* path) {
    // On false the request has not been touched, and the caller still has to answer it.
    if (!path || std::strcmp(path, webext::stop_path) != 0) return false;
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 204, "No Content");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response and the finished request hold the references they need, so both local ones are
    // dropped here.
    g_object_unref(response);
    g_object_unref(empty);
    return true;
}

// Succeeds even when no guard is found; navigation_verdict then holds http(s) addresses to
// links::decidable_without_guard.
expected<void, ports::Error> set_up_context(WebKitWebContext* context) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    builtin_scheme::register_on(context);
    std::string dir = guard_directory();
    if (!dir.empty()) {
        g_signal_connect(context, "initialize-web-extensions",
                         G_CALLBACK(on_initialize_web_extensions), nullptr);
        webkit_web_context_set_web_extensions_directory(context, dir.c_str());
        // The sandboxed web process sees only what is bound into it: the
        // guard's folder, read-only.
        if (webkit_web_context_get_sandbox_enabled(context)) {
            // The sandbox setting is read at this moment, so it has to be switched on before this
            // function is called.
            webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
        }
        guard_module_found = true;
    }
    return {};
}

}  // namespace orrimba::platform::gtk::webkit_compat
