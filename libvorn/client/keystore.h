// The client's user key store: the names of the key blocks in the user's key.txt, the one open
// key (its decoded key text), and the steps that open, unlock, change, add and remove keys. The
// console's key prompt and password states drive it; unlocking a key hands its hub login to the
// client's hub link.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"
#include "libvorn/net/keytext.h"
#include "libvorn/utils/inlinearray.h"

class UserKeyStore {
public:
  UserKeyStore();
  ~UserKeyStore();
  UserKeyStore(const UserKeyStore&) = delete;
  UserKeyStore& operator=(const UserKeyStore&) = delete;

  // Reads the names of all blocks of key.txt again; the open key keeps its index by name (exact
  // text) or is no longer open in the list (currentKey 0xffff) when its name is gone.
  void Reload();
  // Reload when key.txt changed since the last read, a reload was flagged or the list is empty.
  void Refresh();
  // The name at index (after a refresh), or "" when out of range.
  const char* KeyName(uint16_t index);
  // Appends a key reference (type 11, the index) for every name the match accepts for text.
  void CollectMatching(bool (*match)(const char* text, const char* name), const char* text,
                       InlineArray<ClientValue>* out);
  // Closes a different open key first. False for an index out of range or a block that cannot
  // be read or parsed; the key is then not open.
  bool Open(uint16_t index);
  // Unlocks the open key. A password of more than 32 characters carries two forms: its first 32
  // for crypt level 2, else the text after its first 33. Without a password the key text's stored
  // one is tried (no message on failure). On success the sections are split and the login goes to
  // the hub link.
  bool Unlock(const char* password);
  // False when the open key's text says it needs no password.
  bool HasPassword() const;
  // Stores a new password (in cryptLevel form) in the open key and marks it for writing back.
  bool SetPassword(const char* password);
  // The password of a hub key login waiting for the key the hub returns (cleared before free).
  void SetPendingPassword(const char* password, uint32_t level);
  void SetHubLogin(uint32_t hash, const char* password, uint32_t level);
  // Writes the open key's printable text as its block; clears `modified` on success.
  bool Save();
  // Removes the open key's block (removeOnClose) or writes it back (modified), then empties it.
  void Close();
  // Opens a key the hub sent and unlocks it with the pending password.
  bool OpenRoving(uint16_t index);
  // Adds or replaces a key text the hub sent; its index, or 0xffff.
  uint16_t AddKeyText(const char* text);
  bool Remove(const char* name);
  bool EmptyBlock(const char* name);
  void SetRemoveOnClose(bool on) { removeOnClose = on ? 1 : 0; }
  // Section 1 of the open key text (the key's certificate); null with *length 0 when none.
  const uint8_t* Section1(int32_t* length) const;
  // Frees the pending password, closes the key, frees the names; the list reads again next use.
  void Free();
  // Free, then every field to its start value.
  void Reset();

  uint16_t currentKey;
  uint8_t removeOnClose;
  uint8_t retainKey;
  uint8_t modified;
  uint32_t cryptLevel;
  KeyText keyText;
  char* pendingPassword;
  uint32_t pendingLevel;
  char** names;
  uint16_t nameCount;
  uint8_t reloadNeeded;
  uint32_t keyFileTime;
};

// The process-wide store.
UserKeyStore& TheKeyStore();

// Copies up to n name pointers (owned by the store) into names; the number copied.
uint16_t GetUserKeyNames(const char** names, uint16_t n);
// The index of the first name equal to text in canonical form, else 0xffff.
uint16_t FindUserKeys(const char* text);
// The password level of the named key's block (0 when it cannot be read).
int32_t ReadKeyLevel(const char* name);
// The open key's hub user id (0xffffffff when none is open or it has no hub account).
uint32_t OpenKeyHubUserId();
// Overwrites a heap text with zero bytes and frees it; null does nothing.
void FreeSecret(char* text);
