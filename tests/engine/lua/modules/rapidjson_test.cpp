#include <gtest/gtest.h>

#include "support/lua_chunk.h"

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "engine/lua/modules/modules.h"

namespace {

// A fresh Lua state with the module preloaded; Run() executes a chunk that sees `rapidjson`
// as a local and fails with the Lua error message.
class RapidJsonTest : public ::testing::Test {
 protected:
  RapidJsonTest() : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    lua_getglobal(L_, "package");
    lua_getfield(L_, -1, "preload");
    lua_pushcfunction(L_, engine::lua::OpenRapidJson);
    lua_setfield(L_, -2, "rapidjson");
    lua_pop(L_, 2);
  }
  ~RapidJsonTest() override { lua_close(L_); }

  ::testing::AssertionResult Run(const std::string& chunk) {
    std::string code = "local rapidjson = require('rapidjson'); " + chunk;
    return testing_support::RunChunk(L_, code);
  }

  lua_State* L_;
};

TEST_F(RapidJsonTest, RoundTripsCanonicalText) {
  EXPECT_TRUE(Run(R"(
    local cases = {
      '{"a":[1,2,{"b":null}],"c":{"d":[]},"e":{},"f":"x"}',
      '[[],{},[{}],[[[]]],[null,true,false]]',
      '[1.5,-2,0.1,1e300,"s"]',
      '"text"', '123', '-1.25', 'true', 'false', 'null',
    }
    for _, text in ipairs(cases) do
      local value, err = rapidjson.decode(text)
      assert(err == nil, err)
      local again = rapidjson.encode(value, {sort_keys = true})
      assert(again == text, text .. ' came back as ' .. again)
    end

    local v = rapidjson.decode('{"list":[10,{"k":"v"}],"n":{"m":{"deep":[true]}}}')
    assert(v.list[1] == 10 and v.list[2].k == 'v' and v.n.m.deep[1] == true)
    assert(#v.list == 2)

    -- Plain Lua tables: sequences become arrays, everything else objects.
    assert(rapidjson.encode({1, 2, 3}) == '[1,2,3]')
    assert(rapidjson.encode({{}, {x = {1}}}) == '[{},{"x":[1]}]')
    local shared = {1}
    assert(rapidjson.encode({shared, shared}) == '[[1],[1]]')
  )"));
}

TEST_F(RapidJsonTest, NumbersKeepTheirSubtypeAndValue) {
  EXPECT_TRUE(Run(R"(
    local ints = {
      {math.maxinteger, '9223372036854775807'},
      {math.mininteger, '-9223372036854775808'},
      {(1 << 53) + 1, '9007199254740993'},
      {0, '0'}, {-1, '-1'}, {4294967296, '4294967296'},
    }
    for _, c in ipairs(ints) do
      local text = rapidjson.encode(c[1])
      assert(text == c[2], 'encoded ' .. text)
      local back = rapidjson.decode('[' .. text .. ']')[1]
      assert(math.type(back) == 'integer' and back == c[1], text)
    end

    -- The last two are misread by a reader without full-precision parsing.
    local floats = {0.1, 1e300, -1e-300, 5e-324, 1 / 3, math.pi, 2.5, 2^63, -2^70,
                    1.1731763595847266e+274, -3.3783182893659003e-147}
    for _, f in ipairs(floats) do
      local text = rapidjson.encode(f)
      local back = rapidjson.decode(text)
      assert(math.type(back) == 'float' and back == f, 'lost ' .. text)
    end
    assert(rapidjson.encode(0.1) == '0.1')

    -- Floats without a fraction inside the 64-bit range are written as integers.
    local integral = {
      {1990.0, '1990'}, {-1e7, '-10000000'}, {-0.0, '0'}, {2.0^53, '9007199254740992'},
      {-2.0^63, '-9223372036854775808'}, {2.0^63, '9223372036854776000.0'},
      {1e20, '100000000000000000000.0'}, {{1990.0, 0.5}, '[1990,0.5]'},
    }
    for _, c in ipairs(integral) do
      local text = rapidjson.encode(c[1])
      assert(text == c[2], c[2] .. ' encoded as ' .. text)
    end

    -- Decoding keeps the sign of a negative zero; "-0" without a fraction is the integer 0.
    assert(1 / rapidjson.decode('-0.0') == -math.huge)
    assert(math.type(rapidjson.decode('-0')) == 'integer')

    -- Text read exactly, including edges RapidJSON's own full-precision conversion misreads.
    local texts = {
      {'0.0e301', 0.0}, {'-0.0e301', -0.0}, {'1e-400', 0.0}, {'4e-324', 5e-324},
      {'1.7976931348623157e308', 1.7976931348623157e308}, {'0.000001e300', 1e294},
    }
    for _, c in ipairs(texts) do
      local v = rapidjson.decode(c[1])
      assert(math.type(v) == 'float' and v == c[2] and 1 / v == 1 / c[2], c[1])
    end
    for _, big in ipairs({'9.9e308', '1.8e308', '-1e309'}) do
      local v, err = rapidjson.decode(big)
      assert(v == nil and err:find('too big'), big)
    end

    -- Unsigned values beyond the signed range become floats.
    local big = rapidjson.decode('18446744073709551615')
    assert(math.type(big) == 'float' and big == 2^64)
    assert(math.type(rapidjson.decode('9223372036854775808')) == 'float')

    for _, bad in ipairs({0 / 0, math.huge, -math.huge}) do
      local ok, err = pcall(rapidjson.encode, {x = bad})
      assert(not ok and err:find('non%-finite'), err)
    end
  )"));
}

TEST_F(RapidJsonTest, StringsPassThroughAsUtf8) {
  EXPECT_TRUE(Run(R"(
    local texts = {'中文字符', '😀', 'mixed 中 😀 ascii', ''}
    for _, s in ipairs(texts) do
      local text = rapidjson.encode(s)
      assert(text == '"' .. s .. '"', text)
      assert(rapidjson.decode(text) == s)
    end

    assert(rapidjson.encode('q"b\\n\n\t\0\1') == [["q\"b\\n\n\t\u0000\u0001"]])
    assert(rapidjson.decode([["\u4e2d\ud83d\ude00\n\u0000"]]) == '中😀\n\0')
    local obj = rapidjson.decode([[{"键\u0000":"值"}]])
    assert(obj['键\0'] == '值')
  )"));
}

TEST_F(RapidJsonTest, TablesAndMarkers) {
  EXPECT_TRUE(Run(R"(
    local cases = {
      {{}, nil, '{}'},
      {{}, {empty_table_as_array = true}, '[]'},
      {rapidjson.array(), nil, '[]'},
      {rapidjson.object(), {empty_table_as_array = true}, '{}'},
      {rapidjson.array({1, 2, x = 'ignored'}), nil, '[1,2]'},
      {setmetatable({}, {__jsontype = 'array'}), nil, '[]'},
      -- A length above 0 makes an array of 1..length, holes as null; other keys are left out.
      {{1, nil, 3}, nil, '[1,null,3]'},
      {{1, 2, x = 3}, nil, '[1,2]'},
      {{[1] = 'n', ['1'] = 's'}, nil, '["n"]'},
      -- Objects keep only their string keys.
      {rapidjson.object({'a', 'b', c = 3}), nil, '{"c":3}'},
      {{[0] = 'z', [1.5] = true, [-2] = false, [true] = 1, [{}] = 2, [math.huge] = 3, s = 's'},
       {sort_keys = true}, '{"s":"s"}'},
      {{[0] = 'z'}, {empty_table_as_array = true}, '{}'},
      {{a = {}}, {empty_table_as_array = true}, '{"a":[]}'},
    }
    for i, c in ipairs(cases) do
      local text = rapidjson.encode(c[1], c[2])
      assert(text == c[3], i .. ': ' .. text)
    end

    local a, o = rapidjson.decode('[]'), rapidjson.decode('{}')
    assert(rapidjson.isarray(a) and not rapidjson.isobject(a))
    assert(rapidjson.isobject(o) and not rapidjson.isarray(o))
    assert(rapidjson.encode(a) == '[]' and rapidjson.encode(o, {empty_table_as_array = true}) == '{}')
    assert(not rapidjson.isarray({}) and not rapidjson.isobject(5))

    -- Marking a table that already has a metatable keeps that metatable.
    local mt = {__index = function() return 'dflt' end}
    local t = rapidjson.array(setmetatable({}, mt))
    assert(getmetatable(t) == mt and t.missing == 'dflt' and rapidjson.encode(t) == '[]')

    -- Re-marking one decoded table must not re-mark every other decoded table.
    local first, second = rapidjson.decode('{}'), rapidjson.decode('{}')
    rapidjson.array(first)
    assert(rapidjson.isarray(first) and rapidjson.isobject(second))
    assert(rapidjson.encode(second) == '{}')

    local new = rapidjson.object()
    assert(type(new) == 'table' and next(new) == nil and rapidjson.isobject(new))
  )"));
}

TEST_F(RapidJsonTest, KeyOrderAndPrettyOutput) {
  EXPECT_TRUE(Run(R"(
    local value = {zeta = 1, alpha = {3, 2}, mid = {b = true, a = rapidjson.null}, e = {}}
    local sorted = rapidjson.encode(value, {sort_keys = true})
    assert(sorted == '{"alpha":[3,2],"e":{},"mid":{"a":null,"b":true},"zeta":1}', sorted)

    local pretty = rapidjson.encode(value, {sort_keys = true, pretty = true})
    local expected = table.concat({
      '{',
      '    "alpha": [',
      '        3,',
      '        2',
      '    ],',
      '    "e": {},',
      '    "mid": {',
      '        "a": null,',
      '        "b": true',
      '    },',
      '    "zeta": 1',
      '}'}, '\n')
    assert(pretty == expected, pretty)

    -- Byte order, so non-ASCII keys sort after ASCII ones.
    assert(rapidjson.encode({['é'] = 1, z = 2}, {sort_keys = true}) == '{"z":2,"é":1}')

    -- Without sort_keys every member is still there exactly once.
    local back = rapidjson.decode(rapidjson.encode(value))
    assert(back.zeta == 1 and back.alpha[2] == 2 and back.mid.a == rapidjson.null)
  )"));
}

TEST_F(RapidJsonTest, NullSentinel) {
  EXPECT_TRUE(Run(R"(
    local null = rapidjson.null
    assert(type(null) == 'userdata' and null ~= nil and null ~= false)
    assert(rapidjson.decode('null') == null)
    local t = rapidjson.decode('{"a":null,"b":[null]}')
    assert(t.a == null and t.b[1] == null and #t.b == 1)
    assert(rapidjson.encode({null, 1}) == '[null,1]')
    assert(rapidjson.encode(nil) == 'null')
    -- Holes in a marked array are written as null.
    assert(rapidjson.encode(rapidjson.array({1, nil, 3})) == '[1,null,3]')
  )"));
}

TEST_F(RapidJsonTest, DecodeErrorsGiveNilAndMessage) {
  EXPECT_TRUE(Run(R"(
    local cases = {
      {'{"a":', 'offset 5'},
      {'[1,2', "Missing a comma or ']'"},
      {'[1] x', 'followed by other values'},
      {'[1]\0[2]', 'NUL'},
      {'"\\x"', 'Invalid escape'},
      {'"\\ud800"', 'surrogate'},
      {'"abc', 'quotation mark'},
      {'', 'empty'},
      {'   ', 'empty'},
      {'[1,]', 'Invalid value'},
      {"{'a':1}", 'name'},
      {'NaN', 'Invalid value'},
      {'01', 'followed by other values'},
      {'1e400', 'too big'},
      {'{"a" 1}', 'colon'},
    }
    for _, c in ipairs(cases) do
      local value, err = rapidjson.decode(c[1])
      assert(value == nil and type(err) == 'string', 'accepted ' .. c[1])
      assert(err:find(c[2], 1, true), c[1] .. ' -> ' .. err)
      assert(err:find('offset %d+'), err)
    end
    assert(not pcall(rapidjson.decode, {}))
  )"));
}

TEST_F(RapidJsonTest, EncodeRejectsWhatJsonCannotHold) {
  EXPECT_TRUE(Run(R"(
    local cycle = {}
    cycle.self = {cycle}
    local cases = {
      {{f = print}, 'cannot encode a function value (at $.f)'},
      {{1, {coroutine.create(print)}}, 'cannot encode a thread value (at $[2][1])'},
      {{['a b'] = io.stdout}, 'cannot encode a userdata value (at $["a b"])'},
      {cycle, 'contains itself (reference cycle) (at $.self[1])'},
      {{n = {math.huge}}, 'cannot encode the non-finite number inf (at $.n[1])'},
    }
    for i, c in ipairs(cases) do
      for _, opts in ipairs({{}, {sort_keys = true}, {pretty = true}}) do
        local ok, err = pcall(rapidjson.encode, c[1], opts)
        assert(not ok, i .. ' encoded')
        assert(err:find(c[2], 1, true), i .. ': ' .. err)
      end
    end
    assert(not pcall(rapidjson.encode))
    assert(not pcall(rapidjson.encode, {}, 'pretty'))
  )"));
}

TEST_F(RapidJsonTest, NestingDepthIsBounded) {
  EXPECT_TRUE(Run(R"(
    local function nested(n)
      local root = {}
      local t = root
      for _ = 2, n do t[1] = {}; t = t[1] end
      return root
    end
    local ok_text = rapidjson.encode(nested(1000))
    assert(ok_text == string.rep("[", 999) .. "{}" .. string.rep("]", 999))
    assert(rapidjson.decode(ok_text) ~= nil)

    local ok, err = pcall(rapidjson.encode, nested(1001))
    assert(not ok and err:find('deeper than 1000'), err)

    -- max_depth counts the tables on the way down, the outermost being 1; it never goes
    -- above the module's own bound.
    local four = {b = {c = {e = {}}}}
    assert(rapidjson.encode(four, {max_depth = 4}) == '{"b":{"c":{"e":{}}}}')
    for _, c in ipairs({{four, 3, 'deeper than 3'}, {four, -5, 'deeper than 0'},
                        {nested(1001), 5000, 'deeper than 1000'}}) do
      ok, err = pcall(rapidjson.encode, c[1], {max_depth = c[2]})
      assert(not ok and err:find(c[3]), err)
    end
    assert(rapidjson.encode(5, {max_depth = 0}) == '5')
    ok, err = pcall(rapidjson.encode, {}, {max_depth = 'deep'})
    assert(not ok and err:find('max_depth option must be an integer'), err)

    for _, n in ipairs({1001, 100000}) do
      local value, derr = rapidjson.decode(string.rep('[', n) .. string.rep(']', n))
      assert(value == nil and derr:find('deeper than 1000'), derr)
      value, derr = rapidjson.decode(string.rep('{"a":', n) .. '1' .. string.rep('}', n))
      assert(value == nil and derr:find('deeper than 1000'), derr)
    end
  )"));
}

TEST_F(RapidJsonTest, LoadAndDumpFiles) {
  std::string path = testing::TempDir() + "rapidjson_test.json";
  std::remove(path.c_str());
  lua_pushlstring(L_, path.data(), path.size());
  lua_setglobal(L_, "path");
  EXPECT_TRUE(Run(R"(
    local value = {name = '名前', list = rapidjson.array(), n = math.mininteger}
    assert(rapidjson.dump(value, path, {pretty = true, sort_keys = true}) == true)
    local f = assert(io.open(path, 'rb'))
    local content = f:read('a')
    f:close()
    assert(content == rapidjson.encode(value, {pretty = true, sort_keys = true}))

    local back = assert(rapidjson.load(path))
    assert(back.name == '名前' and rapidjson.isarray(back.list) and back.n == math.mininteger)

    -- A value that cannot be encoded leaves the file untouched.
    local ok, err = rapidjson.dump({print}, path)
    assert(ok == false and err:find('function'), err)
    assert(rapidjson.load(path).n == math.mininteger)

    f = assert(io.open(path, 'wb'))
    f:write('{"broken":')
    f:close()
    local v, lerr = rapidjson.load(path)
    assert(v == nil and lerr:find(path, 1, true) and lerr:find('offset 10'), lerr)

    -- A UTF-8 byte order mark before the text is skipped.
    f = assert(io.open(path, 'wb'))
    f:write('\xEF\xBB\xBF{"a":[1]}')
    f:close()
    assert(rapidjson.load(path).a[1] == 1)
    os.remove(path)

    -- A file that cannot be read raises; one that cannot be written gives false.
    ok, lerr = pcall(rapidjson.load, path)
    assert(not ok and lerr:find('cannot open') and lerr:find(path, 1, true), lerr)
    ok, err = rapidjson.dump({}, '/nonexistent-dir/x.json')
    assert(ok == false and err:find('cannot open'), err)
  )"));
  std::remove(path.c_str());
}

TEST_F(RapidJsonTest, DocumentsHoldExactValuesAtPointers) {
  EXPECT_TRUE(Run(R"(
    -- Numbers are read as decode reads them, and written back to the same values.
    local text = '[0.0e301,1.1731763595847266e+274,9223372036854775807,18446744073709551615,-0.0]'
    local doc = rapidjson.Document(text)
    local again = rapidjson.Document(doc:stringify())
    local values = {0.0, 1.1731763595847266e+274, math.maxinteger, 2^64, -0.0}
    for i, want in ipairs(values) do
      for _, d in ipairs({doc, again}) do
        local got = d:get('/' .. (i - 1))
        assert(got == want and math.type(got) == math.type(want) and 1 / got == 1 / want, i)
      end
    end

    -- A table becomes a document by encode's rules.
    local t = rapidjson.Document({1990.0, {1, nil, 3}, rapidjson.null, {s = 'x', [1.5] = 0}})
    assert(t:stringify() == '[1990,[1,null,3],null,{"s":"x"}]', t:stringify())
    local ok, err = pcall(rapidjson.Document, {f = print})
    assert(not ok and err:find('cannot encode a function value (at $.f)', 1, true), err)

    -- Pointers: URI fragments, appending with '-', padding arrays with null, and set
    -- replacing what is in the way.
    local d = rapidjson.Document('{"list":[1],"n":5}')
    assert(d:get('#/list/0') == 1)
    d:set('/list/-', 'end')
    d:set('/list/3', true)
    d:set('/n/k', 'v')
    assert(d:stringify() == '{"list":[1,"end",null,true],"n":{"k":"v"}}', d:stringify())
    assert(d:get('/list/2') == rapidjson.null and d:get('/list/9', 'none') == 'none')
    for _, bad in ipairs({'list', '/a~2', '#/%zz'}) do
      ok, err = pcall(d.get, d, bad)
      assert(not ok and err:find('invalid JSON pointer', 1, true), bad)
      assert(not pcall(d.set, d, bad, 1), bad)
    end

    -- A failed parse reports why and keeps the document as it was.
    local r, m = d:parse('{"a":')
    assert(r == nil and m:find('offset 5'), m)
    assert(d:get('/n/k') == 'v')
  )"));
}

TEST_F(RapidJsonTest, DocumentsStayWithinTheNestingBound) {
  EXPECT_TRUE(Run(R"(
    local deep = string.rep('[', 1001) .. string.rep(']', 1001)
    local doc = rapidjson.Document()
    local r, m = doc:parse(deep)
    assert(r == nil and m:find('deeper than 1000'), m)

    -- Each pointer token is a container above the value set there.
    local pointer = string.rep('/a', 999)
    doc:set(pointer, {1})
    local ok, err = pcall(doc.set, doc, pointer, {{}})
    assert(not ok and err:find('deeper than 1000'), err)
    ok, err = pcall(doc.set, doc, pointer .. '/a/a', 1)
    assert(not ok and err:find('pointer is deeper than 1000'), err)

    -- Every walk over a document that deep completes.
    local text = doc:stringify()
    assert(#text == 999 * 6 + 3, #text)
    local value = doc:get('')
    for _ = 1, 999 do value = value.a end
    assert(value[1] == 1)
    local validator = rapidjson.SchemaValidator(rapidjson.SchemaDocument(doc))
    assert(validator:validate(doc) == true)
  )"));
}

TEST_F(RapidJsonTest, SchemasValidateAndOutliveTheirSources) {
  EXPECT_TRUE(Run(R"(
    local schema = '{"type":"object","required":["id"],' ..
                   '"properties":{"id":{"type":"integer"},"tags":{"type":"array",' ..
                   '"items":{"type":"string","pattern":"^[a-z]+$"}}}}'
    -- The schema keeps nothing of the document, text or table it was made from.
    local sources = {rapidjson.Document(schema), schema, rapidjson.decode(schema)}
    local validators = {}
    for i, source in ipairs(sources) do
      validators[i] = rapidjson.SchemaValidator(rapidjson.SchemaDocument(source))
    end
    sources = nil
    collectgarbage()
    collectgarbage()

    local cases = {
      {'{"id":1,"tags":["a","b"]}', true},
      {'{"tags":[]}', 'invalid "required" in document at pointer "#"'},
      {'{"id":"1"}', 'invalid "type" in document at pointer "#/id"'},
      {'{"id":1,"tags":["ok","Not"]}', 'invalid "pattern" in document at pointer "#/tags/1"'},
    }
    for _, validator in ipairs(validators) do
      for _, c in ipairs(cases) do
        local doc = rapidjson.Document(c[1])
        local ok, err = validator:validate(doc)
        local again_ok, again_err = doc:validate(validator)
        if c[2] == true then
          assert(ok == true and again_ok == true, c[1])
        else
          assert(ok == false and err == c[2], err)
          assert(again_ok == false and again_err == c[2], again_err)
        end
      end
    end

    -- The pointer is written as a URI fragment, byte by byte, whatever the bytes of a name.
    local numbers = rapidjson.SchemaValidator(
        rapidjson.SchemaDocument('{"additionalProperties":{"type":"number"}}'))
    for key, where in pairs({['a/b~ é'] = '#/a~1b~0%20%C3%A9', ['\xF0'] = '#/%F0'}) do
      local ok, err = numbers:validate(rapidjson.Document({[key] = 'x'}))
      assert(ok == false and err == 'invalid "type" in document at pointer "' .. where .. '"', err)
    end

    -- An object used after its collector ran raises instead of reaching freed memory.
    local sd = rapidjson.SchemaDocument('{"type":"number"}')
    local v = rapidjson.SchemaValidator(sd)
    getmetatable(sd).__gc(sd)
    local ok, err = pcall(v.validate, v, rapidjson.Document('1'))
    assert(not ok and err:find('collected'), err)
    local doc = rapidjson.Document('1')
    getmetatable(doc).__gc(doc)
    assert(not pcall(doc.get, doc, ''))
  )"));
}

TEST_F(RapidJsonTest, SchemasRapidJsonWouldCompileIntoFaultsAreRefused) {
  EXPECT_TRUE(Run(R"lua(
    -- Definition i applies definition i + 1 to the same value, n of them.
    local function chain(n)
      local defs = {}
      for i = 1, n - 1 do defs[i] = string.format('"s%d":{"allOf":[{"$ref":"#/d/s%d"}]}', i, i + 1) end
      defs[n] = string.format('"s%d":{"type":"number"}', n)
      return '{"$ref":"#/d/s1","d":{' .. table.concat(defs, ',') .. '}}'
    end
    local refused = {
      {'{"$ref":"#"}', 'starts a chain that loops'},
      {'{"$ref":"#/d/a","d":{"a":{"$ref":"#/d/b"},"b":{"$ref":"#/d/a"}}}', 'loops'},
      {'{"properties":{"x":{"$ref":"#/d/x"}},"d":{"x":5}}', 'the $ref "#/d/x" names no object'},
      {'{"not":{"$ref":"#/nowhere"}}', 'the $ref "#/nowhere" names nothing'},
      {'{"allOf":[{"$ref":"#"}]}', 'a schema applied to the same value within itself'},
      {'{"$ref":"#/d/a","d":{"a":{"not":{"$ref":"#/d/b"}},"b":{"anyOf":[{"$ref":"#/d/a"}]}}}',
       'within itself'},
      {'{"dependencies":{"a":{"oneOf":[{"$ref":"#"}]}}}', 'within itself'},
      {'{"not":{"$ref":"#/d/2"},"d":{"2":{}}}', 'the $ref "#/d/2" names an object RapidJSON cannot find'},
      {chain(1002), 'schemas applied to the same value nested deeper than 1000'},
      {'{"patternProperties":[]}', '"patternProperties" is not an object'},
      {'{"patternProperties":{"^a":5}}', '"patternProperties" holds a non-object'},
      {'{"not":5}', '"not" is not an object'},
      {'{"properties":{"x":{"anyOf":[{},"s"]}}}', '"anyOf" holds a non-object'},
      {'{"items":[{},5]}', '"items" holds a non-object'},
      {'{"dependencies":{"a":["b",5]}}', '"dependencies" lists a non-string'},
      {'{"dependencies":{"a":{},"a":{}}}', '"dependencies" names a property twice'},
      {'{"pattern":"(a"}', "the pattern \"(a\" has an unclosed '('"},
      {'{"patternProperties":{"x(":{}}}', "unclosed '('"},
      {'{"pattern":"a()"}', 'an empty group'},
      {'{"pattern":"{2}"}', 'a count with nothing to repeat'},
      {'{"enum":[{"pattern":"((a{100}){100}){100}"}]}', 'counts that make more than 65536 states'},
    }
    for _, c in ipairs(refused) do
      local ok, err = pcall(rapidjson.SchemaDocument, c[1])
      assert(not ok and err:find(c[2], 1, true), c[1]:sub(1, 80) .. ' -> ' .. tostring(err))
    end

    local accepted = {
      {'{"type":"object","properties":{"child":{"$ref":"#"}}}',
       {'{"child":{"child":{}}}'}, {'{"child":5}'}},
      {'{"$ref":"#/d/a","d":{"a":{"$ref":"#/d/b"},"b":{"type":"string"}}}', {'"x"'}, {'5'}},
      {'{"$ref":"http://example.com/remote#"}', {'5'}, {}},
      {chain(1001), {'5'}, {'"s"'}},
      {'{"items":[{"type":"string"},{"$ref":"#/items/0"}]}', {'["a","b"]'}, {'["a",1]'}},
      -- A schema applied again below the value: each level of the document nests a validator.
      {'{"allOf":[{"properties":{"a":{"$ref":"#"}}}],"type":"object"}',
       {string.rep('{"a":', 999) .. '{}' .. string.rep('}', 999)},
       {string.rep('{"a":', 998) .. '5' .. string.rep('}', 998)}},
      {'{"items":[{"type":"number"}],"not":{"type":"null"},"oneOf":[{"maxItems":1}]}',
       {'[1]', '"s"'}, {'["s"]', 'null', '[1,2]'}},
      {'{"dependencies":{"a":["b"],"c":5}}', {'{"a":1,"b":2}', '{"c":1}'}, {'{"a":1}'}},
      {'{"properties":{"id":{}},"patternProperties":{"^x":{"type":"number"}},' ..
       '"additionalProperties":false}',
       {'{"x":1,"xy":2}', '{"id":"s","x":1}', '{}'}, {'{"x":"s"}', '{"y":1}', '{"x":1,"y":1}'}},
      {'{"pattern":"^a{2,3}$"}', {'"aa"', '"aaa"'}, {'"a"', '"aaaa"'}},
      {'{"pattern":"^(ab|c)+$"}', {'"abc"', '"cab"'}, {'"abx"', '""'}},
      {'{"pattern":"^(\\\\([0-9]{3}\\\\))?[0-9]{3}-[0-9]{4}$"}', {'"(888)555-1212"'}, {'"555-121"'}},
      {'{"pattern":"^[^@]+@[^@]+\\\\.[a-z]{2,}$"}', {'"a@b.io"'}, {'"a@b.c"'}},
      -- Patterns RapidJSON's parser refuses are ignored by it.
      {'{"pattern":"a)"}', {'"b"'}, {}},
      {'{"pattern":"\\\\d+"}', {'"x"'}, {}},
    }
    for _, c in ipairs(accepted) do
      local validator = rapidjson.SchemaValidator(rapidjson.SchemaDocument(c[1]))
      for _, text in ipairs(c[2]) do
        assert(validator:validate(rapidjson.Document(text)) == true, c[1]:sub(1, 80) .. ' refused')
      end
      for _, text in ipairs(c[3]) do
        assert(validator:validate(rapidjson.Document(text)) == false, c[1]:sub(1, 80) .. ' took')
      end
    end
  )lua"));
}

TEST_F(RapidJsonTest, DocumentFiles) {
  std::string path = testing::TempDir() + "rapidjson_document_test.json";
  lua_pushlstring(L_, path.data(), path.size());
  lua_setglobal(L_, "path");
  EXPECT_TRUE(Run(R"(
    local doc = rapidjson.Document('{"b":[1,2],"a":"x"}')
    assert(doc:save(path, {pretty = true}) == true)
    local copy = rapidjson.Document()
    assert(copy:parseFile(path) == true)
    assert(copy:stringify() == '{"b":[1,2],"a":"x"}')

    local f = assert(io.open(path, 'wb'))
    f:write('\xEF\xBB\xBF[true]')
    f:close()
    assert(copy:parseFile(path) == true and copy:get('/0') == true)
    os.remove(path)

    local r, m = copy:parseFile(path)
    assert(r == nil and m:find('cannot open'), m)
    r, m = doc:save('/nonexistent-dir/x.json')
    assert(r == false and m:find('cannot open'), m)
  )"));
  std::remove(path.c_str());
}

TEST_F(RapidJsonTest, ModuleFields) {
  EXPECT_TRUE(Run(R"(
    assert(rapidjson._NAME == 'rapidjson')
    assert(rapidjson._VERSION:match('^%d+%.%d+%.%d+$'))
    assert(tostring(rapidjson.null) == 'null')
  )"));
}

}  // namespace
