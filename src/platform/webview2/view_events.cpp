#include "platform/webview2/view_events.hpp"

#include <array>
#include <filesystem>
#include <utility>

#include "bridge/caller_check.hpp"
#include "bridge/envelope.hpp"
#include "browsing/downloads.hpp"
#include "config/config.hpp"
#include "config/shop_origin.hpp"
#include "links/navigation_rules.hpp"
#include "offline/offline_page.hpp"
#include "platform/webview2/embedded.hpp"
#include "platform/win32/wide.hpp"
#include "url/url.hpp"
#include "util/utf8_path.hpp"

namespace orrimba::platform::webview2 {

namespace {

bool has(Modifier set, Modifier m) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(m)) != 0;
}

template <typename T>
std::string string_of(T* object, HRESULT (STDMETHODCALLTYPE T::*getter)(LPWSTR*)) {
    return read_string([&](LPWSTR* out) { return (object->*getter)(out); });
}

// A page call arrives as "<id> <request>" and its answer leaves as
// "<id> <answer>": the page-side script pairs them by the id.
struct Message {
    std::string id;
    std::string request;
};

std::optional<Message> split_message(std::string_view text) {
    const auto space = text.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 15) return std::nullopt;
    for (char c : text.substr(0, space)) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return Message{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
}

}  // namespace

std::optional<KeyAction> key_action(UINT key, Modifier mods) {
    const bool plain = mods == Modifier::none;
    const bool ctrl = mods == Modifier::ctrl;
    const bool ctrl_any = has(mods, Modifier::ctrl) && !has(mods, Modifier::alt);
    const bool alt = mods == Modifier::alt;
    if ((plain && key == VK_F5) || (ctrl_any && (key == 'R' || key == VK_F5))) {
        return KeyAction::reload;
    }
    if ((alt && key == VK_LEFT) || key == VK_BROWSER_BACK) return KeyAction::back;
    if ((alt && key == VK_RIGHT) || key == VK_BROWSER_FORWARD) return KeyAction::forward;
    if (ctrl_any && (key == VK_OEM_PLUS || key == VK_ADD)) return KeyAction::zoom_in;
    if (ctrl && (key == VK_OEM_MINUS || key == VK_SUBTRACT)) return KeyAction::zoom_out;
    if (ctrl && (key == '0' || key == VK_NUMPAD0)) return KeyAction::zoom_reset;
    return std::nullopt;
}

browsing::MenuItem menu_item_of(std::wstring_view name) {
    using browsing::MenuItem;
    static constexpr std::array<std::pair<std::wstring_view, MenuItem>, 21> names = {{
        {L"back", MenuItem::go_back},
        {L"forward", MenuItem::go_forward},
        {L"reload", MenuItem::reload},
        {L"undo", MenuItem::undo},
        {L"redo", MenuItem::redo},
        // The spelling suggestions for a misspelt word, one item each.
        {L"spellCheck", MenuItem::spelling_guess},
        {L"cut", MenuItem::cut},
        {L"copy", MenuItem::copy},
        {L"paste", MenuItem::paste},
        {L"pasteAndMatchStyle", MenuItem::paste_as_plain_text},
        {L"selectAll", MenuItem::select_all},
        {L"copyLinkLocation", MenuItem::copy_link_address},
        {L"copyImage", MenuItem::copy_image},
        {L"copyImageLocation", MenuItem::copy_image_address},
        {L"emoji", MenuItem::insert_emoji},
        {L"openLinkInNewWindow", MenuItem::open_link_in_new_window},
        {L"saveLinkAs", MenuItem::download_link},
        {L"saveImageAs", MenuItem::download_image},
        {L"saveMediaAs", MenuItem::download_media},
        {L"inspectElement", MenuItem::inspect_element},
        {L"saveAs", MenuItem::other},
    }};
    for (const auto& [text, item] : names) {
        if (text == name) return item;
    }
    return MenuItem::other;
}

COREWEBVIEW2_PERMISSION_STATE permission_state(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        // Sound on play, which games need; it reveals nothing about the user.
        case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
            return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
        default:
            // Camera, microphone, location, notifications, sensors, the clipboard,
            // MIDI system exclusive, local fonts, window placement, files, repeated
            // downloads and every kind added later.
            return COREWEBVIEW2_PERMISSION_STATE_DENY;
    }
}

bool frame_may_load(std::string_view uri) {
    const auto target = url::parse(uri);
    if (!target) return false;
    if (links::is_local_page(*target)) return false;
    const std::string& scheme = target->scheme;
    return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" ||
           scheme == "blob";
}

ViewEvents::ViewEvents(Parts parts) : parts_(std::move(parts)) {}

