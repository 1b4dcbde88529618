#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "engine/lua/modules/modules.h"

namespace {

class FfiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, engine::lua::OpenFfi);
    lua_setfield(L, -2, "ffi");
    lua_pop(L, 2);
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk; returns its error message, or "" when it succeeded.
  std::string Run(const char* code) {
    if (luaL_loadstring(L, code) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK) return "";
    const char* msg = lua_tostring(L, -1);
    std::string err = msg != nullptr ? msg : "(non-string error)";
    lua_pop(L, 1);
    return err;
  }

  lua_State* L = nullptr;
};

TEST_F(FfiTest, CallsLibcFunctions) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[
      size_t strlen(const char *s);
      int abs(int);
      int __cdecl atoi(const char *);
      int my_abs(int) __asm__("abs");
      int snprintf(char *buf, size_t n, const char *fmt, ...);
      void *memset(void *s, int c, size_t n);
      void qsort(void *base, size_t n, size_t size, int (__stdcall *cmp)(const void *, const void *));
      void ffi_fixture_set_errno(int e);
    ]]
    local C = ffi.C
    assert(C.strlen("hello") == 5 and C.abs(-42) == 42 and C.atoi("123") == 123)
    assert(C.my_abs(-3) == 3)

    local buf = ffi.new("char[64]")
    local n = C.snprintf(buf, 64, "%d|%s|%.2f|%u|%c", ffi.new("int", -7), "str", 3.14159,
                         ffi.new("unsigned int", 42), ffi.new("char", 65))
    assert(ffi.string(buf) == "-7|str|3.14|42|A", ffi.string(buf))
    assert(n == 16 and ffi.string(buf, 2) == "-7")
    C.snprintf(buf, 64, "%lld %s", ffi.new("int64_t", -9007199254740993), nil)
    assert(ffi.string(buf) == "-9007199254740993 (null)", ffi.string(buf))

    local arr = ffi.new("int[6]", {5, 3, 9, -1, 0, 7})
    C.qsort(arr, 6, ffi.sizeof("int"), function(a, b)
      local x, y = ffi.cast("const int *", a)[0], ffi.cast("const int *", b)[0]
      return x < y and -1 or (x > y and 1 or 0)
    end)
    local got = {}
    for i = 0, 5 do got[#got + 1] = arr[i] end
    assert(table.concat(got, ",") == "-1,0,3,5,7,9", table.concat(got, ","))

    local p = ffi.new("struct { int a, b; }", 1, 2)
    C.memset(p, 0, ffi.sizeof(p))  -- a struct passes its address to a pointer parameter
    assert(p.a == 0 and p.b == 0)

    C.ffi_fixture_set_errno(34)
    assert(ffi.errno() == 34)
    assert(ffi.errno(0) == 34 and ffi.errno() == 0)
    assert(tostring(C.strlen):match("^cdata<unsigned long %(const char %*%)>: 0x"))

    ffi.cdef "double sqrt(double); double fabs(double);"
    assert(ffi.load("m").sqrt(16) == 4)  -- "m" becomes libm.so
    assert(ffi.load("libm.so.6").fabs(-2.5) == 2.5)
    assert(ffi.abi("64bit") and ffi.abi("le") and ffi.abi("hardfp") and ffi.abi("fpu"))
    assert(not ffi.abi("be") and not ffi.abi("32bit") and not ffi.abi("win"))
    assert(ffi.os == "Linux" and ffi.arch == "x64")
  )lua"),
            "");
}

