// The binding: classes by name, overloads, marshalling, the object pool and handles.
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/scene_object.h"
#include "engine/core/task.h"
#include "engine/core/transform.h"
#include "engine/lua/bind.h"
#include "engine/lua/env.h"
#include "support/lua_run.h"
#include "support/player_fixture.h"

namespace {

using engine::Bytes;
using engine::LogLevel;
using engine::Ref;
using engine::SceneObject;
using namespace engine::lua;

// A program class of statics, in the shape the services have.
struct Calc {
  static int Add(int a, int b) { return a + b; }
  static std::string Kind(const std::string&) { return "text"; }
  static std::string Kind(const Bytes&) { return "bytes"; }
  static std::string Kind(int64_t) { return "integer"; }
  static std::string Kind(double) { return "number"; }
  static std::string Echo(const std::string& text) { return text; }
  static bool Write(const std::string& path, std::string& message) {
    if (path.empty()) {
      message = "empty path";
      return false;
    }
    return true;
  }
  static int32_t Narrow(int32_t v) { return v; }
  static uint16_t Small(uint16_t v) { return v; }
  static double Half(double v) { return v / 2; }
  static int Fail() { throw std::runtime_error("service failure"); }
  static int mode;
};
int Calc::mode = 3;

// A plain program object handed to Lua by shared pointer.
struct Counter {
  int value = 0;
  int Step(int by) { return value += by; }
};

// Names that are both a method and a property: the nearest class's member is the one, and
// in one class the later registration.
struct Shape {
  int size = 2;
};
struct Cube : Shape {};
// Classes whose instances have no properties.
struct Plain {
  int Get() const { return 5; }
};
struct PlainChild : Plain {};

enum class Color3 { Red = 1, Green = 2 };

// Values wider and deeper than the stack room a call is given.
template <std::size_t... I>
auto Numbers(std::index_sequence<I...>) {
  return std::make_tuple(static_cast<int>(I)...);
}
template <int kDepth>
struct Nest {
  using T = std::vector<typename Nest<kDepth - 1>::T>;
  static T Make() { return {Nest<kDepth - 1>::Make()}; }
};
template <>
struct Nest<0> {
  static int Make() { return 1; }
  using T = int;
};

class Marker : public engine::Behaviour {
  KRODU_OBJECT(Marker, engine::Behaviour)
};
KRODU_DEFINE_TYPE(Marker, "Tests.Marker")

void BindTestClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  Class<Calc>("Calc")
      .Static("Add", &Calc::Add)
      .Static("Kind", static_cast<std::string (*)(const std::string&)>(&Calc::Kind))
      .Static("Kind", static_cast<std::string (*)(const Bytes&)>(&Calc::Kind))
      .Static("Kind", static_cast<std::string (*)(int64_t)>(&Calc::Kind))
      .Static("Kind", static_cast<std::string (*)(double)>(&Calc::Kind))
      .Static("Echo", &Calc::Echo)
      .Static("Write", &Calc::Write)
      .Static("Narrow", &Calc::Narrow)
      .Static("Small", &Calc::Small)
      .Static("Half", &Calc::Half)
      .Static("Fail", &Calc::Fail)
      .Static("Total",
              [](const std::vector<int>& items) {
                int sum = 0;
                for (int i : items) sum += i;
                return sum;
              })
      .Static("Weights",
              [](const std::map<std::string, int>& weights) {
                return static_cast<int>(weights.size());
              })
      .Static("Sum",
              [](Varargs rest) {
                double sum = 0;
                for (auto& v : rest.values) sum += v.AsNumber();
                return sum;
              })
      .Static("Pair", [](int a) { return std::make_tuple(a, a * 2, std::string("x")); })
      .Static("Color", [](Color3 c) { return static_cast<int>(c); })
      .StaticProperty(
          "Mode", [] { return Calc::mode; }, [](int m) { Calc::mode = m; })
      .StaticProperty("Version", [] { return std::string("1.0"); })
      .Constant("Limit", 20);
  Class<Counter>("Game.Counter")
      .Constructor<>()
      .Method("Step", &Counter::Step)
      .Method("Reset", [](Counter& c) { c.value = 0; })
      .Method("Reset", [](Counter& c, int value) { c.value = value; })
      .Field("value", &Counter::value)
      .binding()
      .InstanceMember("sink", Member::Kind::Property)
      .SetSetter(MakeMethod<Counter>([](Counter& c, int value) { c.value = value; }));
  Class<Shape>("Tests.Shape")
      .Constructor<>()
      .Method("Size", [](const Shape& s) { return s.size; })
      .Method("Area", [](const Shape& s) { return s.size * s.size; })
      .Property("Area", [](const Shape&) { return -1; })
      .Property("Volume", [](const Shape&) { return -1; })
      .Method("Volume", [](const Shape& s) { return s.size * s.size * s.size; });
  Class<Cube, Shape>("Tests.Cube").Constructor<>().Property("Size", [](const Cube& c) {
    return c.size * 100;
  });
  Class<Plain>("Tests.Plain").Method("Get", &Plain::Get);
  Class<PlainChild, Plain>("Tests.PlainChild").Constructor<>();
  Class<Marker, engine::Behaviour>("Tests.Marker");
  Class<void>("CounterExtend").Extension("Double", [](Counter& c) { return c.value * 2; });
  Class<void>("SceneObjectExtend").Extension("NameLength", [](SceneObject& o) {
    return static_cast<int>(o.name().size());
  });
  Enum<Color3>("Color3", {{"Red", Color3::Red}, {"Green", Color3::Green}});
  Class<void>("Wide")
      .Static("Results",
              [](int& out) {
                out = 1;
                return Numbers(std::make_index_sequence<30>{});
              })
      .Static("Nested", [] { return Nest<16>::Make(); })
      .Static("Call", [](const LuaFunction& f) {
        std::apply([&](auto... n) { f.Invoke(n...); }, Numbers(std::make_index_sequence<30>{}));
      });
}

