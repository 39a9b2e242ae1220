// ClientSocket, the base of every connection: the server's and the client's binary links, telnet
// and CGI links, server-to-server links, the hub link, the pager links and HTTP. A connection
// owns one descriptor (a socket, or a pseudo descriptor below -1 when both ends live in this
// process), watches it on the select loop, frames and queues its output (with an optional short
// hold that gathers small writes), reads and decodes frames, carries file transfers, and tells its
// derived class what happens through the virtual Event_ operations.
//
// Lifetime: connections are reference counted so that one can be asked to go away while its own
// code is on the stack. Destroy closes at once and deletes when the last pin goes. Every
// operation here pins the socket while it runs, so a socket marked for deletion by an event is
// deleted only when the outermost call returns: after any call that can raise an event, derived
// code must not touch a socket it has not pinned itself (Retain/Release).
#pragma once

#include <cstdint>

#include "libvorn/net/netmsg.h"
#include "libvorn/net/traffic.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/timelib.h"

class FileSender;
class ResourceCache;
class ServerSocket;
struct sockaddr_in;

// state
enum : uint8_t {
  kSockOpen = 0,
  kSockClosing = 1,   // no more output accepted; the sending side is shut once drained
  kSockDown = 2,
};

// sequenceMode. 5 and 9 are receive states that the link passes through on its own (and that a
// server link may set itself to skip the number of the next frame).
enum : uint8_t {
  kSeqOff = 0,
  kSeqReceive = 1,        // a number precedes every frame received
  kSeqSend = 2,           // a number precedes every frame sent
  kSeqReceiveDone = 5,    // the current frame's number was read and matched
  kSeqReceiveHalf = 9,    // one byte of the number was read
};

// receiveState
enum : uint8_t {
  kRecvHeader = 0,
  kRecvHeaderPart = 1,
  kRecvBody = 2,
  kRecvTextLine = 3,
};

inline constexpr uint32_t kHoldThreshold = 4096;   // held output is flushed at this many bytes
inline constexpr int32_t kHoldDelayUsec = 100000;   // ... or after this long

class ClientSocket : public ClassyCallbackCleanup {
public:
  // Down, no descriptor, sequence number random in 0..65534, every layer off.
  ClientSocket();
  // Unwatches (never closes) the descriptor and every watch naming this socket, frees buffers,
  // queues and transfer lists. Only Release and Destroy delete a connection.
  ~ClientSocket() override;
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // ---- Virtual operations ----

