-- Permute: every ordering of six elements, made by swapping in place; the recursion is entered
-- 8660 times.

local Permuter = {}
Permuter.__index = Permuter
function Permuter.new()
  local self = setmetatable({count = 0}, Permuter)
  self.v = {}
  for i = 1, 6 do
    self.v[i] = 0
  end
  return self
end

function Permuter:permute(n)
  self.count = self.count + 1
  if n ~= 0 then
    self:permute(n - 1)
    for i = n, 1, -1 do
      self:swap(n, i)
      self:permute(n - 1)
      self:swap(n, i)
    end
  end
end

function Permuter:swap(i, j)
  local tmp = self.v[i]
  self.v[i] = self.v[j]
  self.v[j] = tmp
end

local function permute_once()
  local p = Permuter.new()
  p:permute(6)
  return p.count
end

local function benchmark()
  return permute_once() == 8660
end

return require("common").harness(benchmark)