// A row of a table of failing chunks: the chunk, and its error or a part of it.
struct CodeAndError {
  const char* code;
  const char* error;
};

class Binding : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    BindTestClasses();
    env_ = LuaEnv::Create();
  }
  void TearDown() override {
    env_.reset();
    PlayerTest::TearDown();
  }
  // Runs a chunk; a Lua error fails the test with its message.
  std::vector<LuaValue> Run(const std::string& code) {
    return testing_support::RunLuaChunk(*env_, code);
  }
  // The error text of a chunk that must fail.
  std::string ErrorOf(const std::string& code) {
    try {
      env_->DoString(code, "test");
    } catch (const LuaException& e) {
      return e.what();
    }
    ADD_FAILURE() << "no error from: " << code;
    return {};
  }
  std::shared_ptr<LuaEnv> env_;
};

TEST_F(Binding, OverloadsOutParametersAndResults) {
  Run(R"(
    assert(Calc.Add(2, 3) == 5)
    -- Text and bytes are both strings: UTF-8 takes the text form.
    assert(Calc.Kind("abc") == "text")
    assert(Calc.Kind(7) == "integer")
    assert(Calc.Kind(7.5) == "number")
    -- The result first, then the out parameter.
    local ok, message = Calc.Write("")
    assert(ok == false and message == "empty path")
    ok, message = Calc.Write("a.txt")
    assert(ok == true and message == "")
    local a, b, c = Calc.Pair(4)
    assert(a == 4 and b == 8 and c == "x")
    assert(Calc.Sum(1, 2.5, 3) == 6.5)
    assert(Calc.Color(Color3.Green) == 2 and Color3.Red == 1)
    assert(Calc.Limit == 20)
  )");
}

TEST_F(Binding, StringsThatAreNoUtf8StayBytes) {
  Run(R"(
    local cases = {
      {"", "text"}, {"abc", "text"}, {"\u{4E8C}\u{10FFFF}", "text"},
      {"Z\195", "bytes"},            -- cut short
      {"\255", "bytes"},             -- no lead byte
      {"\192\175", "bytes"},        -- overlong
      {"\237\160\128", "bytes"},   -- a surrogate
      {"\244\144\128\128", "bytes"},  -- past U+10FFFF
    }
    for i, case in ipairs(cases) do
      assert(Calc.Kind(case[1]) == case[2], i)
    end
    assert(Calc.Echo("\u{4E8C}") == "\u{4E8C}")
  )");
  // Where only text fits, the call fails and says which argument and where.
  auto err = ErrorOf("Calc.Echo('Z\\195')");
  EXPECT_NE(err.find("bad argument #1 to 'Calc.Echo' (text expected, got a string that is not "
                     "UTF-8: byte 0xC3 at position 2)"),
            std::string::npos)
      << err;
}

