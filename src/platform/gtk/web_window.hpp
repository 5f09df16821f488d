// One top-level GTK window with its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/page_bridge.hpp"
#include "ports/desktop.hpp"

namespace orrimba::platform::gtk {

class Application;

class WebWindow final : public ports::Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(Application& application, ports::WindowOptions options, ports::WebViewHooks hooks);
    ~WebWindow() override;

    const std::string& label() const override { return options_.label; }
    expected<void, ports::Error> navigate(std::string_view url) override;
    expected<void, ports::Error> unminimize() override;
    expected<void, ports::Error> show() override;
    expected<void, ports::Error> focus() override;
    expected<void, ports::Error> set_title(std::string_view title) override;
    std::optional<std::string> current_url() const override;

    std::optional<ports::Point> outer_position() const override;
    std::optional<ports::Size> inner_size() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    expected<void, ports::Error> set_outer_position(ports::Point position) override;
    expected<void, ports::Error> set_inner_size(ports::Size size) override;
    expected<void, ports::Error> maximize() override;
    expected<void, ports::Error> show_notice(std::string_view title,
                                             std::string_view message) override;

    GtkWindow* native_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

    // Creates the native window and web view and loads the first page.
    expected<void, ports::Error> create();

    // Asks the window to close as the desktop's close button does.
    void request_close();

private:
    void place_at_default_size();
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
    void report(const ports::WindowEvent& event);
    int scale() const;
    bool alive() const { return window_ != nullptr; }

    Application& application_;
    ports::WindowOptions options_;
    ports::WebViewHooks hooks_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    std::unique_ptr<PageBridge> page_bridge_;
    std::optional<ports::Point> last_position_;
    std::optional<ports::Size> last_size_;
    GdkWindowState state_ = GdkWindowState(0);
    bool notice_loading_ = false;  // the next about:blank load is the window's own notice
    // The address of the last navigation the engine started on the user's input.
    std::optional<std::string> user_navigation_;
};

}  // namespace orrimba::platform::gtk
