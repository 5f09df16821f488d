// URL-scheme delivery: the activation rule that picks a launcher URL out of
// a command line, the current URL list, the URL-opened event and its
// listener, and what a forwarded later launch does in the running instance.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "context/app.hpp"
#include "util/expected.hpp"

namespace orrimba::url {
struct Url;
}

namespace orrimba::shell {

inline constexpr std::string_view url_opened_event = "deep-link://new-url";

class DeepLinkService {
public:
    using Subscriber = std::function<void(const std::string& payload)>;

    // `schemes`: the configured scheme list, lower case.
    explicit DeepLinkService(std::vector<std::string> schemes);

    // Accepts a command line of exactly the program path and one argument
    // that parses as an absolute URL in one of the schemes; then the current
    // URL list becomes that URL and every subscriber of the URL-opened event
    // receives `["<url>"]`, on this thread, before this returns. Anything else
    // is not an activation and changes nothing.
    void apply_activation_rule(const std::vector<std::string>& args);

    // The URL of the last accepted activation (empty list when none).
    expected<std::vector<std::string>, std::string> current_urls() const;

    // Subscribes to the URL-opened event; the payload is a JSON array of URL
    // texts.
    void listen(Subscriber subscriber);

private:
    const std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::vector<std::string> current_;     // guarded by mutex_
    std::vector<Subscriber> subscribers_;  // guarded by mutex_
};

// Hands URLs delivered through the launcher's URL scheme to the sign-in
// callback check, and shows each completion page it accepts in the main
// window.
void deliver_urls(context::App& app, const std::vector<url::Url>& urls);

// The URL-opened event's subscriber: a JSON array of absolute URL texts goes
// to the sign-in callback handler; any other payload is ignored whole.
void url_listener(context::App& app, const std::string& payload);

// A later launch's command line arrived in the running instance: deliver a
// launcher URL it carries (when the service is present), then bring the main
// window to the user without navigating it.
void second_launch_callback(context::App& app, DeepLinkService* service,
                            const std::vector<std::string>& args);

}  // namespace orrimba::shell
