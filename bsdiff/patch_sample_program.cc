// A small program that the patch tests build twice, with
// PATCH_SAMPLE_VARIANT 1 and 2, to have two real builds of one program to
// diff: the second has other constants, a longer table and one more
// function, so code and data move as they do between releases.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

#if PATCH_SAMPLE_VARIANT == 2
constexpr char kBanner[] = "sample program, second build: checksums of its arguments";
constexpr unsigned kSeed = 0x9E3779B9u;
constexpr unsigned kTable[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
#else
constexpr char kBanner[] = "sample program: checksums of its arguments";
constexpr unsigned kSeed = 0x811C9DC5u;
constexpr unsigned kTable[] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5};
#endif

unsigned Checksum(const char* text) {
  unsigned sum = kSeed;
  for (size_t i = 0; text[i]; ++i)
    sum = (sum ^ static_cast<unsigned char>(text[i])) * 16777619u + kTable[i % std::size(kTable)];
  return sum;
}

#if PATCH_SAMPLE_VARIANT == 2
unsigned Reverse(unsigned value) {
  unsigned out = 0;
  for (int i = 0; i < 32; ++i, value >>= 1)
    out = (out << 1) | (value & 1);
  return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::puts(kBanner);
  for (int i = 1; i < argc; ++i) {
    unsigned sum = Checksum(argv[i]);
#if PATCH_SAMPLE_VARIANT == 2
    sum ^= Reverse(sum);
#endif
    std::printf("%s %08x %zu\n", argv[i], sum, std::strlen(argv[i]));
  }
  return argc > 1 ? EXIT_SUCCESS : EXIT_FAILURE;
}
