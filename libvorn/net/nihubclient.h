// The world server's hub link for requests that no person answers: every user-interface hook of
// TessikClient is empty, and a question or alert is answered at once with the default the
// caller gave. It is the base of the server's one hub link (ServerHubLink, serverhub.h): the
// CGI login certificates ask the hub through that same object.
#pragma once

#include "libvorn/net/tkclink.h"

class NonInteractiveHubClient : public TessikClient {
public:
  int PromptUser(const char* text, const char* title, const char* const* choices,
                 uint16_t choiceCount, const char* defaultChoice, uint16_t defaultIndex,
                 ClassyCallback* answer) override;
  int AlertUser(const char* text, const char* title, const char* const* buttons,
                uint16_t buttonCount, const char* defaultButton, ClassyCallback* answer) override;
  void PrintText(const char* text) override;
  void HandleKey(int8_t result, const char* text, const char* keyText) override;
  void HandlePage(const char* sender, const char* message, const char* link,
                  uint32_t stamp) override;
  void PasswordPrompt(const char* text, PwordCryptLevel level) override;
  void HandleRovingLogin(int8_t result, const char* text, const char* keyText) override;
  void HandleWebIdLogin(int8_t result, const char* text, const char* keyText,
                        PwordCryptLevel level) override;
  // Nothing here can install an upgrade: false.
  bool Event_UpgradeQORVA(const char* text, const char* secondText) override;
};

// The server's one hub link (the same object as ServerHubLink()).
NonInteractiveHubClient* TheNonInteractiveHubClient();
// Tests: the link closed, its queue dropped unanswered (ResetServerHubLink).
void ResetNonInteractiveHubClient();
