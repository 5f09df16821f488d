// A later launch as the launcher's entry point makes it: the guard runs first
// and, finding an instance, hands the command line over. Exits 0 when handed
// off; 3 when it found itself the first instance (where the launcher would go
// on to load its GUI), which the benchmark treats as a failed run.
#include "config/config.hpp"
#include "platform/posix/single_instance.hpp"

int main(int argc, char** argv) {
    const auto outcome =
        orrimba::platform::posix::acquire_or_hand_off(orrimba::config::identifier, argc, argv);
    return outcome.role == orrimba::platform::posix::LaunchRole::handed_off ? 0 : 3;
}
