#include "shell/deep_link.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "login/callback.hpp"
#include "shell/main_window.hpp"
#include "url/url.hpp"

namespace orrimba::shell {

DeepLinkService::DeepLinkService(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

void DeepLinkService::apply_activation_rule(const std::vector<std::string>& args) {
    if (args.size() != 2) return;
    auto u = url::parse(args[1]);
    if (!u) return;
    // The parser has lower-cased the scheme, so "ORRIMBA:" counts too.
    if (std::ranges::find(schemes_, u->scheme) == schemes_.end()) return;
    // The parsed URL's own text, so the listener parses back the same URL.
    std::string text = u->href();
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard lock(mutex_);
        current_ = {text};
        subscribers = subscribers_;
    }
    // Called outside the lock: a subscriber may query or subscribe itself.
    const std::string payload = nlohmann::json::array({text}).dump();
    for (const Subscriber& subscriber : subscribers) subscriber(payload);
}

expected<std::vector<std::string>, std::string> DeepLinkService::current_urls() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void DeepLinkService::listen(Subscriber subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.push_back(std::move(subscriber));
}

void url_listener(context::App& app, const std::string& payload) {
    auto json = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return;  // a parse error is "discarded", not an array
    std::vector<url::Url> urls;
    urls.reserve(json.size());
    for (const auto& element : json) {
        if (!element.is_string()) return;
        auto u = url::parse(element.get_ref<const std::string&>());
        if (!u) return;
        urls.push_back(std::move(*u));
    }
    deliver_urls(app, urls);
}

void deliver_urls(context::App& app, const std::vector<url::Url>& urls) {
    // Shown after the sign-in state's lock is released: the main window may
    // take its own lock to re-create itself.
    for (std::string& page : login::accept_callbacks(app, urls))
        show_main_window(app, std::move(page));
}

void second_launch_callback(context::App& app, DeepLinkService* service,
                            const std::vector<std::string>& args) {
    if (service) service->apply_activation_rule(args);
    show_main_window(app);
}

}  // namespace orrimba::shell
