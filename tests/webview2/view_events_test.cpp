// The WebView2 view's event handlers, driven with stand-ins of the SDK's event
// arguments (the runtime itself does not run under wine) over the launcher's
// real rules: the main window's hooks on a fake desktop.
#include "platform/webview2/view_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "context/app.hpp"
#include "fake_desktop.hpp"
#include "links/external_links.hpp"
#include "login/sign_in.hpp"
#include "offline/offline_page.hpp"
#include "platform/webview2/engine.hpp"
#include "platform/webview2/options.hpp"
#include "platform/win32/wide.hpp"
#include "temp_dir.hpp"
#include "web_view/crash_recovery.hpp"
#include "web_view/setup.hpp"
#include "webview2_target_version.h"

namespace orrimba::platform::webview2 {
namespace {

using ::testing::ElementsAre;
using testing::FakeDesktop;
using testing::FakeWindow;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string shop = "https://shop.orrimba.games/";

LPWSTR co_string(std::string_view text) {
    const std::wstring wide = win32::widen(text);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
    return out;
}

ORRIMBA_COM_CLASSES_BEGIN

// IUnknown for stand-ins that live on the test's stack.
template <typename Interface>
class Fake : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

#define NOT_USED(signature) \
    HRESULT STDMETHODCALLTYPE signature override { return E_NOTIMPL; }

struct NavigationStarting : Fake<ICoreWebView2NavigationStartingEventArgs> {
    std::string uri;
    BOOL user = FALSE;
    BOOL cancel = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    NOT_USED(get_IsRedirected(BOOL*))
    NOT_USED(get_RequestHeaders(ICoreWebView2HttpRequestHeaders**))
    NOT_USED(get_NavigationId(UINT64*))
};

struct NewWindowRequested : Fake<ICoreWebView2NewWindowRequestedEventArgs> {
    std::string uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
        *out = handled;
        return S_OK;
    }
    NOT_USED(put_NewWindow(ICoreWebView2*))
    NOT_USED(get_NewWindow(ICoreWebView2**))
    NOT_USED(GetDeferral(ICoreWebView2Deferral**))
    NOT_USED(get_WindowFeatures(ICoreWebView2WindowFeatures**))
};

struct WebMessage : Fake<ICoreWebView2WebMessageReceivedEventArgs> {
    std::string source;
    std::string text;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = co_string(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        *out = co_string(text);
        return S_OK;
    }
    NOT_USED(get_WebMessageAsJson(LPWSTR*))
};

struct NavigationCompleted : Fake<ICoreWebView2NavigationCompletedEventArgs> {
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = success;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
        *out = status;
        return S_OK;
    }
    NOT_USED(get_NavigationId(UINT64*))
};

struct DownloadOperation : Fake<ICoreWebView2DownloadOperation> {
    std::string uri;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    NOT_USED(add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*,
                                      EventRegistrationToken*))
    NOT_USED(remove_BytesReceivedChanged(EventRegistrationToken))
    NOT_USED(add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler*,
                                         EventRegistrationToken*))
    NOT_USED(remove_EstimatedEndTimeChanged(EventRegistrationToken))
    NOT_USED(add_StateChanged(ICoreWebView2StateChangedEventHandler*, EventRegistrationToken*))
    NOT_USED(remove_StateChanged(EventRegistrationToken))
    NOT_USED(get_ContentDisposition(LPWSTR*))
    NOT_USED(get_MimeType(LPWSTR*))
    NOT_USED(get_TotalBytesToReceive(INT64*))
    NOT_USED(get_BytesReceived(INT64*))
    NOT_USED(get_EstimatedEndTime(LPWSTR*))
    NOT_USED(get_ResultFilePath(LPWSTR*))
    NOT_USED(get_State(COREWEBVIEW2_DOWNLOAD_STATE*))
    NOT_USED(get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON*))
    NOT_USED(Cancel())
    NOT_USED(Pause())
    NOT_USED(Resume())
    NOT_USED(get_CanResume(BOOL*))
};

struct DownloadStarting : Fake<ICoreWebView2DownloadStartingEventArgs> {
    DownloadOperation operation;
    std::string engine_path = "C:\\Users\\u\\Downloads\\game.zip";
    std::wstring result_path;
    BOOL cancel = FALSE;
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        operation.AddRef();
        *out = &operation;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override {
        *out = co_string(engine_path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
        result_path = value;
        return S_OK;
    }
    NOT_USED(get_Handled(BOOL*))
    NOT_USED(put_Handled(BOOL))
    NOT_USED(GetDeferral(ICoreWebView2Deferral**))
};

struct PermissionRequested : Fake<ICoreWebView2PermissionRequestedEventArgs> {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
        *out = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        state = value;
        return S_OK;
    }
    NOT_USED(get_Uri(LPWSTR*))
    NOT_USED(get_IsUserInitiated(BOOL*))
    NOT_USED(GetDeferral(ICoreWebView2Deferral**))
};

struct ProcessFailed : Fake<ICoreWebView2ProcessFailedEventArgs> {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        *out = kind;
        return S_OK;
    }
};

