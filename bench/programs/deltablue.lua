-- DeltaBlue: the incremental constraint solver of Freeman-Benson and Maloney. A chain of 100
-- variables joined by equalities is driven from its first one, then 100 pairs of variables
-- joined by scale-and-offset constraints are changed from either end; each plan's results are
-- checked. Strengths are numbers, the smaller the stronger: required 0, strong preferred 1,
-- preferred 2, strong default 3, normal 4, weak default 5, weakest 6.

local function stronger(s1, s2)
  return s1 < s2
end

local function weaker(s1, s2)
  return s1 > s2
end

local function weakestOf(s1, s2)
  if weaker(s1, s2) then
    return s1
  end
  return s2
end

-- The list operations QZ has built in: removing an item, and cutting the first one off.
local function removeItem(list, x)
  for i = #list, 1, -1 do
    if list[i] == x then
      table.remove(list, i)
      return
    end
  end
end

local function cutFirst(list)
  table.remove(list, 1)
end

local class = require("common").class

local Variable = class(nil)
function Variable.new(n, v)
  local self = setmetatable({mark = 0, walkStrength = 6, stay = true}, Variable)
  self.name = n
  self.value = v or 0
  self.constraints = {}
  return self
end

function Variable:addConstraint(c)
  self.constraints[#self.constraints + 1] = c
end

function Variable:removeConstraint(c)
  removeItem(self.constraints, c)
  if self.determinedBy == c then
    self.determinedBy = nil
  end
end

local Constraint = class(nil)

function Constraint:isInput()
  return false
end

function Constraint:addConstraint()
  self:addToGraph()
  self.planner:incrementalAdd(self)
end

-- Satisfies this constraint by a method that leaves its output the strongest it can be, if
-- it can; returns the constraint whose output this one took over, if any.
function Constraint:satisfy(mark)
  self:chooseMethod(mark)
  if not self:isSatisfied() then
    if self.strength == 0 then
      self.planner.failed = true
    end
    return nil
  end
  self:markInputs(mark)
  local out = self:outputVar()
  local overridden = out.determinedBy
  if overridden then
    overridden:markUnsatisfied()
  end
  out.determinedBy = self
  if not self.planner:addPropagate(self, mark) then
    self.planner.failed = true
  end
  out.mark = mark
  return overridden
end

function Constraint:destroyConstraint()
  if self:isSatisfied() then
    self.planner:incrementalRemove(self)
  else
    self:removeFromGraph()
  end
end

local Unary = class(Constraint)
function Unary.new(cls, v, s, p)
  local self = setmetatable({satisfied = false}, cls)
  self.myOutput = v
  self.strength = s
  self.planner = p
  self:addConstraint()
  return self
end

function Unary:addToGraph()
  self.myOutput:addConstraint(self)
  self.satisfied = false
end

function Unary:chooseMethod(mark)
  self.satisfied = self.myOutput.mark ~= mark and stronger(self.strength, self.myOutput.walkStrength)
end

function Unary:isSatisfied()
  return self.satisfied
end

function Unary:markInputs(mark)
end

function Unary:outputVar()
  return self.myOutput
end

function Unary:recalculate()
  self.myOutput.walkStrength = self.strength
  self.myOutput.stay = not self:isInput()
  if self.myOutput.stay then
    self:execute()
  end
end

function Unary:markUnsatisfied()
  self.satisfied = false
end

function Unary:inputsKnown(mark)
  return true
end

function Unary:removeFromGraph()
  if self.myOutput then
    self.myOutput:removeConstraint(self)
  end
  self.satisfied = false
end

-- Holds its variable where it is, for the planner to keep unless something stronger moves it.
local Stay = class(Unary)
function Stay:execute()
end

-- The variable an outside input sets: an input, so what depends on it is never held.
local Edit = class(Unary)
function Edit:isInput()
  return true
end

function Edit:execute()
end

-- Directions of a binary constraint: none 0, forward 1 (v1 sets v2), backward -1.
local Binary = class(Constraint)
function Binary.new(cls, a, b, s, p)
  local self = setmetatable({direction = 0}, cls)
  Binary.init(self, a, b, s, p)
  return self
end

function Binary:init(a, b, s, p)
  self.v1 = a
  self.v2 = b
  self.strength = s
  self.planner = p
  self:addConstraint()
end

function Binary:chooseMethod(mark)
  if self.v1.mark == mark then
    if self.v2.mark ~= mark and stronger(self.strength, self.v2.walkStrength) then
      self.direction = 1
    else
      self.direction = 0
    end
  end
  if self.v2.mark == mark then
    if self.v1.mark ~= mark and stronger(self.strength, self.v1.walkStrength) then
      self.direction = -1
    else
      self.direction = 0
    end
  end
  if weaker(self.v1.walkStrength, self.v2.walkStrength) then
    if stronger(self.strength, self.v1.walkStrength) then
      self.direction = -1
    else
      self.direction = 0
    end
  else
    if stronger(self.strength, self.v2.walkStrength) then
      self.direction = 1
    else
      self.direction = -1
    end
  end
end

function Binary:addToGraph()
  self.v1:addConstraint(self)
  self.v2:addConstraint(self)
  self.direction = 0
end

function Binary:isSatisfied()
  return self.direction ~= 0
end

function Binary:markInputs(mark)
  local i = self:inputVar()
  i.mark = mark
end

function Binary:inputVar()
  if self.direction == 1 then
    return self.v1
  end
  return self.v2
end

function Binary:outputVar()
  if self.direction == 1 then
    return self.v2
  end
  return self.v1
end

function Binary:recalculate()
  local ihn = self:inputVar()
  local out = self:outputVar()
  out.walkStrength = weakestOf(self.strength, ihn.walkStrength)
  out.stay = ihn.stay
  if out.stay then
    self:execute()
  end
end

function Binary:markUnsatisfied()
  self.direction = 0
end

function Binary:inputsKnown(mark)
  local i = self:inputVar()
  return i.mark == mark or i.stay or not i.determinedBy
end

function Binary:removeFromGraph()
  if self.v1 then
    self.v1:removeConstraint(self)
  end
  if self.v2 then
    self.v2:removeConstraint(self)
  end
  self.direction = 0
end

-- v2 = v1 * scale + offset, kept either way round.
local Scale = class(Binary)
function Scale.new(source, sc, off, dest, s, p)
  local self = setmetatable({direction = 0}, Scale)
  self.scale = sc
  self.offset = off
  Binary.init(self, source, dest, s, p)
  return self
end

function Scale:addToGraph()
  Binary.addToGraph(self)
  self.scale:addConstraint(self)
  self.offset:addConstraint(self)
end

function Scale:removeFromGraph()
  Binary.removeFromGraph(self)
  if self.scale then
    self.scale:removeConstraint(self)
  end
  if self.offset then
    self.offset:removeConstraint(self)
  end
end

function Scale:markInputs(mark)
  Binary.markInputs(self, mark)
  self.scale.mark = mark
  self.offset.mark = mark
end

function Scale:execute()
  if self.direction == 1 then
    self.v2.value = self.v1.value * self.scale.value + self.offset.value
  else
    self.v1.value = (self.v2.value - self.offset.value) / self.scale.value
  end
end

function Scale:recalculate()
  local ihn = self:inputVar()
  local out = self:outputVar()
  out.walkStrength = weakestOf(self.strength, ihn.walkStrength)
  out.stay = ihn.stay and self.scale.stay and self.offset.stay
  if out.stay then
    self:execute()
  end
end

local Equality = class(Binary)
function Equality:execute()
  local out = self:outputVar()
  local i = self:inputVar()
  out.value = i.value
end

local Plan = class(nil)
function Plan.new()
  local self = setmetatable({}, Plan)
  self.steps = {}
  return self
end

function Plan:addConstraint(c)
  self.steps[#self.steps + 1] = c
end

function Plan:execute()
  for _, c in ipairs(self.steps) do
    c:execute()
  end
end

local Planner = class(nil)
function Planner.new()
  return setmetatable({currentMark = 0, failed = false}, Planner)
end

-- Adds a constraint, then satisfies the constraints it overrides, each in turn.
function Planner:incrementalAdd(c)
  local mark = self:newMark()
  local overridden = c:satisfy(mark)
  while overridden do
    overridden = overridden:satisfy(mark)
  end
end

-- Removes a constraint, then satisfies what it left unsatisfied, strongest first.
function Planner:incrementalRemove(c)
  local out = c:outputVar()
  c:markUnsatisfied()
  c:removeFromGraph()
  local unsatisfied = self:removePropagateFrom(out)
  for strength = 0, 5 do
    for _, u in ipairs(unsatisfied) do
      if u.strength == strength then
        self:incrementalAdd(u)
      end
    end
  end
end

function Planner:newMark()
  self.currentMark = self.currentMark + 1
  return self.currentMark
end

-- The plan that runs the given input constraints' consequences in order.
function Planner:makePlan(sources)
  local mark = self:newMark()
  local plan = Plan.new()
  local todo = sources
  while #todo > 0 do
    local c = todo[1]
    cutFirst(todo)
    local out = c:outputVar()
    if out.mark ~= mark and c:inputsKnown(mark) then
      plan:addConstraint(c)
      out.mark = mark
      self:addConstraintsConsumingTo(out, todo)
    end
  end
  return plan
end

function Planner:extractPlanFromConstraints(constraints)
  local sources = {}
  for _, c in ipairs(constraints) do
    if c:isInput() and c:isSatisfied() then
      sources[#sources + 1] = c
    end
  end
  return self:makePlan(sources)
end

-- Recomputes the outputs downstream of c; false when that would loop back to c.
function Planner:addPropagate(c, mark)
  local todo = {c}
  while #todo > 0 do
    local d = todo[1]
    cutFirst(todo)
    local out = d:outputVar()
    if out.mark == mark then
      self:incrementalRemove(c)
      return false
    end
    d:recalculate()
    self:addConstraintsConsumingTo(out, todo)
  end
  return true
end

-- Frees the variables downstream of out; returns the constraints left unsatisfied there.
function Planner:removePropagateFrom(out)
  out.determinedBy = nil
  out.walkStrength = 6
  out.stay = true
  local unsatisfied = {}
  local todo = {out}
  while #todo > 0 do
    local v = todo[1]
    cutFirst(todo)
    for _, c in ipairs(v.constraints) do
      if not c:isSatisfied() then
        unsatisfied[#unsatisfied + 1] = c
      end
    end
    local determining = v.determinedBy
    for _, next in ipairs(v.constraints) do
      if next ~= determining and next:isSatisfied() then
        next:recalculate()
        todo[#todo + 1] = next:outputVar()
      end
    end
  end
  return unsatisfied
end

function Planner:addConstraintsConsumingTo(v, coll)
  local determining = v.determinedBy
  for _, c in ipairs(v.constraints) do
    if c ~= determining and c:isSatisfied() then
      coll[#coll + 1] = c
    end
  end
end

-- A chain of n + 1 variables held equal, its last one staying, driven from its first.
local function chainTest(n)
  local planner = Planner.new()
  local prev = nil
  local first = nil
  local last = nil
  for i = 0, n do
    local v = Variable.new("v" .. i)
    if prev then
      Binary.new(Equality, prev, v, 0, planner)
    end
    if i == 0 then
      first = v
    end
    if i == n then
      last = v
    end
    prev = v
  end
  Unary.new(Stay, last, 3, planner)
  local edit = Unary.new(Edit, first, 2, planner)
  local plan = planner:extractPlanFromConstraints({edit})
  for i = 0, 99 do
    first.value = i
    plan:execute()
    if last.value ~= i then
      return false
    end
  end
  return not planner.failed
end

local change

-- n pairs of variables with dst = src * scale + offset, changed from each of the four ends.
local function projectionTest(n)
  local planner = Planner.new()
  local scale = Variable.new("scale", 10)
  local offset = Variable.new("offset", 1000)
  local source = nil
  local dst = nil
  local dests = {}
  for i = 0, n - 1 do
    source = Variable.new("src" .. i, i)
    dst = Variable.new("dst" .. i, i)
    dests[#dests + 1] = dst
    Unary.new(Stay, source, 4, planner)
    Scale.new(source, scale, offset, dst, 0, planner)
  end
  change(planner, source, 17)
  if dst.value ~= 1170 then
    return false
  end
  change(planner, dst, 1050)
  if source.value ~= 5 then
    return false
  end
  change(planner, scale, 5)
  for i = 0, n - 2 do
    local d = dests[i + 1]
    if d.value ~= i * 5 + 1000 then
      return false
    end
  end
  change(planner, offset, 2000)
  for i = 0, n - 2 do
    local d = dests[i + 1]
    if d.value ~= i * 5 + 2000 then
      return false
    end
  end
  return not planner.failed
end

function change(planner, v, newValue)
  local edit = Unary.new(Edit, v, 2, planner)
  local plan = planner:extractPlanFromConstraints({edit})
  for i = 1, 10 do
    v.value = newValue
    plan:execute()
  end
  edit:destroyConstraint()
end

local function benchmark()
  return chainTest(100) and projectionTest(100)
end

return require("common").harness(benchmark)
