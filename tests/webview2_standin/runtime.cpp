// A stand-in for the WebView2 runtime behind WebView2Loader.dll, for the
// launcher's end-to-end tests under wine, where the real runtime does not run.
// It keeps no pages of its own: a page is what the test says it does (through
// the commands file), and the runtime's side of it follows Microsoft's WebView2
// reference: completions and events come later, through the thread's message
// loop; a top navigation runs NavigationStarting, then SourceChanged and
// ContentLoading, then NavigationCompleted; a navigation that turns into a
// download completes unsuccessfully first; and so on. Everything the launcher
// asks of it is written to the record for the test to read. See
// tests/e2e_windows/README.md for the commands and the assumptions.
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "objects.hpp"

namespace standin {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string scheme_of(const std::string& uri) {
    const auto colon = uri.find(':');
    return colon == std::string::npos ? std::string() : lower(uri.substr(0, colon));
}

std::string origin_of(const std::string& uri) {
    const auto start = uri.find("://");
    if (start == std::string::npos) return "null";
    const auto end = uri.find('/', start + 3);
    return end == std::string::npos ? uri : uri.substr(0, end);
}

std::set<DWORD> process_ids() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        ids.insert(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

// Fires an event and counts the processes its handlers started meanwhile: a
// handler must return at once, leaving slow work (a browser to start) for later.
template <typename Fire>
long long processes_started_by(Fire&& fire) {
    const auto before = process_ids();
    fire();
    long long started = 0;
    for (DWORD id : process_ids()) started += before.count(id) ? 0 : 1;
    return started;
}

std::string window_text(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return narrow(text);
}

std::optional<long long> number(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used == text.size()) return value;
    } catch (...) {
    }
    return std::nullopt;
}

// Wildcard match of a resource filter ('*' any run of characters).
bool matches(std::wstring_view pattern, std::wstring_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == L'*') {
        for (size_t i = 0; i <= text.size(); ++i) {
            if (matches(pattern.substr(1), text.substr(i))) return true;
        }
        return false;
    }
    return !text.empty() && std::towlower(pattern[0]) == std::towlower(text[0]) &&
           matches(pattern.substr(1), text.substr(1));
}

}  // namespace

