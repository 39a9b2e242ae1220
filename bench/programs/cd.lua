-- CD: collision detection among aircraft. A simulator moves pairs of aircraft along x, each pair
-- weaving round its own line in y (by the cosine and the sine of the time), for 200 frames; each
-- frame the detector takes every aircraft's motion since the last, draws it on a grid of voxels
-- of 2 x 2 (the voxels it passes within half the proximity radius of, found by spreading from
-- the voxel of its start), and tests every two motions that share a voxel for coming within the
-- proximity radius 1 of each other during the frame; the collisions are counted, once for every
-- voxel the two share. The positions kept between frames and the voxel map are red-black trees,
-- keyed by call sign and by voxel. The airspace is x and y from 0 to 1000, z from 0 to 10.
-- 100 aircraft collide 4305 times, in 32-bit floats as in 64-bit ones. QZ's sin and cos take
-- degrees; the world turns the time into them.

local class = require("common").class

-- Orders numbers, a number not being one (none here) below every other.
local function compareNumbers(a, b)
  if a == b then
    return 0
  end
  if a < b then
    return -1
  end
  if a > b then
    return 1
  end
  if a == a then
    return 1
  end
  return -1
end

-- Whether the span from low to high meets the frame's, 0 to 1.
local function meetsFrame(low, high)
  return (low <= 1 and 1 <= high) or (low <= 0 and 0 <= high) or (0 <= low and high <= 1)
end

-- Toward zero, as QZ's % takes its operands.
local function truncate(v)
  if v < 0 then
    return math.ceil(v)
  end
  return math.floor(v)
end

local Vector2D = class(nil)
function Vector2D.new(ax, ay)
  local self = setmetatable({}, Vector2D)
  self.x = ax
  self.y = ay
  return self
end

function Vector2D:plus(other)
  return Vector2D.new(self.x + other.x, self.y + other.y)
end

function Vector2D:minus(other)
  return Vector2D.new(self.x - other.x, self.y - other.y)
end

function Vector2D:compareTo(other)
  local result = compareNumbers(self.x, other.x)
  if result ~= 0 then
    return result
  end
  return compareNumbers(self.y, other.y)
end

local Vector3D = class(nil)
function Vector3D.new(ax, ay, az)
  local self = setmetatable({}, Vector3D)
  self.x = ax
  self.y = ay
  self.z = az
  return self
end

function Vector3D:plus(other)
  return Vector3D.new(self.x + other.x, self.y + other.y, self.z + other.z)
end

function Vector3D:minus(other)
  return Vector3D.new(self.x - other.x, self.y - other.y, self.z - other.z)
end

function Vector3D:dot(other)
  return self.x * other.x + self.y * other.y + self.z * other.z
end

function Vector3D:squaredMagnitude()
  return self:dot(self)
end

function Vector3D:magnitude()
  return math.sqrt(self:squaredMagnitude())
end

function Vector3D:times(amount)
  return Vector3D.new(self.x * amount, self.y * amount, self.z * amount)
end

local CallSign = class(nil)
function CallSign.new(v)
  local self = setmetatable({}, CallSign)
  self.value = v
  return self
end

function CallSign:compareTo(other)
  if self.value == other.value then
    return 0
  end
  if self.value < other.value then
    return -1
  end
  return 1
end

local function treeMinimum(x)
  local current = x
  while current.left do
    current = current.left
  end
  return current
end

local RbNode = class(nil)
function RbNode.new(k, v)
  local self = setmetatable({red = true}, RbNode)
  self.entryKey = k
  self.value = v
  return self
end

function RbNode:successor()
  local x = self
  if x.right then
    return treeMinimum(x.right)
  end
  local y = x.parent
  while y and x == y.right do
    x = y
    y = y.parent
  end
  return y
end

local function isRed(x)
  return x and x.red
end

-- A map ordered by its keys' compareTo; its entries are walked from first() by successor().
local RedBlackTree = class(nil)
function RedBlackTree.new()
  return setmetatable({}, RedBlackTree)
end

-- Sets k's value; returns the value it had, or nil when it is new.
function RedBlackTree:put(k, value)
  local y = nil
  local x = self.root
  local c = 0
  while x do
    y = x
    c = k:compareTo(x.entryKey)
    if c == 0 then
      local old = x.value
      x.value = value
      return old
    end
    if c < 0 then
      x = x.left
    else
      x = x.right
    end
  end
  local z = RbNode.new(k, value)
  z.parent = y
  if not y then
    self.root = z
  elseif c < 0 then
    y.left = z
  else
    y.right = z
  end
  self:insertFixup(z)
  return nil
end

