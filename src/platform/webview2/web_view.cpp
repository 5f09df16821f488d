#include "platform/webview2/web_view.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "browsing/page_guard.hpp"
#include "browsing/zoom.hpp"
#include "config/config.hpp"
#include "platform/webview2/embedded.hpp"
#include "platform/webview2/view_events.hpp"
#include "platform/win32/engine_handler.hpp"
#include "platform/win32/services.hpp"
#include "platform/win32/wide.hpp"
#include "shell/notice_page.hpp"

namespace orrimba::platform::webview2 {

namespace {

using win32::narrow;
using win32::widen;

constexpr wchar_t built_in_filter[] = L"orrimba-asset:*";

// Shown instead of a page when the view's scripts could not be added: "This
// page cannot open; close the program and open it again."
constexpr std::string_view script_failure_title = config::product_name;
constexpr std::string_view script_failure_message =
    "\u0e2b\u0e19\u0e49\u0e32\u0e19\u0e35\u0e49\u0e40\u0e1b\u0e34\u0e14\u0e44\u0e21\u0e48\u0e44"
    "\u0e14\u0e49 "
    "\u0e25\u0e2d\u0e07\u0e1b\u0e34\u0e14\u0e41\u0e25\u0e49\u0e27\u0e40\u0e1b\u0e34\u0e14\u0e42"
    "\u0e1b\u0e23\u0e41\u0e01\u0e23\u0e21\u0e43\u0e2b\u0e21\u0e48\u0e2d\u0e35\u0e01\u0e04\u0e23"
    "\u0e31\u0e49\u0e07";

std::optional<std::wstring> known_downloads_folder() {
    PWSTR raw = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &raw))) {
        CoTaskMemFree(raw);
        return std::nullopt;
    }
    CoString owned(raw);
    return std::wstring(raw);
}

Modifier modifiers_down() {
    Modifier mods = Modifier::none;
    if (GetKeyState(VK_CONTROL) < 0) mods = mods | Modifier::ctrl;
    if (GetKeyState(VK_SHIFT) < 0) mods = mods | Modifier::shift;
    if (GetKeyState(VK_MENU) < 0) mods = mods | Modifier::alt;
    return mods;
}

// Tasks that wait for a thread timer; main thread only.
std::map<UINT_PTR, ports::Task>& timed_tasks() {
    static std::map<UINT_PTR, ports::Task> tasks;
    return tasks;
}

void CALLBACK run_timed_task(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto& tasks = timed_tasks();
    const auto found = tasks.find(id);
    if (found == tasks.end()) return;
    ports::Task task = std::move(found->second);
    tasks.erase(found);
    try {
        task();
    } catch (...) {
        // Nothing may unwind through the message loop's dispatch.
    }
}

// Runs `task` on this thread's message loop once `delay` has passed.
void post_after(const std::function<void(ports::Task)>& post, std::chrono::milliseconds delay,
                ports::Task task) {
    const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), run_timed_task);
    if (id == 0) {
        post(std::move(task));  // no timer: at once rather than never
        return;
    }
    timed_tasks()[id] = std::move(task);
}

// Everything the engine's callbacks reach, shared with them weakly: a
// callback that arrives after the window has gone finds nothing.
class ViewCore : public std::enable_shared_from_this<ViewCore> {
public:
    ViewCore(std::shared_ptr<Engine> engine, const win32::WebViewSite& site)
        : engine_(std::move(engine)),
          parent_(site.parent),
          options_(site.options),
          hooks_(site.hooks),
          post_(site.post),
          set_full_screen_(site.set_full_screen),
          window_(site.window),
          target_(site.options.first_url),
          visible_(site.options.visibility == ports::WindowVisibility::shown) {
        GetClientRect(parent_, &bounds_);
    }