std::string ResourceResponse::header(std::string_view name) const {
    const std::string wanted = lower(std::string(name)) + ":";
    size_t start = 0;
    while (start < headers_.size()) {
        size_t end = headers_.find("\r\n", start);
        if (end == std::string::npos) end = headers_.size();
        const std::string line = headers_.substr(start, end - start);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        start = end + 2;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The thread's loop: posted tasks, delayed tasks and the test's commands.

class Loop {
public:
    static Loop& get() {
        static Loop loop;
        return loop;
    }
    void post(std::function<void()> task) {
        tasks_.push_back(std::move(task));
        PostMessageW(window_, WM_APP, 0, 0);
    }
    void after(UINT milliseconds, std::function<void()> task) {
        const UINT_PTR id = next_timer_++;
        timers_[id] = std::move(task);
        SetTimer(window_, id, milliseconds, nullptr);
    }
    std::function<void(const std::vector<std::string>&)> on_command;
    // Runs the commands written since the last time.
    void drain() {
        for (const auto& command : take_commands()) {
            if (on_command && !command.empty()) on_command(command);
        }
    }

private:
    Loop() {
        WNDCLASSW type{};
        type.lpfnWndProc = &Loop::procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"OrrimbaWebView2StandInLoop";
        RegisterClassW(&type);
        window_ = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  type.hInstance, nullptr);
        SetTimer(window_, command_timer, 40, nullptr);
    }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        // Creating the window sends messages too, before get() has its loop.
        if (message != WM_APP && message != WM_TIMER) return DefWindowProcW(window, message, w, l);
        auto& loop = get();
        if (handlers_running > 0) {
            // A message loop inside the launcher's event handler: the page is
            // blocked meanwhile, and the runtime does not support it.
            Record("nested_message_loop").number("message", message).write();
        }
        if (message == WM_APP) {
            // One task per message: a task that posts more lets the loop breathe.
            if (!loop.tasks_.empty()) {
                auto task = std::move(loop.tasks_.front());
                loop.tasks_.pop_front();
                task();
            }
            return 0;
        }
        if (message == WM_TIMER) {
            if (w == command_timer) {
                loop.drain();
            } else if (auto it = loop.timers_.find(w); it != loop.timers_.end()) {
                KillTimer(window, w);
                auto task = std::move(it->second);
                loop.timers_.erase(it);
                task();
            }
            return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }

    static constexpr UINT_PTR command_timer = 1;
    HWND window_ = nullptr;
    std::deque<std::function<void()>> tasks_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 100;
};

void post(std::function<void()> task) { Loop::get().post(std::move(task)); }

// ---------------------------------------------------------------------------
// What the "server" answers a top-level navigation to an http(s) address.

struct Rule {
    std::string prefix;
    std::string kind;  // page | attachment | fail | hang
    std::string argument;
};

struct Server {
    std::vector<Rule> rules;
    bool network_down = false;

    Rule answer(const std::string& uri) const {
        const Rule* best = nullptr;
        for (const auto& rule : rules) {
            if (uri.compare(0, rule.prefix.size(), rule.prefix) == 0 &&
                (!best || rule.prefix.size() >= best->prefix.size())) {
                best = &rule;
            }
        }
        return best ? *best : Rule{uri, "page", ""};
    }
};

Server& server() {
    static Server s;
    return s;
}

class Environment;
class Controller;
class WebView;

std::map<int, Ref<Controller>>& views();

// ORRIMBA_STANDIN_FAIL=add_script: every page script is refused (its
// completion handler gets E_FAIL), as a runtime out of resources might.
bool fail_scripts() {
    static const bool fail = [] {
        wchar_t value[64] = {};
        return GetEnvironmentVariableW(L"ORRIMBA_STANDIN_FAIL", value, 64) > 0 &&
               std::wstring(value) == L"add_script";
    }();
    return fail;
}

int next_view_id() {
    static int id = 0;
    return ++id;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// ---------------------------------------------------------------------------

class Settings final : public Object<StubICoreWebView2Settings9> {
public:
    explicit Settings(int view) : view_(view) {}

#define STANDIN_SETTING(Name, initial)                                                            \
    BOOL Name##_ = initial;                                                                       \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override {                                    \
        if (!out) return E_POINTER;                                                               \
        *out = Name##_;                                                                           \
        return S_OK;                                                                              \
    }                                                                                             \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                                   \
        Name##_ = value;                                                                          \
        Record("setting").number("view", view_).text("name", #Name).flag("value", value).write(); \
        return S_OK;                                                                              \
    }
    STANDIN_SETTING(IsScriptEnabled, TRUE)
    STANDIN_SETTING(IsWebMessageEnabled, TRUE)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
    STANDIN_SETTING(IsStatusBarEnabled, TRUE)
    STANDIN_SETTING(AreDevToolsEnabled, TRUE)
    STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
    STANDIN_SETTING(AreHostObjectsAllowed, TRUE)
    STANDIN_SETTING(IsZoomControlEnabled, TRUE)
    STANDIN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
    STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
    STANDIN_SETTING(IsPasswordAutosaveEnabled, FALSE)
    STANDIN_SETTING(IsGeneralAutofillEnabled, TRUE)
    STANDIN_SETTING(IsPinchZoomEnabled, TRUE)
    STANDIN_SETTING(IsSwipeNavigationEnabled, TRUE)
    STANDIN_SETTING(IsReputationCheckingRequired, TRUE)
    STANDIN_SETTING(IsNonClientRegionSupportEnabled, FALSE)
#undef STANDIN_SETTING

    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* out) override {
        if (!out) return E_POINTER;
        *out = co_string(user_agent_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
        if (!value) return E_INVALIDARG;
        user_agent_ = narrow(value);
        Record("setting")
            .number("view", view_)
            .text("name", "UserAgent")
            .text("value", user_agent_)
            .write();
        return S_OK;
    }

private:
    int view_;
    std::string user_agent_ =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0";
};

// ---------------------------------------------------------------------------

class Environment final : public Object<StubICoreWebView2Environment15> {
public:
    explicit Environment(int number) : number_(number) {}
    bool dead() const { return dead_; }
    void end() { dead_ = true; }
    int number() const { return number_; }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;

    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        if (dead_) return invalid_state;
        if (!out) return E_POINTER;
        std::string body;
        if (content) {
            LARGE_INTEGER zero{};
            content->Seek(zero, STREAM_SEEK_SET, nullptr);
            char buffer[8192];
            ULONG got = 0;
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) {
                body.append(buffer, got);
            }
        }
        auto response =
            make<ResourceResponse>(std::move(body), status, narrow(reason), narrow(headers));
        *out = response.get();
        (*out)->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        if (!out) return E_POINTER;
        *out = co_string("131.0.2903.40");
        return S_OK;
    }

private:
    int number_;
    bool dead_ = false;
};

Ref<Environment>& current_environment() {
    static Ref<Environment> environment;
    return environment;
}

// ---------------------------------------------------------------------------

class WebView final : public Object<StubICoreWebView2_22> {
public:
    WebView(int id, Ref<Environment> environment)
        : id_(id), environment_(std::move(environment)), settings_(make<Settings>(id)) {}

    int id() const { return id_; }
    bool usable() const { return !closed_ && !environment_->dead(); }
    void close() { closed_ = true; }
    const std::string& source() const { return source_; }

