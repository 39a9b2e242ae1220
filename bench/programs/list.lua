-- List: linked lists of 15, 10 and 6 elements fed through the recursive tail function, which
-- keeps going while one list is shorter than the next; the result has 10 elements.

local Element = {}
Element.__index = Element
function Element.new(v, n)
  local self = setmetatable({}, Element)
  self.val = v
  self.next = n
  return self
end

function Element:count()
  if not self.next then
    return 1
  end
  return 1 + self.next:count()
end

local function makeList(length)
  if length == 0 then
    return nil
  end
  return Element.new(length, makeList(length - 1))
end

local function isShorterThan(x, y)
  local xTail = x
  local yTail = y
  while yTail do
    if not xTail then
      return true
    end
    xTail = xTail.next
    yTail = yTail.next
  end
  return false
end

local function tail(x, y, z)
  if isShorterThan(y, x) then
    return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))
  end
  return z
end

local function list_once()
  local result = tail(makeList(15), makeList(10), makeList(6))
  return result:count()
end

local function benchmark()
  return list_once() == 10
end

return require("common").harness(benchmark)
