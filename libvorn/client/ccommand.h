// Commands the player issues and their way to the server: the command values' wire form, the
// encoding of arguments, the completion of arguments the server must supply (uploaded files,
// resources by CRC, typed texts the server resolves), the pacing of commands to the world's tick
// in the command queue with its flood limits, and the server's answers that complete them.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

// Command value types, the form values travel in within commands: the type of a client value
// type and the data sent for it; "Unexpected cid type %hu\n" and type 0, data 0 for others.
uint8_t CidTypeToComType(uint8_t clientType);
uint32_t CidToComData(uint8_t clientType, uint32_t data);
// The client value of a command value the server sends; "Unexpected com id type %hu\n" and null
// for a type with no client value.
ClientValue ComToClientValue(uint8_t comType, uint32_t data);
