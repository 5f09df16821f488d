// One top-level GTK window with its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/page_bridge.hpp"

namespace orrimba::platform::gtk {

class Application;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(Application& application, WindowOptions options, WebViewHooks hooks);
    ~WebWindow() override;

    const std::string& label() const override { return options_.label; }
    expected<void, Error> navigate(std::string_view url) override;
    expected<void, Error> unminimize() override;
    expected<void, Error> show() override;
    expected<void, Error> focus() override;
    expected<void, Error> set_title(std::string_view title) override;
    std::optional<std::string> current_url() const override;

    std::optional<Point> outer_position() const override;
    std::optional<Size> inner_size() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    expected<void, Error> set_outer_position(Point position) override;
    expected<void, Error> set_inner_size(Size size) override;
    expected<void, Error> maximize() override;
    expected<void, Error> show_notice(std::string_view title, std::string_view message) override;

    GtkWindow* native_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

    // Creates the native window and web view and loads the first page.
    expected<void, Error> create();

    // Asks the window to close as the desktop's close button does.
    void request_close();

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    void forward_new_window(WebKitNavigationAction* action);
    // Carries out the effect of a top-level navigation refused in the web process.
    void refused(const url::Url& target, bool user_action);
    void report(const WindowEvent& event);
    int scale() const;
    bool alive() const { return window_ != nullptr; }

    Application& application_;
    WindowOptions options_;
    WebViewHooks hooks_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    std::unique_ptr<PageBridge> page_bridge_;
    std::optional<Point> last_position_;
    std::optional<Size> last_size_;
    GdkWindowState state_ = GdkWindowState(0);
    bool notice_loading_ = false;  // the next about:blank load is the window's own notice
    // The address of the last navigation the engine started on the user's input.
    std::optional<std::string> user_navigation_;
};

}  // namespace orrimba::platform::gtk
