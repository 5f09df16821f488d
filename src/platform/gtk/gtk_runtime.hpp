// The GTK 3 + WebKitGTK runtime: windows with web views, the main loop, the
// system browser, per-user folders.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "shell/instance/launch_receiver.hpp"

namespace orrimba::gtk {

// WebWindow keeps a reference to the runtime while the runtime's map holds WebWindow objects, so
// one of the two has to be declared ahead.
class GtkRuntime;

// One top-level window with its web view.
class WebWindow final : public platform::Window, public std::enable_shared_from_this<WebWindow> {
public:
    // The native work waits for create(), which can return an error where a constructor cannot.
    // During construction no shared_ptr owns the object yet, so weak_from_this() would still give
    // an empty pointer here.
    WebWindow(GtkRuntime& runtime, platform::WindowOptions options, platform::WebViewHooks hooks);
    ~WebWindow() override;

    // The reference points into this window's options_, so copy the label if it must outlast the
    // window.
    const std::string& label() const override { return options_.label; }
    expected<void, platform::Error> navigate(std::string_view url) override;
    expected<void, platform::Error> unminimize() override;
    expected<void, platform::Error> show() override;
    expected<void, platform::Error> focus() override;
    expected<void, platform::Error> set_title(std::string_view title) override;
    std::optional<std::string> current_url() const override;

    // Creates the native window and web view and loads the first page.
    expected<void, platform::Error> create();

private:
    // The handlers are static because GTK calls plain C functions; the object comes back through
    // the data pointer given at connect time. Returning TRUE here tells WebKit that the decision
    // has been dealt with, FALSE leaves it to the default handling.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);

    void forward_new_window(WebKitNavigationAction* action);
    // Also false between construction and the moment window_ is set, so a false answer alone does
    // not mean the window was destroyed.
    bool alive() const { return window_ != nullptr; }

    // A plain reference: the runtime must outlive its windows, including those that callers of
    // find_window() still hold.
    GtkRuntime& runtime_;
    platform::WindowOptions options_;
    platform::WebViewHooks hooks_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    // A gpointer carries only an address, so the weak_ptr is passed by pointer. Locking it tells a
    // handler whether the window object still exists, which a bare `this` could not.
    std::weak_ptr<WebWindow>* self_ref_ = nullptr;  // handed to signal handlers
};

class GtkRuntime final : public platform::Runtime, public platform::Shell {
public:
    GtkRuntime();
    ~GtkRuntime() override;

    // Runtime
    void set_page_call_handler(std::function<void(bridge::CommandCall)> handler) override;
    void set_second_launch_handler(std::function<void(platform::ForwardedLaunch)> handler) override;
    expected<void, platform::Error> build(const config::Configuration& configuration) override;
    platform::Shell& shell() override { return *this; }
    void run(std::move_only_function<expected<void, platform::Error>()> setup) override;

    // Shell
    void post(platform::Task task) override;
    bool on_main_thread() const override;
    bool spawn_blocking(platform::Task task) override;
    bool spawn(platform::Task task) override;
    std::shared_ptr<platform::Window> find_window(std::string_view label) override;
    expected<std::shared_ptr<platform::Window>, platform::Error> build_window(
        const platform::WindowOptions& options, platform::WebViewHooks hooks) override;
    expected<void, platform::Error> open_in_browser(std::string_view url) override;
    expected<std::filesystem::path, platform::Error> app_data_dir() override;
    expected<std::filesystem::path, platform::Error> app_config_dir() override;
    std::optional<std::string> web_runtime_version() override;

    // Starts receiving later launches on the single-instance socket.
    void adopt_single_instance(int listen_fd);

    // For the adapter's own use.
    WebKitWebContext* web_context() const { return context_.get(); }
    void deliver_page_call(bridge::CommandCall call);
    void deliver_forwarded_launch(platform::ForwardedLaunch launch);
    void window_destroyed(const std::string& label);
    const std::string& bridge_page_script() const { return page_script_; }
    const std::string& bridge_relay_script() const { return relay_script_; }

private:
    std::thread::id main_thread_;
    GObjectPtr<WebKitWebContext> context_;
    // Shared ownership: a window someone else still holds outlives its entry here. std::less<>
    // lets a string_view label be looked up without building a std::string first.
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
    std::function<void(bridge::CommandCall)> page_call_handler_;
    std::function<void(platform::ForwardedLaunch)> second_launch_handler_;
    std::string page_script_;
    std::string relay_script_;
    // Members are destroyed in reverse order of declaration, so the receiver goes before the
    // handlers and the windows declared above it.
    std::unique_ptr<instance::LaunchReceiver> launch_receiver_;
    GMainLoop* loop_ = nullptr;
    bool built_ = false;
};

}  // namespace orrimba::gtk
