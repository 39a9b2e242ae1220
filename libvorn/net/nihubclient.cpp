/*
 * Answers for a hub link that nobody sits at: prompts and alerts fire the caller's callback with
 * the default choice, and the other hooks drop what they are given. Certificate requests also pass
 * through here. RequestHubCertificate hands the request to the link as callback data, and
 * CertificateReply casts it back and passes the hub's result and text to CgiCertHubAnswer. Two
 * thin wrappers start and stop the wait on the socket loop.
 */
#include "libvorn/net/nihubclient.h"


#include "libvorn/net/serverhub.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/cgicert.h"

namespace {

void CertificateReply(int8_t result, const char* text, void* data) {
  CgiCertHubAnswer(static_cast<CgiCertRequest*>(data), result, text);
}

}  // namespace

// Nobody to ask: the answer is the default the caller gave, at once.
int NonInteractiveHubClient::PromptUser(const char*, const char*, const char* const*, uint16_t,
                                        const char* defaultChoice, uint16_t, ClassyCallback* answer) {
  // A null callback is allowed: the default then goes nowhere and the result is 0.
  return answer ? answer->FireText(defaultChoice) : 0;
}
int NonInteractiveHubClient::AlertUser(const char*, const char*, const char* const*, uint16_t,
                                       const char* defaultButton, ClassyCallback* answer) {
  return answer ? answer->FireText(defaultButton) : 0;
}
void NonInteractiveHubClient::PrintText(const char*) {}
void NonInteractiveHubClient::HandleKey(int8_t, const char*, const char*) {}
void NonInteractiveHubClient::HandlePage(const char*, const char*, const char*, uint32_t) {}
void NonInteractiveHubClient::PasswordPrompt(const char*, PwordCryptLevel) {}
void NonInteractiveHubClient::HandleRovingLogin(int8_t, const char*, const char*) {}
void NonInteractiveHubClient::HandleWebIdLogin(int8_t, const char*, const char*,
                                               PwordCryptLevel) {}
bool NonInteractiveHubClient::Event_UpgradeQORVA(const char*, const char*) { return false; }

NonInteractiveHubClient* TheNonInteractiveHubClient() { return &ServerHubLink(); }

void ResetNonInteractiveHubClient() { ResetServerHubLink(); }

// ---- What the CGI certificates need of the hub and of the loop ----

void RequestHubCertificate(CgiCertRequest* request) {
  if (!request) return;
  NonInteractiveHubClient* link = TheNonInteractiveHubClient();
  if (!link) {
    CgiCertHubAnswer(request, -1, nullptr);
    return;
  }
  // The request travels as an untyped pointer, so it must stay alive until CertificateReply has
  // run.
  link->RequestCertificate(request->cert, request->domain, CertificateReply, request);
}

void CertWaitForIO() { SocketLib::WaitForIO(-1, true); }
void CertStopWaiting() { SocketLib::StopWaiting(); }