TEST_F(FfiTest, LaysOutTypesLikeTheCompiler) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[
      struct inner { char c; double d; };
      struct outer { char tag; struct inner in; int arr[3]; short s; };
      union u { char c[5]; int i; double d; };
      struct __attribute__((packed)) pk { char c; int i; short s; };
      #pragma pack(push, 2)
      struct p2 { char c; int i; double d; };
      #pragma pack(pop)
      struct after_pop { char c; int i; };
      struct al { char c; } __attribute__((aligned(16)));
      struct flex { int n; double items[]; };
      typedef struct { int a; union { int b; float f; }; struct { short x, y; }; } anon_t;
      struct ptrs { void *p; char c; int (*fn)(int); };
      struct scoped { static const int N = 4; int x; enum { SCOPED_E = 7 }; }
    ]]
    local sizes = {
      {"struct inner", 16, 8}, {"struct outer", 40, 8}, {"union u", 8, 8},
      {"struct pk", 7, 1}, {"struct p2", 14, 2}, {"struct after_pop", 8, 4},
      {"struct al", 16, 16}, {"struct flex", 8, 8}, {"anon_t", 12, 4},
      {"struct ptrs", 24, 8}, {"int[3][4]", 48, 4}, {"bool", 1, 1}, {"long", 8, 8},
      {"int64_t", 8, 8}, {"char *", 8, 8}, {"int (*)(int)", 8, 8}, {"uint16_t", 2, 2},
    }
    for _, c in ipairs(sizes) do
      assert(ffi.sizeof(c[1]) == c[2], c[1] .. " size " .. tostring(ffi.sizeof(c[1])))
      assert(ffi.alignof(c[1]) == c[3], c[1] .. " align " .. tostring(ffi.alignof(c[1])))
    end
    local offsets = {
      {"struct inner", "d", 8}, {"struct outer", "in", 8}, {"struct outer", "arr", 24},
      {"struct outer", "s", 36}, {"struct pk", "i", 1}, {"struct pk", "s", 5},
      {"struct p2", "i", 2}, {"struct p2", "d", 6}, {"struct after_pop", "i", 4},
      {"struct flex", "items", 8}, {"anon_t", "b", 4}, {"anon_t", "f", 4},
      {"anon_t", "x", 8}, {"anon_t", "y", 10}, {"struct ptrs", "c", 8},
      {"struct ptrs", "fn", 16},
    }
    for _, c in ipairs(offsets) do
      assert(ffi.offsetof(c[1], c[2]) == c[3], c[1] .. "." .. c[2])
    end
    assert(ffi.offsetof("struct inner", "nope") == nil)
    assert(ffi.sizeof("struct scoped") == 4 and ffi.typeof("struct scoped").N == 4)
    assert(ffi.new("struct scoped").SCOPED_E == 7 and ffi.C.SCOPED_E == 7)
    assert(ffi.sizeof("void") == nil and ffi.sizeof("struct never_defined") == nil)

    local a = ffi.new("anon_t", {a = 1, b = 2, y = 3})
    assert(a.a == 1 and a.b == 2 and a.x == 0 and a.y == 3)
    local pk = ffi.new("struct pk", 1, -2, 3)
    assert(pk.i == -2 and pk.s == 3)

    ffi.cdef[[
      enum color { RED, GREEN = 5, BLUE, MASK = (1 << 4) | 0x3, NEG = -2 };
      typedef enum { SMALL = 'a', BIG = sizeof(struct inner) * 2 } size_e;
      static const int LIMIT = 100 / 3;
      static const unsigned int ALL = ~0u;
      struct holder { enum color c; size_e s; };
    ]]
    local C = ffi.C
    assert(C.RED == 0 and C.GREEN == 5 and C.BLUE == 6 and C.MASK == 19 and C.NEG == -2)
    assert(C.SMALL == 97 and C.BIG == 32 and C.LIMIT == 33 and C.ALL == 4294967295)
    local h = ffi.new("struct holder")
    h.c = "BLUE"  -- enums convert from their constants' names
    assert(h.c == 6 and ffi.sizeof("enum color") == 4)
    h.c = C.GREEN
    assert(h.c == 5)
    assert(not pcall(function() h.c = "PURPLE" end))

    -- a body given again is an error, even the same one; a typedef keeps its first type
    for _, c in ipairs({
      {"struct inner { char c; double d; };", "input:1: 'struct inner' redefined"},
      {"\n union u { int i; };", "input:2: 'union u' redefined"},
      {"enum color { RED };", "input:1: 'enum color' redefined"},
    }) do
      local ok, err = pcall(ffi.cdef, c[1])
      assert(not ok and err == c[2], err)
    end
    ffi.cdef[[ typedef struct inner inner_t; typedef int inner_t; typedef struct later inner_t; ]]
    assert(ffi.typeof("inner_t") == ffi.typeof("struct inner"))
  )lua"),
            "");
}

