-- Towers: the towers of Hanoi with thirteen disks kept as linked stacks on three piles; a move
-- onto a smaller disk or from an empty pile marks the run failed. It takes 8191 moves.

local Disk = {}
Disk.__index = Disk
function Disk.new(s)
  local self = setmetatable({}, Disk)
  self.size = s
  return self
end

local Towers = {}
Towers.__index = Towers
function Towers.new()
  local self = setmetatable({movesDone = 0, failed = false}, Towers)
  self.piles = {false, false, false}
  return self
end

function Towers:pushDisk(d, pile)
  local top = self.piles[pile]
  if top and d.size >= top.size then
    self.failed = true
  end
  d.next = top
  self.piles[pile] = d
end

function Towers:popDiskFrom(pile)
  local top = self.piles[pile]
  if not top then
    self.failed = true
    return Disk.new(0)
  end
  self.piles[pile] = top.next
  top.next = nil
  return top
end

function Towers:moveTopDisk(fromPile, toPile)
  self:pushDisk(self:popDiskFrom(fromPile), toPile)
  self.movesDone = self.movesDone + 1
end

function Towers:buildTowerAt(pile, disks)
  for i = disks, 0, -1 do
    self:pushDisk(Disk.new(i), pile)
  end
end

function Towers:moveDisks(disks, fromPile, toPile)
  if disks == 1 then
    self:moveTopDisk(fromPile, toPile)
  else
    local otherPile = 6 - fromPile - toPile
    self:moveDisks(disks - 1, fromPile, otherPile)
    self:moveTopDisk(fromPile, toPile)
    self:moveDisks(disks - 1, otherPile, toPile)
  end
end

local function towers_once()
  local t = Towers.new()
  t:buildTowerAt(1, 13)
  t:moveDisks(13, 1, 2)
  if t.failed then
    return -1
  end
  return t.movesDone
end

local function benchmark()
  return towers_once() == 8191
end

return require("common").harness(benchmark)
