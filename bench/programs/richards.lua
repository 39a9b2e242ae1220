-- Richards: an operating system's scheduler simulated with six tasks (idle, worker, two
-- handlers, two devices) passing packets through queues by priority. A round of 1000 idle
-- steps queues 2322 packets and holds a task 928 times.

local common = require("common")
local band, bor, bxor, rshift = common.band, common.bor, common.bxor, common.rshift

local Packet = {}
Packet.__index = Packet
function Packet.new(l, i, k)
  local self = setmetatable({a1 = 0}, Packet)
  self.link = l
  self.id = i
  self.kind = k
  self.a2 = {0, 0, 0, 0}
  return self
end

function Packet:addTo(queue)
  self.link = nil
  if not queue then
    return self
  end
  local next = queue
  while next.link do
    next = next.link
  end
  next.link = self
  return queue
end

-- The states of a task control block, as bits: runnable 1, suspended 2, held 4.
local Tcb = {}
Tcb.__index = Tcb
function Tcb.new(l, i, p, q, t)
  local self = setmetatable({}, Tcb)
  self.link = l
  self.id = i
  self.priority = p
  self.queue = q
  self.task = t
  if q then
    self.state = 3
  else
    self.state = 2
  end
  return self
end

function Tcb:setRunning()
  self.state = 0
end

function Tcb:markAsNotHeld()
  self.state = band(self.state, 65531)
end

function Tcb:markAsHeld()
  self.state = bor(self.state, 4)
end

function Tcb:isHeldOrSuspended()
  return band(self.state, 4) ~= 0 or self.state == 2
end

function Tcb:markAsSuspended()
  self.state = bor(self.state, 2)
end

function Tcb:markAsRunnable()
  self.state = bor(self.state, 1)
end

function Tcb:runTask()
  local packet = nil
  if self.state == 3 then
    packet = self.queue
    self.queue = packet.link
    if self.queue then
      self.state = 1
    else
      self.state = 0
    end
  end
  return self.task:runWith(packet)
end

function Tcb:checkPriorityAdd(t, packet)
  if not self.queue then
    self.queue = packet
    self:markAsRunnable()
    if self.priority > t.priority then
      return self
    end
  else
    self.queue = packet:addTo(self.queue)
  end
  return t
end

local IdleTask, DeviceTask, WorkerTask, HandlerTask = {}, {}, {}, {}

-- Task ids: idle 1, worker 2, handler A 3, handler B 4, device A 5, device B 6. Packet kinds:
-- device 0, work 1.
local Scheduler = {}
Scheduler.__index = Scheduler
function Scheduler.new()
  local self = setmetatable({queueCount = 0, holdCount = 0}, Scheduler)
  self.blocks = {false, false, false, false, false, false}
  return self
end

function Scheduler:addIdleTask(id, priority, queue, count)
  self:addRunningTask(id, priority, queue, IdleTask.new(self, 1, count))
end

function Scheduler:addWorkerTask(id, priority, queue)
  self:addTask(id, priority, queue, WorkerTask.new(self, 3, 0))
end

function Scheduler:addHandlerTask(id, priority, queue)
  self:addTask(id, priority, queue, HandlerTask.new(self))
end

function Scheduler:addDeviceTask(id, priority, queue)
  self:addTask(id, priority, queue, DeviceTask.new(self))
end

function Scheduler:addRunningTask(id, priority, queue, t)
  self:addTask(id, priority, queue, t)
  self.currentTcb:setRunning()
end

function Scheduler:addTask(id, priority, queue, t)
  self.currentTcb = Tcb.new(self.tasks, id, priority, queue, t)
  self.tasks = self.currentTcb
  self.blocks[id] = self.currentTcb
end

function Scheduler:schedule()
  self.currentTcb = self.tasks
  while self.currentTcb do
    if self.currentTcb:isHeldOrSuspended() then
      self.currentTcb = self.currentTcb.link
    else
      self.currentId = self.currentTcb.id
      self.currentTcb = self.currentTcb:runTask()
    end
  end
end

function Scheduler:release(id)
  local t = self.blocks[id]
  if not t then
    return t
  end
  t:markAsNotHeld()
  if t.priority > self.currentTcb.priority then
    return t
  end
  return self.currentTcb
