// rand_dump SEED... : for each seed, srand(seed) and the first 64 values of
// rand(), one line "SEED: V1 V2 ... V64". The seeds are read as unsigned
// 32-bit numbers, as the sync worker passes its calendar seconds to srand.
// It shows what this machine's C library gives, for the host's model of it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kDraws = 64;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: rand_dump SEED...\n");
    return 2;
  }
  for (int i = 1; i < argc; i++) {
    char* end = nullptr;
    errno = 0;
    unsigned long long seed = strtoull(argv[i], &end, 10);
    if (errno != 0 || end == argv[i] || *end != '\0' || seed > 0xFFFFFFFFull) {
      fprintf(stderr, "rand_dump: not an unsigned 32-bit seed: %s\n", argv[i]);
      return 2;
    }
    srand(static_cast<unsigned>(seed));
    printf("%llu:", seed);
    for (int k = 0; k < kDraws; k++) printf(" %d", rand());
    printf("\n");
  }
  return 0;
}
