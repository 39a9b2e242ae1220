-- The Lua twin of fib in bench/interp.qze: the same recursion, timed around the call only.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local n = tonumber(arg[1]) or 30
local start = os.clock()
local r = fib(n)
print(string.format("result %d seconds %.6f", r, os.clock() - start))
