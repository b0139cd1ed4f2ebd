// Replays a fuzz target's inputs without libFuzzer, so that the sanitizer build of g++ runs every
// target over its seed corpus (and the long seeds) as a plain test: fuzz_TARGET FILE|FOLDER...
// A folder without inputs is an error, so a corpus cannot drop out unnoticed.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool inputsOf(const fs::path& path, std::vector<fs::path>& out) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    if (!fs::is_regular_file(path, error)) return false;
    out.push_back(path);
    return true;
  }
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    if (entry.is_regular_file()) found.push_back(entry.path());
  }
  if (error || found.empty()) return false;
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!inputsOf(argv[i], inputs)) {
      std::fprintf(stderr, "%s: no inputs\n", argv[i]);
      return 2;
    }
  }
  double slowest = 0;
  std::string slowestName;
  for (const fs::path& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "%s: cannot read\n", path.c_str());
      return 2;
    }
    // A copy of exactly the input's size, so that a read past its end is the sanitizer's to see.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(data.data(), data.size());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds >= slowest) {
      slowest = seconds;
      slowestName = path.filename().string();
    }
  }
  std::printf("%zu inputs, slowest %.3f s (%s)\n", inputs.size(), slowest, slowestName.c_str());
  return 0;
}
