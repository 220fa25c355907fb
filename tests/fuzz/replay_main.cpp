// Stand-in for libFuzzer's driver where the compiler has no libFuzzer runtime that can build
// the project (g++, or clang 14 with libstdc++ 12, which lacks std::expected): runs every
// corpus file given (files or directories) through LLVMFuzzerTestOneInput, then a bounded,
// seeded random-mutation loop over them. Built with ASan/UBSan, so a fault still aborts.
//
//   fuzz_<name> [-runs=N] [-seed=S] [-max_seconds=T] <file or dir>...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Mutate(std::vector<uint8_t>& b, const std::vector<std::vector<uint8_t>>& corpus, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? 0 : size_t(rng() % n); };
  switch (rng() % 6) {
    case 0:  // flip a bit
      if (!b.empty()) b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
      break;
    case 1: {  // set a byte to an interesting value
      static const uint8_t values[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, 0x20, 0x10};
      if (!b.empty()) b[pick(b.size())] = values[rng() % std::size(values)];
      break;
    }
    case 2:  // random byte
      if (!b.empty()) b[pick(b.size())] = uint8_t(rng());
      break;
    case 3:  // truncate
      b.resize(pick(b.size() + 1));
      break;
    case 4:  // insert bytes
      b.insert(b.begin() + long(pick(b.size() + 1)), 1 + rng() % 8, uint8_t(rng()));
      break;
    default: {  // splice in part of another input
      const auto& other = corpus[pick(corpus.size())];
      if (other.empty()) break;
      const size_t from = pick(other.size());
      const size_t len = 1 + pick(other.size() - from);
      b.insert(b.begin() + long(pick(b.size() + 1)), other.begin() + long(from), other.begin() + long(from + len));
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 20000;
  unsigned seed = 1;
  double max_seconds = 30;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::atol(argv[i] + 6);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = unsigned(std::atol(argv[i] + 6));
    } else if (arg.rfind("-max_seconds=", 0) == 0) {
      max_seconds = std::atof(argv[i] + 13);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg)) {
        if (e.is_regular_file()) corpus.push_back(ReadFile(e.path()));
      }
    } else {
      corpus.push_back(ReadFile(arg));
    }
  }
  for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
  std::printf("replayed %zu corpus inputs\n", corpus.size());
  if (corpus.empty()) corpus.emplace_back();

  std::mt19937 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_seconds);
  long done = 0;
  for (; done < runs && std::chrono::steady_clock::now() < deadline; ++done) {
    auto input = corpus[rng() % corpus.size()];
    for (unsigned k = 1 + rng() % 4; k > 0; --k) Mutate(input, corpus, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("ran %ld mutated inputs (seed %u)\n", done, seed);
  return 0;
}
