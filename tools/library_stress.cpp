// Records plays into the library of a folder as fast as it can, forever (or N times), printing
// nothing. The crash-consistency test kills it at random moments and checks the file it leaves.
//
// usage: library_stress DATA_DIR [PLAYS]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/library_store.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: library_stress DATA_DIR [PLAYS]\n", stderr);
        return 2;
    }
    const long long plays = argc == 3 ? std::atoll(argv[2]) : -1;
    auto library = orrimba::library::load_library(argv[1]);

    // Ids and titles rotate so that every save changes the file; the titles exercise escapes
    // and multi-byte text.
    static const char* const kIds[] = {"stressaaaa", "stressbbbb", "stressc123", "stressd456",
                                       "stresseeee"};
    static const char* const kTitles[] = {"\u0e40\u0e01\u0e21\u0e22\u0e34\u0e07", "Quote \" and \\",
                                          "Tab\tand\nnewline", "\U0001f3ae Space", "plain"};
    for (long long i = 0; plays < 0 || i < plays; ++i) {
        const std::size_t k = static_cast<std::size_t>(i % 5);
        std::string title = kTitles[(i / 5 + k) % 5];
        title += ' ';
        title += std::to_string(i);
        if (!library->record_play(kIds[k], std::move(title))) return 1;
    }
    return 0;
}