  // Factory of accepted links (ServerSocket): a new link of the derived class, or null.
  virtual ClientSocket* New(uint16_t slot, ServerSocket* server);
  // One received message. It belongs to the link and lives only for this call: copy what is
  // kept (strings from GetString point into its body). May Destroy the socket.
  virtual void HandleMsg(NetMsg* msg) = 0;
  // Asked by the receiver when the first bytes of an inbound stream look like telnet: text is
  // the line ending seen ("\r\n", "\n\r", "\r" or "\n") or null, bytes/count the bytes read so
  // far (when they began with IAC), or those after the line ending. A link that serves telnet accepts by handing its descriptor
  // over (ReleaseDescriptor) and answers true; the default refuses.
  virtual bool SwitchToTelnetClient(const char* text, const char* bytes, uint32_t count);
  virtual bool SwitchToFlashClient(const char* bytes, uint32_t count);   // default refuses
  virtual bool SwitchToHttpClient(const char* bytes, uint32_t count);    // default refuses
  virtual void Event_NetUp() {}
  // Raised once per connection when it goes down (Close), whatever the cause.
  virtual void Event_NetDown() {}
  // The link asked to be told when it may write (RequestWritable); the handler writes or clears
  // want writable, else it is called again.
  virtual void Event_Writable() {}
  virtual void Event_EOF() {}
  // A received frame failed its check byte; the link is killed right after.
  virtual void Event_DecodeFailed() {}
  // The output the peer has not taken would pass outputLimit: the pending output is discarded
  // and the link is killed right after.
  virtual void Event_OutputOverflow() {}
  // File transfers (the transfer operations below).
  virtual void Event_FileSent(FileSender* sender) { (void)sender; }          // done tells success
  virtual void Event_FileReceived(FileSender* download) { (void)download; }
  virtual void Event_UploadProgress(const char* name, uint32_t total, uint32_t done) {
    (void)name, (void)total, (void)done;
  }
  virtual void Event_DownloadProgress(const char* name, uint32_t total, uint32_t done) {
    (void)name, (void)total, (void)done;
  }
  virtual void Event_TransferIdle() {}
  // The peer asks for a file that is not queued here.
  virtual void Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t status) {
    (void)type, (void)id, (void)part, (void)status;
  }
  // The peer offers a file that was not requested; the link may take it with AddDownload, now or
  // later (the record is deleted after the event unless the link listed or Retained it).
  virtual void Event_RequestToPushFile(FileSender* download) { (void)download; }
  // One step of reception: true when a message was handled or more input is already buffered
  // (the read handler calls again), false when it must wait for the descriptor or the link went
  // down. Protocol errors kill the link.
  virtual bool ReadMsg();
  // Frames and queues a message (or hands it to the in-process peer). False when the link is not
  // open, the message was refused (a long body for an old peer), or the link closed because of
  // it (an invalid message, a write error). Unless msg->shared is set, a scrambled link
  // scrambles msg (or its twin) in place: write an unshared message to one link only.
  virtual bool WriteMsg(NetMsg* msg);

  // ---- Life cycle ----

  void Retain() { ++refCount; }
  // Drops a pin; deletes the socket when none is left and it is marked for deletion.
  void Release();
  // Mark for deletion, Close (its events see the mark), and delete now unless pinned.
  void Destroy();
  // Frees the address text, clears the key, releases the descriptor (telling an in-process peer),
  // ends downloads and active uploads, and raises Event_NetDown unless already down.
  void Close();
  // As Close, but a socket is reset (SO_LINGER 0) instead of closed orderly. Protocol errors and
  // hard write errors use it.
  void Kill();
  // Orderly close: held output is flushed, then the pending output drains, the sending side is
  // shut, and the socket closes once the peer's end of stream has been read.
  void Shutdown();
  // Shuts the sending side now (an in-process pair: detaches the peer and tells it).
  void HalfClose();
  // End of input seen by a link that reads its descriptor itself. Held output goes out first;
  // the socket closes once nothing is left to send.
  void NoteEof();
  // Stops watching the descriptor and forgets it without closing it, for another link to Attach.
  void ReleaseDescriptor();

  // ---- Connecting ----

  // Closes any current descriptor and starts a connect to host:port; a socket marked for
  // deletion does nothing. The label names the pending connect for status reports: "" gives
  // "host:port", null none. May raise Event_NetUp or Event_NetDown before it returns (a missing
  // or unresolvable host, a refused loopback port).
  void ConnectTo(const char* host, const char* port, const char* label = "");
  void ConnectResolved(const sockaddr_in* address);
  void ConnectDone(int newDescriptor);
  // Takes over a connected descriptor (-1 closes the socket) with the peer's address text, resets
  // the link's per-connection state, watches it and raises Event_NetUp.
  void Attach(int newDescriptor, const char* address);
  // Pairs this socket with another in the same process; each side calls it with the other. Null
  // closes this socket.
  void ConnectLocal(ClientSocket* other);
  // Called on the in-process peer: a copy of msg joins its incoming queue; null means the other
  // side closed.
  void DeliverLocal(NetMsg* msg);
  // This socket's local address becomes the process's local address.
  void UseLocalAddress();

  // ---- Output ----

  // Raw bytes outside the framing (telnet and HTTP links use it), through the hold of the delay
  // mode. A failed copy closes the socket.
  void QueueOutput(const void* bytes, uint32_t count);
  // Writes bytes (the pending output itself, or the caller's with nothing pending); what the
  // descriptor does not take stays pending. A hard write error kills the socket.
  void Flush(const void* bytes, uint32_t count);
  // Stops a running delay timer (dropping its pin) and flushes held output now. FlushHeld is
  // also the timer's member.
  void FlushHeld();
  void FlushHeldNow();
  // Flushes the held output of every socket of the process that holds some, each once, through
  // the list of holding sockets (never a walk of a link table). Holds that the flushes start go
  // out later, by their timers or the next call.
  static void FlushAllHeld();
  static ClientSocket* FirstHeld();   // the holding sockets, oldest hold first; tests use it
  ClientSocket* NextHeld() const { return heldNext; }
  void RequestWritable();
  void ClearWritable();

  // ---- Watch and events ----

  // Recomputes the loop watch from what the socket can read and has to write; may shut the
  // sending side of a closing socket, close a socket with nothing left to do, or run
  // OnWritable at once. Does nothing while watchSuspended is set.
  void UpdateWatch();
  // The loop's callback for this socket's descriptor (userData is the socket).
  static void OnWatchEvent(int eventDescriptor, int event, void* userData);
  // The sockets that have gone down so far: a table of links need look for down ones to reap
  // only when it has moved.
  static uint64_t downCount;
  void OnWritable(bool fromSelect);

  // ---- Queries ----

  const char* GetAddressText() const { return addressText; }
  bool HasUnsentOutput() const { return pendingLength > 0 && !outputHeld; }   // held is not unsent
  bool IsMidFrame() const { return receiveState != kRecvHeader; }
  bool HasFileTransfers() const { return activeUploads || queuedUploads; }
  // An in-process pair: the peer's incoming queue is empty; a socket: nothing is pending.
  bool IsWriteClear() const;
  // The read handler is looping over this socket's input right now.
  bool IsReading() const;
  uint32_t PendingOutputLength() const { return pendingLength; }

  // ---- Input memory ----
  // A pooled link's frame buffers and batch content count against one bound shared by every
  // pooled link of the process (the server's links that have not logged in): a frame that would
  // pass it fails the link as an oversized frame does. Leaving the pool gives its share back.
  void SetInboundPooled(bool pooled);
  static void SetInboundPoolLimit(uint64_t bytes);
  static uint64_t InboundPoolHeld();
  // The largest frame body this link takes: inboundLimit when set below the process's limit.
  uint32_t InboundLimit() const;

  // ---- Framing (framing.cpp) ----

  // The number after `number` in this link's sequence (see SequenceStep in framing.h).
  uint16_t NextSequence(uint16_t number) const;
  // Looks at the first header bytes of a link that has handled no message yet and offers the
  // link to a text protocol; true when the link was switched.
  bool SniffProtocol();

  // ---- File transfers (the transfer unit's, filexfer.cpp) ----
  // Uploads go out as packets between messages while the link can write; downloads arrive into a
  // file or a cache entry. The three lists hold one reference on each record (FileSender), and
  // every record leaves them through Event_FileSent or Event_FileReceived; a record the caller
  // wants to use after that event it must Retain itself.

  // Lists the upload as active (first active: its header goes now, the data streams while the
  // link can write). A record already listed is left alone.
  void StartUpload(FileSender* sender);
  // Lists the upload as queued: only its header goes (when nothing is active and it is first)
  // until the receiver asks for data.
  void QueueUpload(FileSender* sender);
  // Writes the sender's next packet. A failure (reported) takes it off its list as not done.
  void SendNextPacket(FileSender* sender);
  // A new unlisted sender (no references) of the cache entry with this id, the caller's to queue
  // or delete. A missing entry is reported and gives a sender whose header says there is no data.
  FileSender* MakeCacheUpload(ResourceCache* cache, uint16_t type, uint32_t id, uint32_t part,
                              bool scramble, void* userData);
  // An acknowledgement of msg->type; a request for an unlisted file raises Event_RequestForFile
  // with flag. Malformed acknowledgements are ignored.
  void HandleFileAck(NetMsg* msg, uint8_t flag);
  void DropFirstUpload();
  // Takes the upload off whichever list holds it and raises Event_FileSent; unlisted: nothing.
  void RemoveUpload(FileSender* sender);
  // The listed upload; a queued one moves to the front of the active list.
  FileSender* FindUpload(uint16_t type, uint32_t id, uint32_t part);
  FileSender* FindActiveUpload(uint16_t type, uint32_t id, uint32_t part);
  // A new download record, listed, into cache (or, with none, into the file the caller sets on
  // it before the header comes); the first download asks for the header at once. The record
  // belongs to the list; null when it cannot be made or the link ended it at once.
  FileSender* RequestDownload(ResourceCache* cache, uint16_t type, uint32_t id, uint32_t part,
                              void* userData);
  // Lists an existing record; the first asks for its header when askNow is set.
  void QueueDownload(FileSender* download, bool askNow);
  // Takes an announced download (listing it): mode 1 prepares its file or cache entry and asks
  // for data (a cached id completes at once), 2 completes it, 0 refuses it.
  void AddDownload(FileSender* download, int mode);
  // A header or data packet (unscrambled). Anything that does not fit the announced file ends
  // that download as failed, with nothing of the packet written.
  void ReceiveFilePacket(NetMsg* msg);
  // For links whose transfer packets come scrambled: unscrambles msg under key and hands it on.
  // A packet that fails its check is not used at all; the download of its type that asked for
  // packets ends as failed (status 2).
  void ReceiveScrambledFilePacket(NetMsg* msg, uint32_t key);
  // Ends a download: status 1 when done (and its cache entry checks out), else 2; the record
  // leaves the list through Event_FileReceived, and the next download is asked for data.
  void FinishDownload(FileSender* download);
  void FreeFirstDownload();
  void SendFileAck(FileSender* download, uint8_t status);
  // Every upload, active or queued, is reported as not done; every download is ended.
  void AbortTransfers();
  // What the connection itself needs of the transfer unit:
  // Close: ends every download (Event_FileReceived) and every active upload (Event_FileSent);
  // queued uploads stay.
  void EndTransfersOnClose();
  // OnWritable: sends the next packet of the first active upload; false when none went out.
  bool SendUploadPacket();
  // UpdateWatch: with no active upload, sends the header of the first queued upload when it has
  // sent nothing yet.
  void StartQueuedUpload();
  // Destructor: releases every record of the three lists.
  void FreeTransfers();

  // ---- Fields ----
  // The link's owner sets the layer settings (scrambleKey, sequence*, stepVersion, peerVersion,
  // batchEnabled/batchAllowed, delayMode) after its own handshake.

  uint16_t slot;              // index in the owning ServerSocket's table; 0xffff none
  uint8_t state;              // kSockOpen, kSockClosing, kSockDown
  uint8_t wantWritable;       // Event_Writable wanted; change through Request/ClearWritable
  uint8_t reentry;            // free for a derived WriteMsg to guard its own work
  int descriptor;             // -1 none, a socket, or a pseudo descriptor below -1
  uint32_t scrambleKey;       // 0: frames are not scrambled; Close clears it
  uint16_t sequenceNumber;    // the next number to send or expect
  uint8_t sequenceMode;       // kSeq*
  uint32_t stepVersion;       // peer version for the sequence step; 0 until known
  uint32_t peerVersion;       // peer version for compression and long frames; 0 unknown
  int refCount;
  uint8_t markedForDeletion;
  uint8_t descriptorHandedOver;
  uint8_t pendingSetups;      // resolutions and connects under way
  uint8_t delayMode;          // hold small writes up to kHoldThreshold bytes or kHoldDelayUsec
  uint8_t outputHeld;         // the pending output is being held by the delay timer; set
                              // only through SetHeld, which lists the socket
  ClassyTimer<ClientSocket> delayTimer;
  uint32_t holdThreshold;
  TimeVal32 holdDelay;
  uint8_t messageReceived;    // set before the first HandleMsg; text sniffing stops then
  TrafficRecord traffic;
  TrafficCounts frameCounts;       // the frame being received
  TrafficCounts unflushedCounts;   // output framed since the last write
  uint8_t batchAllowed;       // batch compression may be used now
  uint8_t batchEnabled;       // the owner allows it; batchAllowed returns here once drained
  char* addressText;          // peer's address (accepted) or local address (outgoing); owned
  char* label;                // "host:port" of an outgoing connect, or the caller's; owned
  uint8_t peerClosed;         // the in-process peer has closed
  uint8_t endOfInput;         // the peer's end of stream was read
  uint8_t outputShut;         // the sending side is shut
  uint8_t receiveState;       // kRecv*
  uint8_t watchSuspended;     // UpdateWatch leaves the loop's watch alone
  uint32_t partCount;         // bytes of the current header, body or line received
  NetMsg incoming;            // the message being received; its header room takes the header
  int resolveId;              // always -1: nothing stays pending
  int connectingDescriptor;   // the socket of a connect under way, -1 none
  uint8_t* pendingOutput;     // framed bytes not yet written: pendingLength bytes at pendingStart
  uint32_t pendingStart;
  uint32_t pendingLength;
  uint32_t pendingRoom;
  uint32_t outputLimit;       // the most pending output the link may hold; 0: only the frame limit
  uint32_t inboundLimit;      // the largest frame body the link takes; 0: the process's limit
  uint8_t* pendingInput;      // unpacked batch content, read before the descriptor
  uint32_t pendingInputLength;
  uint32_t pendingInputPos;
  FileSender* activeUploads;
  FileSender* queuedUploads;
  FileSender* downloads;
  ClientSocket* localPeer;    // the other end of a pseudo descriptor
  NetMsg* incomingQueue;      // copies delivered by the in-process peer, chained through next

