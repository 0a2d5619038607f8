// A small library for the loading tests.

extern "C" __attribute__((visibility("default"))) int KvTestLibraryAnswer() {
  return 42;
}
