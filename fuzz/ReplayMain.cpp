// Runs a fuzz target over saved inputs, so the ordinary build replays every corpus and crash file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// Saved inputs are small by construction (the fuzzers run with -max_len); a stray large file in a
// corpus folder is refused instead of being read into memory whole.
constexpr std::uintmax_t kMaxReplayFileBytes = std::uintmax_t{64} * 1024 * 1024;

bool ReadWhole(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The regular files of a folder in name order, so that a failure names the same file each run.
std::vector<fs::path> FilesOf(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// replay CORPUS [MORE...]: CORPUS must be a folder holding at least one input, so that a wrong
// path cannot pass as "nothing failed". Each further argument is a folder (a missing one holds
// no inputs yet, as a regressions folder before the first finding) or a single input file.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER [FOLDER_OR_FILE...]\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path path(argv[i]);
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            const auto files = FilesOf(path);
            if (i == 1 && files.empty()) {
                std::fprintf(stderr, "%s: the corpus folder holds no inputs\n", argv[1]);
                return 2;
            }
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(path, ec)) {
            inputs.push_back(path);
        } else if (i == 1) {
            std::fprintf(stderr, "%s: no such corpus folder\n", argv[1]);
            return 2;
        }
    }

    std::vector<uint8_t> bytes;
    for (const fs::path& input : inputs) {
        std::error_code ec;
        if (fs::file_size(input, ec) > kMaxReplayFileBytes || ec) {
            std::fprintf(stderr, "%s: unreadable or larger than %ju bytes\n", input.c_str(),
                         kMaxReplayFileBytes);
            return 1;
        }
        if (!ReadWhole(input, bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
            return 1;
        }
        // A failing input ends the process from inside the target (abort or a sanitizer report);
        // naming it first tells which one it was.
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