void ViewEvents::launcher_navigates(std::string_view url) { launcher_target_ = std::string(url); }

void ViewEvents::launcher_shows_notice() { notice_next_ = true; }

void ViewEvents::later(ports::Task task) {
    parts_.post([alive = std::weak_ptr<int>(alive_), task = std::move(task)]() mutable {
        if (!alive.expired()) task();
    });
}

bool ViewEvents::from_shown_origin(std::string_view source) const {
    const auto shown = parts_.window.current_url();
    if (!shown) return false;
    const auto shown_url = url::parse(*shown);
    const auto source_url = url::parse(source);
    if (!shown_url || !source_url) return false;
    const std::string origin = shown_url->origin();
    return origin != "null" && origin == source_url->origin();
}

void ViewEvents::answer(const std::string& id, std::string text) {
    parts_.answer_page(id + " " + std::move(text));
}

HRESULT ViewEvents::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    const std::string uri = string_of(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    last_top_ = {uri, user != FALSE, !uri.empty() && uri == clicked_link_};
    clicked_link_.clear();

    const bool launcher_own = launcher_target_ && *launcher_target_ == uri;
    launcher_target_.reset();
    // The notice is the launcher's own text, loaded as a document of its own.
    if (std::exchange(notice_next_, false) &&
        (uri == links::blank_page || uri.starts_with("data:"))) {
        built_in_page_ = false;
        return S_OK;
    }
    auto target = url::parse(uri);
    // The launcher's own navigations count as the user's.
    bool perform =
        target && parts_.hooks.decide_navigation &&
        parts_.hooks.decide_navigation(parts_.window, *target, user != FALSE || launcher_own) ==
            ports::NavigationDecision::perform;
    // The built-in page is shown only when the launcher itself goes there.
    if (perform && links::is_local_page(*target) && !launcher_own) perform = false;
    if (!perform) {
        // The page stays as it is; a GET request may already be under way,
        // but nothing of its answer is shown.
        args->put_Cancel(TRUE);
        return S_OK;
    }
    // A new navigation replaces the one that may have become a download.
    aborted_ = 0;
    built_in_page_ = links::is_local_page(*target);
    return S_OK;
}

namespace {

browsing::ScriptDialogKind dialog_kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
            return browsing::ScriptDialogKind::confirm;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
            return browsing::ScriptDialogKind::prompt;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
            return browsing::ScriptDialogKind::before_unload;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
            break;
    }
    return browsing::ScriptDialogKind::alert;
}

// Without Accept the engine answers as dismissed: an alert returns, a
// confirm is false, a prompt null, and the page before unloading stays.
void answer_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args,
                   const browsing::ScriptDialogAnswer& answer) {
    if (!answer.confirmed) return;
    if (answer.text) args->put_ResultText(win32::widen(*answer.text).c_str());
    args->Accept();
}

}  // namespace

HRESULT ViewEvents::script_dialog_opening(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    // The document that asked: a frame's own address for a frame.
    const std::string uri = string_of(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_Uri);
    COREWEBVIEW2_SCRIPT_DIALOG_KIND engine_kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    args->get_Kind(&engine_kind);
    const auto kind = dialog_kind(engine_kind);
    const auto asker = url::parse(uri);
    const auto shown = parts_.window.current_url();
    if (!asker || !config::is_shop_url(*asker) || !parts_.show_script_dialog ||
        !dialogs_->ask(shown.value_or(""))) {
        answer_dialog(args, browsing::unshown_answer(kind));
        return S_OK;
    }
    browsing::ScriptDialogRequest request{kind, {}, {}};
    request.message = string_of(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_Message);
    if (kind == browsing::ScriptDialogKind::prompt) {
        request.default_text =
            string_of(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_DefaultText);
    }
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
        dialogs_->closed(false);
        answer_dialog(args, browsing::unshown_answer(kind));
        return S_OK;
    }
    // The page waits for the answer; the dialog runs outside this handler.
    parts_.show_script_dialog(
        std::move(request),
        [gate = dialogs_, held = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args),
         deferral](browsing::ScriptDialogResult result) {
            answer_dialog(held.get(), result.answer);
            gate->closed(result.suppress_more);
            deferral->Complete();
        });
    return S_OK;
}

HRESULT ViewEvents::frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    // Frames load in place: outside pages stay framed and open nothing. The
    // launcher's own page and other programs' schemes are out of their reach.
    if (!frame_may_load(string_of(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri))) {
        args->put_Cancel(TRUE);
    }
    return S_OK;
}