TEST_F(Binding, NumberConversionsAtTheirEdges) {
  Run(R"(
    assert(Calc.Narrow(2147483647) == 2147483647)
    assert(Calc.Narrow(-2147483648) == -2147483648)
    assert(Calc.Narrow(3.0) == 3)            -- an integral float is an integer
    assert(math.type(Calc.Narrow(3.0)) == "integer")
    assert(Calc.Half(3) == 1.5)              -- an integer is a number
    assert(Calc.Small(65535) == 65535)
    assert(Calc.Narrow("12") == 12)          -- as Lua's own functions take it
    assert(Calc.Kind("12") == "text")        -- but a string fits text best
  )");
  for (const CodeAndError& c : std::vector<CodeAndError>{
           {"Calc.Narrow(2147483648)", "out of range for a 32-bit signed integer"},
           {"Calc.Narrow(-2147483649)", "out of range for a 32-bit signed integer"},
           {"Calc.Small(-1)", "out of range for a 16-bit unsigned integer"},
           {"Calc.Small(65536)", "out of range for a 16-bit unsigned integer"},
           {"Calc.Narrow(2.5)", "bad argument #1 to 'Calc.Narrow' (integer expected, got number)"},
           {"Calc.Narrow('x')", "bad argument #1 to 'Calc.Narrow' (integer expected, got string)"},
           {"Calc.Narrow()", "bad argument #1 to 'Calc.Narrow' (integer expected, got no value)"},
       }) {
    std::string err = ErrorOf(c.code);
    EXPECT_NE(err.find(c.error), std::string::npos) << c.code << ": " << err;
  }
}

TEST_F(Binding, PropertiesConstructorsExtensionsAndNamespaces) {
  Calc::mode = 3;
  Run(R"(
    assert(Calc.Mode == 3)
    Calc.Mode = 9
    local c = Game.Counter()
    assert(c:Step(2) == 2 and c:Step(3) == 5)
    c.value = 10
    assert(c.value == 10)
    assert(c:Double() == 20)                  -- extension as a method
    assert(CounterExtend.Double(c) == 20)     -- and as a static
    local o = Engine.SceneObject("abcd")
    assert(o:NameLength() == 4)
    assert(o.transform.sceneObject == o)
    assert(Engine.SceneObject().name == "New Scene Object")
    assert(c.missing == nil)
  )");
  EXPECT_EQ(Calc::mode, 9);
}