// A menu entry by its name; "-" is a separator.
struct MenuItem : Fake<ICoreWebView2ContextMenuItem> {
    std::string name;
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
        *out = co_string(name == "-" ? "" : name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) override {
        *out = name == "-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                           : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        return S_OK;
    }
    NOT_USED(get_Label(LPWSTR*))
    NOT_USED(get_CommandId(INT32*))
    NOT_USED(get_ShortcutKeyDescription(LPWSTR*))
    NOT_USED(get_Icon(IStream**))
    NOT_USED(put_IsEnabled(BOOL))
    NOT_USED(get_IsEnabled(BOOL*))
    NOT_USED(put_IsChecked(BOOL))
    NOT_USED(get_IsChecked(BOOL*))
    NOT_USED(get_Children(ICoreWebView2ContextMenuItemCollection**))
    NOT_USED(add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler*,
                                    EventRegistrationToken*))
    NOT_USED(remove_CustomItemSelected(EventRegistrationToken))
};

struct MenuItems : Fake<ICoreWebView2ContextMenuItemCollection> {
    std::vector<MenuItem> items;
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
        *out = static_cast<UINT32>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2ContextMenuItem** out) override {
        if (index >= items.size()) return E_INVALIDARG;
        *out = &items[index];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        if (index >= items.size()) return E_INVALIDARG;
        items.erase(items.begin() + index);
        return S_OK;
    }
    NOT_USED(InsertValueAtIndex(UINT32, ICoreWebView2ContextMenuItem*))
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.name);
        return out;
    }
};

struct ContextMenuRequested : Fake<ICoreWebView2ContextMenuRequestedEventArgs> {
    MenuItems menu;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
        *out = &menu;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    NOT_USED(get_ContextMenuTarget(ICoreWebView2ContextMenuTarget**))
    NOT_USED(get_Location(POINT*))
    NOT_USED(put_SelectedCommandId(INT32))
    NOT_USED(get_SelectedCommandId(INT32*))
    NOT_USED(get_Handled(BOOL*))
    NOT_USED(GetDeferral(ICoreWebView2Deferral**))
};

struct Deferral : Fake<ICoreWebView2Deferral> {
    int completed = 0;
    HRESULT STDMETHODCALLTYPE Complete() override {
        ++completed;
        return S_OK;
    }
};

// As the reference describes ICoreWebView2ScriptDialogOpeningEventArgs
// (learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2scriptdialogopeningeventargs):
// Uri is the address of the document that asked (a frame's own for a frame),
// Accept() answers OK (a confirm true, a prompt with ResultText, leaving for
// beforeunload), and without Accept the dialog counts as dismissed; with
// AreDefaultScriptDialogsEnabled off the page waits until the handler, or its
// deferral, completes.
struct ScriptDialogOpening : Fake<ICoreWebView2ScriptDialogOpeningEventArgs> {
    std::string uri;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string message = "message";
    std::string default_text;
    bool accepted = false;
    std::optional<std::string> result_text;
    Deferral deferral;
    int deferrals = 0;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* out) override {
        *out = co_string(message);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Accept() override {
        accepted = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* out) override {
        *out = co_string(default_text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override {
        result_text = win32::narrow(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        ++deferrals;
        *out = &deferral;
        return S_OK;
    }
    NOT_USED(get_ResultText(LPWSTR*))
};

struct LaunchingExternalUriScheme : Fake<ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
    std::string uri;
    BOOL cancel = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    NOT_USED(get_InitiatingOrigin(LPWSTR*))
    NOT_USED(get_IsUserInitiated(BOOL*))
    NOT_USED(GetDeferral(ICoreWebView2Deferral**))
};

// As the reference describes ICoreWebView2AcceleratorKeyPressedEventArgs
// (learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2acceleratorkeypressedeventargs):
// a held key raises the event again for each auto-repeat, with
// PhysicalKeyStatus.WasKeyDown TRUE.
struct AcceleratorKey : Fake<ICoreWebView2AcceleratorKeyPressedEventArgs> {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    UINT key = 0;
    BOOL was_down = FALSE;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
        *out = key;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) override {
        *out = {};
        out->RepeatCount = was_down ? 2 : 1;
        out->WasKeyDown = was_down;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
        *out = handled;
        return S_OK;
    }
    NOT_USED(get_KeyEventLParam(INT*))
};

// An environment that only counts its references.
struct Environment : Fake<ICoreWebView2Environment> {
    int references = 1;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    NOT_USED(CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*))
    NOT_USED(CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                       ICoreWebView2WebResourceResponse**))
    NOT_USED(get_BrowserVersionString(LPWSTR*))
    NOT_USED(add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                            EventRegistrationToken*))
    NOT_USED(remove_NewBrowserVersionAvailable(EventRegistrationToken))
};

#undef NOT_USED
ORRIMBA_COM_CLASSES_END

// One window's handlers with the launcher's own hooks for its kind.
class ViewEventsTest : public ::testing::Test {
protected:
    ViewEventsTest() {
        app.state.manage(std::make_unique<login::LoginState>());
        app.state.manage(std::make_unique<links::ExternalOpens>());
        app.state.manage(std::make_unique<web_view::WebProcessCrashes>());
        desktop.run_posted_inline = true;
        use_window("main", ports::WindowKind::main, shop);
    }

