// A stand-in first instance for the hand-off benchmark: takes the guard,
// receives forwarded launches with a trivial handler on its main thread, says
// "ready" on stdout once it listens, and on end of stdin reports
// "handled <count>" and exits.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "config/config.hpp"
#include "platform/posix/launch_receiver.hpp"
#include "platform/posix/single_instance.hpp"

namespace {

using namespace orrimba::instance;
using namespace orrimba::platform::posix;

std::mutex mutex;
std::condition_variable wake;
std::deque<MainThreadTask> tasks;
bool stop = false;

}  // namespace

int main(int argc, char** argv) {
    auto outcome = acquire_or_hand_off(orrimba::config::identifier, argc, argv);
    if (outcome.role != LaunchRole::first_instance || outcome.guard.listen_fd() < 0) {
        std::fputs("not the first instance with a socket\n", stderr);
        return 1;
    }
    long handled = 0;
    auto receiver = LaunchReceiver::start(
        outcome.guard.listen_fd(),
        [](MainThreadTask task) {
            std::lock_guard lock{mutex};
            tasks.push_back(std::move(task));
            wake.notify_one();
        },
        [&](ForwardedLaunch) { ++handled; });
    if (!receiver) return 1;

    std::thread stdin_watch{[] {
        char buffer[64];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        std::lock_guard lock{mutex};
        stop = true;
        wake.notify_one();
    }};
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        std::unique_lock lock{mutex};
        wake.wait(lock, [] { return stop || !tasks.empty(); });
        if (stop) break;
        auto task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
    }
    stdin_watch.join();
    receiver->reset();
    std::printf("handled %ld\n", handled);
    return 0;
}