TEST_F(FfiTest, ReadsAndWritesCData) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[
      typedef struct point { int x, y; } point_t;
      struct rect { point_t min, max; const char *name; char tag[8]; };
      struct node { int value; struct node *next; };
    ]]
    local r = ffi.new("struct rect", {min = {1, 2}, max = {x = 3, y = 4}, tag = "ab"})
    assert(r.min.x == 1 and r.min.y == 2 and r.max.x == 3 and r.max.y == 4)
    assert(ffi.string(r.tag) == "ab" and r.name == nil)
    r.max.y = 40
    assert(r.max.y == 40)
    r.min = ffi.new("point_t", 9, 8)
    assert(r.min.x == 9 and r.min.y == 8)
    local inner = r.min
    r = nil
    collectgarbage()
    assert(inner.x == 9)  -- a reference keeps its owner alive

    local cases = {
      {"int[3]", {}, {0, 0, 0}}, {"int[3]", {{1}}, {1, 1, 1}}, {"int[3]", {{1, 2}}, {1, 2, 0}},
      {"int[3]", {{[0] = 1, 2, 3}}, {1, 2, 3}}, {"int[3]", {7}, {7, 7, 7}},
      {"int[3]", {1, 2}, {1, 2, 0}}, {"double[2]", {{1.5, -2}}, {1.5, -2}},
      {"point_t", {{y = 5}}, {0, 5}}, {"point_t", {1}, {1, 0}},
    }
    for i, c in ipairs(cases) do
      local v = ffi.new(c[1], table.unpack(c[2]))
      for k = 1, #c[3] do
        local got = c[1] == "point_t" and v[k == 1 and "x" or "y"] or v[k - 1]
        assert(got == c[3][k], "case " .. i)
      end
    end
    assert(not pcall(ffi.new, "int[2]", {1, 2, 3}))
    assert(not pcall(ffi.new, "int", 1, 2))

    local buf = ffi.new("char[16]")
    ffi.copy(buf, "hello")  -- copies the terminating zero too
    assert(ffi.string(buf) == "hello")
    ffi.fill(buf, 3, 0x41)
    assert(ffi.string(buf) == "AAAlo")
    ffi.copy(buf + 5, "xyz", 2)
    assert(ffi.string(buf, 7) == "AAAloxy")
    ffi.fill(buf, 16)
    assert(ffi.string(buf) == "" and ffi.string(buf, 3) == "\0\0\0")
    assert(not pcall(ffi.fill, buf, 17))  -- owned memory has a known extent
    assert(not pcall(ffi.copy, buf, "abc", 5))
    local field = ffi.new("struct { char c[4]; }")
    field.c = "abcdef"  -- an array field bounds what is read and written through it
    assert(ffi.string(field.c) == "abcd" and not pcall(ffi.fill, field.c, 5))

    local arr = ffi.new("int[5]", {10, 20, 30, 40, 50})
    local q = arr + 1
    assert(q[0] == 20 and q[-1] == 10 and (q + 2)[0] == 40 and (2 + q)[0] == 40)
    local e = arr + 4
    assert(e - q == 3 and q < e and e > q and q <= q and (e - 1)[0] == 40)
    assert(ffi.cast("int *", arr) == arr + 0)
    q[1] = 99
    assert(arr[2] == 99)
    assert(not pcall(function() return arr[5] end))

    local nodes = ffi.new("struct node[3]")
    for i = 0, 2 do
      nodes[i].value = (i + 1) * 10
      nodes[i].next = i < 2 and nodes + (i + 1) or nil
    end
    local sum, n = 0, nodes + 0
    while n ~= nil do  -- NULL pointers read as nil
      sum = sum + n.value
      n = n.next
    end
    assert(sum == 60)
    assert(ffi.cast("void *", 0) == ffi.null and ffi.new("int *") == ffi.null)
    assert(tostring(ffi.cast("char *", 0)) == "cdata<char *>: NULL")

    local pt = ffi.typeof("point_t")
    local p = pt(5, 6)
    assert(ffi.istype(pt, p) and ffi.istype("struct point", ffi.cast("point_t *", p)))
    assert(ffi.istype("point_t *", ffi.cast("struct point *", p)) and not ffi.istype("int", p))
    assert(tostring(pt) == "ctype<struct point>" and ffi.typeof(p) == pt)
    assert(ffi.istype(pt, pt) and ffi.istype("int", ffi.typeof("int")) and not ffi.istype("int", "int"))
    assert(ffi.cast("int", 3.9) == ffi.new("int", 3))
    assert(tonumber(ffi.cast("uint8_t", 300)) == 44 and tonumber(ffi.cast("int8_t", 200)) == -56)
    assert(tonumber(ffi.new("int32_t", 2^31)) == -2147483648)
    assert(tonumber(ffi.new("float", 0.5)) == 0.5 and tonumber(ffi.new("bool", 3)) == nil)
    assert(type(p) == "cdata" and type(pt) == "cdata" and type({}) == "table")
    assert(tonumber("12") == 12 and tonumber("ff", 16) == 255)
    local s = "keep me"
    local cp = ffi.cast("const char *", s)
    assert(ffi.string(cp) == s and ffi.string(cp + 5) == "me")
  )lua"),
            "");
}

