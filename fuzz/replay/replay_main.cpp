// Replays files through a fuzz target's entry point without libFuzzer: an empty input, then
// every regular file in the folders (or the files) named on the command line, in name order. A
// missing folder holds nothing, and a replay of no files fails: every target has seeds to start
// from. Runs in the sanitized test build, where a finding that comes back fails the test.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// An allocation no input of the corpus may need: a decoder that sizes a buffer by what a file
// claims rather than by what it holds stops the replay here.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=256:intercept_tls_get_addr=0";
}

namespace {

// As libFuzzer stops at an input slower than its timeout, so does the replay: a decoder that
// spins on a hostile input is a hang a user would meet. The fuzzer's own limit, far above what
// any input of a corpus takes (a whole corpus replays in well under a second).
constexpr unsigned kSecondsPerInput = 10;
char gCurrent[512] = "(empty input)";

void SlowInput(int) {
  static const char kSays[] = "input slower than the replay allows: ";
  (void)!write(2, kSays, sizeof kSays - 1);
  size_t n = 0;
  while (n < sizeof gCurrent && gCurrent[n] != 0) ++n;
  (void)!write(2, gCurrent, n);
  (void)!write(2, "\n", 1);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    const fs::path arg = argv[i];
    if (fs::is_regular_file(arg, ec)) {
      files.push_back(arg);
    } else if (fs::is_directory(arg, ec)) {
      for (const auto& entry : fs::directory_iterator(arg, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  // libFuzzer runs every target on an empty input before its corpus: so does the replay, which
  // then fails wherever the fuzzer stops at its start.
  signal(SIGALRM, SlowInput);
  const uint8_t empty = 0;
  std::fprintf(stderr, "(empty input)\n");
  alarm(kSecondsPerInput);
  LLVMFuzzerTestOneInput(&empty, 0);
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", path.filename().c_str());
    std::snprintf(gCurrent, sizeof gCurrent, "%s", path.filename().c_str());
    alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  alarm(0);
  std::fprintf(stderr, "%zu inputs replayed\n", files.size());
  if (files.empty()) {
    std::fprintf(stderr,
                 "no inputs: the target's seeds belong in fuzz/corpus/ (fuzz/make_seeds.py)\n");
    return 1;
  }
  return 0;
}
