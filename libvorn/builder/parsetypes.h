// The parse types of a typed command argument: one bit each in a 32-bit set. The compiler reads
// them from a verb argument's `as` clause, the script parser stores them for aliases and macros,
// and the command input of the client and the server reads the same bits when it matches what a
// player typed against a command's arguments.
#pragma once

#include <cstdint>

enum CommandParseType : uint32_t {
  kParseMob = 0x1,
  kParseObj = 0x2,
  kParseText = 0x4,
  kParseNum = 0x8,
  kParseFile = 0x10,
  kParseTurf = 0x20,
  kParseKey = 0x40,
  kParseNull = 0x80,
  kParseArea = 0x100,
  kParseIcon = 0x200,
  kParseSound = 0x400,
  kParseMessage = 0x800,
  kParseAnything = 0x1000,
  kParsePassword = 0x8000,
  kParseCommandText = 0x10000,
  kParseColor = 0x20000,
};
