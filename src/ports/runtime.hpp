// What start-up asks of a platform beyond the Desktop: building the
// application, the single handler for page calls, later launches, and the
// event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/desktop.hpp"

namespace orrimba::ports {

// A later launch handed over by the single-instance guard.
struct ForwardedLaunch {
    std::string working_directory;
    std::vector<std::string> arguments;  // program path first
};

// A page-to-host call as the page sent it: the adapter passes text both ways
// and leaves reading and writing it to the core.
struct PageCall {
    std::string request;  // the page's request text
    std::shared_ptr<Window> caller;
    // Takes the answer text exactly once; may be called from any thread.
    std::move_only_function<void(std::string answer)> reply;
};

struct RuntimeOptions {
    std::string program_name;      // the executable's name
    std::string application_name;  // the product name users see
    std::string identifier;        // names the per-user folders
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // The single handler for page-to-host calls. Main thread.
    virtual void set_page_call_handler(std::function<void(PageCall)> handler) = 0;
    // Called on the main thread for every forwarded launch, in arrival order.
    virtual void set_second_launch_handler(std::function<void(ForwardedLaunch)> handler) = 0;

    // Creates the event loop and the web-view environment and initialises
    // the services. Main thread.
    virtual expected<void, Error> build(const RuntimeOptions& options) = 0;
    virtual Desktop& desktop() = 0;

    // Runs the event loop; `setup` runs once when the loop has started; a
    // failed setup ends the process. Returns when the last window has closed,
    // after running `at_exit` (the normal exit's work) once on the main thread.
    // SIGTERM, SIGINT and SIGHUP ask every window to close, as a desktop does
    // at logout, so the loop ends this same way; no window is built after.
    // Where the system may end the process as soon as it has told it that the
    // session ends (Windows: WM_ENDSESSION), every window closes and `at_exit`
    // runs before that message is answered.
    virtual void run(std::move_only_function<expected<void, Error>()> setup, Task at_exit) = 0;
};

}  // namespace orrimba::ports
