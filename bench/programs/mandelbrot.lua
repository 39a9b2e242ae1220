-- Mandelbrot: the points of a size x size grid that stay within the set for 50 steps, packed
-- eight to a byte and folded into one byte by exclusive or. The size is one where 32-bit and
-- 64-bit floats make the same sum: 246 for 208 x 208 (at the benchmark's usual 500 they differ).

local bxor = require("common").bxor

local function mandelbrot(size)
  local sum = 0
  local byteAcc = 0
  local bitNum = 0
  local y = 0
  while y < size do
    local ci = (2 * y / size) - 1
    local x = 0
    while x < size do
      local zrzr = 0
      local zi = 0
      local zizi = 0
      local cr = (2 * x / size) - 1.5
      local z = 0
      local notDone = true
      local escape = 0
      while notDone and z < 50 do
        local zr = zrzr - zizi + cr
        zi = 2 * zr * zi + ci
        zrzr = zr * zr
        zizi = zi * zi
        if zrzr + zizi > 4 then
          notDone = false
          escape = 1
        end
        z = z + 1
      end
      byteAcc = byteAcc * 2 + escape
      bitNum = bitNum + 1
      if bitNum == 8 then
        sum = bxor(sum, byteAcc)
        byteAcc = 0
        bitNum = 0
      elseif x == size - 1 then
        byteAcc = byteAcc * 2 ^ (8 - bitNum)
        sum = bxor(sum, byteAcc)
        byteAcc = 0
        bitNum = 0
      end
      x = x + 1
    end
    y = y + 1
  end
  return sum
end

local function benchmark()
  return mandelbrot(208) == 246
end

return require("common").harness(benchmark)
