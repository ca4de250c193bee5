// The crash test's child: saves the settings versions from the number given
// on, one after another, into the folder given, until it is killed. It says
// "saving N" before each save and "saved N" once the save returned, so the
// test knows which versions the file may hold when the kill comes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/saved_versions.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: settings_saver FOLDER FIRST_VERSION\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (uint64_t n = std::strtoull(argv[2], nullptr, 10);; ++n) {
        std::printf("saving %llu\n", static_cast<unsigned long long>(n));
        std::fflush(stdout);
        if (auto error = wombly::write_settings_file(wombly::test::saved_version(n), folder, false)) {
            std::fprintf(stderr, "save failed: %s\n", error->c_str());
            return 1;
        }
        std::printf("saved %llu\n", static_cast<unsigned long long>(n));
        std::fflush(stdout);
    }
}
