// C functions the ffi module tests call through ffi.C. The test executable is linked with
// -rdynamic so that dlsym(RTLD_DEFAULT, ...) finds them.

#include <cerrno>
#include <cstdint>

extern "C" {

struct FfiVec2 {
  double x, y;
};
struct FfiMixed {  // INTEGER + SSE eightbytes
  int32_t id;
  float weight;
  double value;
};
struct FfiBig {  // passed and returned in memory
  int64_t a, b, c;
};
struct FfiFloats3 {  // SSE eightbyte plus a 4-byte SSE tail
  float a, b, c;
};
struct FfiTriple {  // odd size
  char c[3];
};
union FfiIntFloat {
  int32_t i;
  float f;
};

int ffi_fixture_counter = 0;

FfiVec2 ffi_fixture_vec2_add(FfiVec2 a, FfiVec2 b) {
  return {a.x + b.x, a.y + b.y};
}

FfiMixed ffi_fixture_mixed_bump(FfiMixed m) {
  return {m.id + 1, m.weight * 2, m.value + 0.5};
}

FfiBig ffi_fixture_big_sum(FfiBig a, FfiBig b) {
  return {a.a + b.a, a.b + b.b, a.c + b.c};
}

FfiFloats3 ffi_fixture_floats3_rev(FfiFloats3 f) {
  return {f.c, f.b, f.a};
}

FfiTriple ffi_fixture_triple_upper(FfiTriple t) {
  for (char& c : t.c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return t;
}

FfiIntFloat ffi_fixture_union_next(FfiIntFloat u) {
  u.i += 1;
  return u;
}

// Six integer arguments use up the registers, so the struct goes on the stack.
double ffi_fixture_after_regs(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f,
                              FfiMixed m) {
  return static_cast<double>(a + b + c + d + e + f + m.id) + m.weight + m.value;
}

int ffi_fixture_apply(int (*fn)(int, int), int a, int b) {
  return fn(a, b);
}

int ffi_fixture_sum_calls(int (*fn)(int), int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) total += fn(i);
  return total;
}

double ffi_fixture_apply_vec(double (*fn)(FfiVec2), FfiVec2 v) {
  return fn(v);
}

FfiVec2 ffi_fixture_make_vec(FfiVec2 (*fn)(double), double x) {
  return fn(x);
}

int64_t ffi_fixture_i64_neg(int64_t v) {
  return static_cast<int64_t>(0 - static_cast<uint64_t>(v));
}

uint64_t ffi_fixture_u64_add(uint64_t a, uint64_t b) {
  return a + b;
}

int8_t ffi_fixture_i8(int v) {
  return static_cast<int8_t>(v);
}

uint16_t ffi_fixture_u16(uint32_t v) {
  return static_cast<uint16_t>(v);
}

bool ffi_fixture_is_even(int v) {
  return v % 2 == 0;
}

const char* ffi_fixture_null_string(void) {
  return nullptr;
}

void ffi_fixture_set_errno(int e) {
  errno = e;
}

}  // extern "C"