    // -- what the launcher calls ----------------------------------------------

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        if (!usable()) return invalid_state;
        if (!out) return E_POINTER;
        *out = settings_.get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        if (!usable()) return invalid_state;
        if (!out) return E_POINTER;
        *out = co_string(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (!usable()) return invalid_state;
        if (!uri) return E_INVALIDARG;
        const std::string target = narrow(uri);
        Record("navigate").number("view", id_).text("uri", target).write();
        if (scheme_of(target).empty()) return E_INVALIDARG;
        later([target](WebView& view) { view.top_navigation(target, FALSE, false); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        if (!usable()) return invalid_state;
        if (!html) return E_INVALIDARG;
        const std::string text = narrow(html);
        Record("navigate_to_string").number("view", id_).text("html", text).write();
        later([](WebView& view) {
            view.top_navigation("data:text/html;charset=utf-8;base64,", FALSE, false);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (!usable()) return invalid_state;
        Record("reload").number("view", id_).text("uri", source_).write();
        later([](WebView& view) { view.top_navigation(view.source_, FALSE, false, true); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (!usable()) return invalid_state;
        Record("stop").number("view", id_).write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override { return go_through_history(-1); }
    HRESULT STDMETHODCALLTYPE GoForward() override { return go_through_history(+1); }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* out) override {
        if (!out) return E_POINTER;
        *out = history_at_ > 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* out) override {
        if (!out) return E_POINTER;
        *out = history_at_ + 1 < static_cast<int>(history_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        if (!usable()) return invalid_state;
        if (!text) return E_INVALIDARG;
        Record("post_web_message")
            .number("view", id_)
            .text("text", narrow(text))
            .text("source", source_)
            .number("document", document_)
            .write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        if (!usable()) return invalid_state;
        if (!json) return E_INVALIDARG;
        Record("post_web_message_json").number("view", id_).text("json", narrow(json)).write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (!usable()) return invalid_state;
        if (!script) return E_INVALIDARG;
        const int number = static_cast<int>(scripts_.size()) + 1;
        scripts_.push_back(narrow(script));
        const std::wstring file =
            L"script-" + std::to_wstring(id_) + L"-" + std::to_wstring(number) + L".js";
        if (!folder().empty()) write_file(folder() + L"\\" + file, scripts_.back());
        const HRESULT result = fail_scripts() ? E_FAIL : S_OK;
        Record("add_script")
            .number("view", id_)
            .text("file", narrow(file.c_str()))
            .number("result", result)
            .write();
        if (handler) {
            auto held =
                Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(
                    handler);
            const std::wstring script_id = std::to_wstring(number);
            post([held, result, script_id] {
                held->Invoke(result, SUCCEEDED(result) ? script_id.c_str() : nullptr);
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (!usable()) return invalid_state;
        Record("execute_script").number("view", id_).text("script", narrow(script)).write();
        if (handler) {
            auto held = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
            post([held] { held->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        Record("open_dev_tools").number("view", id_).write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (!usable()) return invalid_state;
        if (!uri) return E_INVALIDARG;
        filters_.emplace_back(uri);
        Record("resource_filter")
            .number("view", id_)
            .text("uri", narrow(uri))
            .number("context", context)
            .write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        if (!usable()) return invalid_state;
        if (!uri) return E_INVALIDARG;
        filters_.emplace_back(uri);
        Record("resource_filter")
            .number("view", id_)
            .text("uri", narrow(uri))
            .number("context", context)
            .number("source_kinds", kinds)
            .write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override {
        if (!out) return E_POINTER;
        *out = full_screen_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override {
        if (!out) return E_POINTER;
        *out = co_string(source_);
        return S_OK;
    }

#define STANDIN_EVENT(Name, Handler, member)                                              \
    Event<Handler> member;                                                                \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) \
        override {                                                                        \
        if (!usable()) return invalid_state;                                              \
        return member.add(handler, token);                                                \
    }                                                                                     \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {      \
        return member.remove(token);                                                      \
    }
    STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                  navigation_starting_)
    STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
    STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
    STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
    STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                  navigation_completed_)
    STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                  frame_navigation_starting_)
    STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                  frame_navigation_completed_)
    STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler,
                  script_dialog_opening_)
    STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler,
                  permission_requested_)
    STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
    STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                  web_message_received_)
    STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
                  new_window_requested_)
    STANDIN_EVENT(ContainsFullScreenElementChanged,
                  ICoreWebView2ContainsFullScreenElementChangedEventHandler, full_screen_changed_)
    STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                  web_resource_requested_)
    STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting_)
    STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler,
                  context_menu_requested_)
    STANDIN_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                  launching_external_uri_scheme_)
#undef STANDIN_EVENT

    // -- what the page and the network do, told by the test ---------------------

    // A navigation of the top-level document. `user`: from the user's input
    // (a click, or a gesture the page turned into the navigation).
    void top_navigation(const std::string& uri, BOOL user, bool redirected, bool reload = false) {
        if (!usable()) return;
        const UINT64 navigation = ++navigation_count_;
        auto starting = make<NavigationStartingArgs>();
        starting->uri = uri;
        starting->user = user;
        starting->redirected = redirected ? TRUE : FALSE;
        starting->id = navigation;
        const long long started =
            processes_started_by([&] { navigation_starting_.fire(this, starting.get()); });
        Record("navigation_starting")
            .number("view", id_)
            .text("uri", uri)
            .flag("user", user)
            .flag("reload", reload)
            .flag("cancel", starting->cancel)
            .number("processes_started", started)
            .write();
        if (starting->cancel) {
            // The page stays as it was; the navigation still completes, unsuccessfully.
            later([navigation](WebView& view) {
                view.complete(navigation, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            });
            return;
        }
        const std::string scheme = scheme_of(uri);
        if (scheme == "data" || scheme == "about") {
            later([navigation, uri, scheme](WebView& view) {
                view.load_document(navigation, scheme == "data" ? "about:blank" : uri, false,
                                   std::nullopt);
            });
        } else if (is_filtered(uri)) {
            later([navigation, uri](WebView& view) { view.serve_built_in(navigation, uri); });
        } else if (scheme == "http" || scheme == "https") {
            later([navigation, uri](WebView& view) { view.fetch(navigation, uri); });
        } else {
            // Not a web address: the system's handler for the scheme is asked.
            later([navigation, uri, user](WebView& view) {
                view.complete(navigation, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
                view.external_scheme(uri, user, origin_of(view.source_));
            });
        }
    }

    void frame_navigation(const std::string& uri, BOOL user) {
        if (!usable()) return;
        auto starting = make<NavigationStartingArgs>();
        starting->uri = uri;
        starting->user = user;
        starting->id = ++navigation_count_;
        frame_navigation_starting_.fire(this, starting.get());
        Record("frame_navigation_starting")
            .number("view", id_)
            .text("uri", uri)
            .flag("user", user)
            .flag("cancel", starting->cancel)
            .write();
        const std::string scheme = scheme_of(uri);
        if (!starting->cancel && scheme != "http" && scheme != "https" && scheme != "about" &&
            scheme != "data" && scheme != "blob") {
            later([uri, user](WebView& view) { view.external_scheme(uri, user, "null"); });
        }
    }

    void external_scheme(const std::string& uri, BOOL user, const std::string& origin) {
        auto args = make<ExternalSchemeArgs>();
        args->uri = uri;
        args->user = user;
        args->origin = origin;
        launching_external_uri_scheme_.fire(this, args.get());
        args->finish_after([args, id = id_] {
            Record("external_scheme")
                .number("view", id)
                .text("uri", args->uri)
                .flag("cancel", args->cancel)
                .flag("launched", !args->cancel)
                .write();
        });
    }

    // history.pushState: the same document at another address.
    void push_state(const std::string& uri) {
        if (!usable()) return;
        source_ = uri;
        remember(uri);
        auto changed = make<SourceChangedArgs>();
        changed->new_document = FALSE;
        source_changed_.fire(this, changed.get());
        history_changed_.fire(this, static_cast<IUnknown*>(nullptr));
        Record("source_changed")
            .number("view", id_)
            .text("uri", uri)
            .flag("new_document", false)
            .write();
    }

    // window.chrome.webview.postMessage(text) from the top-level document.
    void page_message(const std::string& text, const std::string& source) {
        if (!usable()) return;
        if (!settings_->IsWebMessageEnabled_) {
            Record("web_message_dropped").number("view", id_).text("why", "disabled").write();
            return;
        }
        auto args = make<WebMessageArgs>();
        args->text = text;
        args->source = source.empty() ? source_ : source;
        const long long started =
            processes_started_by([&] { web_message_received_.fire(this, args.get()); });
        Record("web_message")
            .number("view", id_)
            .text("text", text)
            .text("source", args->source)
            .number("processes_started", started)
            .write();
    }

    // A frame's postMessage goes to that frame's own event, never to the top.
    void frame_message(const std::string& text) {
        Record("frame_message")
            .number("view", id_)
            .text("text", text)
            .flag("reached_top", false)
            .write();
    }

    void new_window(const std::string& uri, BOOL user) {
        if (!usable()) return;
        auto args = make<NewWindowArgs>();
        args->uri = uri;
        args->user = user;
        const long long started =
            processes_started_by([&] { new_window_requested_.fire(this, args.get()); });
        args->finish_after([args, id = id_, started] {
            Record("new_window")
                .number("view", id)
                .text("uri", args->uri)
                .flag("handled", args->handled)
                .flag("popup_opened", !args->handled && !args->window_given)
                .number("processes_started", started)
                .write();
        });
    }

    // A download with no navigation before it (<a download>, a blob).
    void download(const std::string& uri, const std::string& name, const std::string& content) {
        if (!usable()) return;
        auto args = make<DownloadStartingArgs>();
        args->operation = make<DownloadOperation>();
        args->operation->uri = uri;
        args->operation->disposition = "attachment";
        args->operation->size = static_cast<INT64>(content.size());
        args->result_path = default_download_path(name);
        args->operation->result_path = args->result_path;
        download_starting_.fire(this, args.get());
        args->finish_after([args, content, id = id_] {
            Record("download_starting")
                .number("view", id)
                .text("uri", args->operation->uri)
                .flag("cancel", args->cancel)
                .flag("handled", args->handled)
                .text("result_path", args->result_path)
                .write();
            if (args->cancel) return;
            const bool saved = write_file(widen(args->result_path), content);
            Record("download_saved")
                .number("view", id)
                .text("path", args->result_path)
                .flag("ok", saved)
                .write();
        });
    }

    void script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& uri,
                       const std::string& message, const std::string& default_text) {
        if (!usable()) return;
        if (settings_->AreDefaultScriptDialogsEnabled_) {
            Record("script_dialog")
                .number("view", id_)
                .text("uri", uri)
                .flag("engine_dialog", true)
                .write();
            return;
        }
        auto args = make<ScriptDialogArgs>();
        args->kind = kind;
        args->uri = uri;
        args->message = message;
        args->default_text = default_text;
        script_dialog_opening_.fire(this, args.get());
        args->finish_after([args, id = id_] {
            Record("script_dialog")
                .number("view", id)
                .text("uri", args->uri)
                .flag("engine_dialog", false)
                .flag("accepted", args->accepted)
                .text("result_text", args->result_text)
                .write();
        });
    }

    void permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& uri, BOOL user) {
        if (!usable()) return;
        auto args = make<PermissionArgs>();
        args->kind = kind;
        args->uri = uri;
        args->user = user;
        permission_requested_.fire(this, args.get());
        args->finish_after([args, id = id_] {
            Record("permission")
                .number("view", id)
                .number("kind", args->kind)
                .number("state", args->state)
                .write();
        });
    }

    void context_menu(const std::vector<std::string>& names) {
        if (!usable()) return;
        auto args = make<ContextMenuArgs>();
        args->items = make<MenuItems>();
        INT32 command = 1;
        for (const auto& name : names) {
            auto item = make<MenuItem>();
            item->name = name == "-" ? "" : name;
            item->kind = name == "-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                     : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
            item->id = command++;
            args->items->items.push_back(item);
        }
        context_menu_requested_.fire(this, args.get());
        args->finish_after([args, id = id_] {
            std::vector<std::string> left;
            for (const auto& item : args->items->items)
                left.push_back(item->name.empty() ? "-" : item->name);
            Record("context_menu")
                .number("view", id)
                .texts("items", left)
                .flag("handled", args->handled)
                .flag("shown", !args->handled && !left.empty())
                .write();
        });
    }

    void full_screen(bool on) {
        if (!usable()) return;
        full_screen_ = on ? TRUE : FALSE;
        full_screen_changed_.fire(this, static_cast<IUnknown*>(nullptr));
        Record("full_screen_changed").number("view", id_).flag("on", on).write();
    }

    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (closed_) return;
        auto args = make<ProcessFailedArgs>();
        args->kind = kind;
        args->reason = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                           ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
                           : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
        Record("process_failed").number("view", id_).number("kind", kind).write();
        process_failed_.fire(this, args.get());
    }

    // The page stops answering: the runtime says so again every `period` ms
    // until it answers again.
    void hang(UINT period) {
        hanging_ = true;
        unresponsive(period);
    }
    void respond() { hanging_ = false; }

private:
    void unresponsive(UINT period) {
        if (!hanging_ || !usable()) return;
        process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        auto self = Ref<WebView>::share(this);
        Loop::get().after(period, [self, period] { self->unresponsive(period); });
    }

    // Runs `step` later on the loop, while the view is still usable.
    void later(std::function<void(WebView&)> step) {
        auto self = Ref<WebView>::share(this);
        post([self, step = std::move(step)] {
            if (self->usable()) step(*self.get());
        });
    }

    bool is_filtered(const std::string& uri) const {
        const std::wstring wide = widen(uri);
        return std::any_of(filters_.begin(), filters_.end(),
                           [&](const std::wstring& filter) { return matches(filter, wide); });
    }

    void fetch(UINT64 navigation, const std::string& uri) {
        if (server().network_down) {
            fail(navigation, uri, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED);
            return;
        }
        const Rule rule = server().answer(uri);
        if (rule.kind == "hang") return;
        if (rule.kind == "fail") {
            const auto status =
                number(rule.argument).value_or(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
            fail(navigation, uri, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status));
            return;
        }
        if (rule.kind == "attachment") {
            // The navigation ends without a new document, and the file goes
            // to a download of its own.
            complete(navigation, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            const std::string name = rule.argument.empty() ? "download.bin" : rule.argument;
            later([uri, name](WebView& view) { view.download(uri, name, "attachment of " + uri); });
            return;
        }
        load_document(navigation, uri, false, std::nullopt);
    }

    void serve_built_in(UINT64 navigation, const std::string& uri) {
        auto args = make<ResourceRequestedArgs>();
        args->request = make<ResourceRequest>();
        args->request->uri = uri;
        web_resource_requested_.fire(this, args.get());
        args->finish_after([args, navigation, uri, id = id_, self = Ref<WebView>::share(this)] {
            auto* response = static_cast<ResourceResponse*>(args->response.get());
            Record served("resource_served");
            served.number("view", id).text("uri", uri).flag("answered", response != nullptr);
            if (response) {
                served.number("status", response->status())
                    .text("content_type", response->header("Content-Type"))
                    .text("content_security_policy", response->header("Content-Security-Policy"))
                    .text("cache_control", response->header("Cache-Control"))
                    .text("body", response->body());
            }
            served.write();
            if (!self->usable()) return;
            if (!response) {
                // Nobody answered the launcher's own scheme: nothing to show.
                self->fail(navigation, uri, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
            } else {
                self->load_document(navigation, uri, false,
                                    response->status() == 200
                                        ? std::nullopt
                                        : std::optional(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN));
            }
        });
    }

    // A new document at `uri`, the runtime's error page when the load failed
    // with `failure`; the navigation completes after it.
    void load_document(UINT64 navigation, const std::string& uri, bool error_page,
                       std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure) {
        source_ = uri;
        ++document_;
        if (!error_page) remember(uri);
        auto changed = make<SourceChangedArgs>();
        source_changed_.fire(this, changed.get());
        auto loading = make<ContentLoadingArgs>();
        loading->id = navigation;
        loading->error_page = error_page ? TRUE : FALSE;
        content_loading_.fire(this, loading.get());
        if (!error_page) history_changed_.fire(this, static_cast<IUnknown*>(nullptr));
        Record("document")
            .number("view", id_)
            .text("uri", uri)
            .number("document", document_)
            .flag("error_page", error_page)
            .write();
        later([navigation, failure](WebView& view) {
            view.complete(navigation, failure ? FALSE : TRUE,
                          failure.value_or(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN));
        });
    }

    // A failed load shows the runtime's error page for that address.
    void fail(UINT64 navigation, const std::string& uri, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        load_document(navigation, uri, true, status);
    }

    void complete(UINT64 navigation, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        auto args = make<NavigationCompletedArgs>();
        args->id = navigation;
        args->success = success;
        args->status = success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : status;
        args->http_status = success ? 200 : 0;
        navigation_completed_.fire(this, args.get());
        Record("navigation_completed")
            .number("view", id_)
            .number("navigation", static_cast<long long>(navigation))
            .flag("success", success)
            .number("status", args->status)
            .write();
    }

    void remember(const std::string& uri) {
        if (history_at_ >= 0 && history_[history_at_] == uri) return;
        history_.resize(history_at_ + 1);
        history_.push_back(uri);
        history_at_ = static_cast<int>(history_.size()) - 1;
    }

    HRESULT go_through_history(int step) {
        if (!usable()) return invalid_state;
        const int to = history_at_ + step;
        Record(step < 0 ? "go_back" : "go_forward").number("view", id_).write();
        if (to < 0 || to >= static_cast<int>(history_.size())) return S_OK;
        history_at_ = to;
        later([uri = history_[to]](WebView& view) { view.top_navigation(uri, FALSE, false); });
        return S_OK;
    }

    std::string default_download_path(const std::string& name) const {
        PWSTR raw = nullptr;
        std::wstring folder_path = L"C:\\";
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &raw))) {
            folder_path = raw;
        }
        CoTaskMemFree(raw);
        return narrow((folder_path + L"\\" + widen(name)).c_str());
    }

