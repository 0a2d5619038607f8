// A function to describe, in a library linked without a build-id note.

extern "C" __attribute__((visibility("default"))) int ModuleCacheTestFunction() {
  return 42;
}
