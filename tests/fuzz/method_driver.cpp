// The driver of a method fuzz target when it is built without libFuzzer (the plain and
// sanitizer builds): runs N generated inputs from a fixed seed, or the files named.
//   fuzz_method_X [N]          N pseudo-random inputs (default 200)
//   fuzz_method_X FILE...      each file as one input (a corpus, a crash to replay)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  char* end = nullptr;
  long n = argc == 2 ? strtol(argv[1], &end, 10) : 200;
  if (argc <= 2 && (argc == 1 || *end == '\0')) {
    std::mt19937 rng(12345);
    std::vector<uint8_t> buf;
    for (long i = 0; i < n; ++i) {
      buf.resize(rng() % 512);
      for (uint8_t& b : buf) b = static_cast<uint8_t>(rng());
      LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    printf("%ld inputs\n", n);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  printf("%d inputs\n", argc - 1);
  return 0;
}