    void use_window(const std::string& label, ports::WindowKind kind, const std::string& page) {
        window = desktop.add_window(label, page);
        hooks = web_view::common_web_view_hooks(app, kind);
        events = std::make_unique<ViewEvents>(ViewEvents::Parts{
            hooks, *window, [w = window] { return w; },
            [this](ports::PageCall call) { delivered.push_back(std::move(call)); },
            [this](std::string text) { answers.push_back(std::move(text)); },
            [this](ports::Task task) { desktop.post(std::move(task)); },
            [this](std::chrono::milliseconds delay, ports::Task task) {
                timed.push_back({delay, std::move(task)});
            },
            [this] { return std::optional<std::wstring>(downloads.path().wstring()); },
            [this](browsing::ScriptDialogRequest request,
                   std::function<void(browsing::ScriptDialogResult)> done) {
                dialogs.push_back({std::move(request), std::move(done)});
            }});
    }

    BOOL start_navigation(const std::string& uri, BOOL user = TRUE) {
        NavigationStarting args;
        args.uri = uri;
        args.user = user;
        events->navigation_starting(&args);
        return args.cancel;
    }

    FakeDesktop desktop;
    context::App app{testing::minimal_configuration(), desktop};
    std::shared_ptr<FakeWindow> window;
    ports::WebViewHooks hooks;
    std::unique_ptr<ViewEvents> events;
    std::vector<ports::PageCall> delivered;
    std::vector<std::string> answers;
    testing::TempDir downloads;
    struct ShownDialog {
        browsing::ScriptDialogRequest request;
        std::function<void(browsing::ScriptDialogResult)> done;
    };
    std::vector<ShownDialog> dialogs;  // on screen until the test answers them
    struct Timed {
        std::chrono::milliseconds delay;
        ports::Task task;
    };
    std::vector<Timed> timed;  // the window's timers, run when the test says time has passed

    void time_passes() {
        auto due = std::exchange(timed, {});
        for (auto& t : due) t.task();
    }

    // The top document reports the user's click on a link, as the page
    // interface script does.
    void click_reported(const std::string& href, const std::string& source = shop) {
        WebMessage args;
        args.source = source;
        args.text = "click " + href;
        events->web_message_received(&args);
    }

    BOOL download(const std::string& uri, std::wstring* saved = nullptr,
                  const std::string& engine_path = "C:\\Users\\u\\Downloads\\game.zip") {
        DownloadStarting args;
        args.operation.uri = uri;
        args.engine_path = engine_path;
        events->download_starting(&args);
        if (saved) *saved = args.result_path;
        return args.cancel;
    }

    void complete(BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        NavigationCompleted args;
        args.success = success;
        args.status = status;
        events->navigation_completed(&args);
    }
};

