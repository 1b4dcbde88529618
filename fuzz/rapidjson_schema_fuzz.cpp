// Compiles arbitrary JSON as a schema with rapidjson.SchemaDocument and validates documents
// against it: the schema itself, and one of every kind of value. A schema may be refused with
// an error; nothing else may go wrong.

#include <cstddef>
#include <cstdint>

#include "rapidjson_check.h"

namespace {

constexpr const char* kCheck = R"(
  local rapidjson = ...
  local samples = {
    rapidjson.Document('[1,-2,2.5,1e300,"s","",[2,2],{"a":"x","b":[null]},true,null]'),
    rapidjson.Document('{"a":1,"b":"bb","c":[{"d":{}}],"e":null,"f":false}'),
    rapidjson.Document('"text"'),
  }
  return function(input)
    local doc = rapidjson.Document()
    if not doc:parse(input) then return end
    local made, schema = pcall(rapidjson.SchemaDocument, doc)
    if not made then
      if not tostring(schema):find('^rapidjson%.SchemaDocument: ') then error(schema, 0) end
      return
    end
    local validator = rapidjson.SchemaValidator(schema)
    for _, sample in ipairs(samples) do
      local ok, err = validator:validate(sample)
      if ok ~= true and (ok ~= false or type(err) ~= 'string') then error('bad result', 0) end
    end
    validator:validate(doc)
  end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RapidJsonCheck check(kCheck);
  // Collected at once: RapidJSON keeps its string pointers tagged in their upper bits, which
  // the leak checker does not see as pointers while the objects wait for the collector.
  check.Run(data, size, /*collect=*/true);
  return 0;
}
