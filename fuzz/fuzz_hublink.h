// Shared by the hub fuzz entry points: an error sink that drops every line, and a hub link whose
// user-interface hooks answer nothing while checking that no text the library hands them is null.
#pragma once

#include <cstdlib>

#include "libvorn/net/tkclink.h"
#include "libvorn/utils/debugio.h"

class FuzzQuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

class FuzzHubLink : public TessikClient {
public:
  int PromptUser(const char*, const char*, const char* const*, uint16_t, const char*, uint16_t,
                 ClassyCallback*) override {
    return 0;
  }
  int AlertUser(const char* text, const char*, const char* const*, uint16_t, const char*,
                ClassyCallback*) override {
    if (!text) abort();
    return 0;
  }
  void PrintText(const char* text) override {
    if (!text) abort();
  }
  void HandleKey(int8_t, const char*, const char*) override {}
  void HandlePage(const char* sender, const char* message, const char* link, uint32_t) override {
    if (!sender || !message || !link) abort();
  }
  void PasswordPrompt(const char* text, PwordCryptLevel) override {
    if (!text) abort();
    ++prompts;
  }
  void HandleRovingLogin(int8_t, const char*, const char*) override {}
  void HandleWebIdLogin(int8_t, const char*, const char*, PwordCryptLevel) override {}
  bool Event_UpgradeQORVA(const char*, const char*) override { return false; }
  void Event_PagerAlert(const char* text, int count) override {
    if (!text || count < 1) abort();
  }

  int prompts = 0;   // password prompts raised
};