TEST_F(ViewEventsTest, NavigationStartingCancelsWhatThePolicyRefuses) {
    struct Case {
        std::string uri;
        BOOL cancelled;
        std::vector<std::string> browser;  // what the system browser is asked to open
    };
    const std::vector<Case> cases = {
        {shop + "library", FALSE, {}},
        {"https://example.com/news", TRUE, {"https://example.com/news"}},
        {"file:///C:/Windows/win.ini", TRUE, {}},
        {"not a url", TRUE, {}},
        // The built-in page is not a page's to reach.
        {std::string(offline::page_address), TRUE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto before = desktop.browser_opens().size();
        EXPECT_EQ(start_navigation(c.uri), c.cancelled);
        const auto opens = desktop.browser_opens();
        EXPECT_EQ(std::vector<std::string>(opens.begin() + static_cast<long>(before), opens.end()),
                  c.browser);
    }
    // When the launcher itself goes there, it loads.
    events->launcher_navigates(offline::page_address);
    EXPECT_FALSE(start_navigation(std::string(offline::page_address), FALSE));
}

TEST_F(ViewEventsTest, FramesLoadWebPagesInPlaceAndNoOtherScheme) {
    for (const auto& [uri, cancelled] : std::vector<std::pair<std::string, BOOL>>{
             {"https://example.com/embed", FALSE},
             {"http://example.com/embed", FALSE},
             {shop + "login", FALSE},
             {"about:blank", FALSE},
             {"about:srcdoc", FALSE},
             {"data:text/html,<p>x</p>", FALSE},
             {"blob:https://shop.orrimba.games/0b8c3d3e-1b0a-4a4e-9a43-3f0b7d7a2c11", FALSE},
             {std::string(offline::page_address), TRUE},
             {"mailto:someone@example.com", TRUE},
             {"ms-settings:privacy", TRUE},
             {"orrimba://sign-in?code=x", TRUE},
             {"file:///C:/Windows/win.ini", TRUE},
             {"steam://run/10", TRUE},
             {"not a url", TRUE},
         }) {
        SCOPED_TRACE(uri);
        NavigationStarting args;
        args.uri = uri;
        events->frame_navigation_starting(&args);
        EXPECT_EQ(args.cancel, cancelled);
    }
    EXPECT_THAT(desktop.browser_opens(), IsEmpty());
}

TEST_F(ViewEventsTest, NoPageLaunchesAnotherProgramsScheme) {
    for (const std::string uri : {"mailto:someone@example.com", "ms-settings:privacy",
                                  "orrimba://sign-in?code=x", "https://shop.orrimba.games/"}) {
        SCOPED_TRACE(uri);
        LaunchingExternalUriScheme args;
        args.uri = uri;
        events->launching_external_uri_scheme(&args);
        EXPECT_TRUE(args.cancel);
    }
    EXPECT_THAT(desktop.browser_opens(), IsEmpty());
}

TEST_F(ViewEventsTest, NewWindowRequestsAreAlwaysHandled) {
    struct Case {
        std::string uri;
        BOOL user;
        std::vector<std::string> browser;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a", TRUE, {"https://example.com/a"}},
        {"https://example.com/b", FALSE, {}},  // a script's popup opens nothing
        {"http://example.com/c", TRUE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto before = desktop.browser_opens().size();
        NewWindowRequested args;
        args.uri = c.uri;
        args.user = c.user;
        events->new_window_requested(&args);
        EXPECT_TRUE(args.handled);
        const auto opens = desktop.browser_opens();
        EXPECT_EQ(std::vector<std::string>(opens.begin() + static_cast<long>(before), opens.end()),
                  c.browser);
    }
}

TEST_F(ViewEventsTest, OnlyTheShownShopDocumentReachesTheCommands) {
    struct Case {
        std::string name;
        std::string label;
        std::string shown;   // what the window shows
        std::string source;  // the document the message came from
        std::string text;
        bool delivered;
        std::vector<std::string> answers;
    };
    const std::string request = R"({"command":"library_list","args":{}})";
    const std::string forbidden = R"(3 {"error":"forbidden"})";
    // Every call with an id gets an answer: a refused one the page's promise rejects on.
    const std::vector<Case> cases = {
        {"the shop page itself", "main", shop, shop, "3 " + request, true, {}},
        // The address changed by history.pushState since the message left.
        {"the shop page after pushState",
         "main",
         shop + "library?tab=2",
         shop,
         "3 " + request,
         true,
         {}},
        {"another origin",
         "main",
         shop,
         "https://evil.example/",
         "3 " + request,
         false,
         {forbidden}},
        {"the shop over http",
         "main",
         shop,
         "http://shop.orrimba.games/",
         "3 " + request,
         false,
         {forbidden}},
        {"no source", "main", shop, "", "3 " + request, false, {forbidden}},
        {"a page off the shop",
         "main",
         "https://evil.example/",
         "https://evil.example/",
         "3 " + request,
         false,
         {forbidden}},
        {"a game window", "game-x", shop, shop, "3 " + request, false, {forbidden}},
        // Nothing to pair an answer with.
        {"no id", "main", shop, shop, request, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_window(c.label, c.label == "main" ? ports::WindowKind::main : ports::WindowKind::other,
                   c.shown);
        delivered.clear();
        answers.clear();
        WebMessage args;
        args.source = c.source;
        args.text = c.text;
        events->web_message_received(&args);
        ASSERT_EQ(delivered.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(answers, c.answers);
        if (c.delivered) {
            EXPECT_EQ(delivered[0].request, request);
            EXPECT_EQ(delivered[0].caller.get(), window.get());
            // The answer goes back to the page with its id, on the main thread.
            delivered[0].reply(R"({"ok":[]})");
            EXPECT_THAT(answers, ElementsAre(R"(3 {"ok":[]})"));
        }
    }
}

TEST_F(ViewEventsTest, ConnectivityFailuresShowTheOfflinePage) {
    const std::string offline_page = "navigate " + std::string(offline::page_address);
    struct Case {
        COREWEBVIEW2_WEB_ERROR_STATUS status;
        bool offline;
    };
    const std::vector<Case> cases = {
        {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, true},
        // A certificate problem is never hidden behind the offline page.
        {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, false},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, false},
        {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, false},
        {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        window->clear_operations();
        complete(FALSE, c.status);
        time_passes();
        if (c.offline) {
            EXPECT_THAT(window->operations(), ElementsAre(offline_page));
        } else {
            EXPECT_THAT(window->operations(), IsEmpty());
        }
    }
    // A game window keeps the engine's error page.
    use_window("game-x", ports::WindowKind::other, shop + "play/x");
    NavigationCompleted args;
    args.status = COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
    events->navigation_completed(&args);
    EXPECT_THAT(window->operations(), IsEmpty());
}

TEST_F(ViewEventsTest, TheBuiltInPageIsServedFromMemoryWithItsNonce) {
    const std::string index = std::string(offline::page_address);
    const std::string script = "orrimba-asset://localhost/offline.js";
    // Not while a page of the shop is shown.
    ASSERT_TRUE(events->built_in_response(index));
    EXPECT_EQ(events->built_in_response(index)->status, 404);
    EXPECT_FALSE(events->built_in_response(shop));

    events->launcher_navigates(index);
    ASSERT_FALSE(start_navigation(index, FALSE));
    const auto page = events->built_in_response(index);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    // One nonce, in the header and in the page's style element.
    const auto at = page->content_policy.find("'nonce-");
    ASSERT_NE(at, std::string::npos);
    const std::string nonce =
        page->content_policy.substr(at + 7, page->content_policy.find('\'', at + 7) - at - 7);
    EXPECT_THAT(page->body, HasSubstr("nonce=\"" + nonce + "\""));
    EXPECT_THAT(page->body, ::testing::Not(HasSubstr(offline::style_nonce_placeholder)));
    EXPECT_NE(events->built_in_response(index)->content_policy, page->content_policy);

    EXPECT_EQ(events->built_in_response(script)->status, 200);
    EXPECT_EQ(events->built_in_response("orrimba-asset://localhost/secret.txt")->status, 404);
    // Gone with the next page.
    ASSERT_FALSE(start_navigation(shop));
    EXPECT_EQ(events->built_in_response(script)->status, 404);
}

TEST_F(ViewEventsTest, DownloadsOnlyFromAUsersClickInTheShopsOwnDocument) {
    struct Case {
        std::string name;
        std::string shown;
        std::optional<std::string> click;  // the link the top document reported the user clicked
        std::optional<BOOL> navigation;    // the top-level navigation before, and its user flag
        std::string source;                // the document the click report came from
        bool saved;
    };
    const std::string file = shop + "files/game.zip";
    const std::string blob = "blob:https://shop.orrimba.games/7f1c2a64-52d1-4d0e-8a55-0c7b1b8e0f2e";
    const std::string offline_page(offline::page_address);
    const std::vector<Case> cases = {
        {"a click on a shop link", shop, file, TRUE, shop, true},
        {"a click on a download attribute", shop, file, std::nullopt, shop, true},
        {"a click on a blob's link", shop, blob, std::nullopt, shop, true},
        {"the shop page after pushState", shop + "library?tab=2", file, std::nullopt, shop, true},
        {"a script's click on a link", shop, std::nullopt, FALSE, shop, false},
        {"a script's click on a download attribute", shop, std::nullopt, std::nullopt, shop, false},
        {"a script's navigation", shop, std::nullopt, FALSE, shop, false},
        {"an outside frame's document", shop, std::nullopt, std::nullopt, shop, false},
        // The user's click, but in a frame: its link to the top reaches no click report.
        {"a user's click in a frame on a link to the top", shop, std::nullopt, TRUE, shop, false},
        {"a click on another link", shop, shop + "files/other.zip", TRUE, shop, false},
        {"a click reported by another origin", shop, file, std::nullopt, "https://evil.example/",
         false},
        {"the offline page", offline_page, file, TRUE, offline_page, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->set_current_url(c.shown);
        const std::string target = c.click == blob ? blob : file;
        if (c.click) click_reported(*c.click, c.source);
        if (c.navigation) start_navigation(target, *c.navigation);
        std::wstring saved;
        EXPECT_EQ(download(target, &saved), c.saved ? FALSE : TRUE);
        if (c.saved) {
            EXPECT_EQ(std::filesystem::path(saved), downloads.path() / "game.zip");
        } else {
            EXPECT_THAT(saved, IsEmpty());
        }
    }
    // A click counts for one download only.
    window->set_current_url(shop);
    click_reported(file);
    EXPECT_FALSE(download(file));
    EXPECT_TRUE(download(file));
}

TEST_F(ViewEventsTest, ANavigationThatBecomesADownloadKeepsThePageAndSaves) {
    const std::string file = shop + "files/game.zip";
    const std::string offline_page = "navigate " + std::string(offline::page_address);
    // As the engine does: the navigation ends with CONNECTION_ABORTED, then the download starts.
    click_reported(file);
    start_navigation(file, TRUE);
    complete(FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    std::wstring saved;
    EXPECT_FALSE(download(file, &saved));
    EXPECT_EQ(std::filesystem::path(saved), downloads.path() / "game.zip");
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_LE(timed[0].delay, std::chrono::milliseconds(1000));
    time_passes();
    EXPECT_THAT(window->operations(), IsEmpty());

    // Refused downloads keep the page as well.
    start_navigation(file, FALSE);
    complete(FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    EXPECT_TRUE(download(file));
    time_passes();
    EXPECT_THAT(window->operations(), IsEmpty());

    // With no download in time the connection was lost.
    start_navigation(shop + "library", TRUE);
    complete(FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    EXPECT_THAT(window->operations(), IsEmpty());
    time_passes();
    EXPECT_THAT(window->operations(), ElementsAre(offline_page));

    // A frame's download does not stand for the top-level navigation; the
    // offline page waits for nothing once the handlers are gone.
    window->clear_operations();
    start_navigation(shop + "library", TRUE);
    complete(FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    EXPECT_TRUE(download("https://ads.example/x.zip"));
    events.reset();
    time_passes();
    EXPECT_THAT(window->operations(), IsEmpty());
}

TEST_F(ViewEventsTest, ADownloadKeepsItsThaiName) {
    const std::string file = shop + "files/manual.pdf";
    const std::string thai = "คู่มือเกม.pdf";
    window->set_current_url(shop);
    for (const std::wstring& expected : {win32::widen(thai), win32::widen("คู่มือเกม (2).pdf")}) {
        click_reported(file);
        std::wstring saved;
        ASSERT_FALSE(download(file, &saved, "C:\\Users\\u\\Downloads\\" + thai));
        EXPECT_EQ(std::filesystem::path(saved).filename().wstring(), expected);
        // The engine writes the file; the next download of it gets a name of its own.
        std::ofstream(std::filesystem::path(saved)) << "x";
    }
}

TEST_F(ViewEventsTest, PrivacyPermissionsAreDeniedAutoplayIsTheEngines) {
    struct Case {
        COREWEBVIEW2_PERMISSION_KIND kind;
        COREWEBVIEW2_PERMISSION_STATE state;
    };
    constexpr auto deny = COREWEBVIEW2_PERMISSION_STATE_DENY;
    const std::vector<Case> cases = {
        {COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, deny},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, deny},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, deny},
        {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, deny},
        {COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, deny},
        {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, deny},
        {COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, deny},
        {COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE, deny},
        {COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS, deny},
        {COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES, deny},
        {COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, deny},
        {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, deny},
        {static_cast<COREWEBVIEW2_PERMISSION_KIND>(1000), deny},  // a kind added later
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        PermissionRequested args;
        args.kind = c.kind;
        events->permission_requested(&args);
        EXPECT_EQ(args.state, c.state);
    }
}

TEST_F(ViewEventsTest, TheContextMenuKeepsEditingCopyingAndHistory) {
    struct Case {
        std::vector<std::string> engine;  // the engine's menu, "-" a separator
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {{"back", "forward", "reload", "-", "openLinkInNewWindow", "saveLinkAs", "copyLinkLocation",
          "-", "saveAs", "print", "createQrCode", "-", "inspectElement"},
         {"back", "forward", "reload", "-", "copyLinkLocation"}},
        {{"-", "cut", "copy", "paste", "-", "-", "selectAll"},
         {"cut", "copy", "paste", "-", "selectAll"}},
        {{"saveImageAs", "copyImage", "copyImageLocation", "-", "inspectElement"},
         {"copyImage", "copyImageLocation"}},
        {{"saveAs", "print", "-", "inspectElement"}, {}},
        // Editing a text field: spelling suggestions, undo and redo stay.
        {{"spellCheck", "-", "undo", "redo", "-", "cut", "copy", "paste", "pasteAndMatchStyle", "-",
          "selectAll", "-", "emoji", "-", "inspectElement"},
         {"spellCheck", "-", "undo", "redo", "-", "cut", "copy", "paste", "pasteAndMatchStyle", "-",
          "selectAll", "-", "emoji"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.engine));
        ContextMenuRequested args;
        for (const auto& name : c.engine) args.menu.items.emplace_back().name = name;
        events->context_menu_requested(&args);
        EXPECT_EQ(args.menu.names(), c.kept);
        // Nothing left: no menu at all, not an empty one.
        EXPECT_EQ(args.handled, c.kept.empty() ? TRUE : FALSE);
    }
}

TEST_F(ViewEventsTest, AnEndedPageProcessReloadsWithinTheBound) {
    const std::string page = shop + "library";
    window->set_current_url(page);
    for (std::size_t i = 0; i < web_view::max_crash_reloads; ++i) {
        ProcessFailed args;
        EXPECT_EQ(events->process_failed(&args), EndOfPages::render_process);
        // A busy page, reported again and again while it lasts, is no crash.
        for (int again = 0; again < 3; ++again) {
            ProcessFailed busy;
            busy.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
            EXPECT_EQ(events->process_failed(&busy), EndOfPages::unresponsive);
        }
    }
    ProcessFailed last;
    events->process_failed(&last);
    const auto ops = window->operations();
    ASSERT_EQ(ops.size(), web_view::max_crash_reloads + 1);
    for (std::size_t i = 0; i < web_view::max_crash_reloads; ++i)
        EXPECT_EQ(ops[i], "navigate " + page);
    EXPECT_THAT(ops.back(), ::testing::StartsWith("show_notice "));

    // The browser process is the view's to start again; a frame's end is nothing to reload.
    window->clear_operations();
    ProcessFailed browser;
    browser.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    EXPECT_EQ(events->process_failed(&browser), EndOfPages::browser_process);
    ProcessFailed frame;
    frame.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED;
    EXPECT_EQ(events->process_failed(&frame), EndOfPages::other);
    EXPECT_THAT(window->operations(), IsEmpty());
}

TEST_F(ViewEventsTest, OutsideFramesGetNoScriptDialogs) {
    struct Case {
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
        bool accepted;  // only the question before leaving: the page may not keep the user
    };
    for (const Case& c : {Case{COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, false},
                          Case{COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, false},
                          Case{COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, false},
                          Case{COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, true}}) {
        for (const std::string uri : {"https://ads.example/frame", "http://shop.orrimba.games/",
                                      "about:blank", "https://shop.orrimba.games:8443/"}) {
            SCOPED_TRACE(uri);
            ScriptDialogOpening args;
            args.uri = uri;
            args.kind = c.kind;
            events->script_dialog_opening(&args);
            EXPECT_EQ(args.accepted, c.accepted);
            EXPECT_EQ(args.deferrals, 0);  // answered at once
        }
    }
    EXPECT_THAT(dialogs, IsEmpty());
}

TEST_F(ViewEventsTest, ShopDialogsAreTheLaunchersOneAtATimeAndCanBeSilenced) {
    ScriptDialogOpening confirm;
    confirm.uri = shop + "cart";
    confirm.kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    confirm.message = "ยืนยัน?";
    events->script_dialog_opening(&confirm);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].request.kind, browsing::ScriptDialogKind::confirm);
    EXPECT_EQ(dialogs[0].request.message, "ยืนยัน?");
    EXPECT_EQ(confirm.deferral.completed, 0);  // the page waits for the user

    // Another while one is on screen: answered at once, not shown.
    ScriptDialogOpening second;
    second.uri = shop;
    second.kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
    events->script_dialog_opening(&second);
    EXPECT_FALSE(second.accepted);
    EXPECT_EQ(dialogs.size(), 1u);

    dialogs[0].done({{true, std::nullopt}, false});
    EXPECT_TRUE(confirm.accepted);
    EXPECT_EQ(confirm.deferral.completed, 1);

    // The user asks for no more from this page: the next one is answered unseen.
    ScriptDialogOpening prompt;
    prompt.uri = shop;
    prompt.kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
    prompt.default_text = "เดิม";
    events->script_dialog_opening(&prompt);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].request.default_text, "เดิม");
    dialogs[1].done({{true, std::string("ตอบ")}, true});
    EXPECT_TRUE(prompt.accepted);
    EXPECT_EQ(prompt.result_text, "ตอบ");
    ScriptDialogOpening silenced;
    silenced.uri = shop;
    events->script_dialog_opening(&silenced);
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(silenced.deferrals, 0);

    // Another page of the shop in the window speaks again.
    window->set_current_url(shop + "library");
    ScriptDialogOpening next;
    next.uri = shop + "library";
    events->script_dialog_opening(&next);
    ASSERT_EQ(dialogs.size(), 3u);
    dialogs[2].done({{false, std::nullopt}, false});
    EXPECT_FALSE(next.accepted);
    EXPECT_EQ(next.deferral.completed, 1);
    // The answers hold the event arguments, which live on this stack: they go first.
    dialogs.clear();
}

TEST_F(ViewEventsTest, ScriptedOutsideNavigationsAreThrottledClicksAreNot) {
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(start_navigation("https://example.com/flood-" + std::to_string(i), FALSE));
    }
    EXPECT_EQ(desktop.browser_opens(), std::vector<std::string>{"https://example.com/flood-0"});
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(start_navigation("https://example.com/click-" + std::to_string(i), TRUE));
    }
    EXPECT_EQ(desktop.browser_opens().size(), 4u);
}

TEST(KeyActions, TheReloadZoomAndHistoryKeys) {
    using M = Modifier;
    struct Case {
        UINT key;
        Modifier mods;
        std::optional<KeyAction> action;
    };
    const std::vector<Case> cases = {
        {VK_F5, M::none, KeyAction::reload},
        {'R', M::ctrl, KeyAction::reload},
        {'R', M::ctrl | M::shift, KeyAction::reload},
        {'R', M::none, std::nullopt},
        {VK_LEFT, M::alt, KeyAction::back},
        {VK_RIGHT, M::alt, KeyAction::forward},
        {VK_LEFT, M::none, std::nullopt},
        {VK_OEM_PLUS, M::ctrl, KeyAction::zoom_in},
        {VK_OEM_PLUS, M::ctrl | M::shift, KeyAction::zoom_in},
        {VK_SUBTRACT, M::ctrl, KeyAction::zoom_out},
        {'0', M::ctrl, KeyAction::zoom_reset},
        {'F', M::ctrl, std::nullopt},  // find is no key of the launcher's
        {'P', M::ctrl, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(key_action(c.key, c.mods), c.action);
    }
}

TEST_F(ViewEventsTest, AHeldReloadKeyReloadsOnceAndTheOfflinePageReloadsItself) {
    struct Press {
        UINT key;
        BOOL was_down;
        std::optional<KeyAction> action;
    };
    for (const auto& p : {Press{VK_F5, FALSE, KeyAction::reload}, Press{VK_F5, TRUE, std::nullopt},
                          Press{VK_F5, TRUE, std::nullopt}, Press{'A', FALSE, std::nullopt}}) {
        AcceleratorKey args;
        args.key = p.key;
        args.was_down = p.was_down;
        EXPECT_EQ(events->accelerator_key(&args, Modifier::none), p.action);
        // A repeat stays the launcher's: the page never sees the key either.
        EXPECT_EQ(args.handled, p.key == VK_F5 ? TRUE : FALSE);
    }
    AcceleratorKey zoom;
    zoom.key = VK_OEM_PLUS;
    zoom.was_down = TRUE;
    EXPECT_EQ(events->accelerator_key(&zoom, Modifier::ctrl), std::nullopt);

    // Escape is the page's, except while it shows an element full screen.
    for (const bool full : {false, true, false}) {
        events->full_screen_changed(full);
        AcceleratorKey escape;
        escape.key = VK_ESCAPE;
        EXPECT_EQ(events->accelerator_key(&escape, Modifier::none),
                  full ? std::optional(KeyAction::leave_full_screen) : std::nullopt);
        EXPECT_EQ(escape.handled, full ? TRUE : FALSE);
    }

    // On the offline page, the engine's reload of it is the launcher's own and loads.
    const std::string page(offline::page_address);
    events->launcher_navigates(page);
    ASSERT_FALSE(start_navigation(page, FALSE));
    window->set_current_url(page);
    EXPECT_TRUE(start_navigation(page, FALSE));  // a page's own reload of it is refused
    AcceleratorKey f5;
    f5.key = VK_F5;
    EXPECT_EQ(events->accelerator_key(&f5, Modifier::none), KeyAction::reload);
    EXPECT_FALSE(start_navigation(page, FALSE));
    EXPECT_EQ(events->built_in_response(page)->status, 200);
}

TEST_F(ViewEventsTest, HandlersOpenNothingWhileTheEngineWaits) {
    // Posted tasks wait for the test: what runs inside a handler shows at once.
    desktop.run_posted_inline = false;
    NewWindowRequested popup;
    popup.uri = "https://example.com/a";
    popup.user = TRUE;
    events->new_window_requested(&popup);
    EXPECT_TRUE(popup.handled);
    WebMessage call;
    call.source = shop;
    call.text = R"(7 {"command":"library_list","args":{}})";
    events->web_message_received(&call);
    EXPECT_THAT(desktop.browser_opens(), IsEmpty());
    EXPECT_THAT(delivered, IsEmpty());

    desktop.run_posted();
    EXPECT_THAT(desktop.browser_opens(), ElementsAre("https://example.com/a"));
    ASSERT_EQ(delivered.size(), 1u);

    // Nothing runs for handlers that are gone.
    events->new_window_requested(&popup);
    events->web_message_received(&call);
    events.reset();
    desktop.run_posted();
    EXPECT_EQ(desktop.browser_opens().size(), 1u);
    EXPECT_EQ(delivered.size(), 1u);
}

// A view that answers pages; it counts what it sent.
struct AnsweringView {
    std::vector<std::string>* sent;
    void answer_page(const std::string& text) { sent->push_back(text); }
};

TEST_F(ViewEventsTest, ALateAnswerAfterTheViewIsGoneReachesNothing) {
    std::vector<std::string> sent;
    auto view = std::make_shared<AnsweringView>(AnsweringView{&sent});
    hooks = web_view::common_web_view_hooks(app, ports::WindowKind::main);
    events = std::make_unique<ViewEvents>(
        ViewEvents::Parts{hooks,
                          *window,
                          [w = window] { return w; },
                          [this](ports::PageCall c) { delivered.push_back(std::move(c)); },
                          answer_while_alive(std::weak_ptr<AnsweringView>(view)),
                          [this](ports::Task task) { desktop.post(std::move(task)); },
                          {},
                          {},
                          {}});
    for (const std::string id : {"1", "2"}) {
        WebMessage call;
        call.source = shop;
        call.text = id + R"( {"command":"open_game","args":{}})";
        events->web_message_received(&call);
    }
    ASSERT_EQ(delivered.size(), 2u);
    delivered[0].reply(R"({"ok":null})");
    EXPECT_THAT(sent, ElementsAre(R"(1 {"ok":null})"));
    // The window closes before a worker's answer.
    events.reset();
    view.reset();
    delivered[1].reply(R"({"ok":null})");
    EXPECT_EQ(sent.size(), 1u);
}

TEST(EngineStart, TheEnvironmentsCompletionMayComeAfterStartGaveUp) {
    auto result = std::make_shared<EnvironmentResult>();
    auto completion = complete_into(result);
    std::weak_ptr<EnvironmentResult> watched = result;
    result.reset();                   // start returned on its timeout
    ASSERT_FALSE(watched.expired());  // the completion still holds what it writes to
    Environment environment;
    completion(S_OK, &environment);
    EXPECT_EQ(environment.references, 2);
    EXPECT_TRUE(watched.lock()->done);
    completion = nullptr;
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(environment.references, 1);  // released with the completion
}

TEST(EnvironmentOptions, TheTargetVersionIsTheSdks) {
    auto options = make_environment_options();
    ASSERT_TRUE(options);
    LPWSTR raw = nullptr;
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&raw), S_OK);
    CoString owned(raw);
    ASSERT_NE(raw, nullptr);
    // The runtime's form: major.0.build.patch, with the SDK's build and patch.
    const std::string version = win32::narrow(raw);
    EXPECT_THAT(version, ::testing::MatchesRegex("\\d+\\.0\\.\\d+\\.\\d+"));
    EXPECT_EQ(version, win32::narrow(CORE_WEBVIEW_TARGET_PRODUCT_VERSION));
}

TEST(ContextMenu, EngineItemsMapOntoTheLaunchersMenuRule) {
    EXPECT_EQ(menu_item_of(L"copy"), browsing::MenuItem::copy);
    EXPECT_EQ(menu_item_of(L"back"), browsing::MenuItem::go_back);
    EXPECT_EQ(menu_item_of(L"saveImageAs"), browsing::MenuItem::download_image);
    EXPECT_EQ(menu_item_of(L"inspectElement"), browsing::MenuItem::inspect_element);
    EXPECT_EQ(menu_item_of(L"print"), browsing::MenuItem::other);
    EXPECT_EQ(menu_item_of(L"undo"), browsing::MenuItem::undo);
    EXPECT_EQ(menu_item_of(L"redo"), browsing::MenuItem::redo);
    EXPECT_EQ(menu_item_of(L"spellCheck"), browsing::MenuItem::spelling_guess);
}

}  // namespace
}  // namespace orrimba::platform::webview2