    int id_;
    Ref<Environment> environment_;
    Ref<Settings> settings_;
    bool closed_ = false;
    std::string source_ = "about:blank";
    int document_ = 0;
    UINT64 navigation_count_ = 0;
    std::vector<std::string> scripts_;
    std::vector<std::wstring> filters_;
    std::vector<std::string> history_;
    int history_at_ = -1;
    BOOL full_screen_ = FALSE;
    bool hanging_ = false;
};

// ---------------------------------------------------------------------------

class Controller final : public Object<StubICoreWebView2Controller4> {
public:
    Controller(int id, HWND parent, Ref<Environment> environment)
        : id_(id),
          parent_(parent),
          environment_(environment),
          webview_(make<WebView>(id, std::move(environment))) {}

    WebView& view() { return *webview_.get(); }
    HWND parent() const { return parent_; }
    bool usable() const { return !closed_ && !environment_->dead(); }
    Environment& environment() { return *environment_.get(); }

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (!usable()) return invalid_state;
        if (!out) return E_POINTER;
        *out = webview_.get();
        (*out)->AddRef();
        return S_OK;
    }
    STANDIN_GET(IsVisible, BOOL, visible_)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        if (!usable()) return invalid_state;
        visible_ = value;
        Record("visible").number("view", id_).flag("value", value).write();
        return S_OK;
    }
    STANDIN_GET(Bounds, RECT, bounds_)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        if (!usable()) return invalid_state;
        bounds_ = value;
        Record("bounds")
            .number("view", id_)
            .number("left", value.left)
            .number("top", value.top)
            .number("right", value.right)
            .number("bottom", value.bottom)
            .write();
        return S_OK;
    }
    STANDIN_GET(ZoomFactor, double, zoom_)
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
        if (!usable()) return invalid_state;
        zoom_ = value;
        Record("zoom")
            .number("view", id_)
            .number("percent", static_cast<long long>(value * 100 + 0.5))
            .write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (!usable()) return invalid_state;
        Record("move_focus").number("view", id_).number("reason", reason).write();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return usable() ? S_OK : invalid_state;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
        if (!out) return E_POINTER;
        *out = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (closed_) return S_OK;
        closed_ = true;
        webview_->close();
        Record("close").number("view", id_).write();
        // The registry lets go later: the caller may still hold only our reference.
        post([id = id_] { views().erase(id); });
        return S_OK;
    }

    Event<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
    HRESULT STDMETHODCALLTYPE
    add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                              EventRegistrationToken* token) override {
        return keys_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return keys_.remove(token);
    }

    void key(UINT virtual_key, bool repeat) {
        if (!usable()) return;
        auto args = make<KeyArgs>();
        args->key = virtual_key;
        args->status.RepeatCount = 1;
        args->status.WasKeyDown = repeat ? TRUE : FALSE;
        keys_.fire(this, args.get());
        Record("key")
            .number("view", id_)
            .number("key", virtual_key)
            .flag("repeat", repeat)
            .flag("handled", args->handled)
            .write();
    }

