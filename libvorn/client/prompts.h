// The console's prompt queue: every question the client asks the user (the server's input and
// alert prompts, and the client's own questions about files, links, keys and pages). The head of
// the queue is the prompt being asked: the front end may show it as a dialog, otherwise the
// console enters its prompt state and the next typed line answers it. Also the friend and
// known-name lists that the hub commands complete against.
#pragma once

#include <cstdint>

#include "libvorn/script/cmdalias.h"

class FileSender;

// Argument type bits of a prompt's answer.
enum PromptArgType : uint32_t {
  kPromptText = 0x4,
  kPromptNumber = 0x8,
  kPromptFile = 0x10,
  kPromptOptional = 0x80,
  kPromptIcon = 0x200,
  kPromptSound = 0x400,
  kPromptMessage = 0x800,
  kPromptAnything = 0x1000,
  kPromptPassword = 0x8000,
  kPromptCommand = 0x10000,
  kPromptColor = 0x20000,
};

// Prompt flags.
enum : uint8_t {
  kPromptEcho = 0x01,
  kPromptMultiLine = 0x02,
  kPromptVerifyTwice = 0x04,
  kPromptPasswordCheck = 0x08,
  kPromptAlert = 0x20,
  kPromptMustChoose = 0x40,
};

// The server's description of the answer a prompt wants.
struct PromptArgDefinition {
  uint32_t types;
  uint8_t range;
  uint8_t listKind;
  uint32_t extra;
};

typedef void (*PromptCallback)(const char* answer, void* userData);

struct ConsolePrompt {
  char* title;
  char* message;
  char* defaultAnswer;
  char* multiLine;
  char* firstEntry;       // cleared before it is freed
  char** choices;
  uint16_t choiceCount;
  uint8_t echo;
  uint8_t isMultiLine;
  uint8_t verifyTwice;
  uint32_t savedState;
  uint8_t flags;
  uint8_t sendsAnswer;
  uint8_t parsesAnswer;
  uint8_t fromServer;
  uint32_t argType;
  uint8_t argRange;
  uint8_t argListKind;
  uint32_t argExtra;
  CommandArgList argList;
  uint32_t promptId;      // 0xffffffff for the client's own prompts
  PromptCallback callback;
  void* userData;
  void (*freeUserData)(void*);   // frees userData when the prompt goes unanswered; may be none
  ConsolePrompt* next;
};

ConsolePrompt* ConsoleAddPrompt(const char* title, const char* message, const char* const* choices,
                                uint16_t choiceCount, const char* defaultAnswer, uint8_t flags,
                                PromptCallback callback, void* userData, bool fromServer,
                                uint32_t promptId, const PromptArgDefinition* argDefinition);
ConsolePrompt* ConsoleAlertPrompt(const char* message, const char* title, const char* const* choices,
                                  uint16_t choiceCount, uint32_t promptId);
ConsolePrompt* ConsoleInputPrompt(const char* title, const char* message, const char* defaultAnswer,
                                  uint32_t promptId, const PromptArgDefinition* argDefinition);
ConsolePrompt* ConsoleLocalPrompt(const char* title, const char* message, const char* const* choices,
                                  uint16_t choiceCount, const char* defaultAnswer, uint8_t flags,
                                  PromptCallback callback, void* userData);
void ConsoleShowHeadPrompt();
// A line for a prompt answered through the typed-command parser.
void ConsolePromptInput(const char* line, uint32_t promptId);
// False only when a multi-line answer ended with nothing collected.
bool ConsoleAnswerPrompt(const char* answer, int option);
void RemoveServerPrompt(uint32_t promptId);
void ConsoleDropPrompts(uint32_t promptId, bool sentByMessage);
// Drops every prompt that came from the server (the connection closed).
void ConsoleDropServerPrompts();
void SetAllPromptsSavedState(uint32_t state);
void FreePrompt(ConsolePrompt* prompt);
// Tests only: frees the whole queue without showing anything.
void ClearPromptQueue();

ConsolePrompt* HeadPrompt();
const CommandArgList* HeadPromptArgs();
const char* HeadPromptTitle();
uint8_t HeadPromptEcho();
const char* HeadPromptMessage();
const char* ServerPromptText();

// ---- The client's own questions ----
void ConsolePublicize(bool on);
void ConsoleQueryOpenFile(const char* name, uint32_t size, FileSender* transfer);
void ConsoleQueryDownload(const char* name, uint32_t size, FileSender* transfer);
void ConsoleAcceptUrl(const char* address);
void ConsoleAskRetainKey(bool on);
void ConsolePageKey(const char* name);
void ConsoleConfirmMessage(const char* text, const char* const* recipients, uint16_t count,
                           bool summon, bool email, const char* subject, uint32_t data);

// ---- Friends and known names ----
void AddFriend(const char* name);
void RemoveFriend(const char* name);
void AddKnownName(const char* name);
void FreeFriends();
void FreeKnownNames();
uint16_t FriendCount();
const char* FriendName(uint16_t i);
uint16_t KnownNameCount();
const char* KnownName(uint16_t i);
