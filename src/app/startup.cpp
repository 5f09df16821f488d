#include "app/startup.hpp"

#include <cstdlib>
#include <deque>
#include <optional>

#include "bridge/bridge.hpp"
#include "config/shop_origin.hpp"
#include "context/app.hpp"
#include "library/game_windows.hpp"
#include "library/library_store.hpp"
#include "links/external_links.hpp"
#include "login/sign_in.hpp"
#include "ports/thread.hpp"
#include "shell/deep_link.hpp"
#include "shell/main_window.hpp"
#include "url/url.hpp"
#include "web_view/crash_recovery.hpp"
#include "window_state/remembered_geometry.hpp"

namespace orrimba::app {

namespace {

constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

// Builds the configuration on a short-lived thread with an 8 MiB stack.
config::Configuration build_configuration_on_thread() {
    config::Configuration configuration;
    bool built = false;
    if (!ports::run_with_stack(configuration_stack_size,
                               [&] { built = config::build_configuration(configuration); })) {
        util::fatal("unable to create thread with 8MiB stack");
    }
    if (!built) std::exit(101);
    return configuration;
}

// The setup hook: runs once when the event loop has started.
expected<void, ports::Error> setup(context::App& app, shell::DeepLinkService& deep_links,
                                   updater::Ports update_ports) {
    auto data_dir = app.desktop.app_data_dir();
    if (!data_dir) return unexpected(data_dir.error());

    app.state.manage(library::load_library(*data_dir));

    deep_links.listen([&app](const std::string& payload) { shell::url_listener(app, payload); });

    (void)config::shop_origin_url();  // stops the process when the constant is not a URL
    if (auto window = shell::create_main_window(app, app.config.shop_origin); !window) {
        return unexpected(window.error());
    }

    if (auto launch_urls = deep_links.current_urls(); launch_urls && !launch_urls->empty()) {
        std::vector<url::Url> parsed;
        bool all_parsed = true;
        for (const auto& text : *launch_urls) {
            auto u = url::parse(text);
            if (!u) {
                all_parsed = false;
                break;
            }
            parsed.push_back(std::move(*u));
        }
        if (all_parsed) shell::deliver_urls(app, parsed);
    }

    updater::start_update_check(app, update_ports);
    return {};
}

// The normal exit: the main window's geometry, taken again if it is still open, is written once.
// A failed write is ignored and leaves the previous file whole.
void save_window_geometry(context::App& app) {
    auto& geometry = app.state.get<window_state::RememberedGeometry>();
    if (auto main = app.desktop.find_window(config::main_window_label)) geometry.take(*main);
    (void)geometry.save();
}

}  // namespace

void run_launcher(ports::Runtime& runtime, std::vector<std::string> arguments,
                  updater::Ports update_ports) {
    // Services, in order. The single-instance guard has already run before
    // any GUI library was loaded; its forwarded launches arrive through the
    // runtime. The URL-scheme service comes next; the system browser opener
    // is the desktop's own.
    std::optional<context::App> app_storage;
    std::optional<shell::DeepLinkService> deep_links;

    // Launches that arrive before setup has run (the web-view engine may pump messages while it
    // starts) wait here, in order, as those before the runtime existed wait in the guard.
    std::deque<ports::ForwardedLaunch> early_launches;
    bool set_up = false;
    runtime.set_second_launch_handler([&](ports::ForwardedLaunch launch) {
        if (!set_up) {
            early_launches.push_back(std::move(launch));
            return;
        }
        shell::second_launch_callback(*app_storage, &*deep_links, launch.arguments);
    });
    runtime.set_page_call_handler([&](ports::PageCall call) {
        if (!app_storage) {
            call.reply(bridge::write_answer(unexpected(std::string("the launcher is starting"))));
            return;
        }
        bridge::handle_page_call(*app_storage, std::move(call));
    });

    config::Configuration configuration = build_configuration_on_thread();

    ports::RuntimeOptions options{std::string(config::executable_name), configuration.product_name,
                                  configuration.identifier};
    if (auto built = runtime.build(options); !built) {
        util::fatal(std::string("error while running ") + std::string(config::product_name) + ": " +
                    built.error());
    }
    deep_links.emplace(configuration.url_schemes);
    deep_links->apply_activation_rule(arguments);

    context::App& app = app_storage.emplace(std::move(configuration), runtime.desktop());
    // The window geometry is read once here and written once after the event loop. An exit that
    // bypasses the loop (the update hand-over, util::end_process_now) writes nothing.
    app.state.manage(window_state::RememberedGeometry::load(app.desktop.app_config_dir()));
    app.state.manage(std::make_unique<login::LoginState>());
    app.state.manage(std::make_unique<links::ExternalOpens>());
    app.state.manage(std::make_unique<library::OpenGameWindows>());
    app.state.manage(std::make_unique<shell::MainWindowLock>());
    app.state.manage(std::make_unique<web_view::WebProcessCrashes>());

    runtime.run(
        [&]() -> expected<void, ports::Error> {
            auto done = setup(app, *deep_links, update_ports);
            if (!done) return done;
            // A launch handled here may run a modal loop that lets more in: they queue behind.
            while (!early_launches.empty()) {
                ports::ForwardedLaunch launch = std::move(early_launches.front());
                early_launches.pop_front();
                shell::second_launch_callback(app, &*deep_links, launch.arguments);
            }
            set_up = true;
            return done;
        },
        [&] { save_window_geometry(app); });
    std::exit(0);
}

}  // namespace orrimba::app
