// Native message dialogs and progress windows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orrimba::ports {

enum class DialogLevel { info, warning, error };

// A native message dialog with buttons of its own.
struct MessageDialog {
    std::string title;
    std::string message;
    DialogLevel level = DialogLevel::info;
    // In order; the first is the default. None: the single standard OK button.
    std::vector<std::string> buttons;
    std::string owner_label;  // the window it belongs to, when that window exists
};

// The index of the button chosen, or nullopt when the dialog was dismissed
// (Escape, the close box).
using DialogAnswer = std::move_only_function<void(std::optional<std::size_t> chosen)>;

// A small window that shows how far a long task has come, with one button
// that cancels it.
struct ProgressDialog {
    std::string title;
    std::string cancel_button;
    std::string owner_label;  // the window it belongs to, when that window exists
};

struct ProgressState {
    std::string message;          // what is being done
    std::optional<double> share;  // 0 to 1; none: a bar that moves without a measure
    std::string detail;           // a line under the bar, e.g. the amount done
};

// A progress window on screen. Main thread only. Destroying it closes the
// window without reporting a cancel; after a cancel it is still safe to use
// and does nothing.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void update(const ProgressState& state) = 0;
};

// Runs once on the main thread when the user cancels: the button, Escape or
// the close box. The window has closed by then.
using ProgressCancel = std::move_only_function<void()>;

}  // namespace orrimba::ports