TEST_F(FfiTest, SizesVariableLengthTypesByTheirCount) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[
      struct flex { int x; double y[]; };
      struct vls { char tag; int16_t v[?]; };
    ]]
    local sizes = {
      {"int[?]", 0, 0}, {"int[?]", 5, 20}, {"double[?][2]", 3, 48}, {"struct flex", 0, 8},
      {"struct flex", 3, 32}, {"struct vls", 0, 2}, {"struct vls", 3, 8}, {"struct vls", 4, 10},
    }
    for _, c in ipairs(sizes) do
      local v = ffi.new(c[1], c[2])
      assert(ffi.sizeof(c[1], c[2]) == c[3] and ffi.sizeof(v) == c[3], c[1] .. " " .. c[2])
    end
    assert(ffi.sizeof("int[?]") == nil and ffi.alignof("int[?]") == 4)
    assert(ffi.sizeof("struct flex") == 8 and ffi.sizeof(ffi.new("struct flex", 3), 9) == 32)

    -- every element lies inside the value's own memory
    local f = ffi.new("struct flex", 3)
    for i = 0, 2 do f.y[i] = i + 0.5 end
    assert(f.x == 0 and f.y[0] == 0.5 and f.y[2] == 2.5)
    local a = ffi.new("int[?]", ffi.new("uint8_t", 4))
    a[3] = 7
    assert(a[3] == 7 and ffi.istype("int[?]", a) and tostring(ffi.typeof(a)) == "ctype<int [?]>")
    assert(not pcall(ffi.fill, a, 17) and not pcall(ffi.string, a, 17))
    ffi.fill(a, 16, 1)
    assert(a[3] == 0x01010101)

    local inits = {
      {"int[?]", {3, 7}, {7, 0, 0}},  -- a single value does not fill a variable-length array
      {"int[?]", {3, {1, 2}}, {1, 2, 0}}, {"int[?]", {3, {4}}, {4, 0, 0}},
      {"struct vls", {2, {1, 2, 3}}, {1, 2, 3}},  -- positions past the fields fill the array
      {"struct vls", {2, 1, 2, 3}, {1, 2, 3}},
      {"struct vls", {2, {tag = 1, v = {2, 3}}}, {1, 2, 3}},
      {"struct vls", {2, {tag = 1, v = {2}}}, {1, 2, 0}},
    }
    for i, c in ipairs(inits) do
      local v = ffi.new(c[1], table.unpack(c[2]))
      local got = c[1] == "int[?]" and {v[0], v[1], v[2]} or {v.tag, v.v[0], v.v[1]}
      assert(table.concat(got, ",") == table.concat(c[3], ","), "case " .. i)
    end
    assert(ffi.string(ffi.new("char[?]", 4, "abcdef"), 4) == "abcd")
    assert(ffi.typeof("int[?]")(2, {5, 6})[1] == 6)
    assert(not pcall(ffi.new, "struct vls", 1, 1, 2, 3))
  )lua"),
            "");
}

