// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace orrimba::testing {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "orrimba-test") {
#ifdef _WIN32
        // No mkdtemp: a random name, taken only if create_directory made it.
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    (std::string(prefix) + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) break;
        }
#else
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        path_ = ::mkdtemp(pattern.data());
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace orrimba::testing
