-- The Lua twins of the procs in bench/speed.qze, timed around the call only.
local function loop(n)
  local s = 0
  for i = 1, n do s = s + i % 7 end
  return s
end
local function strings(n)
  local total = 0
  for i = 1, n do
    local t = "item " .. i .. " of " .. n
    total = total + #t
  end
  return total
end
local function lists(n)
  local L = {}
  for i = 1, n do L[#L + 1] = i % 10 end
  local s = 0
  for _, x in ipairs(L) do s = s + x end
  return s
end
local procs = {loop = loop, strings = strings, lists = lists}
local f, n = procs[arg[1]], tonumber(arg[2])
local start = os.clock()
local r = f(n)
print(string.format("result %d seconds %.6f", r, os.clock() - start))
