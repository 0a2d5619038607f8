// An executable that does not export GetHandleVerifier. It loads the module
// named by its only argument and exits with 0 when the verifier the module
// finds has tracking off, 1 when it is on, 2 when it could not ask.

#include <dlfcn.h>

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module || dlsym(RTLD_DEFAULT, "GetHandleVerifier"))
    return 2;
  auto tracks = reinterpret_cast<int (*)()>(dlsym(module, "KvModuleVerifierTracks"));
  if (!tracks)
    return 2;
  return tracks() == 0 ? 0 : 1;
}