// Each row: a chunk and its error, worded as Lua's own functions word theirs.
TEST_F(Binding, ErrorsSpeakLuasConventions) {
  Run("c = Game.Counter() o = Engine.SceneObject('o')");
  for (const CodeAndError& c : std::vector<CodeAndError>{
           // A member called with bad arguments: self is not counted in a method call.
           {"c:Step('x')", "bad argument #1 to 'Game.Counter.Step' (integer expected, got string)"},
           {"c.Step(c, 'x')",
            "bad argument #2 to 'Game.Counter.Step' (integer expected, got string)"},
           {"o:CompareTag('Z\\195')",
            "bad argument #1 to 'Engine.SceneObject.CompareTag' (text expected, got a string "
            "that is not UTF-8: byte 0xC3 at position 2)"},
           {"Calc.Total({1, 'x'})",
            "bad argument #1 to 'Calc.Total' (item 2: integer expected, got string)"},
           {"Calc.Weights({a = 1, b = 'x'})",
            "bad argument #1 to 'Calc.Weights' (field 'b': integer expected, got string)"},
           // A bad self, and statics and methods called the other way.
           {"local t = {Step = c.Step} t:Step(1)",
            "calling 'Game.Counter.Step' on bad self (Game.Counter expected, got table)"},
           {"Calc:Add(1, 2)", "calling 'Calc.Add' on bad self (integer expected, got Calc)"},
           {"c.Step(1)",
            "bad argument #1 to 'Game.Counter.Step' (Game.Counter expected, got integer)"},
           // Too few arguments read as none; a constructor takes its count.
           {"Calc.Add(1)", "bad argument #2 to 'Calc.Add' (integer expected, got no value)"},
           {"Game.Counter(1)",
            "wrong number of arguments to 'Game.Counter.new' (0 expected, got 1)"},
           // Overloads that do not fit: the arguments after a self that does.
           {"Calc.Kind({})", "no overload of 'Calc.Kind' takes (table)"},
           {"Calc.Kind()", "no overload of 'Calc.Kind' takes no arguments"},
           {"c:Reset('x', 2)", "no overload of 'Game.Counter.Reset' takes (string, integer)"},
           {"c.Reset(1)",
            "bad argument #1 to 'Game.Counter.Reset' (Game.Counter expected, got integer)"},
           {"local t = {Reset = c.Reset} t:Reset()",
            "calling 'Game.Counter.Reset' on bad self (Game.Counter expected, got table)"},
           // Properties and other members.
           {"c.value = 'x'", "bad value for 'Game.Counter.value' (integer expected, got string)"},
           {"Calc.Mode = {}", "bad value for 'Calc.Mode' (integer expected, got table)"},
           {"o.transform.position = {x = 'a'}",
            "bad value for 'Engine.Transform.position' (Engine.Vector3 field 'x': number "
            "expected, got string)"},
           {"Calc.Version = '2'", "attempt to assign to 'Calc.Version' (a read-only property)"},
           {"o.activeSelf = false",
            "attempt to assign to 'Engine.SceneObject.activeSelf' (a read-only property)"},
           {"return c.sink", "attempt to read 'Game.Counter.sink' (a write-only property)"},
           {"c.Step = nil", "attempt to assign to 'Game.Counter.Step' (a function)"},
           {"Calc.Limit = 1", "attempt to assign to 'Calc.Limit' (a constant)"},
           {"c.nothing = 1", "attempt to assign to 'Game.Counter.nothing' (no such member)"},
       }) {
    EXPECT_EQ(ErrorOf(c.code), std::string("[string \"test\"]:1: ") + c.error) << c.code;
  }
}

TEST_F(Binding, MembersAreFoundInTheirNearestClass) {
  Run(R"(
    local shape, cube, plain = Tests.Shape(), Tests.Cube(), Tests.PlainChild()
    for _ = 1, 2 do  -- the second time finds what the first one bound
      assert(shape:Size() == 2 and cube.Size == 200)
      assert(shape.Area == -1 and shape:Volume() == 8)
      assert(plain:Get() == 5 and plain.missing == nil and plain[1] == nil)
    end
  )");
}

// Results, tables and arguments pushed where the stack is all but full raise Lua's stack
// overflow instead of writing past its end.
TEST_F(Binding, PushesNearTheStackLimitRaiseStackOverflow) {
  Run(R"(
    local filler = {}
    for i = 1, 1000000 do filler[i] = true end
    -- The error of f run with as full a stack as can be.
    function nearFull(f)
      local function run(n) return pcall(function() f(table.unpack(filler, 1, n)) end) end
      local fits, fails = 0, #filler
      while fails - fits > 1 do
        local mid = (fits + fails) // 2
        if run(mid) then fits = mid else fails = mid end
      end
      return select(2, run(fails))
    end
  )");
  for (const CodeAndError& c : std::vector<CodeAndError>{
           {"Wide.Results()", "stack overflow (too many results)"},
           {"Wide.Nested()", "stack overflow (tables nested too deep)"},
           {"Wide.Call(function() end)", "Wide.Call: stack overflow (too many arguments)"},
       }) {
    auto err = Run(std::string("return nearFull(function(...) ") + c.code + " end)");
    ASSERT_EQ(err.size(), 1u) << c.code;
    EXPECT_NE(err[0].ToString().find(c.error), std::string::npos)
        << c.code << ": " << err[0].ToString();
  }
}

TEST_F(Binding, AFunctionThatUnbalancesTheStackAbortsInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Class<void>("Leaky").Static("Push", [](lua_State* L) {
    lua_pushnil(L);
    return 1;
  });
  env_ = LuaEnv::Create();  // sees the class bound just now
  EXPECT_DEATH(env_->DoString("Leaky.Push()"),
               "lua binding: Leaky.Push left the Lua stack unbalanced: it pushed 2 values and "
               "returns 1");
}

