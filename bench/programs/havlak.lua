-- Havlak: the loops of a control-flow graph found by Havlak's algorithm: the blocks numbered
-- depth first, then every block from the last number to the first taken as a possible header
-- whose loop body is gathered back along its predecessors, each body joined into its header
-- through a union-find. The graph is built of diamonds: first a small one of 11 blocks, searched
-- once into the kept structure (3 loops), then 10 x 10 x 5 nests of loops added to it (5213
-- blocks), searched once more into the kept structure (1601 loops) and 50 times into fresh ones.
-- With the root the kept structure holds 1605 loops.

-- The list operations QZ has built in: the test for an item, and a copy.
local function contains(list, x)
  for i = 1, #list do
    if list[i] == x then
      return true
    end
  end
  return false
end

local function copy(list)
  local c = {}
  for i = 1, #list do
    c[i] = list[i]
  end
  return c
end

local class = require("common").class

local BasicBlock = class(nil)
function BasicBlock.new(n)
  local self = setmetatable({}, BasicBlock)
  self.name = n
  self.inEdges = {}
  self.outEdges = {}
  return self
end

local Edge = class(nil)
function Edge.new(cfg, sourceName, targetName)
  local self = setmetatable({}, Edge)
  self.source = cfg:createNode(sourceName)
  self.target = cfg:createNode(targetName)
  self.source.outEdges[#self.source.outEdges + 1] = self.target
  self.target.inEdges[#self.target.inEdges + 1] = self.source
  cfg.edges[#cfg.edges + 1] = self
  return self
end

-- Blocks by name, from 0: the block named n is item n + 1; the first made is the start.
local Cfg = class(nil)
function Cfg.new()
  local self = setmetatable({}, Cfg)
  self.blocks = {}
  self.edges = {}
  return self
end

function Cfg:createNode(name)
  local node = self.blocks[name + 1]
  if not node then
    node = BasicBlock.new(name)
    self.blocks[name + 1] = node
  end
  if not self.start then
    self.start = node
  end
  return node
end

local Loop = class(nil)
function Loop.new(bb, r)
  local self = setmetatable({counter = 0, nestingLevel = 0, depthLevel = 0}, Loop)
  self.isRoot = not bb
  self.reducible = r
  self.blocks = {}
  self.children = {}
  self.header = bb
  if bb then
    self.blocks[#self.blocks + 1] = bb
  end
  return self
end

function Loop:addNode(bb)
  if not contains(self.blocks, bb) then
    self.blocks[#self.blocks + 1] = bb
  end
end

function Loop:addChildLoop(l)
  if not contains(self.children, l) then
    self.children[#self.children + 1] = l
  end
end

function Loop:setParent(p)
  self.parent = p
  p:addChildLoop(self)
end

-- The loops found, under a root that stands for the whole graph.
local Lsg = class(nil)
function Lsg.new()
  local self = setmetatable({loopCounter = 0}, Lsg)
  self.root = Loop.new(nil, false)
  self.loops = {}
  self.root.counter = self.loopCounter
  self.loopCounter = self.loopCounter + 1
  self.loops[#self.loops + 1] = self.root
  return self
end

function Lsg:createNewLoop(bb, reducible)
  local l = Loop.new(bb, reducible)
  l.counter = self.loopCounter
  self.loopCounter = self.loopCounter + 1
  self.loops[#self.loops + 1] = l
  return l
end

function Lsg:calculateNestingLevel()
  for _, l in ipairs(self.loops) do
    if not l.isRoot and not l.parent then
      l:setParent(self.root)
    end
  end
  self:calculateNestingLevelRec(self.root, 0)
end

function Lsg:calculateNestingLevelRec(l, depth)
  l.depthLevel = depth
  for _, child in ipairs(l.children) do
    self:calculateNestingLevelRec(child, depth + 1)
    l.nestingLevel = math.max(l.nestingLevel, 1 + child.nestingLevel)
  end
end

local UnionFindNode = class(nil)
function UnionFindNode.new()
  return setmetatable({dfsNumber = 0}, UnionFindNode)
end

function UnionFindNode:initNode(b, n)
  self.parent = self
  self.bb = b
  self.dfsNumber = n
end

-- The node that stands for this one's set; every node on the way is pointed straight at it.
function UnionFindNode:findSet()
  local node = self
  while node ~= node.parent do
    node = node.parent
  end
  local step = self
  while step ~= node do
    local next = step.parent
    step.parent = node
    step = next
  end
  return node
end

function UnionFindNode:unionWith(other)
  self.parent = other
end

-- One search of a graph's loops into a structure. Blocks are numbered depth first from 1 (0: not
-- reached); the lists are indexed by those numbers. The kinds of block: not a header 1,
-- reducible header 2, header of a loop of itself alone 3, irreducible header 4, not reached 5.
local LoopFinder = class(nil)
function LoopFinder.new(c, l)
  local self = setmetatable({}, LoopFinder)
  self.cfg = c
  self.lsg = l
  return self
end

function LoopFinder:isAncestor(w, v)
  return w <= v and v <= self.last[w]
end

function LoopFinder:doDfs(current, n)
  local node = self.nodes[n]
  node:initNode(current, n)
  self.number[current] = n
  local lastId = n
  for _, target in ipairs(current.outEdges) do
    if self.number[target] == 0 then
      lastId = self:doDfs(target, lastId + 1)
    end
  end
  self.last[n] = lastId
  return lastId
end

function LoopFinder:identifyEdges()
  for _, bb in ipairs(self.cfg.blocks) do
    self.number[bb] = 0
  end
  self:doDfs(self.cfg.start, 1)
end

-- Sorts the edges into w: from a block under w in the numbering (a back edge) or not.
function LoopFinder:processEdges(nodeW, w)
  for _, nodeV in ipairs(nodeW.inEdges) do
    local v = self.number[nodeV]
    if v ~= 0 then
      if self:isAncestor(w, v) then
        local back = self.backPreds[w]
        back[#back + 1] = v
      else
        local other = self.nonBackPreds[w]
        if not contains(other, v) then
          other[#other + 1] = v
        end
      end
    end
  end
end

function LoopFinder:findLoops()
  if not self.cfg.start then
    return
  end
  local size = #self.cfg.blocks
  self.nonBackPreds = {}
  self.backPreds = {}
  self.number = {}
  self.header = {}
  self.kinds = {}
  self.last = {}
  self.nodes = {}
  for i = 1, size do
    self.nonBackPreds[i] = {}
    self.backPreds[i] = {}
    self.nodes[i] = UnionFindNode.new()
  end
  self:identifyEdges()
  for w = 1, size do
    self.header[w] = 1
    self.kinds[w] = 1
    local nw = self.nodes[w]
    if not nw.bb then
      self.kinds[w] = 5
    else
      self:processEdges(nw.bb, w)
    end
  end
  local w = size
  while w >= 1 do
    local nodePool = {}
    local nw = self.nodes[w]
    local nodeW = nw.bb
    if nodeW then
      self:stepD(w, nodePool)
      local workList = copy(nodePool)
      if #nodePool > 0 then
        self.kinds[w] = 2
      end
      while #workList > 0 do
        local x = workList[1]
        table.remove(workList, 1)
        local preds = self.nonBackPreds[x.dfsNumber]
        if #preds > 32768 then
          return
        end
        self:stepE(w, nodePool, workList, x)
      end
      if #nodePool > 0 or self.kinds[w] == 3 then
        local l = self.lsg:createNewLoop(nodeW, self.kinds[w] ~= 4)
        self:setLoopAttributes(w, nodePool, l)
      end
    end
    w = w - 1
  end
end

-- The pool starts with the sets of w's back edges' sources.
function LoopFinder:stepD(w, nodePool)
  for _, v in ipairs(self.backPreds[w]) do
    if v ~= w then
      local n = self.nodes[v]
      nodePool[#nodePool + 1] = n:findSet()
    else
      self.kinds[w] = 3
    end
  end
end

-- Follows x's other predecessors: one outside w's numbering makes w irreducible; one inside
-- joins the pool and the work.
function LoopFinder:stepE(w, nodePool, workList, x)
  for _, i in ipairs(self.nonBackPreds[x.dfsNumber]) do
    local y = self.nodes[i]
    local ydash = y:findSet()
    if not self:isAncestor(w, ydash.dfsNumber) then
      self.kinds[w] = 4
      local other = self.nonBackPreds[w]
      if not contains(other, ydash.dfsNumber) then
        other[#other + 1] = ydash.dfsNumber
      end
    elseif ydash.dfsNumber ~= w and not contains(nodePool, ydash) then
      workList[#workList + 1] = ydash
      nodePool[#nodePool + 1] = ydash
    end
  end
end

function LoopFinder:setLoopAttributes(w, nodePool, l)
  local nw = self.nodes[w]
  nw.loop = l
  for _, node in ipairs(nodePool) do
    self.header[node.dfsNumber] = w
    node:unionWith(nw)
    local inner = node.loop
    if inner then
      inner:setParent(l)
    else
      l:addNode(node.bb)
    end
  end
end

local LoopTester = class(nil)
function LoopTester.new()
  local self = setmetatable({}, LoopTester)
  self.cfg = Cfg.new()
  self.lsg = Lsg.new()
  self.cfg:createNode(0)
  return self
end

-- Four blocks in the shape of an if with an else; returns the last.
function LoopTester:buildDiamond(start)
  Edge.new(self.cfg, start, start + 1)
  Edge.new(self.cfg, start, start + 2)
  Edge.new(self.cfg, start + 1, start + 3)
  Edge.new(self.cfg, start + 2, start + 3)
  return start + 3
end

function LoopTester:buildConnect(a, b)
  Edge.new(self.cfg, a, b)
end

function LoopTester:buildStraight(start, n)
  for i = 0, n - 1 do
    self:buildConnect(start + i, start + i + 1)
  end
  return start + n
end

-- A loop around two diamonds, each with an edge back to its own start.
function LoopTester:buildBaseLoop(from)
  local head = self:buildStraight(from, 1)
  local diamond1 = self:buildDiamond(head)
  local d11 = self:buildStraight(diamond1, 1)
  local diamond2 = self:buildDiamond(d11)
  local footer = self:buildStraight(diamond2, 1)
  self:buildConnect(diamond2, d11)
  self:buildConnect(diamond1, head)
  self:buildConnect(footer, from)
  return self:buildStraight(footer, 1)
end

function LoopTester:constructSimpleCfg()
  self.cfg:createNode(0)
  self:buildBaseLoop(0)
  self.cfg:createNode(1)
  self:buildConnect(0, 2)
end

function LoopTester:constructCfg(parLoops, pparLoops, ppparLoops)
  local n = 2
  for p = 1, parLoops do
    self.cfg:createNode(n + 1)
    self:buildConnect(2, n + 1)
    n = n + 1
    for i = 1, pparLoops do
      local top = n
      n = self:buildStraight(n, 1)
      for j = 1, ppparLoops do
        n = self:buildBaseLoop(n)
      end
      local bottom = self:buildStraight(n, 1)
      self:buildConnect(n, top)
      n = bottom
    end
    self:buildConnect(n, 1)
  end
end

function LoopTester:findLoops(into)
  local finder = LoopFinder.new(self.cfg, into)
  finder:findLoops()
end

-- The numbers of loops found into the kept structure and of blocks.
function LoopTester:runTests(numDummyLoops, findLoopIterations, parLoops, pparLoops, ppparLoops)
  self:constructSimpleCfg()
  for i = 1, numDummyLoops do
    self:findLoops(self.lsg)
  end
  self:constructCfg(parLoops, pparLoops, ppparLoops)
  self:findLoops(self.lsg)
  for i = 1, findLoopIterations do
    self:findLoops(Lsg.new())
  end
  self.lsg:calculateNestingLevel()
  return {#self.lsg.loops, #self.cfg.blocks}
end

local function havlak_once()
  local t = LoopTester.new()
  local r = t:runTests(1, 50, 10, 10, 5)
  return r[1] == 1605 and r[2] == 5213
end

local function benchmark()
  return havlak_once()
end

return require("common").harness(benchmark)