HRESULT ViewEvents::launching_external_uri_scheme(
    ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
    args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT ViewEvents::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // No page ever opens a window: handled without one, whatever follows.
    args->put_Handled(TRUE);
    const std::string uri = string_of(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    // What follows may open the browser: never inside the engine's handler.
    if (parts_.hooks.on_new_window) {
        later([this, uri, user] { parts_.hooks.on_new_window(uri, user != FALSE); });
    }
    return S_OK;
}

HRESULT ViewEvents::web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    // Not text: no id to answer.
    if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return S_OK;
    CoString owned(raw);
    const std::string text = win32::narrow(raw);
    // The document that sent it must be of the origin the window shows now
    // (its address may have changed since by history.pushState).
    const bool same_origin =
        from_shown_origin(string_of(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source));
    if (text.starts_with(click_report_prefix)) {
        if (same_origin) clicked_link_ = text.substr(click_report_prefix.size());
        return S_OK;
    }
    auto message = split_message(text);
    // Without an id there is no call to answer.
    if (!message) return S_OK;
    if (!same_origin || !bridge::check_caller(parts_.window)) {
        answer(message->id, bridge::write_answer(unexpected(std::string(bridge::error_forbidden))));
        return S_OK;
    }
    ports::PageCall call;
    call.request = std::move(message->request);
    call.caller = parts_.caller();
    // Any thread may answer; the page gets it on the main thread.
    call.reply = [post = parts_.post, answer = parts_.answer_page,
                  id = std::move(message->id)](std::string reply) {
        post([answer, text = id + " " + std::move(reply)] { answer(text); });
    };
    // The command may open the browser or start the sign-in: outside the
    // engine's handler, which holds the page's script until it returns.
    later([this, call = std::move(call)]() mutable { parts_.deliver_page_call(std::move(call)); });
    return S_OK;
}

HRESULT ViewEvents::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    args->get_IsSuccess(&success);
    aborted_ = 0;
    if (success || !parts_.hooks.on_load_failed) return S_OK;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED && parts_.post_after) {
        // A navigation that turns into a download ends this way first, and its
        // DownloadStarting follows: only without one is the connection lost.
        const std::uint64_t id = aborted_ = ++aborted_count_;
        parts_.post_after(download_grace, [this, alive = std::weak_ptr<int>(alive_), id, status] {
            if (alive.expired() || aborted_ != id) return;
            aborted_ = 0;
            parts_.hooks.on_load_failed(parts_.window, static_cast<int>(status));
        });
        return S_OK;
    }
    // The launcher's scale of statuses is the engine's own.
    parts_.hooks.on_load_failed(parts_.window, static_cast<int>(status));
    return S_OK;
}

HRESULT ViewEvents::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    args->get_DownloadOperation(operation.put());
    const std::string uri =
        operation ? string_of(operation.get(), &ICoreWebView2DownloadOperation::get_Uri) : "";
    const auto shown = parts_.window.current_url();
    std::optional<url::Url> page;
    if (shown) {
        if (auto parsed = url::parse(*shown)) page = std::move(*parsed);
    }

    browsing::DownloadStart start;
    start.page = page ? &*page : nullptr;
    // A navigation of the top-level document that became this download; or,
    // without one (a download attribute, a blob), the top document's report
    // of the user's click on its link. Anything else came from a frame or a
    // script.
    const bool navigation = !uri.empty() && uri == last_top_.uri;
    const bool clicked = !uri.empty() && uri == clicked_link_;
    if (navigation) aborted_ = 0;  // the page stays as it was
    start.frame = navigation || clicked ? browsing::DownloadFrame::top_level
                                        : browsing::DownloadFrame::subframe;
    if (navigation && !last_top_.user_initiated) {
        start.starter = browsing::DownloadStarter::script;
    } else if (clicked || (navigation && last_top_.clicked)) {
        start.starter = browsing::DownloadStarter::user_click;
    } else if (navigation) {
        // The user's click, but not in the shop's own document: a frame's link to the top.
        start.starter = browsing::DownloadStarter::frame_user_click;
    } else {
        start.starter = browsing::DownloadStarter::script;
    }
    last_top_ = {};
    clicked_link_.clear();
    if (browsing::download_verdict(start) == browsing::DownloadVerdict::refuse) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    // To the user's Downloads folder under a plain, unused name; the
    // engine's download notice stays.
    const auto folder = parts_.downloads_folder ? parts_.downloads_folder() : std::nullopt;
    const std::string suggested = util::utf8_of(
        util::utf8_path(
            string_of(args, &ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath))
            .filename());
    auto name = folder
                    ? browsing::unique_file_name(
                          suggested,
                          [&](const std::string& candidate) {
                              std::error_code ec;
                              return std::filesystem::exists(
                                  std::filesystem::path(*folder) / util::utf8_path(candidate), ec);
                          })
                    : std::nullopt;
    if (!name) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    const std::wstring destination =
        (std::filesystem::path(*folder) / util::utf8_path(*name)).wstring();
    args->put_ResultFilePath(destination.c_str());
    return S_OK;
}

