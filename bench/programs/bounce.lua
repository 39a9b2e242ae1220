-- Bounce: a hundred balls moving in a box for fifty steps, counting the bounces off its walls.

local Random = require("random")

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

local function benchmark()
  return bounce_once() == 1331
end

return require("common").harness(benchmark)
