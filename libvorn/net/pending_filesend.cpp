// Provisional bodies of what the connection core calls in the file-transfer unit. Until that
// unit lands no transfer record can be put on a connection's lists, so each body finds nothing
// to act on. The transfer unit replaces this file.
#include "libvorn/net/clisock.h"

void ClientSocket::EndTransfersOnClose() {}
bool ClientSocket::SendUploadPacket() { return false; }
void ClientSocket::StartQueuedUpload() {}
void ClientSocket::FreeTransfers() {}
