// A small console program for the PE disassembler tests: direct calls and
// jumps between functions (relative references), a switch dispatched through
// a table, tables of function pointers and pointer initialisers (absolute
// addresses with base relocations), and a pointer into zero-filled data.
// Built twice: plain, and with CHANGED (one function changed, code moved).

typedef int (*Operation)(int);

static int counters[64];
static char scratch[4096];  // zero-filled: memory without file bytes

__declspec(noinline) static int Twice(int x) {
  return x * 2;
}
__declspec(noinline) static int Negate(int x) {
  return -x;
}

#ifdef CHANGED
__declspec(noinline) static int Square(int x) {
  return x * x + 3;
}
#endif

__declspec(noinline) static int AddSeven(int x) {
#ifdef CHANGED
  return Square(x) + 7;
#else
  return x + 7;
#endif
}

__declspec(noinline) static int Count(int index) {
  counters[index & 63] += 1;
  return counters[index & 63];
}

static const Operation kOperations[] = {Twice, Negate, AddSeven, Count};
Operation g_selected = AddSeven;
int* g_counter_pointer = &counters[3];
char* g_scratch_pointer = &scratch[100];
const char* g_names[] = {"twice", "negate", "add seven", "count"};

__declspec(noinline) static int Dispatch(int selector, int value) {
  switch (selector) {
    case 0:
      return Twice(value) + 11;
    case 1:
      return Negate(value) - 5;
    case 2:
      return AddSeven(value) * 3;
    case 3:
      return Count(value) ^ 0x55;
    case 4:
      return value + 1000;
    case 5:
      return value - 77;
    case 6:
      return Twice(Negate(value));
    default:
      return 0;
  }
}

__declspec(noinline) static int Loop(int limit) {
  int total = 0;
  for (int i = 0; i < limit; ++i) {
    if (i & 1)
      total += kOperations[i & 3](i);
    else
      total -= Dispatch(i % 7, total);
    if (total > 100000)
      break;
  }
  return total;
}

// A conditional branch over a long body: a jump with a 32-bit displacement.
__declspec(noinline) static int Shuffle(int value) {
  if (value & 4) {
    value = Twice(value) + Count(value);
    value = Negate(value) + Count(value + 1);
    value = AddSeven(value) + Count(value + 2);
    value = Twice(value) + Count(value + 3);
    value = Negate(value) + Count(value + 4);
    value = AddSeven(value) + Count(value + 5);
    value = Twice(value) + Count(value + 6);
    value = Negate(value) + Count(value + 7);
  }
  return value + counters[value & 63];
}

int Start(void) {
  int result = Loop(20) + g_selected(4) + Shuffle(counters[5]);
  result += *g_counter_pointer;
  g_scratch_pointer[0] = (char)result;
  result += g_names[2][0];
  return result;
}
