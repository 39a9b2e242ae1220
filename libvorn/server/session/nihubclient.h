// The world server's hub link for requests that no person answers: every user-interface hook of
// TessikClient is empty. One process-wide instance, made on first need and kept for the run;
// the CGI login certificates ask the hub through it.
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

// The process's instance, made on first call; null only when memory is short.
NonInteractiveHubClient* TheNonInteractiveHubClient();
// Tests: destroys the instance (requests still queued on it are dropped unanswered).
void ResetNonInteractiveHubClient();
