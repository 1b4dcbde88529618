-- A runner for suites written as describe/it blocks with chained assertions
-- (`assert.are.same(a, b)`, `assert.has_error(f)`, `assert.is_not_nil(v)`, ...).
--
-- run(load) installs the suite globals, calls `load` to read the suite (its describe
-- blocks run at once and declare their cases), then runs every case with the
-- setup/teardown and before_each/after_each hooks of the blocks around it. It gives
-- the number of cases that passed and a list of failures, each "name: message".

local M = {}

-- Values as failure messages show them: tables one level deep, strings quoted.
local function show(v, depth)
  depth = depth or 0
  if type(v) == 'string' then return string.format('%q', v) end
  if type(v) ~= 'table' then return tostring(v) end
  if depth > 1 then return '{...}' end
  local parts = {}
  for k, x in next, v do
    parts[#parts + 1] = '[' .. show(k, 2) .. ']=' .. show(x, depth + 1)
    if #parts == 8 then parts[#parts + 1] = '...'; break end
  end
  return '{' .. table.concat(parts, ', ') .. '}'
end

-- Deep equality of plain data; metatables play no part.
local function same(a, b)
  if a == b then return true end
  if type(a) ~= 'table' or type(b) ~= 'table' then return false end
  for k, v in next, a do
    if not same(v, rawget(b, k)) then return false end
  end
  for k in next, b do
    if rawget(a, k) == nil then return false end
  end
  return true
end

-- Error messages are compared without the "chunk:line: " position Lua puts in front.
local function raises(f, expected)
  local ok, err = pcall(f)
  if ok then return false, 'the function raised no error' end
  if expected == nil then return true end
  if type(err) == 'string' then err = err:gsub('^.-:%d+: ', '', 1) end
  if err == expected then return true end
  return false, 'raised ' .. show(err) .. ', expected ' .. show(expected)
end

-- Each check gives whether it holds and, when it does not, what was seen.
local checks = {
  equal = function(expected, actual)
    return expected == actual, 'expected ' .. show(expected) .. ', got ' .. show(actual)
  end,
  same = function(expected, actual)
    return same(expected, actual), 'expected ' .. show(expected) .. ', got ' .. show(actual)
  end,
  error = raises,
  truthy = function(v) return v ~= nil and v ~= false, 'got ' .. show(v) end,
  falsy = function(v) return v == nil or v == false, 'got ' .. show(v) end,
  ['nil'] = function(v) return v == nil, 'got ' .. show(v) end,
  ['true'] = function(v) return v == true, 'got ' .. show(v) end,
  ['false'] = function(v) return v == false, 'got ' .. show(v) end,
}
checks.equals, checks.errors = checks.equal, checks.error

-- Words that only read well in a chain.
local fillers = {are = true, is = true, has = true, was = true, does = true}
local negations = {['not'] = true, no = true}

local chain
-- The chain after `key` (words joined by '.' or '_'): a further chain, or the check.
local function step(negated, key)
  for word in key:gmatch('[^_]+') do
    if negations[word] then
      negated = not negated
    elseif checks[word] then
      local check, name = checks[word], key
      return function(...)
        local ok, seen = check(...)
        if negated then ok, seen = not ok, 'the negated check held' end
        if not ok then error('assert.' .. name .. ': ' .. (seen or 'failed'), 2) end
      end
    elseif not fillers[word] then
      error("unknown assertion word '" .. word .. "' in '" .. key .. "'", 3)
    end
  end
  return chain(negated)
end

function chain(negated)
  return setmetatable({}, {__index = function(_, key) return step(negated, key) end})
end

-- `assert` itself: Lua's assert when called, the root of the chains when indexed.
local lua_assert = assert
local asserts = setmetatable({}, {
  __index = function(_, key) return step(false, key) end,
  __call = function(_, ...) return lua_assert(...) end,
})

local function block(name, parent)
  return {name = name, parent = parent, children = {}, setup = {}, teardown = {},
          before = {}, after = {}}
end

local function full_name(node, leaf)
  local names = {leaf}
  while node and node.name do
    table.insert(names, 1, node.name)
    node = node.parent
  end
  return table.concat(names, ' ')
end

local function traced(message)
  return debug.traceback(tostring(message), 2)
end

-- Runs `fns` in order; gives the first failure.
local function call_all(fns)
  for _, f in ipairs(fns) do
    local ok, err = xpcall(f, traced)
    if not ok then return err end
  end
end

-- Hooks of `node` and every block around it: before_each outermost first, after_each
-- innermost first.
local function hooks(node)
  local before, after = {}, {}
  while node do
    for i = #node.before, 1, -1 do table.insert(before, 1, node.before[i]) end
    for _, f in ipairs(node.after) do after[#after + 1] = f end
    node = node.parent
  end
  return before, after
end

local function run_block(node, result)
  local setup_error = call_all(node.setup)
  for _, child in ipairs(node.children) do
    if setup_error then
      if child.fn then
        result.failures[#result.failures + 1] = full_name(node, child.name) .. ': setup: ' .. setup_error
      end
    elseif child.fn then
      local before, after = hooks(node)
      local err = call_all(before)
      if not err then
        local ok, test_error = xpcall(child.fn, traced)
        if not ok then err = test_error end
      end
      local after_error = call_all(after)
      err = err or after_error
      if err then
        result.failures[#result.failures + 1] = full_name(node, child.name) .. ': ' .. err
      else
        result.passed = result.passed + 1
      end
    else
      run_block(child, result)
    end
  end
  local teardown_error = call_all(node.teardown)
  if teardown_error then
    result.failures[#result.failures + 1] = full_name(node, 'teardown') .. ': ' .. teardown_error
  end
end

function M.run(load)
  local root = block(nil, nil)
  local current = root
  local function hook(list)
    return function(f) table.insert(current[list], f) end
  end
  _G.describe = function(name, body)
    local node = block(name, current)
    table.insert(current.children, node)
    current = node
    body()
    current = node.parent
  end
  _G.it = function(name, fn)
    table.insert(current.children, {name = name, fn = fn})
  end
  _G.setup, _G.teardown = hook('setup'), hook('teardown')
  _G.before_each, _G.after_each = hook('before'), hook('after')
  _G.assert = asserts

  load()
  local result = {passed = 0, failures = {}}
  run_block(root, result)
  return result.passed, result.failures
end

return M
