// Keys for the pager tests: an account's key of either crypt level, as a hub would mint it (the
// project's hub service mints only level-2 keys), so that logins can be checked with both kinds.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/net/hubdirectory.h"
#include "libvorn/net/keytext.h"

namespace pagertest {

// The key text of the account under the password in the given crypt level; its key version is
// the account's unless one is given. "" when the codec refuses it.
inline std::string MintKey(const HubAccount& account, int32_t level, const char* password,
                           int keyVersion = -1) {
  std::string ticket = MintLoginTicket(account.name.c_str(), 0);
  KeyText key;
  char* form = nullptr;
  EXPECT_TRUE(ConvertPasswordCrypt(password, kPwordPlain, level, &form));
  key.cryptLevel = level;
  key.SetPassword(form, level);
  free(form);
  key.userId = account.userId;
  key.passwordKey = account.passwordKey;
  key.keyVersion = static_cast<uint8_t>(keyVersion >= 0 ? keyVersion : account.keyVersion);
  key.record = static_cast<uint8_t*>(malloc(ticket.size()));
  if (!key.record) return "";
  memcpy(key.record, ticket.data(), ticket.size());
  key.recordLength = static_cast<uint32_t>(ticket.size());
  int32_t length = 0;
  const char* text = key.Encode(&length);
  return text ? std::string(text, static_cast<size_t>(length)) : "";
}

}  // namespace pagertest