private:
    int id_;
    HWND parent_;
    Ref<Environment> environment_;
    Ref<WebView> webview_;
    BOOL visible_ = TRUE;
    RECT bounds_{};
    double zoom_ = 1.0;
    bool closed_ = false;
};

#pragma GCC diagnostic pop

std::map<int, Ref<Controller>>& views() {
    static std::map<int, Ref<Controller>> all;
    return all;
}

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (dead_) return invalid_state;
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    auto held = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    auto self = Ref<Environment>::share(this);
    post([held, self, parent] {
        if (self->dead() || !IsWindow(parent)) {
            held->Invoke(self->dead() ? invalid_state : E_ABORT, nullptr);
            return;
        }
        const int id = next_view_id();
        auto controller = make<Controller>(id, parent, self);
        views()[id] = controller;
        wchar_t type[256] = {};
        GetClassNameW(parent, type, 256);
        Record("controller_created")
            .number("view", id)
            .number("environment", self->number())
            .number("window", static_cast<long long>(reinterpret_cast<UINT_PTR>(parent)))
            .text("title", window_text(parent))
            .text("class", narrow(type))
            .write();
        held->Invoke(S_OK, controller.get());
    });
    return S_OK;
}

// ---------------------------------------------------------------------------
// The test's commands. Fields after the verb; a view is its number in the
// record ("controller_created").

