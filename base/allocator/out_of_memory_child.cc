// A program of ours that runs out of memory at once, for the test that reads
// its exit code from a parent.

#include "base/allocator/out_of_memory.h"

int main() {
  base::TerminateBecauseOutOfMemory(12345);
}
