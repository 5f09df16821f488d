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

namespace orrimba::platform::webview2 {

namespace {

bool has(Modifier set, Modifier m) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(m)) != 0;
}

template <typename T>
std::string string_of(T* object, HRESULT (STDMETHODCALLTYPE T::*getter)(LPWSTR*)) {
    return read_string([&](LPWSTR* out) { return (object->*getter)(out); });
}

bool is_local_page(std::string_view uri) {
    auto u = url::parse(uri);
    return u && links::is_local_page(*u);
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
    static constexpr std::array<std::pair<std::wstring_view, MenuItem>, 18> names = {{
        {L"back", MenuItem::go_back},
        {L"forward", MenuItem::go_forward},
        {L"reload", MenuItem::reload},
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

ViewEvents::ViewEvents(Parts parts) : parts_(std::move(parts)) {}

void ViewEvents::launcher_navigates(std::string_view url) { launcher_target_ = std::string(url); }

void ViewEvents::launcher_shows_notice() { notice_next_ = true; }

HRESULT ViewEvents::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    const std::string uri = string_of(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    last_top_ = {uri, user != FALSE};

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
        // Before the request is sent: the page stays as it is.
        args->put_Cancel(TRUE);
        return S_OK;
    }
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
    // Frames load in place: outside pages stay framed and open nothing. Only
    // the launcher's own page is out of their reach.
    if (is_local_page(string_of(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri))) {
        args->put_Cancel(TRUE);
    }
    return S_OK;
}

HRESULT ViewEvents::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // No page ever opens a window: handled without one, whatever follows.
    args->put_Handled(TRUE);
    const std::string uri = string_of(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (parts_.hooks.on_new_window) parts_.hooks.on_new_window(uri, user != FALSE);
    return S_OK;
}

HRESULT ViewEvents::web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return S_OK;
    CoString owned(raw);
    auto message = split_message(win32::narrow(raw));
    if (!message) return S_OK;
    // The document that sent it must be the one the window shows now: a
    // message of a page since left, or of anything else, reaches nothing.
    const std::string source =
        string_of(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source);
    const auto shown = parts_.window.current_url();
    if (!shown || source.empty() || *shown != source) return S_OK;
    if (!bridge::check_caller(parts_.window)) {
        parts_.answer_page(message->id + " " +
                           bridge::write_answer(unexpected(std::string(bridge::error_forbidden))));
        return S_OK;
    }
    ports::PageCall call;
    call.request = std::move(message->request);
    call.caller = parts_.caller();
    // Any thread may answer; the page gets it on the main thread.
    call.reply = [post = parts_.post, answer = parts_.answer_page,
                  id = std::move(message->id)](std::string text) {
        post([answer, text = id + " " + std::move(text)] { answer(text); });
    };
    parts_.deliver_page_call(std::move(call));
    return S_OK;
}

HRESULT ViewEvents::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    args->get_IsSuccess(&success);
    if (success || !parts_.hooks.on_load_failed) return S_OK;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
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
    // A download the top-level document navigated to; anything else came from a frame.
    const bool top = !uri.empty() && uri == last_top_.uri;
    start.frame = top ? browsing::DownloadFrame::top_level : browsing::DownloadFrame::subframe;
    start.starter = top && last_top_.user_initiated ? browsing::DownloadStarter::user_click
                                                    : browsing::DownloadStarter::script;
    last_top_ = {};
    if (browsing::download_verdict(start) == browsing::DownloadVerdict::refuse) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    // To the user's Downloads folder under a plain, unused name; the
    // engine's download notice stays.
    const auto folder = parts_.downloads_folder ? parts_.downloads_folder() : std::nullopt;
    const std::string suggested =
        std::filesystem::path(
            string_of(args, &ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath))
            .filename()
            .string();
    auto name = folder ? browsing::unique_file_name(
                             suggested,
                             [&](const std::string& candidate) {
                                 std::error_code ec;
                                 return std::filesystem::exists(
                                     std::filesystem::path(*folder) / win32::widen(candidate), ec);
                             })
                       : std::nullopt;
    if (!name) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    const std::wstring destination =
        (std::filesystem::path(*folder) / win32::widen(*name)).wstring();
    args->put_ResultFilePath(destination.c_str());
    return S_OK;
}

HRESULT ViewEvents::permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    // Pages get no camera, microphone, location, notifications or the rest.
    args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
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
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // The launcher reloads its page, within its bound.
            if (parts_.hooks.on_web_process_ended) parts_.hooks.on_web_process_ended(parts_.window);
            return EndOfPages::render_process;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return EndOfPages::browser_process;
        default:
            return EndOfPages::other;
    }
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
