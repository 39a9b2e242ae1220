-- Bounce: a hundred balls moving in a box for fifty steps, counting the bounces off its walls.
-- The generator is the benchmark's (seed * 1309 + 13849) modulo 65536, worked in two halves so
-- that no step passes 2^24 and every number stays exact in 32-bit floats.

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

local Ball = {}
Ball.__index = Ball
function Ball.new(rng)
  local self = setmetatable({}, Ball)
  self.x = rng:next() % 500
  self.y = rng:next() % 500
  self.xVel = rng:next() % 300 - 150
  self.yVel = rng:next() % 300 - 150
  return self
end

function Ball:bounce()
  local xLimit = 500
  local yLimit = 500
  local bounced = false
  self.x = self.x + self.xVel
  self.y = self.y + self.yVel
  if self.x > xLimit then
    self.x = xLimit
    self.xVel = 0 - math.abs(self.xVel)
    bounced = true
  end
  if self.x < 0 then
    self.x = 0
    self.xVel = math.abs(self.xVel)
    bounced = true
  end
  if self.y > yLimit then
    self.y = yLimit
    self.yVel = 0 - math.abs(self.yVel)
    bounced = true
  end
  if self.y < 0 then
    self.y = 0
    self.yVel = math.abs(self.yVel)
    bounced = true
  end
  return bounced
end

local function bounce_once()
  local rng = Random.new()
  local balls = {}
  for i = 1, 100 do
    balls[#balls + 1] = Ball.new(rng)
  end
  local bounces = 0
  for step = 1, 50 do
    for _, b in ipairs(balls) do
      if b:bounce() then
        bounces = bounces + 1
      end
    end
  end
  return bounces
end

local function main(n)
  for i = 1, n do
    if bounce_once() ~= 1331 then
      return 0
    end
  end
  return 1
end

return main
