#include "lib/app.hpp"

#include <unistd.h>

namespace orrimba {

void fatal(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    // One write so the message is not interleaved with another thread's.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}  // namespace orrimba
