// A tiny real program for the self-update tests: the executable that gets
// replaced, and a process that shows how it was started. It writes its
// argument vector, one argument a line, to "started.txt" beside itself
// (through a temporary file, so a reader never sees half of it).
#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 1) return 2;
    const std::filesystem::path self = argv[0];
    const std::filesystem::path done = self.parent_path() / "started.txt";
    const std::filesystem::path part = self.parent_path() / "started.txt.part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
        if (!out) return 3;
    }
    std::error_code ec;
    std::filesystem::rename(part, done, ec);
    return ec ? 4 : 0;
}
