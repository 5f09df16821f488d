// Process entry. The single-instance guard runs first, before any GUI
// library is loaded: a later launch hands its command line to the running
// instance and ends within milliseconds. Only the first instance loads the
// GTK module, which holds the rest of the launcher.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/module_entry.h"
#include "shell/instance/single_instance.hpp"

namespace {

constexpr const char* identifier = "com.orrimba.launcher";

// The module sits beside the executable in a build folder, and in
// ../lib/orrimba/ when installed.
void* load_module() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return nullptr;
    self[length] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& candidate :
         {dir + ORRIMBA_MODULE_NAME, dir + "../lib/orrimba/" ORRIMBA_MODULE_NAME}) {
        if (access(candidate.c_str(), R_OK) != 0) continue;
        if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        std::fprintf(stderr, "error while running Pelarong: %s\n", dlerror());
        return nullptr;
    }
    std::fprintf(stderr, "error while running Pelarong: %s not found\n", ORRIMBA_MODULE_NAME);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    auto outcome = orrimba::instance::acquire_or_hand_off(identifier, argc, argv);
    if (outcome.role == orrimba::instance::LaunchRole::handed_off) return 0;

    void* module = load_module();
    if (!module) return 1;
    auto entry = reinterpret_cast<OrrimbaModuleMain>(dlsym(module, ORRIMBA_MODULE_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "error while running Pelarong: %s\n", dlerror());
        return 1;
    }
    OrrimbaModuleArgs args{ORRIMBA_MODULE_ABI, argc, argv, outcome.guard.lock_fd(),
                           outcome.guard.listen_fd()};
    return entry(&args);
}