TEST_F(Binding, EngineLogAndValueTypes) {
  Run(R"(
    Engine.Debug.Log("hello")
    Engine.Debug.LogWarning(42)
    Engine.Debug.LogError("bad " .. tostring(nil))
    local o = Engine.SceneObject("moved")
    o.transform.position = {x = 1, y = 2, z = 3}
    local p = o.transform.position
    assert(p.x == 1 and p.y == 2 and p.z == 3)
    assert(p == Engine.Vector3.New(1, 2, 3))
    assert(tostring(p):find("Engine.Vector3") == 1)
  )");
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "hello"));
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "42"));
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "bad nil"));
}

TEST_F(Binding, DateTimesAndTasks) {
  static auto task = std::make_shared<engine::TaskOf<int>>();
  Class<void>("TaskSource").Static("Get", [] { return task; }).Static("When", [] {
    return engine::DateTime(engine::DateTime::Clock::from_time_t(3e7));
  });
  env_ = LuaEnv::Create();  // sees the class bound just now
  Run(R"(
    local when = TaskSource.When()            -- 1970-12-14 UTC
    assert(when.Year == 1970 and when.Month == 12, when:ToString())
    assert(when.Ticks > 621355968000000000)   -- after 1970-01-01
    assert(#when:ToString() == 19)
    t = TaskSource.Get()
    assert(t.IsCompleted == false)
    local ok, err = pcall(function() return t.Result end)
    assert(not ok and err:find("has not completed"), err)
  )");
  std::thread([] { task->Complete(7); }).join();
  Run("assert(t.IsCompleted and not t.IsFaulted and t.Result == 7 and t.Exception == nil)");
  task.reset();
}

TEST_F(Binding, ProxiesAreIdenticalAndLetGoAfterDestroyAndTick) {
  auto object = SceneObject::Create("target");
  auto marker = object->AddComponent<Marker>();
  LuaTable g = env_->Global();
  Run("function keep(o) held = o end function same(a, b) return rawequal(a, b) end");
  auto same = g.Get("same").AsFunction();
  auto results = same.Invoke(object, object);
  EXPECT_TRUE(results.at(0).AsBool());
  // Seen as its base class, the component is still the same proxy.
  results = same.Invoke(marker, std::static_pointer_cast<engine::Component>(marker));
  EXPECT_TRUE(results.at(0).AsBool());
  g.Get("keep").AsFunction().Invoke(marker);
  EXPECT_EQ(env_->pool().reverseCount(), 2);

  Run("assert(Engine.Object.IsAlive(held)) assert(held.sceneObject.name == 'target')");
  engine::Object::DestroyImmediate(object);
  for (int i = 0; i < 5; ++i) env_->Tick();
  EXPECT_EQ(env_->pool().reverseCount(), 0);
  std::weak_ptr<Marker> weak = marker;
  marker.reset();
  object.reset();
  Step();                       // the engine lets go of what it held for the destroyed behaviour
  EXPECT_TRUE(weak.expired());  // and so did the pool
  Run("assert(not Engine.Object.IsAlive(held))");
  EXPECT_NE(ErrorOf("return held.enabled").find("called on a destroyed Tests.Marker"),
            std::string::npos);
  // Collecting the proxy frees its slot.
  Run("held = nil collectgarbage() collectgarbage()");
  int used = 0;
  for (int i = 0; i < env_->pool().count(); ++i) used += env_->pool().At(i) != nullptr;
  EXPECT_EQ(used, 0);
}

TEST_F(Binding, ErrorsCrossTheBoundaryBothWays) {
  Run(R"(
    local ok, err = pcall(Calc.Fail)
    assert(not ok and err:find("Calc.Fail: service failure"), err)
    function boom() error("script failure") end
  )");
  auto boom = env_->Global().Get("boom").AsFunction();
  try {
    boom.Call();
    ADD_FAILURE() << "no error";
  } catch (const LuaException& e) {
    EXPECT_NE(std::string(e.what()).find("script failure"), std::string::npos);
    EXPECT_NE(e.stackTrace().find("stack traceback"), std::string::npos);
  }
  EXPECT_THROW(env_->DoString("this is not lua", "bad"), LuaException);
}

TEST_F(Binding, AValueTakenAsAnIntegerFollowsLuasConversion) {
  auto values = Run("return 7, 3.0, -0.0, 2.5, 0/0, math.huge, 2^63, -2^63");
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[0].AsInteger(), 7);
  EXPECT_EQ(values[1].AsInteger(), 3);
  EXPECT_EQ(values[2].AsInteger(), 0);
  for (int i : {3, 4, 5, 6}) EXPECT_THROW(values[i].AsInteger(), BindingError) << i;
  EXPECT_EQ(values[7].AsInteger(), std::numeric_limits<int64_t>::min());
}