function RedBlackTree:insertFixup(z)
  local x = z
  while x ~= self.root and x.parent.red do
    local p = x.parent
    local g = p.parent
    if p == g.left then
      local uncle = g.right
      if isRed(uncle) then
        p.red = false
        uncle.red = false
        g.red = true
        x = g
      else
        if x == p.right then
          x = p
          self:leftRotate(x)
          p = x.parent
          g = p.parent
        end
        p.red = false
        g.red = true
        self:rightRotate(g)
      end
    else
      local uncle = g.left
      if isRed(uncle) then
        p.red = false
        uncle.red = false
        g.red = true
        x = g
      else
        if x == p.left then
          x = p
          self:rightRotate(x)
          p = x.parent
          g = p.parent
        end
        p.red = false
        g.red = true
        self:leftRotate(g)
      end
    end
  end
  self.root.red = false
end

function RedBlackTree:find(k)
  local x = self.root
  while x do
    local c = k:compareTo(x.entryKey)
    if c == 0 then
      return x
    end
    if c < 0 then
      x = x.left
    else
      x = x.right
    end
  end
  return nil
end

function RedBlackTree:get(k)
  local x = self:find(k)
  if not x then
    return nil
  end
  return x.value
end

-- Takes k out; returns the value it had, or nil when it was not there.
function RedBlackTree:remove(k)
  local z = self:find(k)
  if not z then
    return nil
  end
  local old = z.value
  -- y, the node taken out of the tree: z itself when it lacks a child, else the next one,
  -- whose key and value then move into z; x, y's one child (or none), takes its place.
  local y = z
  if z.left and z.right then
    y = z:successor()
  end
  local x = y.right
  if y.left then
    x = y.left
  end
  local xParent = y.parent
  if x then
    x.parent = xParent
  end
  if not xParent then
    self.root = x
  elseif y == xParent.left then
    xParent.left = x
  else
    xParent.right = x
  end
  if y ~= z then
    z.entryKey = y.entryKey
    z.value = y.value
  end
  if not y.red then
    self:removeFixup(x, xParent)
  end
  return old
end

function RedBlackTree:removeFixup(ax, axParent)
  local x = ax
  local xParent = axParent
  while x ~= self.root and not isRed(x) do
    if x == xParent.left then
      local w = xParent.right
      if w.red then
        w.red = false
        xParent.red = true
        self:leftRotate(xParent)
        w = xParent.right
      end
      if not isRed(w.left) and not isRed(w.right) then
        w.red = true
        x = xParent
        xParent = x.parent
      else
        if not isRed(w.right) then
          w.left.red = false
          w.red = true
          self:rightRotate(w)
          w = xParent.right
        end
        w.red = xParent.red
        xParent.red = false
        w.right.red = false
        self:leftRotate(xParent)
        x = self.root
        xParent = nil
      end
    else
      local w = xParent.left
      if w.red then
        w.red = false
        xParent.red = true
        self:rightRotate(xParent)
        w = xParent.left
      end
      if not isRed(w.left) and not isRed(w.right) then
        w.red = true
        x = xParent
        xParent = x.parent
      else
        if not isRed(w.left) then
          w.right.red = false
          w.red = true
          self:leftRotate(w)
          w = xParent.left
        end
        w.red = xParent.red
        xParent.red = false
        w.left.red = false
        self:rightRotate(xParent)
        x = self.root
        xParent = nil
      end
    end
  end
  if x then
    x.red = false
  end
end

function RedBlackTree:leftRotate(x)
  local y = x.right
  x.right = y.left
  if y.left then
    y.left.parent = x
  end
  y.parent = x.parent
  if not x.parent then
    self.root = y
  elseif x == x.parent.left then
    x.parent.left = y
  else
    x.parent.right = y
  end
  y.left = x
  x.parent = y
end

function RedBlackTree:rightRotate(x)
  local y = x.left
  x.left = y.right
  if y.right then
    y.right.parent = x
  end
  y.parent = x.parent
  if not x.parent then
    self.root = y
  elseif x == x.parent.right then
    x.parent.right = y
  else
    x.parent.left = y
  end
  y.right = x
  x.parent = y
end

function RedBlackTree:first()
  if not self.root then
    return nil
  end
  return treeMinimum(self.root)
end

local Aircraft = class(nil)
function Aircraft.new(c, p)
  local self = setmetatable({}, Aircraft)
  self.callsign = c
  self.position = p
  return self
end

local Collision = class(nil)
function Collision.new(a, b, p)
  local self = setmetatable({}, Collision)
  self.aircraftA = a
  self.aircraftB = b
  self.position = p
  return self
end

