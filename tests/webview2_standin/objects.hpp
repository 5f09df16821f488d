// The stand-in's COM plumbing: reference-counted objects answering every
// interface of their chain, events with registration tokens, deferrals, and
// the event-argument objects the runtime hands to the launcher's handlers.
#pragma once

// clang-format off
#include <windows.h>
#include <WebView2.h>
// clang-format on

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel.hpp"
#include "stubs.hpp"

namespace standin {

// What every call on an object of an environment whose browser process has
// ended answers.
inline constexpr HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    static Ref adopt(T* raw) {
        Ref r;
        r.raw_ = raw;
        return r;
    }
    static Ref share(T* raw) {
        if (raw) raw->AddRef();
        return adopt(raw);
    }
    Ref(const Ref& other) : raw_(other.raw_) {
        if (raw_) raw_->AddRef();
    }
    Ref(Ref&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~Ref() {
        if (raw_) raw_->Release();
    }
    T* get() const { return raw_; }
    T* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

private:
    T* raw_ = nullptr;
};

template <typename T, typename... A>
Ref<T> make(A&&... args) {
    return Ref<T>::adopt(new T(std::forward<A>(args)...));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An object answering IUnknown and every interface of its stub's chain.
template <typename Stub>
class Object : public Stub {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID* iid : Stub::chain) known = known || IsEqualIID(riid, *iid);
        if (!known) return E_NOINTERFACE;
        *out = static_cast<Stub*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    virtual ~Object() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// How many event handlers are running: the launcher's handler for one event
// must return before anything else of the runtime's happens on the thread.
inline int handlers_running = 0;

// The handlers registered for one event, called in the order they came.
template <typename Handler>
class Event {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_INVALIDARG;
        token->value = ++next_;
        handlers_.emplace_back(token->value, Ref<Handler>::share(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    template <typename... Args>
    void fire(Args... args) {
        auto copy = handlers_;  // a handler may remove itself
        for (auto& [token, handler] : copy) {
            ++handlers_running;
            handler->Invoke(args...);
            --handlers_running;
        }
    }
    bool empty() const { return handlers_.empty(); }

private:
    INT64 next_ = 0;
    std::vector<std::pair<INT64, Ref<Handler>>> handlers_;
};

class Deferral final : public Object<StubICoreWebView2Deferral> {
public:
    explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (!done_) return E_UNEXPECTED;
        std::exchange(done_, nullptr)();
        return S_OK;
    }

private:
    std::function<void()> done_;
};

// Event arguments whose handler may take a deferral: `finish` runs once,
// right after the handlers when none was taken, else on Complete.
class Deferrable {
public:
    void finish_after(std::function<void()> finish) {
        if (!state_->deferred || state_->completed) {
            finish();
        } else {
            state_->finish = std::move(finish);
        }
    }

protected:
    HRESULT defer(ICoreWebView2Deferral** out) {
        if (!out) return E_POINTER;
        state_->deferred = true;
        // The deferral may outlive the arguments: it holds the state, not them.
        auto deferral = make<Deferral>([state = state_] {
            state->completed = true;
            if (state->finish) std::exchange(state->finish, nullptr)();
        });
        *out = deferral.get();
        (*out)->AddRef();
        return S_OK;
    }

private:
    struct State {
        bool deferred = false;
        bool completed = false;
        std::function<void()> finish;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

#define STANDIN_GET(Name, Type, member)                        \
    HRESULT STDMETHODCALLTYPE get_##Name(Type* out) override { \
        if (!out) return E_POINTER;                            \
        *out = member;                                         \
        return S_OK;                                           \
    }
#define STANDIN_PUT(Name, Type, member)                         \
    HRESULT STDMETHODCALLTYPE put_##Name(Type value) override { \
        member = value;                                         \
        return S_OK;                                            \
    }
#define STANDIN_GET_STRING(Name, member)                         \
    HRESULT STDMETHODCALLTYPE get_##Name(LPWSTR* out) override { \
        if (!out) return E_POINTER;                              \
        *out = co_string(member);                                \
        return S_OK;                                             \
    }

struct NavigationStartingArgs final : Object<StubICoreWebView2NavigationStartingEventArgs3> {
    std::string uri;
    BOOL user = FALSE;
    BOOL redirected = FALSE;
    UINT64 id = 0;
    BOOL cancel = FALSE;
    STANDIN_GET_STRING(Uri, uri)
    STANDIN_GET(IsUserInitiated, BOOL, user)
    STANDIN_GET(IsRedirected, BOOL, redirected)
    STANDIN_GET(NavigationId, UINT64, id)
    STANDIN_GET(Cancel, BOOL, cancel)
    STANDIN_PUT(Cancel, BOOL, cancel)
};

struct NavigationCompletedArgs final : Object<StubICoreWebView2NavigationCompletedEventArgs2> {
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
    int http_status = 200;
    STANDIN_GET(IsSuccess, BOOL, success)
    STANDIN_GET(WebErrorStatus, COREWEBVIEW2_WEB_ERROR_STATUS, status)
    STANDIN_GET(NavigationId, UINT64, id)
    STANDIN_GET(HttpStatusCode, int, http_status)
};

struct SourceChangedArgs final : Object<StubICoreWebView2SourceChangedEventArgs> {
    BOOL new_document = TRUE;
    STANDIN_GET(IsNewDocument, BOOL, new_document)
};

struct ContentLoadingArgs final : Object<StubICoreWebView2ContentLoadingEventArgs> {
    BOOL error_page = FALSE;
    UINT64 id = 0;
    STANDIN_GET(IsErrorPage, BOOL, error_page)
    STANDIN_GET(NavigationId, UINT64, id)
};

struct WebMessageArgs final : Object<StubICoreWebView2WebMessageReceivedEventArgs2> {
    std::string source;
    std::string text;
    STANDIN_GET_STRING(Source, source)
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        if (!out) return E_POINTER;
        *out = co_string(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        if (!out) return E_POINTER;
        // The message was a string: its JSON is that string, quoted.
        std::string json = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') json += '\\';
            json += c;
        }
        *out = co_string(json + "\"");
        return S_OK;
    }
};

struct NewWindowArgs final : Object<StubICoreWebView2NewWindowRequestedEventArgs3>, Deferrable {
    std::string uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
    bool window_given = false;
    STANDIN_GET_STRING(Uri, uri)
    STANDIN_GET(IsUserInitiated, BOOL, user)
    STANDIN_GET(Handled, BOOL, handled)
    STANDIN_PUT(Handled, BOOL, handled)
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        window_given = window != nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        return defer(out);
    }
};

