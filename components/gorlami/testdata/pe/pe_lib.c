// A small library (no entry point) for the PE disassembler tests: exported
// functions that call each other, and data that holds addresses of functions
// and of other data, so that the image carries base relocations.
// Built twice: plain, and with CHANGED (one function changed, code moved).

struct Handler {
  const char* name;
  int (*function)(int, int);
  const struct Handler* next;
};

__declspec(noinline) static int Add(int a, int b) {
  return a + b;
}
__declspec(noinline) static int Sub(int a, int b) {
  return a - b;
}

#ifdef CHANGED
__declspec(noinline) static int Mul(int a, int b) {
  return a * b;
}
#endif

__declspec(noinline) static int Mix(int a, int b) {
#ifdef CHANGED
  return Mul(Add(a, b), Sub(a, b)) + 1;
#else
  return Add(a, b) * Sub(a, b);
#endif
}

static const struct Handler kLast = {"mix", Mix, 0};
static const struct Handler kMiddle = {"sub", Sub, &kLast};
const struct Handler kFirst = {"add", Add, &kMiddle};

__declspec(dllexport) int Run(int a, int b) {
  int total = 0;
  for (const struct Handler* h = &kFirst; h; h = h->next) {
    if (h->function(a, b) > total)
      total = h->function(a, b);
    else
      total += h->name[0];
  }
  return total;
}

__declspec(dllexport) int RunTwice(int a, int b) {
  int total = Run(a, b);
  // A long body under a condition: a jump with a 32-bit displacement.
  if (total > b) {
    total = Mix(total, a) + Add(total, b);
    total = Sub(total, a) + Mix(b, total);
    total = Add(total, a) + Sub(total, b);
    total = Mix(total, a) + Add(total, b);
    total = Sub(total, a) + Mix(b, total);
    total = Add(total, a) + Sub(total, b);
    total = Mix(total, a) + Add(total, b);
  }
  return total + Run(b, a);
}