end

function Scheduler:holdCurrent()
  self.holdCount = self.holdCount + 1
  self.currentTcb:markAsHeld()
  return self.currentTcb.link
end

function Scheduler:suspendCurrent()
  self.currentTcb:markAsSuspended()
  return self.currentTcb
end

function Scheduler:queuePacket(packet)
  local t = self.blocks[packet.id]
  if not t then
    return t
  end
  self.queueCount = self.queueCount + 1
  packet.link = nil
  packet.id = self.currentId
  return t:checkPriorityAdd(self.currentTcb, packet)
end

IdleTask.__index = IdleTask
function IdleTask.new(s, v, c)
  local self = setmetatable({}, IdleTask)
  self.scheduler = s
  self.v1 = v
  self.count = c
  return self
end

function IdleTask:runWith(packet)
  self.count = self.count - 1
  if self.count == 0 then
    return self.scheduler:holdCurrent()
  end
  if band(self.v1, 1) == 0 then
    self.v1 = rshift(self.v1, 1)
    return self.scheduler:release(5)
  end
  self.v1 = bxor(rshift(self.v1, 1), 53256)
  return self.scheduler:release(6)
end

DeviceTask.__index = DeviceTask
function DeviceTask.new(s)
  local self = setmetatable({}, DeviceTask)
  self.scheduler = s
  return self
end

function DeviceTask:runWith(packet)
  if not packet then
    if not self.v1 then
      return self.scheduler:suspendCurrent()
    end
    local v = self.v1
    self.v1 = nil
    return self.scheduler:queuePacket(v)
  end
  self.v1 = packet
  return self.scheduler:holdCurrent()
end

WorkerTask.__index = WorkerTask
function WorkerTask.new(s, a, b)
  local self = setmetatable({}, WorkerTask)
  self.scheduler = s
  self.v1 = a
  self.v2 = b
  return self
end

function WorkerTask:runWith(packet)
  if not packet then
    return self.scheduler:suspendCurrent()
  end
  if self.v1 == 3 then
    self.v1 = 4
  else
    self.v1 = 3
  end
  packet.id = self.v1
  packet.a1 = 0
  for i = 1, 4 do
    self.v2 = self.v2 + 1
    if self.v2 > 26 then
      self.v2 = 1
    end
    packet.a2[i] = self.v2
  end
  return self.scheduler:queuePacket(packet)
end

HandlerTask.__index = HandlerTask
function HandlerTask.new(s)
  local self = setmetatable({}, HandlerTask)
  self.scheduler = s
  return self
end

function HandlerTask:runWith(packet)
  if packet then
    if packet.kind == 1 then
      self.v1 = packet:addTo(self.v1)
    else
      self.v2 = packet:addTo(self.v2)
    end
  end
  if self.v1 then
    local count = self.v1.a1
    if count < 4 then
      if self.v2 then
        local v = self.v2
        self.v2 = self.v2.link
        v.a1 = self.v1.a2[count + 1]
        self.v1.a1 = count + 1
        return self.scheduler:queuePacket(v)
      end
    else
      local v = self.v1
      self.v1 = self.v1.link
      return self.scheduler:queuePacket(v)
    end
  end
  return self.scheduler:suspendCurrent()
end

local function richards_once()
  local s = Scheduler.new()
  s:addIdleTask(1, 0, nil, 1000)
  local queue = Packet.new(nil, 2, 1)
  queue = Packet.new(queue, 2, 1)
  s:addWorkerTask(2, 1000, queue)
  queue = Packet.new(nil, 5, 0)
  queue = Packet.new(queue, 5, 0)
  queue = Packet.new(queue, 5, 0)
  s:addHandlerTask(3, 2000, queue)
  queue = Packet.new(nil, 6, 0)
  queue = Packet.new(queue, 6, 0)
  queue = Packet.new(queue, 6, 0)
  s:addHandlerTask(4, 3000, queue)
  s:addDeviceTask(5, 4000, nil)
  s:addDeviceTask(6, 5000, nil)
  s:schedule()
  return s.queueCount == 2322 and s.holdCount == 928
end

local function benchmark()
  return richards_once()
end

return require("common").harness(benchmark)
