// ClassyCallback: firing, the keep flag, and the process-wide list that owners disarm through.
#include "libvorn/utils/callback.h"

#include <cstdlib>
#include <cstring>

// The function-local static comes into being at the first call, so a callback made while other
// static objects are still being constructed finds a valid list.
ClassyCallback*& ClassyCallbackList() {
  static ClassyCallback* head = nullptr;
  return head;
}

void ClassyCallbackLink(ClassyCallback* callback) {
  ClassyCallback*& head = ClassyCallbackList();
  callback->next = head;
  head = callback;
}

void ClassyCallbackUnlink(ClassyCallback* callback) {
  // The walk keeps the address of the link rather than the node, so removing the head needs no
  // case of its own.
  for (ClassyCallback** link = &ClassyCallbackList(); *link; link = &(*link)->next) {
    if (*link == callback) {
      *link = callback->next;
      callback->next = nullptr;
      return;
    }
  }
}

// Each delete unlinks its own node through the destructor, so the head moves on and the loop ends.
void ResetClassyCallbacks() {
  while (ClassyCallback* head = ClassyCallbackList()) delete head;
}

ClassyCallback::ClassyCallback(ClassyCallbackFunction function, ClassyCallbackCleanup* owner, void* userData)
    : userData(userData), result(0), text(nullptr), function(function), owner(owner), keep(0), next(nullptr) {
  ClassyCallbackLink(this);
}

ClassyCallback::~ClassyCallback() {
  ClassyCallbackUnlink(this);
  free(text);
}

void ClassyCallback::SetText(const char* newText) {
  // The copy is made before the old text is freed, so newText may point into the current text.
  char* copy = nullptr;
  if (newText) {
    size_t n = strlen(newText) + 1;
    copy = (char*)malloc(n);
    if (copy) memcpy(copy, newText, n);
  }
  free(text);
  text = copy;
}

int ClassyCallback::Fire() {
  if (function) function(this);
  // keep is read only now: the function may set it to stay, or clear it to end.
  if (keep) return 1;
  delete this;
  return 0;
}

int ClassyCallback::FireInt(int32_t value) {
  result = value;
  return Fire();
}

int ClassyCallback::FireText(const char* value) {
  result = 0;
  SetText(value);
  return Fire();
}

int ClassyCallback::FireIntText(int32_t value, const char* newText) {
  result = value;
  SetText(newText);
  return Fire();
}

ClassyCallbackCleanup::~ClassyCallbackCleanup() {
  for (ClassyCallback* cb = ClassyCallbackList(); cb; cb = cb->next) {
    if (cb->owner != this) continue;
    // The callback stays linked and allocated because its holder still has the pointer. With no
    // function and keep 0, its next firing only deletes it.
    cb->owner = nullptr;
    cb->function = nullptr;
    cb->keep = 0;
  }
}