HRESULT ViewEvents::permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    // A kind that cannot be read counts as one not listed: denied.
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (FAILED(args->get_PermissionKind(&kind)))
        kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    args->put_State(permission_state(kind));
    return S_OK;
}

HRESULT ViewEvents::context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
    UINT32 count = 0;
    items->get_Count(&count);
    bool previous_was_separator = true;  // no separator at the top
    // Walked from the top, so that an index still names the next item after a removal.
    for (UINT32 i = 0; i < count;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item) break;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        item->get_Kind(&kind);
        const bool separator = kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
        const auto name =
            win32::widen(string_of(item.get(), &ICoreWebView2ContextMenuItem::get_Name));
        const auto verdict = separator ? browsing::menu_item_verdict(browsing::MenuItem::separator)
                                       : browsing::menu_item_verdict(menu_item_of(name));
        if (verdict == browsing::MenuVerdict::remove || (separator && previous_was_separator)) {
            items->RemoveValueAtIndex(i);
            --count;
            continue;
        }
        previous_was_separator = separator;
        ++i;
    }
    if (count > 0) {
        ComPtr<ICoreWebView2ContextMenuItem> last;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        if (SUCCEEDED(items->GetValueAtIndex(count - 1, last.put())) && last &&
            SUCCEEDED(last->get_Kind(&kind)) &&
            kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
            items->RemoveValueAtIndex(count - 1);
            --count;
        }
    }
    // Nothing left: no menu at all.
    if (count == 0) args->put_Handled(TRUE);
    return S_OK;
}

EndOfPages ViewEvents::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            // The launcher reloads its page, within its bound.
            if (parts_.hooks.on_web_process_ended) parts_.hooks.on_web_process_ended(parts_.window);
            return EndOfPages::render_process;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // A game's long script: the engine asks again while it lasts, and
            // a reload would lose the player's progress.
            return EndOfPages::unresponsive;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return EndOfPages::browser_process;
        default:
            // A frame's renderer: the SDK reloads no single frame, and the
            // rest of the page still works, so nothing is reloaded.
            return EndOfPages::other;
    }
}

std::optional<KeyAction> ViewEvents::accelerator_key(
    ICoreWebView2AcceleratorKeyPressedEventArgs* args, Modifier modifiers) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    UINT key = 0;
    args->get_KeyEventKind(&kind);
    args->get_VirtualKey(&key);
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
        kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
        return std::nullopt;
    }
    const auto action = full_screen_ && key == VK_ESCAPE && modifiers == Modifier::none
                            ? std::optional(KeyAction::leave_full_screen)
                            : key_action(key, modifiers);
    if (!action) return std::nullopt;
    // The key stays the launcher's, repeated or not; only its first press acts.
    args->put_Handled(TRUE);
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown) return std::nullopt;
    // The built-in page reloads as the launcher's own navigation, as the
    // engine's reload of it would otherwise be refused.
    if (*action == KeyAction::reload && built_in_page_) {
        if (const auto shown = parts_.window.current_url()) launcher_navigates(*shown);
    }
    return action;
}

std::optional<BuiltInResponse> ViewEvents::built_in_response(std::string_view uri) const {
    auto request = url::parse(uri);
    if (!request || request->scheme != offline::local_scheme) return std::nullopt;
    const BuiltInResponse not_found{404, "text/plain; charset=utf-8", "not found", ""};
    if (!built_in_page_) return not_found;
    auto file = offline::built_in_file(*request);
    auto text = file ? embedded_file(file->resource) : std::nullopt;
    if (!text) return not_found;

    BuiltInResponse answer;
    answer.status = 200;
    answer.content_type = file->content_type;
    std::string policy = config::embedded_content_policy();
    if (file->style_nonce == offline::StyleNonce::insert) {
        // A fresh nonce per response, in the header and in the page's one style element.
        const std::string nonce = offline::fresh_style_nonce();
        auto page = offline::page_with_nonce(*text, nonce);
        auto nonced = offline::content_security_policy(policy, nonce);
        if (!page || !nonced) {
            return BuiltInResponse{500, "text/plain; charset=utf-8", "internal error", ""};
        }
        answer.body = std::move(*page);
        answer.content_policy = std::move(*nonced);
    } else {
        answer.body = std::string(*text);
        answer.content_policy = std::move(policy);
    }
    return answer;
}

}  // namespace orrimba::platform::webview2