private:
  void DropDescriptors();
  bool AppendPending(const void* bytes, uint32_t count);
  // After a failed AppendPending: an output overflow drops the link, anything else is reported
  // as want of memory and closes it.
  void FailPending();
  // Room for the frame body the header announced, within the link's limit and its pool; false
  // (reported) when it may not be had.
  bool ReserveFrame(uint32_t length);
  // Sets the pool share held in *slot to n bytes; false, with nothing changed, when a larger
  // share would pass the pool's bound.
  bool ChargeInbound(uint32_t* slot, uint32_t n);
  void DropPending(uint32_t count);
  void FreePending();
  void FreePendingInput();
  void DropHoldPin();
  void StartHold();
  // Sets outputHeld and keeps the socket's place on the list of holding sockets with it.
  void SetHeld(bool held);
  // Compresses the whole pending output into a message 228 when that pays: bytes and count then
  // name its frame (valid until the next batch), and the output counts are adjusted.
  bool TryBatch(const void*& bytes, uint32_t& count);
  int ReadInput(uint8_t* dst, uint32_t want);
  bool ReadLocal();
  bool ReadTextLine();
  bool ReadSequence();
  bool StartLongFrame();
  bool DispatchFrame();
  void FailDecode();

  uint8_t insideWritable;     // OnWritable is on the stack: UpdateWatch leaves the work to it
  uint8_t holdPinned;         // the running delay timer holds a pin
  uint8_t seqFirstByte;       // the first byte of a sequence number read alone
  uint8_t frameFromBatch;     // the frame being received began in batch content
  uint8_t longInner;          // the body being received is the inner body of a long frame
  uint8_t overflowed;         // the last AppendPending failed on outputLimit
  uint8_t inboundPooled;      // the input memory counts against the pool (SetInboundPooled)
  uint32_t frameCharge;       // the pool share of the frame being received
  uint32_t batchCharge;       // ... and of the unpacked batch content
  // The process-wide list of sockets whose outputHeld is set, in the order their holds began
  // (SetHeld keeps it; a socket leaves it when its hold ends, closes or is deleted).
  ClientSocket* heldPrev;
  ClientSocket* heldNext;
};

// Pins a socket for a scope: an event inside it that destroys the socket only marks it, and the
// socket is deleted when the last pin goes (at the end of the outermost scope).
class SocketPin {
public:
  explicit SocketPin(ClientSocket* socket) : socket_(socket) { socket_->Retain(); }
  ~SocketPin() { socket_->Release(); }
  SocketPin(const SocketPin&) = delete;
  SocketPin& operator=(const SocketPin&) = delete;

private:
  ClientSocket* socket_;
};

// Called by link code that has nothing to do; does nothing.
void NetNoOp();

// The socket whose input the read handler is looping over, or null.
ClientSocket* CurrentReadSocket();
// Tests only: forgets the current-read socket and the upload guard.
void ResetClientSocketGlobals();
