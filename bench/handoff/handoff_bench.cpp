// Second-launch hand-off benchmark: time from spawning a later launch to its
// exit, against the floor (a bare program that only connects, writes the same
// bytes and waits for the answer). Both talk to the same running receiver, in
// alternating runs, so they share whatever noise the machine has.
//
//   handoff_bench [--runs N] [--client PATH] [--floor PATH] [--receiver PATH]
//
// Programs default to handoff_client, handoff_floor and handoff_receiver next
// to this one. The receiver runs with a private XDG_RUNTIME_DIR, must print a
// line when it listens, and may print "handled <count>" at end of stdin.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const launch_url = "orrimba://auth?code=Zm9vYmFyYmF6cXV4&nonce=bm9uY2Vub25jZW5vbmNl";

double run_once(const std::string& program) {
    const char* argv[] = {program.c_str(), launch_url, nullptr};
    const auto start = Clock::now();
    pid_t pid;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", program.c_str(), status);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    int runs = 200;
    std::string client = here / "handoff_client";
    std::string floor = here / "handoff_floor";
    std::string receiver = here / "handoff_receiver";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--client")
            client = argv[i + 1];
        else if (option == "--floor")
            floor = argv[i + 1];
        else if (option == "--receiver")
            receiver = argv[i + 1];
    }

    char folder_template[] = "/tmp/orrimba-handoff-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folder_template);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ::setenv("HANDOFF_SOCKET", (folder + "/com.orrimba.launcher-siw").c_str(), 1);

    int to_receiver[2], from_receiver[2];
    if (::pipe(to_receiver) != 0 || ::pipe(from_receiver) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_receiver[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_receiver[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_receiver[1]);
    posix_spawn_file_actions_addclose(&actions, from_receiver[0]);
    const char* receiver_argv[] = {receiver.c_str(), nullptr};
    pid_t receiver_pid;
    if (::posix_spawn(&receiver_pid, receiver.c_str(), &actions, nullptr,
                      const_cast<char**>(receiver_argv), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", receiver.c_str());
        return 1;
    }
    ::close(to_receiver[0]);
    ::close(from_receiver[1]);
    FILE* receiver_out = ::fdopen(from_receiver[0], "r");
    char line[128];
    if (std::fgets(line, sizeof line, receiver_out) == nullptr) {
        std::fprintf(stderr, "the receiver did not start\n");
        return 1;
    }

    for (int i = 0; i < 10; ++i) {  // warm the page cache and the receiver
        run_once(client);
        run_once(floor);
    }
    std::vector<double> client_ms, floor_ms;
    for (int i = 0; i < runs; ++i) {
        client_ms.push_back(run_once(client));
        floor_ms.push_back(run_once(floor));
    }

    ::close(to_receiver[1]);
    long handled = -1;
    while (std::fgets(line, sizeof line, receiver_out) != nullptr) {
        std::sscanf(line, "handled %ld", &handled);
    }
    ::waitpid(receiver_pid, nullptr, 0);
    std::filesystem::remove_all(folder);

    const double client_median = percentile(client_ms, 0.5);
    const double floor_median = percentile(floor_ms, 0.5);
    std::printf("hand-off, %d runs each (ms)   median    p10    p90\n", runs);
    std::printf("  later launch (guard)        %6.3f %6.3f %6.3f\n", client_median,
                percentile(client_ms, 0.1), percentile(client_ms, 0.9));
    std::printf("  floor (bare connect+write)  %6.3f %6.3f %6.3f\n", floor_median,
                percentile(floor_ms, 0.1), percentile(floor_ms, 0.9));
    std::printf("  ratio of medians            %6.2fx (target <= 2x)\n",
                client_median / floor_median);
    if (handled >= 0) {
        const long expected = 2L * (runs + 10);
        std::printf("  launches handled by the receiver: %ld of %ld\n", handled, expected);
        if (handled != expected) return 1;
    }
    return 0;
}
