// The open windows of a desktop by label: the bookkeeping every desktop
// adapter keeps the same way. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ports/window.hpp"
#include "util/expected.hpp"

namespace orrimba::ports {

template <typename NativeWindow>
class WindowRegistry {
public:
    std::shared_ptr<NativeWindow> find(std::string_view label) const {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }

    // Keeps `window` under its label while `create` makes its native side;
    // a window whose creation fails is forgotten again. Labels are unique.
    template <typename Create>
    expected<std::shared_ptr<Window>, Error> add(const std::string& label,
                                                 std::shared_ptr<NativeWindow> window,
                                                 Create&& create) {
        if (windows_.contains(label)) {
            return unexpected("a window labelled " + label + " already exists");
        }
        windows_.emplace(label, window);
        if (auto created = create(*window); !created) {
            windows_.erase(label);
            return unexpected(created.error());
        }
        return std::shared_ptr<Window>(std::move(window));
    }

    // Forgets a window whose native side is gone; true when none is left.
    bool remove(std::string_view label) {
        if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
        return windows_.empty();
    }

    bool empty() const { return windows_.empty(); }
    void clear() { windows_.clear(); }

    std::vector<std::shared_ptr<NativeWindow>> all() const {
        std::vector<std::shared_ptr<NativeWindow>> open;
        for (const auto& [label, window] : windows_) open.push_back(window);
        return open;
    }

    // The native handle of the window a dialog belongs to; null when that
    // window is not open (the dialog then has no owner).
    auto owner(std::string_view label) const {
        auto window = find(label);
        return window ? window->native_window() : decltype(window->native_window()){};
    }

private:
    std::map<std::string, std::shared_ptr<NativeWindow>, std::less<>> windows_;
};

}  // namespace orrimba::ports