local Motion = class(nil)
function Motion.new(c, one, two)
  local self = setmetatable({}, Motion)
  self.callsign = c
  self.posOne = one
  self.posTwo = two
  return self
end

function Motion:delta()
  return self.posTwo:minus(self.posOne)
end

-- Where the two come within the proximity radius during the frame (the middle of them at the
-- first moment they are, or at its start if they already are), or nil. Both move at an even
-- speed along their motions, so their distance squared at the fraction v of the frame is
-- a v^2 + b v + c + r^2, whose roots bound the time they are close.
function Motion:findIntersection(other)
  local init1 = self.posOne
  local init2 = other.posOne
  local vec1 = self:delta()
  local vec2 = other:delta()
  local radius = 1
  local relative = vec2:minus(vec1)
  local a = relative:squaredMagnitude()
  if a ~= 0 then
    local apart = init1:minus(init2)
    local b = 2 * apart:dot(vec1:minus(vec2))
    local between = init2:minus(init1)
    local c = -radius * radius + between:squaredMagnitude()
    local discr = b * b - 4 * a * c
    if discr < 0 then
      return nil
    end
    local v1 = (-b - math.sqrt(discr)) / (2 * a)
    local v2 = (-b + math.sqrt(discr)) / (2 * a)
    if v1 <= v2 and meetsFrame(v1, v2) then
      local v = v1
      if v1 <= 0 then
        v = 0
      end
      local result1 = init1:plus(vec1:times(v))
      local result2 = init2:plus(vec2:times(v))
      local sum = result1:plus(result2)
      local result = sum:times(0.5)
      if result.x >= 0 and result.x <= 1000 and result.y >= 0 and result.y <= 1000 and result.z >= 0 and result.z <= 10 then
        return result
      end
    end
    return nil
  end
  -- Moving alike, or not at all: they stay as far apart as they start.
  local between = init2:minus(init1)
  if between:magnitude() <= radius then
    local both = init1:plus(init2)
    return both:times(0.5)
  end
  return nil
end

local CollisionDetector = class(nil)
function CollisionDetector.new()
  local self = setmetatable({}, CollisionDetector)
  self.state = RedBlackTree.new()
  self.horizontal = Vector2D.new(2, 0)
  self.vertical = Vector2D.new(0, 2)
  return self
end

