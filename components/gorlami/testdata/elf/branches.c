/* A small position-independent library for the ELF disassembler tests:
 * tables of function and data pointers (relative relocations whose words
 * hold absolute addresses), and calls, jumps and conditional branches
 * between functions and code sections (relative displacements). Built
 * twice: with MOVED_CODE defined, one function changes and a new one is
 * placed before the others, so every later function moves. */

typedef int (*op_fn)(int, int);

#ifdef MOVED_CODE
__attribute__((noinline)) int pad_before(int a) {
  int r = 0;
  for (int i = 0; i < a; ++i)
    r += i * 7 + (r >> 3);
  return r;
}
#endif

/* Code in an executable section of its own: on x86 a call into another
 * section is no reference, on ARM and AArch64 it is. */
__attribute__((noinline, section("othercode"))) int far_away(int a) {
  return a * 3 + 1;
}

__attribute__((noinline)) int add(int a, int b) {
  return a + b;
}

__attribute__((noinline)) int sub(int a, int b) {
#ifdef MOVED_CODE
  return a - b - 1;
#else
  return a - b;
#endif
}

__attribute__((noinline)) int mul(int a, int b) {
  int r = 0;
  while (b-- > 0)
    r = add(r, a);
  return r;
}

__attribute__((noinline)) int pick(int which, int a, int b) {
  switch (which & 3) {
    case 0:
      return add(a, b);
    case 1:
      return sub(a, b);
    case 2:
      return mul(a, b);
    default:
      return a > b ? sub(a, b) : add(b, a);
  }
}

static volatile int sink[16];

/* A body too long for short conditional jumps. */
__attribute__((noinline)) int long_branch(int a, int b) {
  if (a > b) {
    for (int i = 0; i < 16; ++i) {
      sink[i] = a * i + b;
      sink[(i + 3) & 15] ^= sink[i] + mul(a, i);
      sink[(i + 7) & 15] += sink[(i + 5) & 15] - b;
      sink[(i + 9) & 15] *= sink[(i + 2) & 15] | a;
      sink[(i + 11) & 15] -= sink[(i + 13) & 15] >> 2;
      sink[(i + 4) & 15] ^= sink[(i + 6) & 15] + sink[(i + 8) & 15];
      sink[(i + 10) & 15] += sink[(i + 12) & 15] * b;
      sink[(i + 14) & 15] |= sink[(i + 1) & 15] - sink[(i + 15) & 15];
      if (sink[i] == 12345)
        return pick(i, a, b);
    }
    return sink[3] + sink[9];
  }
  return sub(b, a);
}

op_fn table[] = {add, sub, mul, long_branch};
const char* names[] = {"add", "sub", "mul", "long_branch"};
int counter = 5;
int* counter_ptr = &counter;
static int scratch[64];
int* scratch_ptr = &scratch[3];

__attribute__((noinline)) int run_all(int a, int b) {
  int total = 0;
  for (unsigned i = 0; i < sizeof(table) / sizeof(table[0]); ++i) {
    if (names[i][0] == 's')
      total -= table[i](a, b);
    else
      total += table[i](a, b);
  }
  scratch_ptr[0] = total;
  return total + *counter_ptr + pick(total, a, b);
}

__attribute__((visibility("default"))) int entry(int a) {
  int r = 0;
  for (int i = 0; i < a; ++i) {
    if (i & 1)
      r += run_all(i, a) + far_away(r);
    else
      r ^= pick(i, r, a);
  }
  return r;
}
