// Process entry. The single-instance guard runs first, before any GUI
// library is loaded: a later launch hands its command line to the running
// instance and ends within milliseconds. Only the first instance loads the
// GTK module, which holds the rest of the launcher. `--version` and `--help`
// are answered before even the guard: asking touches no running launcher.
#include <cstdio>
#include <string>

#include "config/config.hpp"
#include "instance/info_request.hpp"
#include "platform/posix/single_instance.hpp"
#include "ports/module_entry.h"
#include "ports/module_loader.hpp"

int main(int argc, char** argv) {
    using namespace orrimba;
    if (const auto request = instance::info_request(argc, argv)) {
        const auto text =
            instance::info_text(*request, {config::product_name, config::version,
                                           config::executable_name, config::url_schemes.front()});
        // A failed write (a full disk, say) must not end as if it had been answered.
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        return written && std::fflush(stdout) == 0 ? 0 : 1;
    }

    const std::string product(config::product_name);
    auto outcome = platform::posix::acquire_or_hand_off(config::identifier, argc, argv);
    if (outcome.role == platform::posix::LaunchRole::handed_off) {
        // The running instance did not answer in time: say so rather than
        // pretend the launch (maybe a sign-in callback) was delivered. It will
        // not act on it once this process has gone.
        if (outcome.hand_off == platform::posix::HandOffResult::timed_out) {
            std::fprintf(stderr,
                         "%s is running but did not answer; this launch was not delivered\n",
                         product.c_str());
            return 1;
        }
        return 0;
    }

    auto entry = ports::load_module_entry(ORRIMBA_MODULE_NAME, ORRIMBA_MODULE_ENTRY);
    if (!entry) {
        std::fprintf(stderr, "error while running %s: %s\n", product.c_str(),
                     entry.error().c_str());
        return 1;
    }
    OrrimbaModuleArgs args{ORRIMBA_MODULE_ABI, argc, argv, outcome.guard.lock_fd(),
                           outcome.guard.listen_fd()};
    return reinterpret_cast<OrrimbaModuleMain>(*entry)(&args);
}
