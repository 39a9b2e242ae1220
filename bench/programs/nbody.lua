-- NBody: the sun and the four outer planets moved in steps of 0.01 of a year, their orbits
-- integrated pair by pair, a thousand steps a round; the system's energy after them is checked.
-- In 32-bit floats it ends within 1e-6 of the 64-bit figure, -0.169087605, and 1.2e-5 away from
-- the energy at the start, so the check allows 2e-6 either way.

local Body = {}
Body.__index = Body
function Body.new(ax, ay, az, avx, avy, avz, amass)
  local self = setmetatable({}, Body)
  local daysPerYear = 365.24
  local solarMass = 4 * 3.141592653589793 * 3.141592653589793
  self.x = ax
  self.y = ay
  self.z = az
  self.vx = avx * daysPerYear
  self.vy = avy * daysPerYear
  self.vz = avz * daysPerYear
  self.mass = amass * solarMass
  return self
end

function Body:offsetMomentum(px, py, pz)
  local solarMass = 4 * 3.141592653589793 * 3.141592653589793
  self.vx = 0 - (px / solarMass)
  self.vy = 0 - (py / solarMass)
  self.vz = 0 - (pz / solarMass)
end

local System = {}
System.__index = System
function System.new()
  local self = setmetatable({}, System)
  self.bodies = {}
  local bodies = self.bodies
  bodies[#bodies + 1] = Body.new(0, 0, 0, 0, 0, 0, 1)
  bodies[#bodies + 1] = Body.new(4.84143144246472090, -1.16032004402742839, -0.103622044471123109, 0.00166007664274403694, 0.00769901118419740425, -0.0000690460016972063023, 0.000954791938424326609)
  bodies[#bodies + 1] = Body.new(8.34336671824457987, 4.12479856412430479, -0.403523417114321381, -0.00276742510726862411, 0.00499852801234917238, 0.0000230417297573763929, 0.000285885980666130812)
  bodies[#bodies + 1] = Body.new(12.8943695621391310, -15.1111514016986312, -0.223307578892655734, 0.00296460137564761618, 0.00237847173959480950, -0.0000296589568540237556, 0.0000436624404335156298)
  bodies[#bodies + 1] = Body.new(15.3796971148509165, -25.9193146099879641, 0.179258772950371181, 0.00268067772490389322, 0.00162824170038242295, -0.0000951592254519715870, 0.0000515138902046611451)
  local px = 0
  local py = 0
  local pz = 0
  for _, b in ipairs(bodies) do
    px = px + b.vx * b.mass
    py = py + b.vy * b.mass
    pz = pz + b.vz * b.mass
  end
  local sun = bodies[1]
  sun:offsetMomentum(px, py, pz)
  return self
end

function System:advance(dt)
  local count = #self.bodies
  for i = 1, count do
    local iBody = self.bodies[i]
    for j = i + 1, count do
      local jBody = self.bodies[j]
      local dx = iBody.x - jBody.x
      local dy = iBody.y - jBody.y
      local dz = iBody.z - jBody.z
      local dSquared = dx * dx + dy * dy + dz * dz
      local distance = math.sqrt(dSquared)
      local mag = dt / (dSquared * distance)
      iBody.vx = iBody.vx - dx * jBody.mass * mag
      iBody.vy = iBody.vy - dy * jBody.mass * mag
      iBody.vz = iBody.vz - dz * jBody.mass * mag
      jBody.vx = jBody.vx + dx * iBody.mass * mag
      jBody.vy = jBody.vy + dy * iBody.mass * mag
      jBody.vz = jBody.vz + dz * iBody.mass * mag
    end
  end
  for _, b in ipairs(self.bodies) do
    b.x = b.x + dt * b.vx
    b.y = b.y + dt * b.vy
    b.z = b.z + dt * b.vz
  end
end

function System:energy()
  local e = 0
  local count = #self.bodies
  for i = 1, count do
    local iBody = self.bodies[i]
    e = e + 0.5 * iBody.mass * (iBody.vx * iBody.vx + iBody.vy * iBody.vy + iBody.vz * iBody.vz)
    for j = i + 1, count do
      local jBody = self.bodies[j]
      local dx = iBody.x - jBody.x
      local dy = iBody.y - jBody.y
      local dz = iBody.z - jBody.z
      e = e - (iBody.mass * jBody.mass) / math.sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end

local function nbody_once()
  local s = System.new()
  for i = 1, 1000 do
    s:advance(0.01)
  end
  return math.abs(s:energy() + 0.169087605) < 0.000002
end

local function benchmark()
  return nbody_once()
end

return require("common").harness(benchmark)