struct ScriptDialogArgs final : Object<StubICoreWebView2ScriptDialogOpeningEventArgs>, Deferrable {
    std::string uri;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string message;
    std::string default_text;
    std::string result_text;
    bool accepted = false;
    STANDIN_GET_STRING(Uri, uri)
    STANDIN_GET(Kind, COREWEBVIEW2_SCRIPT_DIALOG_KIND, kind)
    STANDIN_GET_STRING(Message, message)
    STANDIN_GET_STRING(DefaultText, default_text)
    STANDIN_GET_STRING(ResultText, result_text)
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR value) override {
        result_text = narrow(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Accept() override {
        accepted = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        return defer(out);
    }
};

struct PermissionArgs final : Object<StubICoreWebView2PermissionRequestedEventArgs3>, Deferrable {
    std::string uri;
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    BOOL user = FALSE;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    BOOL handled = FALSE;
    BOOL saves = TRUE;
    STANDIN_GET_STRING(Uri, uri)
    STANDIN_GET(PermissionKind, COREWEBVIEW2_PERMISSION_KIND, kind)
    STANDIN_GET(IsUserInitiated, BOOL, user)
    STANDIN_GET(State, COREWEBVIEW2_PERMISSION_STATE, state)
    STANDIN_PUT(State, COREWEBVIEW2_PERMISSION_STATE, state)
    STANDIN_GET(Handled, BOOL, handled)
    STANDIN_PUT(Handled, BOOL, handled)
    STANDIN_GET(SavesInProfile, BOOL, saves)
    STANDIN_PUT(SavesInProfile, BOOL, saves)
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        return defer(out);
    }
};

struct ProcessFailedArgs final : Object<StubICoreWebView2ProcessFailedEventArgs2> {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    int exit_code = 1;
    STANDIN_GET(ProcessFailedKind, COREWEBVIEW2_PROCESS_FAILED_KIND, kind)
    STANDIN_GET(Reason, COREWEBVIEW2_PROCESS_FAILED_REASON, reason)
    STANDIN_GET(ExitCode, int, exit_code)
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* out) override {
        if (!out) return E_POINTER;
        *out = co_string("");
        return S_OK;
    }
};

struct ResourceRequest final : Object<StubICoreWebView2WebResourceRequest> {
    std::string uri;
    STANDIN_GET_STRING(Uri, uri)
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
        if (!out) return E_POINTER;
        *out = co_string("GET");
        return S_OK;
    }
};

// What the launcher answered a resource request with, as
// CreateWebResourceResponse made it.
class ResourceResponse final : public Object<StubICoreWebView2WebResourceResponse> {
public:
    ResourceResponse(std::string body, int status, std::string reason, std::string headers)
        : body_(std::move(body)),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {}
    STANDIN_GET(StatusCode, int, status_)
    STANDIN_PUT(StatusCode, int, status_)
    STANDIN_GET_STRING(ReasonPhrase, reason_)
    const std::string& body() const { return body_; }
    int status() const { return status_; }
    // The value of header `name` (case-insensitive), or empty.
    std::string header(std::string_view name) const;

private:
    std::string body_;
    int status_;
    std::string reason_;
    std::string headers_;
};

struct ResourceRequestedArgs final : Object<StubICoreWebView2WebResourceRequestedEventArgs2>,
                                     Deferrable {
    Ref<ResourceRequest> request;
    Ref<ICoreWebView2WebResourceResponse> response;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        if (!out) return E_POINTER;
        *out = request.get();
        request->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        if (!out) return E_POINTER;
        *out = response.get();
        if (*out) (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        response = Ref<ICoreWebView2WebResourceResponse>::share(value);
        return S_OK;
    }
    STANDIN_GET(ResourceContext, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, context)
    HRESULT STDMETHODCALLTYPE
    get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) override {
        if (!out) return E_POINTER;
        *out = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        return defer(out);
    }
};