std::optional<COREWEBVIEW2_SCRIPT_DIALOG_KIND> dialog_kind(const std::string& name) {
    if (name == "alert") return COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    if (name == "confirm") return COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    if (name == "prompt") return COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
    if (name == "beforeunload") return COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
    return std::nullopt;
}

void refuse(const std::vector<std::string>& command, std::string_view why) {
    Record("command_refused").texts("command", command).text("why", why).write();
}

void run_command(const std::vector<std::string>& c) {
    const std::string& verb = c[0];
    auto arg = [&](size_t i) { return i < c.size() ? c[i] : std::string(); };
    if (verb == "serve") {
        server().rules.push_back(Rule{arg(1), arg(2), arg(3)});
        Record("command_done").texts("command", c).write();
        return;
    }
    if (verb == "network") {
        server().network_down = arg(1) == "down";
        Record("command_done").texts("command", c).write();
        return;
    }
    if (verb == "browser_crash") {
        auto environment = current_environment();
        if (!environment) return refuse(c, "no environment");
        // The browser process is gone: every object of its environment stops
        // working, and each view hears of it.
        environment->end();
        current_environment() = nullptr;
        for (auto& [id, controller] : std::map<int, Ref<Controller>>(views())) {
            if (&controller->environment() != environment.get()) continue;
            controller->view().process_failed(
                COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        }
        std::erase_if(views(), [&](const auto& entry) {
            return &entry.second->environment() == environment.get();
        });
        Record("command_done").texts("command", c).write();
        return;
    }
    const auto id = number(arg(1));
    auto found = id ? views().find(static_cast<int>(*id)) : views().end();
    if (found == views().end()) return refuse(c, "no such view");
    Ref<Controller> controller = found->second;
    WebView& view = controller->view();
    if (verb == "click") {
        view.top_navigation(arg(2), TRUE, false);
    } else if (verb == "script_navigate") {
        view.top_navigation(arg(2), FALSE, false);
    } else if (verb == "frame_navigate") {
        view.frame_navigation(arg(2), arg(3) == "user" ? TRUE : FALSE);
    } else if (verb == "open") {
        view.new_window(arg(2), arg(3) == "user" ? TRUE : FALSE);
    } else if (verb == "push_state") {
        view.push_state(arg(2));
    } else if (verb == "post") {
        view.page_message(arg(2), arg(3));
    } else if (verb == "frame_post") {
        view.frame_message(arg(2));
    } else if (verb == "download") {
        view.download(arg(2), arg(3), arg(4));
    } else if (verb == "dialog") {
        const auto kind = dialog_kind(arg(2));
        if (!kind) return refuse(c, "no such dialog kind");
        view.script_dialog(*kind, arg(3), arg(4), arg(5));
    } else if (verb == "permission") {
        const auto kind = number(arg(2));
        if (!kind) return refuse(c, "no permission kind");
        view.permission(static_cast<COREWEBVIEW2_PERMISSION_KIND>(*kind), arg(3),
                        arg(4) == "user" ? TRUE : FALSE);
    } else if (verb == "context_menu") {
        view.context_menu(std::vector<std::string>(c.begin() + 2, c.end()));
    } else if (verb == "key") {
        const auto key = number(arg(2));
        if (!key) return refuse(c, "no key");
        controller->key(static_cast<UINT>(*key), arg(3) == "repeat");
    } else if (verb == "full_screen") {
        view.full_screen(arg(2) == "on");
    } else if (verb == "crash") {
        view.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    } else if (verb == "frame_crash") {
        view.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
    } else if (verb == "hang") {
        view.hang(static_cast<UINT>(number(arg(2)).value_or(3000)));
    } else if (verb == "respond") {
        view.respond();
    } else {
        return refuse(c, "unknown command");
    }
    Record("command_done").texts("command", c).write();
}

// ---------------------------------------------------------------------------
// The environment's options, as the launcher gave them.

void record_options(PCWSTR user_data, ICoreWebView2EnvironmentOptions* options) {
    Record line("environment_requested");
    line.text("user_data", narrow(user_data));
    if (options) {
        auto text = [&](auto getter) {
            LPWSTR raw = nullptr;
            std::string value;
            if (SUCCEEDED((options->*getter)(&raw)) && raw) value = narrow(raw);
            CoTaskMemFree(raw);
            return value;
        };
        line.text("arguments",
                  text(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments))
            .text("language", text(&ICoreWebView2EnvironmentOptions::get_Language))
            .text("target_version",
                  text(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion));
        ICoreWebView2EnvironmentOptions4* four = nullptr;
        std::vector<std::string> schemes;
        if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                              reinterpret_cast<void**>(&four))) &&
            four) {
            UINT32 count = 0;
            ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
            if (SUCCEEDED(four->GetCustomSchemeRegistrations(&count, &registrations)) &&
                registrations) {
                for (UINT32 i = 0; i < count; ++i) {
                    LPWSTR name = nullptr;
                    if (registrations[i] && SUCCEEDED(registrations[i]->get_SchemeName(&name)) &&
                        name) {
                        schemes.push_back(narrow(name));
                    }
                    CoTaskMemFree(name);
                    if (registrations[i]) registrations[i]->Release();
                }
                CoTaskMemFree(registrations);
            }
            four->Release();
        }
        line.texts("schemes", schemes);
    }
    line.write();
}

}  // namespace standin

using namespace standin;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (!version) return E_POINTER;
    *version = co_string("131.0.2903.40");
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
    if (!a || !b || !result) return E_INVALIDARG;
    const int order = wcscmp(a, b);
    *result = order < 0 ? -1 : order > 0 ? 1 : 0;
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    auto& loop = Loop::get();
    if (!loop.on_command) {
        loop.on_command = run_command;
        // What the test set before the launcher started holds from its first page on.
        loop.drain();
    }
    record_options(user_data, options);
    auto held = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
    post([held] {
        static int environments = 0;
        if (!current_environment()) current_environment() = make<Environment>(++environments);
        Record("environment_created").number("environment", environments).write();
        held->Invoke(S_OK, current_environment().get());
    });
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

}  // extern "C"
