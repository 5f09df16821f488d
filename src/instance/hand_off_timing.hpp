// How patiently a later launch hands itself over: it looks for the running
// instance `attempts` times, `retry_interval` apart (an instance still
// starting gets about a second), then waits at most `answer_timeout` for the
// launch to be handled. The same on every system.
#pragma once

#include <chrono>

namespace orrimba::instance {

struct HandOffTiming {
    int attempts = 40;
    std::chrono::milliseconds retry_interval{25};
    std::chrono::milliseconds answer_timeout{10'000};
};

}  // namespace orrimba::instance
