#include "util/fatal.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace orrimba::util {
namespace {

std::atomic<FatalReporter> reporter{nullptr};
std::atomic<bool> reporting{false};

}  // namespace

void set_fatal_reporter(FatalReporter report) { reporter.store(report); }

void fatal(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    // One write so the message is not interleaved with another thread's.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    // Shown once: a second fatal error while the first is on screen (another thread, or the
    // dialog itself failing) only ends the process.
    if (FatalReporter report = reporter.load(); report && !reporting.exchange(true)) {
        report(message);
    }
#ifdef _WIN32
    // The C runtime's abort shows an English box of its own: the user has seen ours.
    std::_Exit(3);
#else
    std::abort();
#endif
}

void end_process_now(int status) { std::_Exit(status); }

}  // namespace orrimba::util
