/*
 * Loads a shared library by a path built from the running executable's own folder, so the system's
 * library search is not used, and returns the address of one named symbol in it.
 */
#include "ports/module_loader.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace orrimba::ports {

expected<ModuleEntry, std::string> load_module_entry(const std::string& module_name,
                                                     const std::string& entry_name) {
    char self[PATH_MAX];
    // readlink adds no terminator; the byte held back is for it.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return unexpected(std::string("cannot find the launcher's own folder"));
    self[length] = '\0';
    std::string dir(self);
    // Keeps the slash: /opt/a/bin/run becomes /opt/a/bin/.
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& candidate :
         {dir + module_name, dir + "../lib/orrimba/" + module_name}) {
        // Only an unreadable candidate leads on to the next; a readable one that fails to load
        // ends the search with its error.
        if (access(candidate.c_str(), R_OK) != 0) continue;
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return unexpected(std::string(dlerror()));
        void* entry = dlsym(handle, entry_name.c_str());
        if (!entry) return unexpected(std::string(dlerror()));
        // The handle stays open, so the entry remains valid.
        return entry;
    }
    return unexpected(module_name + " not found");
}

}  // namespace orrimba::ports