TEST_F(Binding, HandlesAfterDisposeAndOnOtherThreads) {
  Run("t = {n = 1} function f() return t.n end");
  LuaTable t = env_->Global().Get("t").AsTable();
  LuaFunction f = env_->Global().Get("f").AsFunction();
  EXPECT_EQ(f.Call().at(0).AsInteger(), 1);
  EXPECT_EQ(f.ReferenceId(), f.ReferenceId());
  EXPECT_NE(f.ReferenceId(), env_->Global().Get("pcall").AsFunction().ReferenceId());

  // A handle dropped on a worker is released later, on the main thread.
  {
    LuaTable moved = env_->NewTable();
    std::thread([h = std::move(moved)]() mutable { h = LuaTable(); }).join();
  }
  EXPECT_EQ(env_->core()->pendingReleases.size(), 1u);
  env_->Tick();
  EXPECT_TRUE(env_->core()->pendingReleases.empty());

  env_->Dispose();
  EXPECT_FALSE(f.alive());
  EXPECT_THROW(f.Call(), LuaException);
  EXPECT_THROW(t.Get("n"), LuaException);
  EXPECT_THROW(env_->DoString("return 1"), LuaException);
}

TEST_F(Binding, DisposeFromInsideACallIsDeferred) {
  static std::shared_ptr<LuaEnv>* current = nullptr;
  current = &env_;
  Class<void>("EnvControl").Static("Dispose", [] { (*current)->Dispose(); });
  env_ = LuaEnv::Create();  // sees the class bound just now
  auto results =
      env_->DoString("EnvControl.Dispose() local x = {} for i = 1, 10 do x[i] = i end return #x");
  EXPECT_EQ(results.at(0).AsInteger(), 10);
  EXPECT_TRUE(env_->disposed());
  EXPECT_EQ(env_->state(), nullptr);
}

TEST_F(Binding, ModulesLoadersAndUserValues) {
  env_->AddBuiltin("answer", [](lua_State* L) {
    lua_pushinteger(L, 42);
    return 1;
  });
  std::vector<std::string> asked;
  env_->AddLoader([&](std::string& name) -> std::optional<Bytes> {
    asked.push_back("first:" + name);
    if (name != "mod.a") return std::nullopt;
    name = "/root/mod/a.lua.txt";
    std::string code = "return {where = ...}";
    return Bytes(code.begin(), code.end());
  });
  env_->AddLoader([&](std::string& name) -> std::optional<Bytes> {
    asked.push_back("second:" + name);
    if (name != "mod.broken") return std::nullopt;
    name = "/root/mod/broken.lua.txt";
    std::string code = "return {";
    return Bytes(code.begin(), code.end());
  });
  Run(R"(
    assert(require("answer") == 42)
    local a = require("mod.a")
    assert(a.where == "mod.a", a.where)
  )");
  EXPECT_EQ(asked, (std::vector<std::string>{"first:mod.a"}));
  std::string err = ErrorOf("require('mod.broken')");
  EXPECT_NE(err.find("/root/mod/broken.lua.txt"), std::string::npos) << err;
  err = ErrorOf("require('mod.none')");
  EXPECT_NE(err.find("module 'mod.none' not found"), std::string::npos) << err;

  // The user value: set through the environment's function, read back from Lua.
  auto object = SceneObject::Create("tied");
  auto tie = env_->UserValueFunction();
  ASSERT_TRUE(tie.has_value());
  LuaTable table = env_->NewTable();
  tie->Invoke(object, table);
  env_->Global().Set("tied", LuaValue(Box(object)));
  EXPECT_TRUE(env_->DoString("return debug.getuservalue(tied)").at(0) == LuaValue(table));
  env_->RemoveUserValueFunction();
  EXPECT_FALSE(env_->UserValueFunction().has_value());

  // A chunk in an environment table of its own.
  LuaTable sandbox = env_->NewTable();
  sandbox.Set("x", 5);
  EXPECT_EQ(env_->DoString("return x", "chunk", &sandbox).at(0).AsInteger(), 5);
}

}  // namespace
