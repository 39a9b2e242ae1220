-- Runs one program of this folder: lua run.lua NAME N loads NAME.lua, which returns its main
-- function, and times the call main(N) alone, printed as the QZ driver prints it.
local name, n = arg[1], tonumber(arg[2])
local dir = arg[0]:match("^(.*)/") or "."
package.path = dir .. "/?.lua;" .. package.path
local f = dofile(dir .. "/" .. name .. ".lua")
local start = os.clock()
local r = f(n)
print(string.format("result %d seconds %.6f", r, os.clock() - start))
