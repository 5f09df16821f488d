// What start-up asks of a platform beyond the Shell: building the
// application, the single handler for page calls, and the event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "shell/config.hpp"

namespace orrimba::bridge {
struct CommandCall;
}

namespace orrimba::platform {

// A later launch handed over by the single-instance guard.
struct ForwardedLaunch {
    std::string working_directory;
    std::vector<std::string> arguments;  // program path first
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // The shell's single handler for page-to-host calls.
    virtual void set_page_call_handler(std::function<void(bridge::CommandCall)> handler) = 0;
    // Called on the main thread for every forwarded launch, in arrival order.
    virtual void set_second_launch_handler(std::function<void(ForwardedLaunch)> handler) = 0;

    // Creates the event loop and the web-view environment and initialises
    // the services. Main thread.
    virtual expected<void, Error> build(const config::Configuration& configuration) = 0;
    virtual Shell& shell() = 0;

    // Runs the event loop; `setup` runs once when the loop has started; a
    // failed setup ends the process. Returns when the last window has closed.
    virtual void run(std::move_only_function<expected<void, Error>()> setup) = 0;
};

}  // namespace orrimba::platform
