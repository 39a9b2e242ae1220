-- The Lua twins of the procs in bench/shapes/shapes.qze, line for line, timed around the call only.
local function while_loop(n)
  local i = 0
  while i < n do
    i = i + 1
  end
  return i
end

local function two_statements(n)
  local s = 0
  local t = 0
  for i = 1, n do
    s = s + i % 7
    t = t + 1
  end
  return s + t
end

local function fib_local(n)
  if n < 2 then return n end
  local a = fib_local(n - 1)
  return a + fib_local(n - 2)
end

local function list_reads(n)
  local L = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}
  local s = 0
  local j = 1
  for i = 1, n do
    s = s + L[j]
    j = j % 10 + 1
  end
  return s
end

local function datum_vars(n)
  local C = {count = 0, step = 1}
  for i = 1, n do
    C.count = C.count + C.step
  end
  return C.count
end

local function pair(a, b)
  local x = a + 1
  local y = b - 1
  return x + y
end

local function call_locals(n)
  local s = 0
  for i = 1, n do
    s = pair(s, 1) % 1000
  end
  return s
end

local procs = {while_loop = while_loop, two_statements = two_statements, fib_local = fib_local,
               list_reads = list_reads, datum_vars = datum_vars, call_locals = call_locals}
local f, n = procs[arg[1]], tonumber(arg[2])
local start = os.clock()
local r = f(n)
print(string.format("result %d seconds %.6f", r, os.clock() - start))
