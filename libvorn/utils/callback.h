// One-shot callbacks: how asynchronous operations (HTTP requests, hub requests, questions to the
// user, configuration changes) hand back their outcome. Owners that may die first derive from
// ClassyCallbackCleanup, whose destruction disarms their pending callbacks.
#pragma once

#include <cstdint>

class ClassyCallback;
class ClassyCallbackCleanup;

typedef void (*ClassyCallbackFunction)(ClassyCallback* callback);

// Created with new by the party that starts an operation, handed to the party that completes it.
// Firing calls the function once, then deletes the callback unless keep is set when the function
// returns. A disarmed callback (owner died) calls nothing and is deleted at its firing. The
// function never deletes its own callback: it clears keep instead.
class ClassyCallback {
public:
  // Result 0, text none, keep 0; the callback joins the process-wide list.
  ClassyCallback(ClassyCallbackFunction function, ClassyCallbackCleanup* owner, void* userData);
  // Leaves the process-wide list and frees the text.
  virtual ~ClassyCallback();
  ClassyCallback(const ClassyCallback&) = delete;
  ClassyCallback& operator=(const ClassyCallback&) = delete;

  // Each returns 1 when the callback stays alive, 0 when it was deleted (the pointer is then
  // invalid and must not be touched again).
  int Fire();
  int FireInt(int32_t result);
  // Result 0; the text becomes an owned copy (none gives none; a failed copy leaves none).
  int FireText(const char* text);
  int FireIntText(int32_t result, const char* text);

  void* userData;
  int32_t result;
  char* text;                       // owned, malloc'ed
  ClassyCallbackFunction function;  // none once disarmed
  ClassyCallbackCleanup* owner;
  int32_t keep;                     // read after the function returns
  ClassyCallback* next;             // process-wide list link

private:
  void SetText(const char* newText);
};

// The base of objects that own callbacks (connections, HTTP requests). Its destructor disarms,
// without deleting, every live callback naming this object as owner.
class ClassyCallbackCleanup {
public:
  ClassyCallbackCleanup() = default;
  // Copies own no callbacks of the original.
  ClassyCallbackCleanup(const ClassyCallbackCleanup&) {}
  ClassyCallbackCleanup& operator=(const ClassyCallbackCleanup&) { return *this; }
  virtual ~ClassyCallbackCleanup();
};

// The head of the process-wide list of live callbacks (newest first).
ClassyCallback*& ClassyCallbackList();
// Pushes a callback at the head of the list; unlinks one (a callback not found is left alone).
void ClassyCallbackLink(ClassyCallback* callback);
void ClassyCallbackUnlink(ClassyCallback* callback);
// For tests: deletes every live callback, leaving the list empty. Holders' pointers dangle after.
void ResetClassyCallbacks();
