// Login and admission: the login message with its hub ticket, named logins (telnet, CGI and
// other local clients), admission (duplicate keys, invitations, guild and friend restrictions,
// host bans, the world's IsBanned), the hub certificate of a key and the start of the client.
//
// A ticket is a format check, never a proof: only the hub's certificate (or a certificate cached
// after one) proves a key, through the key advance of the certificate acknowledgement. A key that
// cannot be proved is "unverified": the "accept-unverified-keys" setting (wendrake kind, system
// and user levels) decides whether it is admitted: "none", "local" (the default: from 127.0.0.1
// over TCP only) or "all". Unverified keys are never cached, get no administrator rights and lose
// every duplicate-key contest to a verified session.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

class NetMsg;

void ClientLogin(NetMsg* msg, uint16_t index);
void LoginNamedClient(uint16_t index, const char* name, const char* gender);
void TelnetLogin(uint16_t index);
void AdmitClient(uint16_t index);
void FinishBanCheck(Value result, uint16_t index);
void CheckClientCertificates(uint16_t index, bool request);
// The hub's answer (verified) or the client's own certificate (not): success > 0 with the text.
void ParseHubCertificate(int success, const char* text, uint16_t index, bool fromHub);
void SendCertificateAck(uint16_t index, const char* certificate);
void FinishLogin(uint16_t index);
void RecheckAllClients();
void ReservedKeyTimeout(int id, void* data);
// The completion of the client's New (data: the client index).
void ClientNewCompleted(Value result, void* data);
// Stores a new key (string id) in the client and rebinds its mob.
void SetClientKey(uint16_t index, uint32_t key);
// Message 54 from the client (the link's own handler passes it on).
void HandleClientCertificate(NetMsg* msg, uint16_t index);

// How unverified keys are admitted.
enum UnverifiedKeys : uint8_t { kUnverifiedNone = 0, kUnverifiedLocal = 1, kUnverifiedAll = 2 };
UnverifiedKeys UnverifiedKeyPolicy();
// Whether the hub can prove keys now (a reachable hub and a host key that is no guest's).
bool HubCanVerifyKeys();
// The refusal text of the host's restrictions (message 182) for a key the hub did not admit.
void RestrictionText(char* out, size_t cap);
// Tests: forgets the process-wide login state (skew report, failure count, sweep, denials).
void ResetLoginState();