function CollisionDetector:handleNewFrame(frame)
  local motions = {}
  local seen = RedBlackTree.new()
  for _, aircraft in ipairs(frame) do
    local oldPosition = self.state:put(aircraft.callsign, aircraft.position)
    local newPosition = aircraft.position
    seen:put(aircraft.callsign, true)
    if not oldPosition then
      -- Come into the airspace: it has not moved.
      oldPosition = newPosition
    end
    motions[#motions + 1] = Motion.new(aircraft.callsign, oldPosition, newPosition)
  end
  -- The aircraft gone from the airspace are forgotten.
  local toRemove = {}
  local e = self.state:first()
  while e do
    if not seen:get(e.entryKey) then
      toRemove[#toRemove + 1] = e.entryKey
    end
    e = e:successor()
  end
  for _, c in ipairs(toRemove) do
    self.state:remove(c)
  end
  local allReduced = self:reduceCollisionSet(motions)
  local collisions = {}
  for _, reduced in ipairs(allReduced) do
    for i = 1, #reduced do
      local motion1 = reduced[i]
      for j = i + 1, #reduced do
        local motion2 = reduced[j]
        local collision = motion1:findIntersection(motion2)
        if collision then
          collisions[#collisions + 1] = Collision.new(motion1.callsign, motion2.callsign, collision)
        end
      end
    end
  end
  return collisions
end

-- Whether the motion passes within half the proximity radius of the voxel (2 on a side):
-- the fractions of the motion at which it is within that reach in x and in y must overlap
-- each other and the frame. Where the motion does not move in x (or y) the reach is
-- tested on where it stands.
function CollisionDetector:isInVoxel(voxel, motion)
  if voxel.x > 1000 or voxel.x < 0 or voxel.y > 1000 or voxel.y < 0 then
    return false
  end
  local init = motion.posOne
  local fin = motion.posTwo
  local vS = 2
  local r = 0.5
  local vX = voxel.x
  local x0 = init.x
  local xv = fin.x - init.x
  local vY = voxel.y
  local y0 = init.y
  local yv = fin.y - init.y
  local lowX = 0
  local highX = 0
  if xv ~= 0 then
    lowX = (vX - r - x0) / xv
    highX = (vX + vS + r - x0) / xv
    if xv < 0 then
      local t = lowX
      lowX = highX
      highX = t
    end
  end
  local lowY = 0
  local highY = 0
  if yv ~= 0 then
    lowY = (vY - r - y0) / yv
    highY = (vY + vS + r - y0) / yv
    if yv < 0 then
      local t = lowY
      lowY = highY
      highY = t
    end
  end
  local inX = (xv == 0 and vX <= x0 + r and x0 - r <= vX + vS) or (xv ~= 0 and meetsFrame(lowX, highX))
  local inY = (yv == 0 and vY <= y0 + r and y0 - r <= vY + vS) or (yv ~= 0 and meetsFrame(lowY, highY))
  return inX and inY and (xv == 0 or yv == 0 or (lowY <= highX and highX <= highY) or (lowY <= lowX and lowX <= highY) or (lowX <= lowY and highY <= highX))
end

function CollisionDetector:putIntoMap(voxelMap, voxel, motion)
  local array = voxelMap:get(voxel)
  if not array then
    array = {}
    voxelMap:put(voxel, array)
  end
  array[#array + 1] = motion
end

-- Puts the motion into the voxel and spreads to the eight around it, as long as the motion
-- reaches them and they are not yet seen.
function CollisionDetector:recurse(voxelMap, seen, nextVoxel, motion)
  if not self:isInVoxel(nextVoxel, motion) then
    return
  end
  if seen:put(nextVoxel, true) then
    return
  end
  self:putIntoMap(voxelMap, nextVoxel, motion)
  self:recurse(voxelMap, seen, nextVoxel:minus(self.horizontal), motion)
  self:recurse(voxelMap, seen, nextVoxel:plus(self.horizontal), motion)
  self:recurse(voxelMap, seen, nextVoxel:minus(self.vertical), motion)
  self:recurse(voxelMap, seen, nextVoxel:plus(self.vertical), motion)
  local back = nextVoxel:minus(self.horizontal)
  self:recurse(voxelMap, seen, back:minus(self.vertical), motion)
  self:recurse(voxelMap, seen, back:plus(self.vertical), motion)
  local ahead = nextVoxel:plus(self.horizontal)
  self:recurse(voxelMap, seen, ahead:minus(self.vertical), motion)
  self:recurse(voxelMap, seen, ahead:plus(self.vertical), motion)
end

-- The motions of every voxel that holds more than one.
function CollisionDetector:reduceCollisionSet(motions)
  local voxelMap = RedBlackTree.new()
  for _, motion in ipairs(motions) do
    self:drawMotionOnVoxelMap(voxelMap, motion)
  end
  local result = {}
  local e = voxelMap:first()
  while e do
    local here = e.value
    if #here > 1 then
      result[#result + 1] = here
    end
    e = e:successor()
  end
  return result
end

-- The voxel that holds the position.
function CollisionDetector:voxelHash(position)
  local xDiv = truncate(position.x / 2)
  local yDiv = truncate(position.y / 2)
  local x = 2 * xDiv
  local y = 2 * yDiv
  if position.x < 0 then
    x = x - 2
  end
  if position.y < 0 then
    y = y - 2
  end
  return Vector2D.new(x, y)
end

function CollisionDetector:drawMotionOnVoxelMap(voxelMap, motion)
  local seen = RedBlackTree.new()
  self:recurse(voxelMap, seen, self:voxelHash(motion.posOne), motion)
end

-- Pairs of aircraft at x = the time, the pair from i at y = i * 3 plus twice the cosine of the
-- time for the one, twice its sine for the other, both at z = 10.
local Simulator = class(nil)
function Simulator.new(numAircraft)
  local self = setmetatable({}, Simulator)
  self.aircraft = {}
  for i = 0, numAircraft - 1 do
    self.aircraft[#self.aircraft + 1] = CallSign.new(i)
  end
  return self
end

function Simulator:simulate(time)
  local frame = {}
  local radians = time
  local i = 0
  while i < #self.aircraft do
    frame[#frame + 1] = Aircraft.new(self.aircraft[i + 1], Vector3D.new(time, math.cos(radians) * 2 + i * 3, 10))
    frame[#frame + 1] = Aircraft.new(self.aircraft[i + 2], Vector3D.new(time, math.sin(radians) * 2 + i * 3, 10))
    i = i + 2
  end
  return frame
end

local function cd(numAircrafts)
  local numFrames = 200
  local simulator = Simulator.new(numAircrafts)
  local detector = CollisionDetector.new()
  local actualCollisions = 0
  for i = 0, numFrames - 1 do
    local time = i / 10
    local collisions = detector:handleNewFrame(simulator:simulate(time))
    actualCollisions = actualCollisions + #collisions
  end
  return actualCollisions
end

local function benchmark()
  return cd(100) == 4305
end

return require("common").harness(benchmark)
