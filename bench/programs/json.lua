-- Json: a parser of JSON texts in the manner of a small library's, reading character by
-- character into objects, arrays, texts, numbers (kept as their texts) and the three literals,
-- run on a catalog of 24 items (4431 characters, with escapes and exponents); each parse's
-- values are counted by kind and one of them read back.

local class = require("common").class

local Tally = class(nil)
function Tally.new()
  return setmetatable({objects = 0, arrays = 0, strings = 0, chars = 0, numbers = 0, trues = 0, falses = 0, nulls = 0}, Tally)
end

local Json = class(nil)

local Object = class(Json)
function Object.new()
  local self = setmetatable({}, Object)
  self.names = {}
  self.members = {}
  return self
end

function Object:add(name, value)
  self.names[#self.names + 1] = name
  self.members[name] = value
end

function Object:get(name)
  return self.members[name]
end

function Object:tally(t)
  t.objects = t.objects + 1
  for _, name in ipairs(self.names) do
    local value = self.members[name]
    value:tally(t)
  end
end

local Array = class(Json)
function Array.new()
  local self = setmetatable({}, Array)
  self.values = {}
  return self
end

function Array:add(value)
  self.values[#self.values + 1] = value
end

function Array:tally(t)
  t.arrays = t.arrays + 1
  for _, value in ipairs(self.values) do
    value:tally(t)
  end
end

local String = class(Json)
function String.new(s)
  local self = setmetatable({}, String)
  self.text = s
  return self
end

function String:tally(t)
  t.strings = t.strings + 1
  t.chars = t.chars + #self.text
end

local Number = class(Json)
function Number.new(s)
  local self = setmetatable({}, Number)
  self.text = s
  return self
end

function Number:tally(t)
  t.numbers = t.numbers + 1
end

-- null, true or false.
local Literal = class(Json)
function Literal.new(w)
  local self = setmetatable({}, Literal)
  self.word = w
  return self
end

function Literal:tally(t)
  if self.word == "true" then
    t.trues = t.trues + 1
  elseif self.word == "false" then
    t.falses = t.falses + 1
  else
    t.nulls = t.nulls + 1
  end
end

local hexValue

-- Reads one JSON text; current is the character code at index - 1, or -1 past the end. A
-- syntax error sets failed and ends the reading.
local Parser = class(nil)
function Parser.new(text)
  local self = setmetatable({index = 1, current = 0, captureStart = -1, captureBuffer = "", failed = false}, Parser)
  self.input = text
  self.inputLength = #text
  return self
end

function Parser:parse()
  self:read()
  self:skipWhiteSpace()
  local result = self:readValue()
  self:skipWhiteSpace()
  if self.current ~= -1 then
    self:fail()
  end
  return result
end

function Parser:readValue()
  local c = self.current
  if c == 110 then
    return self:readNull()
  elseif c == 116 then
    return self:readTrue()
  elseif c == 102 then
    return self:readFalse()
  elseif c == 34 then
    return self:readString()
  elseif c == 91 then
    return self:readArray()
  elseif c == 123 then
    return self:readObject()
  elseif c == 45 or c >= 48 and c <= 57 then
    return self:readNumber()
  end
  self:fail()
  return nil
end

function Parser:readArray()
  self:read()
  local array = Array.new()
  self:skipWhiteSpace()
  if self:readChar(93) then
    return array
  end
  repeat
    self:skipWhiteSpace()
    array:add(self:readValue())
    self:skipWhiteSpace()
  until not self:readChar(44)
  if not self:readChar(93) then
    self:fail()
  end
  return array
end

function Parser:readObject()
  self:read()
  local object = Object.new()
  self:skipWhiteSpace()
  if self:readChar(125) then
    return object
  end
  repeat
    self:skipWhiteSpace()
    local name = self:readName()
    self:skipWhiteSpace()
    if not self:readChar(58) then
      self:fail()
    end
    self:skipWhiteSpace()
    object:add(name, self:readValue())
    self:skipWhiteSpace()
  until not self:readChar(44)
  if not self:readChar(125) then
    self:fail()
  end
  return object
end

function Parser:readName()
  if self.current ~= 34 then
    self:fail()
  end
  return self:readStringInternal()
end

function Parser:readNull()
  self:read()
  self:readRequiredChar(117)
  self:readRequiredChar(108)
  self:readRequiredChar(108)
  return Literal.new("null")
end

function Parser:readTrue()
  self:read()
  self:readRequiredChar(114)
  self:readRequiredChar(117)
  self:readRequiredChar(101)
  return Literal.new("true")
end

function Parser:readFalse()
  self:read()
  self:readRequiredChar(97)
  self:readRequiredChar(108)
  self:readRequiredChar(115)
  self:readRequiredChar(101)
  return Literal.new("false")
end

function Parser:readRequiredChar(ch)
  if not self:readChar(ch) then
    self:fail()
  end
end

function Parser:readString()
  return String.new(self:readStringInternal())
end

function Parser:readStringInternal()
  self:read()
  self:startCapture()
  while self.current ~= 34 do
    if self.current == 92 then
      self:pauseCapture()
      self:readEscape()
      self:startCapture()
    elseif self.current < 32 then
      self:fail()
      return ""
    else
      self:read()
    end
  end
  local string = self:endCapture()
  self:read()
  return string
end

function Parser:readEscape()
  self:read()
  local c = self.current
  if c == 34 or c == 47 or c == 92 then
    self.captureBuffer = self.captureBuffer .. string.char(c)
  elseif c == 98 then
    self.captureBuffer = self.captureBuffer .. string.char(8)
  elseif c == 102 then
    self.captureBuffer = self.captureBuffer .. string.char(12)
  elseif c == 110 then
    self.captureBuffer = self.captureBuffer .. string.char(10)
  elseif c == 114 then
    self.captureBuffer = self.captureBuffer .. string.char(13)
  elseif c == 116 then
    self.captureBuffer = self.captureBuffer .. string.char(9)
  elseif c == 117 then
    local code = 0
    for i = 1, 4 do
      self:read()
      if not self:isHexDigit() then
        self:fail()
        return
      end
      code = code * 16 + hexValue(self.current)
    end
    if code < 128 then
      self.captureBuffer = self.captureBuffer .. string.char(code)
    else
      self.captureBuffer = self.captureBuffer .. "?"
    end
  else
    self:fail()
    return
  end
  self:read()
end

function Parser:readNumber()
  self:startCapture()
  self:readChar(45)
  local firstDigit = self.current
  if not self:readDigit() then
    self:fail()
  end
  if firstDigit ~= 48 then
    while self:isDigit() do
      self:read()
    end
  end
  self:readFraction()
  self:readExponent()
  return Number.new(self:endCapture())
end

function Parser:readFraction()
  if not self:readChar(46) then
    return false
  end
  if not self:readDigit() then
    self:fail()
  end
  while self:isDigit() do
    self:read()
  end
  return true
end

function Parser:readExponent()
  if not self:readChar(101) and not self:readChar(69) then
    return false
  end
  if not self:readChar(43) then
    self:readChar(45)
  end
  if not self:readDigit() then
    self:fail()
  end
  while self:isDigit() do
    self:read()
  end
  return true
end

function Parser:readChar(ch)
  if self.current ~= ch then
    return false
  end
  self:read()
  return true
end

function Parser:readDigit()
  if not self:isDigit() then
    return false
  end
  self:read()
  return true
end

function Parser:skipWhiteSpace()
  while self.current == 32 or self.current == 9 or self.current == 10 or self.current == 13 do
    self:read()
  end
end

function Parser:read()
  if self.index > self.inputLength then
    self.current = -1
  else
    self.current = string.byte(self.input, self.index)
  end
  self.index = self.index + 1
end

function Parser:startCapture()
  self.captureStart = self.index - 1
end

function Parser:pauseCapture()
  self.captureBuffer = self.captureBuffer .. string.sub(self.input, self.captureStart, self.index - 2)
  self.captureStart = -1
end

function Parser:endCapture()
  local finish = self.index - 1
  if self.current == -1 then
    finish = self.index
  end
  local captured
  if self.captureBuffer ~= "" then
    captured = self.captureBuffer .. string.sub(self.input, self.captureStart, finish - 1)
    self.captureBuffer = ""
  else
    captured = string.sub(self.input, self.captureStart, finish - 1)
  end
  self.captureStart = -1
  return captured
end

function Parser:isDigit()
  return self.current >= 48 and self.current <= 57
end

function Parser:isHexDigit()
  return self:isDigit() or self.current >= 97 and self.current <= 102 or self.current >= 65 and self.current <= 70
end

function Parser:fail()
  self.failed = true
  self.current = -1
  self.index = self.inputLength + 2
end

function hexValue(ch)
  if ch <= 57 then
    return ch - 48
  end
  if ch >= 97 then
    return ch - 87
  end
  return ch - 55
end

local function document()
  local t = "{\"catalog\": {\"name\": \"outfitter's stores\", \"version\": 3, \"updated\": \"2026-12-29\", \"empty\": {}, \"none\": []}, \"items\": ["
  t = t .. "\n" .. "{\"id\": 1, \"name\": \"rope no. 1\", \"price\": 34.25, \"weight\": 1.1e1, \"tags\": [\"rope\", \"stock\", \"plain/x\"], \"stock\": 3, \"active\": false, \"dims\": {\"w\": 2, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 2, \"name\": \"lantern no. 2\", \"price\": 68.5, \"weight\": 2.2e2, \"tags\": [\"lantern\", \"order\", \"plain/x\"], \"stock\": 6, \"active\": true, \"dims\": {\"w\": 3, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 3, \"name\": \"compass no. 3\", \"price\": -33, \"weight\": 3.3e0, \"tags\": [\"compass\", \"stock\", \"plain/x\"], \"stock\": 9, \"active\": true, \"dims\": {\"w\": 4, \"h\": 1, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 4, \"name\": \"map no. 4\", \"price\": 137.0, \"weight\": 4.4e1, \"tags\": [\"map\", \"order\", \"caf\\u00e9\"], \"stock\": 12, \"active\": true, \"dims\": {\"w\": 5, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 5, \"name\": \"kettle no. 5 \\\"brass\\\"\", \"price\": 171.25, \"weight\": 5.5e2, \"tags\": [\"kettle\", \"stock\", \"plain/x\"], \"stock\": 15, \"active\": false, \"dims\": {\"w\": 1, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 6, \"name\": \"blanket no. 6\", \"price\": -66, \"weight\": 6.6e0, \"tags\": [\"blanket\", \"order\", \"plain/x\"], \"stock\": null, \"active\": true, \"dims\": {\"w\": 2, \"h\": 1, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 7, \"name\": \"axe no. 7\\tworn\\n\", \"price\": 239.75, \"weight\": 7.7e1, \"tags\": [\"axe\", \"stock\", \"plain/x\"], \"stock\": 21, \"active\": true, \"dims\": {\"w\": 3, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 8, \"name\": \"flint no. 8\", \"price\": 24.0, \"weight\": 8.8e2, \"tags\": [\"flint\", \"order\", \"caf\\u00e9\"], \"stock\": 24, \"active\": true, \"dims\": {\"w\": 4, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 9, \"name\": \"boots no. 9\", \"price\": -99, \"weight\": 0.9e0, \"tags\": [\"boots\", \"stock\", \"plain/x\"], \"stock\": 27, \"active\": false, \"dims\": {\"w\": 5, \"h\": 1, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 10, \"name\": \"lamp no. 10 \\\"brass\\\"\", \"price\": 92.5, \"weight\": 1.0e1, \"tags\": [\"lamp\", \"order\", \"plain/x\"], \"stock\": 30, \"active\": true, \"dims\": {\"w\": 1, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 11, \"name\": \"rope no. 11\", \"price\": 126.75, \"weight\": 2.1e2, \"tags\": [\"rope\", \"stock\", \"plain/x\"], \"stock\": 33, \"active\": true, \"dims\": {\"w\": 2, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 12, \"name\": \"lantern no. 12\", \"price\": -132, \"weight\": 3.2e0, \"tags\": [\"lantern\", \"order\", \"caf\\u00e9\"], \"stock\": null, \"active\": true, \"dims\": {\"w\": 3, \"h\": 1, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 13, \"name\": \"compass no. 13\", \"price\": 195.25, \"weight\": 4.3e1, \"tags\": [\"compass\", \"stock\", \"plain/x\"], \"stock\": 39, \"active\": false, \"dims\": {\"w\": 4, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 14, \"name\": \"map no. 14\\tworn\\n\", \"price\": 229.5, \"weight\": 5.4e2, \"tags\": [\"map\", \"order\", \"plain/x\"], \"stock\": 42, \"active\": true, \"dims\": {\"w\": 5, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 15, \"name\": \"kettle no. 15 \\\"brass\\\"\", \"price\": -165, \"weight\": 6.5e0, \"tags\": [\"kettle\", \"stock\", \"plain/x\"], \"stock\": 45, \"active\": true, \"dims\": {\"w\": 1, \"h\": 1, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 16, \"name\": \"blanket no. 16\", \"price\": 48.0, \"weight\": 7.6e1, \"tags\": [\"blanket\", \"order\", \"caf\\u00e9\"], \"stock\": 48, \"active\": true, \"dims\": {\"w\": 2, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 17, \"name\": \"axe no. 17\", \"price\": 82.25, \"weight\": 8.7e2, \"tags\": [\"axe\", \"stock\", \"plain/x\"], \"stock\": 51, \"active\": false, \"dims\": {\"w\": 3, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 18, \"name\": \"flint no. 18\", \"price\": -198, \"weight\": 0.8e0, \"tags\": [\"flint\", \"order\", \"plain/x\"], \"stock\": null, \"active\": true, \"dims\": {\"w\": 4, \"h\": 1, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 19, \"name\": \"boots no. 19\", \"price\": 150.75, \"weight\": 1.9e1, \"tags\": [\"boots\", \"stock\", \"plain/x\"], \"stock\": 57, \"active\": true, \"dims\": {\"w\": 5, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 20, \"name\": \"lamp no. 20 \\\"brass\\\"\", \"price\": 185.0, \"weight\": 2.0e2, \"tags\": [\"lamp\", \"order\", \"caf\\u00e9\"], \"stock\": 60, \"active\": true, \"dims\": {\"w\": 1, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 21, \"name\": \"rope no. 21\\tworn\\n\", \"price\": -231, \"weight\": 3.1e0, \"tags\": [\"rope\", \"stock\", \"plain/x\"], \"stock\": 63, \"active\": false, \"dims\": {\"w\": 2, \"h\": 1, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 22, \"name\": \"lantern no. 22\", \"price\": 3.5, \"weight\": 4.2e1, \"tags\": [\"lantern\", \"order\", \"plain/x\"], \"stock\": 66, \"active\": true, \"dims\": {\"w\": 3, \"h\": 2, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 23, \"name\": \"compass no. 23\", \"price\": 37.75, \"weight\": 5.3e2, \"tags\": [\"compass\", \"stock\", \"plain/x\"], \"stock\": 69, \"active\": true, \"dims\": {\"w\": 4, \"h\": 3, \"unit\": \"cm\"}},"
  t = t .. "\n" .. "{\"id\": 24, \"name\": \"map no. 24\", \"price\": -264, \"weight\": 6.4e0, \"tags\": [\"map\", \"order\", \"caf\\u00e9\"], \"stock\": null, \"active\": true, \"dims\": {\"w\": 5, \"h\": 1, \"unit\": \"cm\"}}"
  t = t .. "\n" .. "]}"
  return t
end

local function json_once(text)
  local p = Parser.new(text)
  local result = p:parse()
  if p.failed or getmetatable(result) ~= Object then
    return false
  end
  local t = Tally.new()
  result:tally(t)
  if t.objects ~= 51 or t.arrays ~= 26 or t.strings ~= 122 or t.chars ~= 801 then
    return false
  end
  if t.numbers ~= 141 or t.trues ~= 18 or t.falses ~= 6 or t.nulls ~= 4 then
    return false
  end
  local items = result:get("items")
  local item = items.values[5]
  local name = item:get("name")
  return name.text == "kettle no. 5 \"brass\""
end

local function benchmark()
  return json_once(document())
end

return require("common").harness(benchmark)
