// Replays saved fuzz inputs through a target without libFuzzer: every file
// named on the command line or lying under a directory named there is read
// first (the target
// may give up its privileges on its first call), then fed to the target once.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> inputs;
    auto add = [&inputs](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        inputs.emplace_back(path.string(), std::string(std::istreambuf_iterator<char>(in), {}));
    };
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (std::filesystem::is_regular_file(argv[i], error)) {
            add(argv[i]);
            continue;
        }
        std::filesystem::recursive_directory_iterator it(argv[i], error), end;
        if (error) {
            fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
        for (; it != end; it.increment(error)) {
            if (it->is_regular_file()) add(it->path());
        }
    }
    for (const auto& [name, bytes] : inputs) {
        fprintf(stderr, "replay %s (%zu bytes)\n", name.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
