-- The benchmarks' pseudo-random generator, required by the programs that use it: the next seed is
-- (seed * 1309 + 13849) modulo 65536, worked in two halves so that no step passes 2^24 and every
-- number stays exact in 32-bit floats.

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

return Random
