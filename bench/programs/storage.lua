-- Storage: a tree of lists seven levels deep, four branches a node, with leaves of 1 to 10
-- slots sized by the generator; 5461 lists are made. The generator is the one of Bounce.

local Random = {}
Random.__index = Random
function Random.new()
  return setmetatable({seed = 74755}, Random)
end

function Random:next()
  local lo = self.seed % 256
  local hi = (self.seed - lo) / 256
  self.seed = ((hi * 1309) % 256 * 256 + lo * 1309 + 13849) % 65536
  return self.seed
end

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

local function main(n)
  for i = 1, n do
    if storage_once() ~= 5461 then
      return 0
    end
  end
  return 1
end

return main