    static std::shared_ptr<ViewCore> make(std::shared_ptr<Engine> engine,
                                          const win32::WebViewSite& site) {
        auto core = std::make_shared<ViewCore>(std::move(engine), site);
        // The answers hold the view weakly: a worker's late reply after the
        // window closed answers nobody.
        core->events_.emplace(ViewEvents::Parts{
            site.hooks, site.window, [window = site.shared_window] { return window.lock(); },
            site.deliver_page_call, answer_while_alive(std::weak_ptr<ViewCore>(core)), site.post,
            [post = site.post](std::chrono::milliseconds delay, ports::Task task) {
                post_after(post, delay, std::move(task));
            },
            known_downloads_folder,
            [post = site.post, owner = site.parent](
                browsing::ScriptDialogRequest request,
                std::function<void(browsing::ScriptDialogResult)> done) {
                // Its modal loop runs outside the engine's handler.
                post([owner, request = std::move(request), done = std::move(done)] {
                    done(win32::run_script_dialog(owner, request));
                });
            }});
        return core;
    }

    void answer_page(const std::string& text) {
        // Dropped by the engine when the document has changed meanwhile.
        if (webview_ && !closed_) webview_->PostWebMessageAsString(widen(text).c_str());
    }

    void create() {
        engine_->with_environment([self = weak_from_this()](ICoreWebView2Environment* environment) {
            if (auto core = self.lock()) core->create_controller(environment);
        });
    }

    void close() {
        closed_ = true;
        if (controller_) controller_->Close();
        controller_ = nullptr;
        webview_ = nullptr;
    }

    void navigate(const std::string& url) {
        notice_.reset();
        target_ = url;
        if (ready_) go();
    }

    void show_notice(std::string_view title, std::string_view message) {
        target_.reset();
        notice_ = shell::notice_page(title, message);
        if (ready_) go();
    }

    std::optional<std::string> current_url() const {
        if (!webview_) return last_source_;
        return read_string([&](LPWSTR* out) { return webview_->get_Source(out); });
    }

