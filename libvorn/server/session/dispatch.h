// The entry of every client message that the link does not handle itself: by login state, what
// a client may send before it logged in (the login, a child server's start report, a topic
// query of another program), and the dispatch of a logged-in client's messages by type.
// The types of that dispatch and their handlers are the rows of smsgtable.def.
#pragma once

#include <cstdint>

class NetMsg;

void HandleClientMessage(NetMsg* msg, uint16_t index);
void DispatchClientMessage(NetMsg* msg, uint16_t index);

// The client whose topic query the world's Topic is answering (0xFFFF none).
uint16_t& CurrentTopicClient();
// "address:port" of the server that started this one, or none.
const char*& MasterAddressText();

// Delivers a child server's start report to the proc waiting for it.
void DeliverStartupAddress(uint32_t port, uint32_t token);