TEST_F(FfiTest, Handles64BitIntegersAtTheirEdges) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[
      int64_t ffi_fixture_i64_neg(int64_t v);
      uint64_t ffi_fixture_u64_add(uint64_t a, uint64_t b);
      int8_t ffi_fixture_i8(int v);
      uint16_t ffi_fixture_u16(uint32_t v);
      bool ffi_fixture_is_even(int v);
    ]]
    local C = ffi.C
    assert(C.ffi_fixture_i64_neg(math.maxinteger) == math.mininteger + 1)
    assert(C.ffi_fixture_i64_neg(math.mininteger) == math.mininteger)
    assert(C.ffi_fixture_u64_add(-1, 0) == -1)  -- 2^64-1 keeps its bit pattern
    assert(C.ffi_fixture_u64_add(math.maxinteger, 1) == math.mininteger)
    assert(C.ffi_fixture_i8(200) == -56 and C.ffi_fixture_u16(70000) == 4464)
    assert(C.ffi_fixture_is_even(4) == true and C.ffi_fixture_is_even(3) == false)

    local u = ffi.new("uint64_t", -1)
    assert(tostring(u) == "18446744073709551615ULL")
    assert(tostring(ffi.new("int64_t", math.mininteger)) == "-9223372036854775808LL")
    assert(tonumber(u) == 2^64 and tonumber(ffi.new("int64_t", math.mininteger)) == math.mininteger)
    assert(u + 1 == 0 and u // 2 == math.maxinteger and u > 1)  -- unsigned arithmetic
    local i = ffi.new("int64_t", -7)
    assert(i / 2 == -3 and i % 3 == 2 and -i == 7 and i * 2 == -14 and i < 0)
    assert(ffi.new("int64_t", 1) / 0 == math.mininteger)  -- the documented 2^63 for x/0
    assert(ffi.new("int64_t", 2) ^ 62 == 1 << 62 and (ffi.new("uint32_t", 6) & 3) == 2)
    assert(ffi.new("int", 5) + 0.75 == 5)  -- the Lua number is converted to int64
    assert(ffi.new("double", 1.5) + 1 == 2.5)
    assert(ffi.new("uint64_t", 2^63) == ffi.new("int64_t", math.mininteger))
  )lua"),
            "");
}