struct DownloadOperation final : Object<StubICoreWebView2DownloadOperation> {
    std::string uri;
    std::string disposition;
    std::string mime = "application/octet-stream";
    std::string result_path;
    INT64 size = 0;
    STANDIN_GET_STRING(Uri, uri)
    STANDIN_GET_STRING(ContentDisposition, disposition)
    STANDIN_GET_STRING(MimeType, mime)
    STANDIN_GET_STRING(ResultFilePath, result_path)
    STANDIN_GET(TotalBytesToReceive, INT64, size)
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override {
        if (!out) return E_POINTER;
        *out = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        return S_OK;
    }
};

struct DownloadStartingArgs final : Object<StubICoreWebView2DownloadStartingEventArgs>, Deferrable {
    Ref<DownloadOperation> operation;
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
    std::string result_path;
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        if (!out) return E_POINTER;
        *out = operation.get();
        operation->AddRef();
        return S_OK;
    }
    STANDIN_GET(Cancel, BOOL, cancel)
    STANDIN_PUT(Cancel, BOOL, cancel)
    STANDIN_GET(Handled, BOOL, handled)
    STANDIN_PUT(Handled, BOOL, handled)
    STANDIN_GET_STRING(ResultFilePath, result_path)
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
        if (!value) return E_INVALIDARG;
        result_path = narrow(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        return defer(out);
    }
};

struct MenuItem final : Object<StubICoreWebView2ContextMenuItem> {
    std::string name;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    INT32 id = 0;
    STANDIN_GET_STRING(Name, name)
    STANDIN_GET_STRING(Label, name)
    STANDIN_GET(Kind, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND, kind)
    STANDIN_GET(CommandId, INT32, id)
    HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* out) override {
        if (!out) return E_POINTER;
        *out = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* out) override {
        if (!out) return E_POINTER;
        *out = FALSE;
        return S_OK;
    }
};

struct MenuItems final : Object<StubICoreWebView2ContextMenuItemCollection> {
    std::vector<Ref<MenuItem>> items;
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<UINT32>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2ContextMenuItem** out) override {
        if (!out) return E_POINTER;
        if (index >= items.size()) return E_INVALIDARG;
        *out = items[index].get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        if (index >= items.size()) return E_INVALIDARG;
        items.erase(items.begin() + index);
        return S_OK;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item->name);
        return out;
    }
};

struct ContextMenuArgs final : Object<StubICoreWebView2ContextMenuRequestedEventArgs>, Deferrable {
    Ref<MenuItems> items;
    BOOL handled = FALSE;
    INT32 selected = -1;
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
        if (!out) return E_POINTER;
        *out = items.get();
        items->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Location(POINT* out) override {
        if (!out) return E_POINTER;
        *out = POINT{10, 10};
        return S_OK;
    }
    STANDIN_GET(Handled, BOOL, handled)
    STANDIN_PUT(Handled, BOOL, handled)
    STANDIN_GET(SelectedCommandId, INT32, selected)
    STANDIN_PUT(SelectedCommandId, INT32, selected)
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        return defer(out);
    }
};

struct KeyArgs final : Object<StubICoreWebView2AcceleratorKeyPressedEventArgs2> {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    UINT key = 0;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    BOOL handled = FALSE;
    BOOL browser_key_enabled = TRUE;
    STANDIN_GET(KeyEventKind, COREWEBVIEW2_KEY_EVENT_KIND, kind)
    STANDIN_GET(VirtualKey, UINT, key)
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<INT>((status.RepeatCount & 0xFFFF) | (status.ScanCode << 16) |
                                (status.WasKeyDown ? 1u << 30 : 0u));
        return S_OK;
    }
    STANDIN_GET(PhysicalKeyStatus, COREWEBVIEW2_PHYSICAL_KEY_STATUS, status)
    STANDIN_GET(Handled, BOOL, handled)
    STANDIN_PUT(Handled, BOOL, handled)
    STANDIN_GET(IsBrowserAcceleratorKeyEnabled, BOOL, browser_key_enabled)
    STANDIN_PUT(IsBrowserAcceleratorKeyEnabled, BOOL, browser_key_enabled)
};

struct ExternalSchemeArgs final : Object<StubICoreWebView2LaunchingExternalUriSchemeEventArgs>,
                                  Deferrable {
    std::string uri;
    std::string origin;
    BOOL user = FALSE;
    BOOL cancel = FALSE;
    STANDIN_GET_STRING(Uri, uri)
    STANDIN_GET_STRING(InitiatingOrigin, origin)
    STANDIN_GET(IsUserInitiated, BOOL, user)
    STANDIN_GET(Cancel, BOOL, cancel)
    STANDIN_PUT(Cancel, BOOL, cancel)
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        return defer(out);
    }
};

#pragma GCC diagnostic pop

}  // namespace standin