    void set_bounds(const RECT& client) {
        bounds_ = client;
        if (!controller_) return;
        controller_->put_Bounds(client);
        controller_->NotifyParentWindowPositionChanged();
    }
    void set_visible(bool visible) {
        visible_ = visible;
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
    void take_focus() {
        // Before the controller exists, it takes the focus once it does.
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

private:
    void create_controller(ICoreWebView2Environment* environment) {
        if (closed_) return;
        if (!environment) {
            report("no WebView2 environment for the window");
            return;
        }
        environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
        auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [self = weak_from_this()](HRESULT code, ICoreWebView2Controller* controller) {
                if (auto core = self.lock()) core->controller_created(code, controller);
                return S_OK;
            });
        const HRESULT started = environment->CreateCoreWebView2Controller(parent_, done.get());
        if (FAILED(started)) report("the web view could not be created", started);
    }

    void controller_created(HRESULT code, ICoreWebView2Controller* controller) {
        if (closed_) {
            if (controller) controller->Close();
            return;
        }
        if (FAILED(code) || !controller) {
            report("the web view could not be created", code);
            return;
        }
        controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
        if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) {
            report("the web view has no page side");
            return;
        }
        controller_->put_Bounds(bounds_);
        controller_->put_IsVisible(visible_ ? TRUE : FALSE);
        configure();
        attach();
        // A new window is active before its view exists: the keys go to the page.
        if (GetActiveWindow() == parent_ || GetFocus() == parent_) take_focus();
        // Every frame's dialogs and printing, from before its first script.
        const std::string guard =
            browsing::page_guard_for_origin(config::shop_origin_without_slash());
        // Both scripts must be in place before the first page loads; the
        // completions come in the order they were added.
        auto guard_added =
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [self = weak_from_this()](HRESULT result, LPCWSTR) {
                    if (auto core = self.lock(); core && FAILED(result)) {
                        core->script_failed("the page guard could not be added", result);
                    }
                    return S_OK;
                });
        HRESULT started =
            webview_->AddScriptToExecuteOnDocumentCreated(widen(guard).c_str(), guard_added.get());
        if (FAILED(started)) {
            script_failed("the page guard could not be added", started);
            return;
        }
        const auto script = embedded_file("bridge.js");
        if (!script) {
            script_failed("the page interface is missing", E_FAIL);
            return;
        }
        auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [self = weak_from_this()](HRESULT result, LPCWSTR) {
                auto core = self.lock();
                if (!core || core->closed_) return S_OK;
                if (FAILED(result)) {
                    core->script_failed("the page interface could not be added", result);
                } else if (!core->scripts_failed_) {
                    core->ready_ = true;
                    core->go();
                }
                return S_OK;
            });
        started =
            webview_->AddScriptToExecuteOnDocumentCreated(widen(*script).c_str(), added.get());
        if (FAILED(started)) script_failed("the page interface could not be added", started);
    }

    // Without its scripts no page may load: the window says so instead of
    // staying blank.
    void script_failed(const char* what, HRESULT code) {
        report(what, code);
        if (closed_ || scripts_failed_) return;
        scripts_failed_ = true;
        ready_ = false;
        if (!webview_) return;
        events_->launcher_shows_notice();
        webview_->NavigateToString(
            widen(shell::notice_page(script_failure_title, script_failure_message)).c_str());
    }

    void configure() {
        ComPtr<ICoreWebView2Settings> settings;
        if (FAILED(webview_->get_Settings(settings.put())) || !settings) return;
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        // Script dialogs are the launcher's own (ScriptDialogOpening).
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        if (auto s2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2)) {
            s2->put_UserAgent(widen(options_.user_agent).c_str());
        }
        // The reload, zoom and history keys are the launcher's own (below);
        // find, print, save and the rest of the browser's keys are off.
        if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
            s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
    }

    template <typename Handler, typename Args>
    ComPtr<Handler> handler(const IID& iid, HRESULT (ViewEvents::*member)(Args*)) {
        return make_handler<Handler>(iid, [self = weak_from_this(), member](auto*, Args* args) {
            auto core = self.lock();
            if (!core || core->closed_ || !args) return S_OK;
            win32::EngineHandlerScope inside;
            return ((*core->events_).*member)(args);
        });
    }

    void attach() {
        EventRegistrationToken token;
        auto& w = *webview_.get();
        w.add_NavigationStarting(
            handler<ICoreWebView2NavigationStartingEventHandler>(
                IID_ICoreWebView2NavigationStartingEventHandler, &ViewEvents::navigation_starting)
                .get(),
            &token);
        w.add_FrameNavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                          IID_ICoreWebView2NavigationStartingEventHandler,
                                          &ViewEvents::frame_navigation_starting)
                                          .get(),
                                      &token);
        if (auto w18 = webview_.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
            w18->add_LaunchingExternalUriScheme(
                handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                    IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                    &ViewEvents::launching_external_uri_scheme)
                    .get(),
                &token);
        }
        w.add_ContainsFullScreenElementChanged(
            make_handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
                IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                [self = weak_from_this()](ICoreWebView2*, IUnknown*) {
                    auto core = self.lock();
                    if (!core || core->closed_ || !core->webview_) return S_OK;
                    BOOL full = FALSE;
                    core->webview_->get_ContainsFullScreenElement(&full);
                    core->full_screen(full != FALSE);
                    return S_OK;
                })
                .get(),
            &token);
        w.add_NewWindowRequested(
            handler<ICoreWebView2NewWindowRequestedEventHandler>(
                IID_ICoreWebView2NewWindowRequestedEventHandler, &ViewEvents::new_window_requested)
                .get(),
            &token);
        w.add_WebMessageReceived(
            handler<ICoreWebView2WebMessageReceivedEventHandler>(
                IID_ICoreWebView2WebMessageReceivedEventHandler, &ViewEvents::web_message_received)
                .get(),
            &token);
        w.add_ScriptDialogOpening(handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                                      IID_ICoreWebView2ScriptDialogOpeningEventHandler,
                                      &ViewEvents::script_dialog_opening)
                                      .get(),
                                  &token);
        w.add_PermissionRequested(
            handler<ICoreWebView2PermissionRequestedEventHandler>(
                IID_ICoreWebView2PermissionRequestedEventHandler, &ViewEvents::permission_requested)
                .get(),
            &token);
        w.add_NavigationCompleted(
            make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                IID_ICoreWebView2NavigationCompletedEventHandler,
                [self = weak_from_this()](ICoreWebView2*,
                                          ICoreWebView2NavigationCompletedEventArgs* args) {
                    auto core = self.lock();
                    if (!core || core->closed_ || !args) return S_OK;
                    core->last_source_ = core->current_url();
                    win32::EngineHandlerScope inside;
                    return core->events_->navigation_completed(args);
                })
                .get(),
            &token);
        w.add_ProcessFailed(
            make_handler<ICoreWebView2ProcessFailedEventHandler>(
                IID_ICoreWebView2ProcessFailedEventHandler,
                [self = weak_from_this()](ICoreWebView2*,
                                          ICoreWebView2ProcessFailedEventArgs* args) {
                    auto core = self.lock();
                    if (!core || core->closed_ || !args) return S_OK;
                    win32::EngineHandlerScope inside;
                    if (core->events_->process_failed(args) == EndOfPages::browser_process) {
                        // A new environment and controller, outside the engine's handler.
                        core->post_([self] {
                            if (auto again = self.lock()) again->restart();
                        });
                    }
                    return S_OK;
                })
                .get(),
            &token);
        // Documents of frames too, so that a frame asking for the built-in
        // page gets the launcher's "not found" (the filter without source
        // kinds is the main frame's only, on runtimes that have both).
        if (auto w22 = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
            w22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                built_in_filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
        } else {
            w.AddWebResourceRequestedFilter(built_in_filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        }
        w.add_WebResourceRequested(
            make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                IID_ICoreWebView2WebResourceRequestedEventHandler,
                [self = weak_from_this()](ICoreWebView2*,
                                          ICoreWebView2WebResourceRequestedEventArgs* args) {
                    auto core = self.lock();
                    if (!core || core->closed_ || !args) return S_OK;
                    core->serve(args);
                    return S_OK;
                })
                .get(),
            &token);
        if (auto w4 = webview_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
            w4->add_DownloadStarting(
                handler<ICoreWebView2DownloadStartingEventHandler>(
                    IID_ICoreWebView2DownloadStartingEventHandler, &ViewEvents::download_starting)
                    .get(),
                &token);
        }
        if (auto w11 = webview_.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
            w11->add_ContextMenuRequested(handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                                              IID_ICoreWebView2ContextMenuRequestedEventHandler,
                                              &ViewEvents::context_menu_requested)
                                              .get(),
                                          &token);
        }
        controller_->add_AcceleratorKeyPressed(
            make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
                [self = weak_from_this()](ICoreWebView2Controller*,
                                          ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                    auto core = self.lock();
                    if (!core || core->closed_ || !args) return S_OK;
                    win32::EngineHandlerScope inside;
                    core->key_pressed(args);
                    return S_OK;
                })
                .get(),
            &token);
    }

    // The pending navigation or notice, now that the view is ready.
    void go() {
        if (!webview_) return;
        if (notice_) {
            events_->launcher_shows_notice();
            webview_->NavigateToString(widen(*std::exchange(notice_, std::nullopt)).c_str());
        } else if (target_) {
            const std::string url = *std::exchange(target_, std::nullopt);
            events_->launcher_navigates(url);
            const HRESULT started = webview_->Navigate(widen(url).c_str());
            if (FAILED(started)) report("the page could not be loaded", started);
        }
    }

    void full_screen(bool full) {
        if (full == full_screen_) return;
        full_screen_ = full;
        events_->full_screen_changed(full);
        if (set_full_screen_) set_full_screen_(full);
    }

    void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request || !environment_) return;
        const std::string uri = read_string([&](LPWSTR* out) { return request->get_Uri(out); });
        const auto response = events_->built_in_response(uri);
        if (!response) return;
        ComPtr<IStream> stream = ComPtr<IStream>::adopt(
            SHCreateMemStream(reinterpret_cast<const BYTE*>(response->body.data()),
                              static_cast<UINT>(response->body.size())));
        // Never reused: every load of the page needs its own nonce.
        std::string headers =
            "Content-Type: " + response->content_type + "\r\nCache-Control: no-store";
        if (!response->content_policy.empty()) {
            headers += "\r\nContent-Security-Policy: " + response->content_policy;
        }
        ComPtr<ICoreWebView2WebResourceResponse> answer;
        const wchar_t* reason = response->status == 200 ? L"OK" : L"Not Found";
        if (SUCCEEDED(environment_->CreateWebResourceResponse(
                stream.get(), response->status, reason, widen(headers).c_str(), answer.put()))) {
            args->put_Response(answer.get());
        }
    }

    void key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        const auto action = events_->accelerator_key(args, modifiers_down());
        if (!action) return;
        double zoom = 1.0;
        controller_->get_ZoomFactor(&zoom);
        switch (*action) {
            case KeyAction::leave_full_screen:
                // As a browser does; the page's own change ends the window's full screen.
                webview_->ExecuteScript(L"document.exitFullscreen()",
                                        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                            IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                            [](HRESULT, LPCWSTR) { return S_OK; })
                                            .get());
                break;
            case KeyAction::reload:
                webview_->Reload();
                break;
            case KeyAction::back:
                webview_->GoBack();
                break;
            case KeyAction::forward:
                webview_->GoForward();
                break;
            case KeyAction::zoom_in:
                controller_->put_ZoomFactor(browsing::next_zoom(zoom, browsing::ZoomStep::in));
                break;
            case KeyAction::zoom_out:
                controller_->put_ZoomFactor(browsing::next_zoom(zoom, browsing::ZoomStep::out));
                break;
            case KeyAction::zoom_reset:
                controller_->put_ZoomFactor(browsing::next_zoom(zoom, browsing::ZoomStep::reset));
                break;
        }
    }

    // The browser process ended: every view of the environment starts again
    // in a new one, and the launcher reloads its page as after any crash.
    void restart() {
        if (closed_) return;
        last_source_ = current_url();
        engine_->browser_process_ended();
        // The new view shows no element full screen.
        full_screen(false);
        if (controller_) controller_->Close();
        controller_ = nullptr;
        webview_ = nullptr;
        ready_ = false;
        scripts_failed_ = false;
        create();
        if (hooks_.on_web_process_ended) hooks_.on_web_process_ended(window_);
    }

    void report(const char* what, HRESULT code = S_OK) {
        std::fprintf(stderr, "web view of %s: %s (0x%08lX)\n", options_.label.c_str(), what,
                     static_cast<unsigned long>(code));
    }

    std::shared_ptr<Engine> engine_;
    HWND parent_;
    const ports::WindowOptions& options_;
    const ports::WebViewHooks& hooks_;
    std::function<void(ports::Task)> post_;
    std::function<void(bool)> set_full_screen_;
    std::optional<ViewEvents> events_;  // made once the core is shared
    ports::Window& window_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    bool ready_ = false;  // the page interface is in place: pages may load
    bool closed_ = false;
    bool scripts_failed_ = false;
    bool full_screen_ = false;
    std::optional<std::string> target_;  // the next page to load once ready
    std::optional<std::string> notice_;  // or the notice to show
    std::optional<std::string> last_source_;
    RECT bounds_{};
    bool visible_ = true;
};

class WebView2View final : public win32::WebViewHost {
public:
    explicit WebView2View(std::shared_ptr<ViewCore> core) : core_(std::move(core)) {}
    ~WebView2View() override { core_->close(); }

    expected<void, ports::Error> navigate(std::string_view url) override {
        core_->navigate(std::string(url));
        return {};
    }
    std::optional<std::string> current_url() const override { return core_->current_url(); }
    expected<void, ports::Error> show_notice(std::string_view title,
                                             std::string_view message) override {
        core_->show_notice(title, message);
        return {};
    }
    void set_bounds(const RECT& client) override { core_->set_bounds(client); }
    void set_visible(bool visible) override { core_->set_visible(visible); }
    void take_focus() override { core_->take_focus(); }

private:
    std::shared_ptr<ViewCore> core_;
};

}  // namespace

expected<std::unique_ptr<win32::WebViewHost>, ports::Error> make_web_view(
    std::shared_ptr<Engine> engine, const win32::WebViewSite& site) {
    auto core = ViewCore::make(std::move(engine), site);
    core->create();
    return std::unique_ptr<win32::WebViewHost>(std::make_unique<WebView2View>(std::move(core)));
}

}  // namespace orrimba::platform::webview2
