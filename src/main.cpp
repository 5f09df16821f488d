// Process entry. The single-instance guard runs first, before any GUI
// library is loaded: a later launch hands its command line to the running
// instance and ends within milliseconds. Only the first instance loads the
// GTK module, which holds the rest of the launcher.
#include <cstdio>
#include <string>

#include "config/config.hpp"
#include "platform/module_entry.h"
#include "platform/module_loader.hpp"
#include "platform/posix/single_instance.hpp"

int main(int argc, char** argv) {
    using namespace orrimba;
    auto outcome = platform::posix::acquire_or_hand_off(config::identifier, argc, argv);
    if (outcome.role == platform::posix::LaunchRole::handed_off) return 0;

    auto entry = platform::load_module_entry(ORRIMBA_MODULE_NAME, ORRIMBA_MODULE_ENTRY);
    if (!entry) {
        std::fprintf(stderr, "error while running %s: %s\n", std::string(config::product_name).c_str(),
                     entry.error().c_str());
        return 1;
    }
    OrrimbaModuleArgs args{ORRIMBA_MODULE_ABI, argc, argv, outcome.guard.lock_fd(),
                           outcome.guard.listen_fd()};
    return reinterpret_cast<OrrimbaModuleMain>(*entry)(&args);
}
