// The requests world code sends to a player's client or to the peer of a Topic and then waits
// for: a file from the client (152), a page sent on the player's behalf (95), the Topic's file.
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/strings.h"

namespace {

// Only a client of the binary protocol can answer these requests; a telnet or web client would
// leave the proc waiting for nothing.
bool AnsweringClient(uint16_t index) {
  Link* r = GetLink(index);
  return r && !r->isTelnet && !r->isCgi && !r->isHttp && !r->isFlash;
}

}  // namespace

bool RequestWorldImport(uint32_t waitKey) { return ImportTopicFile(waitKey); }

bool RequestClientImport(uint16_t index, uint32_t query, uint32_t waitKey) {
  return AnsweringClient(index) && SendGraphicalNote(index, waitKey, query != 0xFFFF ? GetStringText(query) : "");
}

bool RequestPage(uint16_t index, const char* text, const char* const* keys, uint16_t count, const char* options,
                 uint32_t waitKey) {
  if (!AnsweringClient(index)) return false;
  return SendChoicePrompt(index, waitKey, text, keys, count, options ? options : "");
}
