-- What the Lua twins share: the entry of every program (harness.qze's main); and what QZ has
-- built in: classes whose instances look their methods up in the class, then in its parent, and
-- the bit operations, operators in Lua 5.4 and library calls in Lua 5.1 (LuaJIT).
local common = {}

function common.class(parent)
  local c = setmetatable({}, {__index = parent})
  c.__index = c
  return c
end

local function op(name, symbol)
  if bit then
    return bit[name]
  end
  return load("return function(a, b) return a " .. symbol .. " b end")()
end

common.band = op("band", "&")
common.bor = op("bor", "|")
common.bxor = op("bxor", "~")
common.rshift = op("rshift", ">>")

-- main(n) runs benchmark n times and returns 1 when every run's check held, else 0.
function common.harness(benchmark)
  return function(n)
    for i = 1, n do
      if not benchmark() then
        return 0
      end
    end
    return 1
  end
end

return common
