// Feeds arbitrary bytes to rapidjson.decode and to Document:parse. Both must accept the same
// texts; whatever decodes must encode, decode again and re-encode to the same text (keys
// sorted, so table order does not matter), and the document must hold and write that value.

#include <cstddef>
#include <cstdint>

#include "rapidjson_check.h"

namespace {

constexpr const char* kCheck = R"(
  local rapidjson = ...
  local sorted = {sort_keys = true}
  local function agree(a, b, what)
    if a ~= b then error(what .. ':\n' .. tostring(a) .. '\n' .. tostring(b), 0) end
  end
  local function decoded(text, what)
    local value, err = rapidjson.decode(text)
    if value == nil then error(what .. ': ' .. err, 0) end
    return value
  end
  return function(input)
    local value, err = rapidjson.decode(input)
    if value == nil and type(err) ~= 'string' then error('decode failed without a message', 0) end
    local doc = rapidjson.Document()
    local parsed, perr = doc:parse(input)
    agree(value == nil, parsed == nil, 'decode and Document:parse disagree')
    if value == nil then
      agree(err, perr, 'decode and Document:parse give different reasons')
      return
    end
    local text = rapidjson.encode(value, sorted)
    local again = decoded(text, 'encoded text does not decode')
    agree(text, rapidjson.encode(again, sorted), 're-encoding changed the text')
    agree(text, rapidjson.encode(doc:get(''), sorted), 'the document holds another value')
    local written = decoded(doc:stringify(), 'the document wrote bad text')
    agree(text, rapidjson.encode(written, sorted), 'the document wrote another value')
  end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RapidJsonCheck check(kCheck);
  check.Run(data, size, /*collect=*/false);
  return 0;
}
