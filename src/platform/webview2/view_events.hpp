// What a WebView2 view does with the engine's events, each a thin handler
// over the launcher's own rule: the navigation policy, new windows, page
// calls and the caller check, the offline fallback, downloads, permissions,
// the context menu, keys and the end of the page process. Kept apart from
// the view that registers them, so that tests drive them with stand-ins of
// the SDK's event arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browsing/context_menu.hpp"
#include "browsing/script_dialogs.hpp"
#include "platform/webview2/com.hpp"
#include "ports/desktop.hpp"
#include "ports/runtime.hpp"

namespace orrimba::platform::webview2 {

// A built-in file as the view serves it from memory.
struct BuiltInResponse {
    int status = 404;
    std::string content_type;
    std::string body;
    std::string content_policy;  // the Content-Security-Policy header; empty: none
};

// What a key press does in a window: the reload, zoom and history keys.
enum class KeyAction { reload, zoom_in, zoom_out, zoom_reset, back, forward, leave_full_screen };

enum class Modifier : unsigned { none = 0, ctrl = 1, shift = 2, alt = 4 };
constexpr Modifier operator|(Modifier a, Modifier b) {
    return static_cast<Modifier>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

std::optional<KeyAction> key_action(UINT virtual_key, Modifier modifiers);

// What the page's state is worth to a permission: a privacy kind is denied,
// one that costs nothing (autoplay) stays the engine's to decide.
COREWEBVIEW2_PERMISSION_STATE permission_state(COREWEBVIEW2_PERMISSION_KIND kind);

// Frames load http(s) pages and the page-made kinds in place; any other
// scheme would hand the address to the system or reach the launcher.
bool frame_may_load(std::string_view uri);

// The top document's report of a trusted click on a link, sent by the page
// interface script as "click <absolute href>" (see js/bridge.js). A
// DownloadStarting of that address without a navigation (a download
// attribute, a blob) is the user's.
inline constexpr std::string_view click_report_prefix = "click ";

// How long a navigation that ended with CONNECTION_ABORTED waits for the
// DownloadStarting it may have turned into before it counts as offline.
inline constexpr std::chrono::milliseconds download_grace{500};

// The answer function of a view that may be gone when a late reply comes
// (a worker's, after the window closed): it then answers nobody.
template <typename View>
std::function<void(std::string)> answer_while_alive(std::weak_ptr<View> view) {
    return [view = std::move(view)](std::string text) {
        if (auto alive = view.lock()) alive->answer_page(text);
    };
}

// The launcher's item for an entry of the engine's context menu, by the
// entry's name ("copy", "back", "saveImageAs", ...).
browsing::MenuItem menu_item_of(std::wstring_view name);

enum class EndOfPages {
    render_process,   // the page's renderer ended: reloaded as after a crash
    browser_process,  // every view of the environment starts again
    unresponsive,     // the page is busy: left alone until it answers again
    other,
};

class ViewEvents {
public:
    struct Parts {
        const ports::WebViewHooks& hooks;
        ports::Window& window;
        // The same window as the caller of its page calls.
        std::function<std::shared_ptr<ports::Window>()> caller;
        // Hands a page call to the launcher (main thread).
        std::function<void(ports::PageCall)> deliver_page_call;
        // Sends an answer text to the top-level document; main thread only.
        std::function<void(std::string)> answer_page;
        // Runs a task on the main thread, in order, outside the engine's handler.
        std::function<void(ports::Task)> post;
        // Runs a task on the main thread once `delay` has passed.
        std::function<void(std::chrono::milliseconds delay, ports::Task)> post_after;
        // The folder downloads are saved to.
        std::function<std::optional<std::wstring>()> downloads_folder;
        // Shows the launcher's own script dialog, owned by the window; `done`
        // runs once, on the main thread, when the user has answered.
        std::function<void(browsing::ScriptDialogRequest,
                           std::function<void(browsing::ScriptDialogResult)> done)>
            show_script_dialog;
    };
    explicit ViewEvents(Parts parts);

    // The launcher itself navigates to `url` next, or shows its notice: the
    // built-in page loads only this way, never because a page asked for it.
    void launcher_navigates(std::string_view url);
    void launcher_shows_notice();

    HRESULT navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    // Cancelled always: the launcher's own rules open http(s) in the browser,
    // and no page starts another program.
    HRESULT launching_external_uri_scheme(ICoreWebView2LaunchingExternalUriSchemeEventArgs* args);
    HRESULT new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    HRESULT permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args);
    // With the engine's own script dialogs off: a frame that is not a shop
    // page gets none, the shop's get the launcher's dialog, one at a time.
    HRESULT script_dialog_opening(ICoreWebView2ScriptDialogOpeningEventArgs* args);
    // Which process ended; a render process's end has been reported to the launcher.
    EndOfPages process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    // The page shows an element full screen, or no longer.
    void full_screen_changed(bool full) { full_screen_ = full; }
    // The launcher's action for a key press (Handled is set), or nullopt: an
    // auto-repeat does nothing, so that a held F5 reloads once. Escape leaves
    // a page's full screen, whatever the engine's browser keys do.
    std::optional<KeyAction> accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args,
                                             Modifier modifiers);

    // The answer for a request of the built-in page's origin, or nullopt when
    // it is not one the launcher serves now.
    std::optional<BuiltInResponse> built_in_response(std::string_view uri) const;

private:
    struct TopNavigation {
        std::string uri;
        bool user_initiated = false;
        bool clicked = false;  // the top document reported the user's click on this link
    };

    bool from_shown_origin(std::string_view source) const;
    void answer(const std::string& id, std::string text);
    // Runs `task` later on the main thread unless these handlers are gone by then.
    void later(ports::Task task);

    Parts parts_;
    std::optional<std::string> launcher_target_;  // the launcher's next own navigation
    bool notice_next_ = false;                    // the next navigation is the launcher's notice
    bool built_in_page_ = false;  // the top-level document is (becoming) the built-in page
    TopNavigation last_top_;
    bool full_screen_ = false;
    std::string clicked_link_;  // the top document's last reported link click
    // The navigation that ended with CONNECTION_ABORTED, waiting for its download.
    std::uint64_t aborted_ = 0;  // 0: none
    std::uint64_t aborted_count_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Shared with the dialog on screen, which may answer after the view is gone.
    std::shared_ptr<browsing::ScriptDialogGate> dialogs_ =
        std::make_shared<browsing::ScriptDialogGate>();
};

}  // namespace orrimba::platform::webview2