TEST_F(FfiTest, AppliesMetatypesAndFinalizers) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[ typedef struct { double x, y; } vec_t; struct counter { int n; }; ]]
    local vec
    vec = ffi.metatype("vec_t", {
      __add = function(a, b) return vec(a.x + b.x, a.y + b.y) end,
      __eq = function(a, b) return a.x == b.x and a.y == b.y end,
      __lt = function(a, b) return #a < #b end,
      __len = function(v) return math.sqrt(v.x * v.x + v.y * v.y) end,
      __tostring = function(v) return ("vec(%g, %g)"):format(v.x, v.y) end,
      __call = function(v, k) return vec(v.x * k, v.y * k) end,
      __concat = function(a, b) return tostring(a) .. tostring(b) end,
      __index = {dot = function(a, b) return a.x * b.x + a.y * b.y end, kind = "vector"},
    })
    local a, b = vec(1, 2), vec(3, 4)
    assert(#b == 5 and tostring(a + b) == "vec(4, 6)" and a + b == vec(4, 6) and a ~= b)
    assert(a < b and a:dot(b) == 11 and a.kind == "vector" and vec.kind == "vector")
    assert(a(3).y == 6 and a .. "!" == "vec(1, 2)!")
    local pa = ffi.cast("vec_t *", a)
    assert(pa:dot(b) == 11 and tostring(pa) == "vec(1, 2)")  -- also through pointers
    assert(pa + 1 ~= pa)  -- pointer arithmetic comes before __add
    assert(not pcall(ffi.metatype, "vec_t", {}))

    local log = {}
    local ctr = ffi.metatype("struct counter", {
      __index = function(self, k) return "virtual " .. k end,
      __newindex = function(self, k, v) log[#log + 1] = k .. "=" .. tostring(v) end,
      __gc = function(self) log[#log + 1] = "gc " .. self.n end,
      __name = "counter",
    })
    local c = ctr({n = 7})
    assert(tostring(c):match("^counter: 0x") and tostring(ffi.cast("struct counter *", c)):match("^counter: "))
    assert(c.n == 7 and c.missing == "virtual missing")  -- declared fields come first
    c.other = 1
    c.n = 8
    assert(log[1] == "other=1" and #log == 1 and c.n == 8)
    c = nil
    collectgarbage()
    collectgarbage()
    assert(log[#log] == "gc 8", log[#log])

    local freed = {}
    local p = ffi.gc(ffi.new("int[1]", 5), function(x) freed[#freed + 1] = x[0] end)
    local keep = ffi.gc(ffi.new("int[1]", 6), function(x) freed[#freed + 1] = x[0] end)
    assert(ffi.gc(keep, nil) == keep)  -- removes the finalizer
    p, keep = nil, nil
    collectgarbage()
    collectgarbage()
    assert(#freed == 1 and freed[1] == 5)

    ffi.cdef[[ void *malloc(size_t); void free(void *); ]]
    local m = ffi.gc(ffi.C.malloc(64), ffi.C.free)  -- a C function as the finalizer
    assert(m ~= nil)
    m = nil
    collectgarbage()
  )lua"),
            "");
}

TEST_F(FfiTest, PassesStructsByValueAndRunsCallbacks) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[
      typedef struct { double x, y; } FfiVec2;
      typedef struct { int32_t id; float weight; double value; } FfiMixed;
      typedef struct { int64_t a, b, c; } FfiBig;
      typedef struct { float a, b, c; } FfiFloats3;
      typedef struct { char c[3]; } FfiTriple;
      typedef union { int32_t i; float f; } FfiIntFloat;
      FfiVec2 ffi_fixture_vec2_add(FfiVec2 a, FfiVec2 b);
      FfiMixed ffi_fixture_mixed_bump(FfiMixed m);
      FfiBig ffi_fixture_big_sum(FfiBig a, FfiBig b);
      FfiFloats3 ffi_fixture_floats3_rev(FfiFloats3 f);
      FfiTriple ffi_fixture_triple_upper(FfiTriple t);
      FfiIntFloat ffi_fixture_union_next(FfiIntFloat u);
      double ffi_fixture_after_regs(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                    FfiMixed);
      int ffi_fixture_apply(int (*fn)(int, int), int a, int b);
      int ffi_fixture_sum_calls(int (*fn)(int), int n);
      double ffi_fixture_apply_vec(double (*fn)(FfiVec2), FfiVec2 v);
      FfiVec2 ffi_fixture_make_vec(FfiVec2 (*fn)(double), double x);
      extern int ffi_fixture_counter;
      const char *ffi_fixture_null_string(void);
    ]]
    local C = ffi.C
    local v = C.ffi_fixture_vec2_add({1.5, 2}, ffi.new("FfiVec2", 10, 20))
    assert(v.x == 11.5 and v.y == 22 and ffi.istype("FfiVec2", v))
    local m = C.ffi_fixture_mixed_bump({id = 41, weight = 1.25, value = 2})
    assert(m.id == 42 and m.weight == 2.5 and m.value == 2.5)
    local big = C.ffi_fixture_big_sum({1, 2, 3}, {10, 20, math.maxinteger - 3})
    assert(big.a == 11 and big.b == 22 and big.c == math.maxinteger)
    local f3 = C.ffi_fixture_floats3_rev({1, 2, 3})
    assert(f3.a == 3 and f3.b == 2 and f3.c == 1)
    assert(ffi.string(C.ffi_fixture_triple_upper({c = "abc"}).c, 3) == "ABC")
    assert(C.ffi_fixture_union_next({i = 41}).i == 42)
    assert(C.ffi_fixture_after_regs(1, 2, 3, 4, 5, 6, {7, 0.5, 0.25}) == 28.75)

    C.ffi_fixture_counter = 5
    assert(C.ffi_fixture_counter == 5)
    assert(C.ffi_fixture_null_string() == nil)

    assert(C.ffi_fixture_apply(function(a, b) return a * b end, 6, 7) == 42)
    local cb = ffi.cast("int (*)(int)", function(i) return i * i end)
    assert(C.ffi_fixture_sum_calls(cb, 4) == 14)
    cb:set(function() return 1 end)
    assert(C.ffi_fixture_sum_calls(cb, 4) == 4)
    cb:free()
    local ok, err = pcall(C.ffi_fixture_sum_calls, cb, 1)
    assert(not ok and err:find("freed callback", 1, true), err)
    assert(C.ffi_fixture_apply_vec(function(p) return p.x - p.y end, {5, 2}) == 3)
    local made = C.ffi_fixture_make_vec(function(x) return {x, -x} end, 2.5)
    assert(made.x == 2.5 and made.y == -2.5)

    -- An error inside a callback is raised once the C call has returned.
    local seen = 0
    ok, err = pcall(C.ffi_fixture_sum_calls, function(i)
      seen = seen + 1
      if i == 1 then error("boom at " .. i) end
      return 0
    end, 5)
    assert(not ok and err:find("boom at 1", 1, true), err)
    assert(seen == 2)  -- the remaining calls were skipped
    ok, err = pcall(C.ffi_fixture_apply, function() return "nope" end, 1, 2)
    assert(not ok and err:find("cannot convert 'string' to 'int'", 1, true), err)
    assert(C.ffi_fixture_apply(function(a, b) return a + b end, 1, 2) == 3)

    -- Callbacks nest, run on the calling coroutine, and pass errors out level by level.
    local nested = C.ffi_fixture_apply(function(a, b)
      return C.ffi_fixture_apply(function(x, y) return x * y end, a, b) + 1
    end, 3, 4)
    assert(nested == 13)
    ok, err = pcall(C.ffi_fixture_apply, function(a, b)
      return C.ffi_fixture_apply(function() error({code = 5}) end, a, b)
    end, 3, 4)
    assert(not ok and type(err) == "table" and err.code == 5)
    local co = coroutine.wrap(function()
      return C.ffi_fixture_apply(function(a, b) return a - b end, 10, 3)
    end)
    assert(co() == 7)
    co = coroutine.wrap(function()
      return pcall(C.ffi_fixture_apply, function() coroutine.yield() end, 1, 2)
    end)
    ok, err = co()
    assert(not ok and err:find("yield across", 1, true), err)
  )lua"),
            "");
}

TEST_F(FfiTest, ReportsErrorsClearly) {
  EXPECT_EQ(Run(R"lua(
    local ffi = require "ffi"
    ffi.cdef[[
      int abs(int);
      size_t strlen(const char *);
      int declared_but_missing_xyz(void);
      typedef struct { int x; } pt;
    ]]
    local C = ffi.C
    local cases = {
      {"input:1: ')' expected near 'int'", ffi.cdef, "int foo(int x int y);"},
      {"input:2: bitfield 'a' is not supported near ':'", ffi.cdef, "\n struct s { int a : 3; };"},
      {"input:1: '[?]' is only allowed on the outermost array", ffi.cdef, "int f(int a[?]);"},
      {"input:1: '[?]' is only allowed", ffi.cdef, "extern int vla_var[?];"},
      {"input:1: flexible array member 'a' must be the last field", ffi.cdef,
       "struct vla_first { int a[?]; int b; };"},
      {"'[?]' is only allowed", ffi.typeof, "int (*)[?]"},
      {"'[?]' is only allowed", ffi.typeof, "int[3][?]"},
      {"'<eof>' expected near '<name>'", ffi.typeof, "int x"},
      {"parameterised types ('$') are not supported", ffi.cdef, "typedef struct { $ x; } t;"},
      {"unsupported attribute 'noreturn'", ffi.cdef, "void exit(int) __attribute__((noreturn));"},
      {"C++ declarations are not supported ('class')", ffi.cdef, "class Foo { int x; };"},
      {"C++ reference types are not supported", ffi.cdef, "int &r;"},
      {"preprocessor directives are not supported near '#define X 1'", ffi.cdef, "#define X 1"},
      {"unknown type name 'bogus_t'", ffi.cdef, "bogus_t x;"},
      {"'}' expected near '<eof>'", ffi.new, "struct { int a;"},
      {"'long double' is not supported", ffi.cdef, "long double ld;"},
      {"missing declaration for symbol 'never_declared'", function() return C.never_declared end},
      {"cannot resolve symbol 'declared_but_missing_xyz'",
       function() return C.declared_but_missing_xyz end},
      {"wrong number of arguments for function call to 'abs' (expected 1, got 0)", C.abs},
      {"wrong number of arguments for function call to 'abs' (expected 1, got 2)", C.abs, 1, 2},
      {"bad argument #1 to 'strlen' (cannot convert 'number' to 'const char *')", C.strlen, 42},
      {"bad argument #1 to 'abs' (cannot convert 'string' to 'int')", C.abs, "x"},
      {"bad argument #1 to 'strlen' (cannot convert 'table' to 'const char *')", C.strlen, {}},
      {"cannot convert 'string' to 'char *'", ffi.new, "char *", "x"},
      {"libdefinitely_missing_xyz.so", ffi.load, "definitely_missing_xyz"},
      {"'pt' has no member named 'z'", function() return ffi.new("pt").z end},
      {"attempt to write to constant location", function() ffi.new("const pt").x = 1 end},
      {"cannot create a cdata of type 'void'", ffi.new, "void"},
      {"only scalar types", ffi.cast, "pt", 1},
      {"cannot create a callback for vararg function", ffi.cast, "int (*)(int, ...)", print},
      {"size of C type 'struct undefined_s' is unknown", ffi.new, "struct undefined_s"},
      {"'int [?]' needs an element count", ffi.new, "int[?]"},
      {"length must not be negative", ffi.new, "int[?]", -1},
      {"size of 'int [?]' is too large", ffi.new, "int[?]", 2 ^ 40},
      {"too many initializers for 'int [?]'", ffi.new, "int[?]", 2, 1, 2, 3},
      {"index 4 is out of bounds for 'int [?]'", function() return ffi.new("int[?]", 4)[4] end},
      {"index 3 is out of bounds for 'int [3]'", function() return ffi.new("int[3]")[3] end},
      {"type is nested too deeply", ffi.typeof, "int" .. string.rep("*", 300)},
      {"declaration is nested too deeply", ffi.cdef, "int " .. string.rep("(", 1e5) .. "x;"},
      {"unexpected character near '\\x01'", ffi.cdef, "int \1;"},
    }
    for i, c in ipairs(cases) do
      local ok, err = pcall(c[2], select(3, table.unpack(c)))
      assert(not ok, "case " .. i .. " did not fail")
      assert(tostring(err):find(c[1], 1, true), "case " .. i .. ": " .. tostring(err))
    end
    -- the last declaration may go without its semicolon
    ffi.cdef "int labs_alias(int) __asm__(\"abs\")"
    assert(C.abs(-1) == 1 and C.labs_alias(-2) == 2)
  )lua"),
            "");
}

}  // namespace
