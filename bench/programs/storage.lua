-- Storage: a tree of lists seven levels deep, four branches a node, with leaves of 1 to 10
-- slots sized by the generator; 5461 lists are made.

local Random = require("random")

-- A list of n slots, each holding false (a Lua table holds no nil slots).
local function newList(n)
  local t = {}
  for i = 1, n do
    t[i] = false
  end
  return t
end

local Storage = {}
Storage.__index = Storage
function Storage.new()
  local self = setmetatable({count = 0}, Storage)
  self.rng = Random.new()
  return self
end

function Storage:buildTreeDepth(depth)
  self.count = self.count + 1
  if depth == 1 then
    return newList(self.rng:next() % 10 + 1)
  end
  local arr = newList(4)
  for i = 1, 4 do
    arr[i] = self:buildTreeDepth(depth - 1)
  end
  return arr
end

local function storage_once()
  local s = Storage.new()
  s:buildTreeDepth(7)
  return s.count
end

local function benchmark()
  return storage_once() == 5461
end

return require("common").harness(benchmark)
