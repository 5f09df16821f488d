#include "util/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orrimba::util {

void fatal(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    // One write so the message is not interleaved with another thread's.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

void end_process_now(int status) { std::_Exit(status); }

}  // namespace orrimba::util
