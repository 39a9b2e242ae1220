-- Queens: eight queens placed on a chess board by backtracking, ten boards a round, with the
-- free rows and diagonals kept in lists of flags.

local Board = {}
Board.__index = Board
function Board.new()
  local self = setmetatable({}, Board)
  self.freeRows = {}
  self.freeMaxs = {}
  self.freeMins = {}
  self.queenRows = {}
  for i = 1, 8 do
    self.freeRows[i] = true
    self.queenRows[i] = -1
  end
  for i = 1, 16 do
    self.freeMaxs[i] = true
    self.freeMins[i] = true
  end
  return self
end

function Board:placeQueen(c)
  for r = 1, 8 do
    if self:getRowColumn(r, c) then
      self.queenRows[r] = c
      self:setRowColumn(r, c, false)
      if c == 8 then
        return true
      end
      if self:placeQueen(c + 1) then
        return true
      end
      self:setRowColumn(r, c, true)
    end
  end
  return false
end

function Board:getRowColumn(r, c)
  return self.freeRows[r] and self.freeMaxs[c + r - 1] and self.freeMins[c - r + 8]
end

function Board:setRowColumn(r, c, v)
  self.freeRows[r] = v
  self.freeMaxs[c + r - 1] = v
  self.freeMins[c - r + 8] = v
end

local function queens()
  local b = Board.new()
  return b:placeQueen(1)
end

local function queens_once()
  local result = true
  for i = 1, 10 do
    result = result and queens()
  end
  return result
end

local function benchmark()
  return queens_once()
end

return require("common").harness(benchmark)
