// What the hub link's request, hub-information and dispatch files (hubrequests.cpp, hubinfo.cpp,
// hubdispatch.cpp) share beyond the link's own class: the completion steps of the head request
// that depend on its type, and the generic reply.
#pragma once

#include <cstdint>

class NetMsg;
class TessikClient;

// Request 117's reply: the world information lines stored in the hub kind (result 1 or more).
void ApplyWorldInfoReply(TessikClient& link, int8_t result, const char* text);
// Request 147's positive reply: stored as the hub entry of the hub path it names.
void StoreLoginReply(const char* text);
// Message 67: completes the head request with the reply's result and text (a garbled one with 0,
// after asking the connection to shut down).
void HandleGenericReply(TessikClient& link, NetMsg* msg);
