// Client/server framing: every message between a remote session and the
// database server is one frame, a 32-byte header and a body. A comms manager
// (one per connection, at both ends) turns requests into frames and back: it
// compresses and enciphers bodies, sends and receives frames over a socket
// wrapper in chunks of at most 1 MiB with progress reports, pools its
// request objects, and reports time-outs, progress, failures and traces
// through five hooks that the remote session's and the server thread's
// managers implement.
//
// Frame (integers little-endian, signed 32-bit):
//
//   offset  size        field          meaning
//   0       16          Signature      MD5 digest of the engine signature
//   16      4           AlignedSize    whole frame, header included:
//                                      UnalignedSize rounded up to 8
//   20      4           UnalignedSize  32 + body length as sent
//   24      4           Compression    compression field (below)
//   28      4           Code           function code of a request, or the
//                                      code of a reply or call-back
//   32      Unaligned-32 Body          the payload
//   Unaligned 0..7      padding        zero bytes up to AlignedSize
//
// Compression field: L = requested level (0..9). L = 0 writes 0 and leaves
// the body alone. Otherwise the level used E is 0 for bodies of 16 bytes or
// less, 1 for 17..1,024 bytes and L beyond; the field is E when E = L, else
// L * 10 + E (L = 6: 60 for 10 bytes, 61 for 500 bytes, 6 for 5,000 bytes).
// A reader's level is the field when it is 9 or less, else the field mod 10.
// A compressed body is one zlib stream (see zqbcompress.h).
//
// Encryption: the AlignedSize - 32 bytes after the header (padding included)
// are Blowfish-CBC enciphered, keyed with the comms password's digest, when
// InitializingConnection is false and either Encrypted is set or the Code is
// 3 (login), 9000 (login call-back) or 9998 (call-back answer).
//
// A receiver checks the header before it allocates anything: the signature
// must be the configured or the built-in one; AlignedSize must lie in
// 32..MaxFrameSize, UnalignedSize in 32..AlignedSize, and AlignedSize must be
// UnalignedSize rounded up to 8 ("The stream size received is invalid"). The
// frame buffer grows as the bytes arrive, and a compressed body may inflate
// to at most MaxFrameSize - 32 bytes (engine error 1201 "Data error").
// Traces of codes 3, 9000 and 9998 never carry the caller's information text.
//
// Calling order. Client: GetNewRequest, StartWriting(code), write the body,
// FinishWriting, Send, [TraceRequest]; Receive until a reply arrives,
// StartReading, [TraceReply], read the body; PutRequest. Server thread:
// Receive with no request (the pool supplies one), StartReading, handle,
// StartWriting(result), write, FinishWriting, Send, [TraceReply], PutRequest.
//
// Threading: a manager serves one connection and is used by one thread at a
// time; its pool, trace and progress objects have no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbprogress.h"

class TZQBCommsManager;
class TZQBCompressionManager;
class TZQBDigest;
class TZQBEngineManagerSettings;
class TZQBObjectStack;
class TZQBSocketWrapper;

// Frame layout constants.
constexpr int32_t ZQB_FRAME_HEADER_SIZE = 32;
constexpr int32_t ZQB_FRAME_ALIGNMENT = 8;
// Largest AlignedSize the wire form allows.
constexpr int32_t ZQB_FRAME_WIRE_MAX_SIZE = 2147483615;
// Default bound on a received frame (and on an inflated body): 256 MiB.
constexpr int32_t ZQB_DEFAULT_MAX_FRAME_SIZE = 256 * 1024 * 1024;
// Bytes moved by one socket call. Chunks of 64 KiB cost three times the
// system calls and wake-ups of a plain socket transfer and held large frames
// to about a third of its throughput over loopback; 1 MiB chunks bring them
// level with it. A receiver grows its buffer by at most one chunk ahead of
// the bytes that arrived. The wire form does not depend on the chunk size.
constexpr int32_t ZQB_FRAME_CHUNK_SIZE = 1024 * 1024;
// Bytes one receive takes from the socket beyond what the frame being read
// still needs: a small frame's header and body (and the start of a frame
// sent right behind it) come in with one system call. A remainder of at
// least this size is received straight into the frame's buffer.
constexpr int32_t ZQB_FRAME_READ_AHEAD_SIZE = 64 * 1024;
// Growth step of the frame streams and the size Reset trims them back to.
constexpr int32_t ZQB_FRAME_STREAM_BLOCK_SIZE = 8192;
// Largest buffer Reset keeps for the next frame (see Reset).
constexpr int32_t ZQB_FRAME_RETAINED_CAPACITY = 4 * 1024 * 1024;
// Codes whose frames carry user names and passwords.
constexpr int32_t ZQB_CODE_LOGIN = 3;
constexpr int32_t ZQB_CODE_LOGIN_CALLBACK = 9000;
constexpr int32_t ZQB_CODE_CALLBACK_ANSWER = 9998;

// True for the codes whose frames are always enciphered and never traced.
bool IsCredentialFrameCode(int32_t Code);
// The compression field for requested level L and a body of BodySize bytes,
// and the level used.
int32_t FrameCompressionField(int32_t L, int32_t BodySize, int32_t& LevelUsed);
// The level a reader takes from a compression field.
int32_t FrameCompressionLevel(int32_t Field);

enum class TZQBCommsManagerState { cmWriting, cmReading };

// The frame buffer of one direction of a request.
class TZQBCommsMemoryStream : public TZQBMemoryStream {
 public:
  // Takes the settings' character set, a copy of the signature digest, and
  // keys its cipher with the comms password digest.
  explicit TZQBCommsMemoryStream(TZQBCommsManager* ACommsManager);
  ~TZQBCommsMemoryStream() override;

  // Size 32, sizes 32, Code and Compression 0; the position stays. The
  // capacity goes back to 8,192 bytes unless the frame just held or the one
  // before it used at least a quarter of it and it is at most
  // ZQB_FRAME_RETAINED_CAPACITY: a connection that moves large frames one
  // after another, or large ones with a small one between them, then reuses
  // its buffer instead of freeing, growing and zero-filling it for every
  // frame, and one that goes back to small frames gives the memory up at
  // its second small frame.
  void Reset();
  // Sizes from the current size, pads with zeros to AlignedSize, writes the
  // header at position 0.
  virtual void SaveHeader();
  // Reads and checks the 32 header bytes at position 0 (plain exception
  // "The stream signature received is invalid" / "The stream size received
  // is invalid"); the size is left alone.
  virtual void LoadHeader();
  // Encipher / decipher the BodySize bytes after the header, in place.
  void EncryptBody();
  void DecryptBody();
  // Reset, then the whole content, the signature, sizes, field and code.
  void Assign(const TZQBCommsMemoryStream& StreamToAssign);

  TZQBCommsManager* CommsManager() const { return FCommsManager; }
  int32_t AlignedSize() const { return FAlignedSize; }
  void SetAlignedSize(int32_t Value) { FAlignedSize = Value; }
  int32_t UnalignedSize() const { return FUnalignedSize; }
  void SetUnalignedSize(int32_t Value) { FUnalignedSize = Value; }
  const TZQBDigest& Signature() const { return *FSignature; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  int32_t Code() const { return FCode; }
  void SetCode(int32_t Value) { FCode = Value; }
  int32_t BodySize() const { return Size() - ZQB_FRAME_HEADER_SIZE; }

 private:
  TZQBCommsManager* FCommsManager;
  int32_t FAlignedSize = ZQB_FRAME_HEADER_SIZE;
  int32_t FUnalignedSize = ZQB_FRAME_HEADER_SIZE;
  std::unique_ptr<TZQBDigest> FSignature;
  int32_t FCompression = 0;
  int32_t FCode = 0;
  // The frame before the one Reset looks at used at least a quarter of the
  // buffer.
  bool FLastUsedMuch = false;
};

// One exchange of a request and its reply.
class TZQBCommsRequest : public TZQBBaseObject {
 public:
  explicit TZQBCommsRequest(TZQBCommsManager* ACommsManager);
  ~TZQBCommsRequest() override;
  TZQBCommsRequest(const TZQBCommsRequest&) = delete;
  TZQBCommsRequest& operator=(const TZQBCommsRequest&) = delete;

  // Writing state, the write stream reset with Code NewCode, position 32.
  void StartWriting(int32_t NewCode);
  // Compresses (as the field says) and enciphers (when the condition holds)
  // the body and writes the header. Compression failures raise 1200.
  void FinishWriting();
  // Reading state: deciphers, cuts the padding, adapts the compression
  // level, inflates; position 32. Inflation failures raise 1201.
  void StartReading();

  TZQBCommsManager* CommsManager() const { return FCommsManager; }
  TZQBCommsManagerState State() const { return FState; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  TZQBCommsMemoryStream& WriteStream() { return *FWriteStream; }
  TZQBCommsMemoryStream& ReadStream() { return *FReadStream; }
  TZQBMemoryStream& CompressStream() { return *FCompressStream; }
  // The write stream while writing, the read stream while reading.
  TZQBCommsMemoryStream& Stream() { return FState == TZQBCommsManagerState::cmWriting ? *FWriteStream : *FReadStream; }
  uint32_t ElapsedTime() const { return FElapsedTime; }
  void SetElapsedTime(uint32_t Value) { FElapsedTime = Value; }
  // The bytes the manager's DoReserveMemory granted this request (its frame
  // buffer, its inflated body); ReleaseMemory gives them back, and the
  // buffers beyond ZQB_FRAME_RETAINED_CAPACITY go back to the allocator.
  int64_t ReservedMemory() const { return FReservedMemory; }
  void AddReservedMemory(int64_t Bytes) { FReservedMemory += Bytes; }
  void ReleaseMemory();
  // The frame's body was not received (its memory was refused): it was
  // read and dropped, and StartReading raises the manager's refusal.
  bool Refused() const { return FRefused; }
  void SetRefused(bool Value) { FRefused = Value; }

 private:
  // Whether Stream's body is enciphered, on its Code.
  bool EncryptionApplies(const TZQBCommsMemoryStream& Stream) const;

  TZQBCommsManager* FCommsManager;
  TZQBCommsManagerState FState = TZQBCommsManagerState::cmWriting;
  int32_t FCompression = 0;
  std::unique_ptr<TZQBCommsMemoryStream> FWriteStream;
  std::unique_ptr<TZQBCommsMemoryStream> FReadStream;
  std::unique_ptr<TZQBMemoryStream> FCompressStream;
  uint32_t FElapsedTime = 0;
  int64_t FReservedMemory = 0;
  bool FRefused = false;
};

// The request pool: last in, first out; owns the requests it holds.
class TZQBCommsRequestStack : public TZQBBaseObject {
 public:
  TZQBCommsRequestStack();
  ~TZQBCommsRequestStack() override;
  TZQBCommsRequestStack(const TZQBCommsRequestStack&) = delete;
  TZQBCommsRequestStack& operator=(const TZQBCommsRequestStack&) = delete;

  int32_t Count() const;
  void Push(std::unique_ptr<TZQBCommsRequest> Value);
  // nullptr when empty.
  std::unique_ptr<TZQBCommsRequest> Pop();

 private:
  std::unique_ptr<TZQBObjectStack> FStack;
};

class TZQBCommsProgressInfo : public TZQBProgressInfo {
 public:
  void Reset() override {
    TZQBProgressInfo::Reset();
    FNumBytes = 0;
  }
  int32_t NumBytes() const { return FNumBytes; }
  void SetNumBytes(int32_t Value) { FNumBytes = Value; }

 private:
  int32_t FNumBytes = 0;
};

// Progress of a transfer: reports go to the manager's send or receive hook
// and always answer "continue"; status and log messages are ignored.
class TZQBCommsProgress : public TZQBProgress {
 public:
  explicit TZQBCommsProgress(TZQBCommsManager* ACommsManager) : FCommsManager(ACommsManager) {}
  TZQBCommsManager* CommsManager() const { return FCommsManager; }
  TZQBCommsProgressInfo& CommsProgressInfo() { return static_cast<TZQBCommsProgressInfo&>(ProgressInfo()); }

 protected:
  std::unique_ptr<TZQBProgressInfo> CreateProgressInfo() override;
  bool DoAbortCheck() override { return true; }
  void DoStatus(const std::u16string&, bool) override {}
  void DoLog(const std::u16string&) override {}

  TZQBCommsManager* FCommsManager;
};

class TZQBCommsSendProgress : public TZQBCommsProgress {
 public:
  using TZQBCommsProgress::TZQBCommsProgress;

 protected:
  bool DoProgress() override;
};

class TZQBCommsReceiveProgress : public TZQBCommsProgress {
 public:
  using TZQBCommsProgress::TZQBCommsProgress;

 protected:
  bool DoProgress() override;
};

// One trace record. Stream form: DateTime (Int64), ElapsedTime, Compression,
// FunctionCode, ResultCode, ResultElapsedTime, Size (32-bit each), Info
// (string with a 4-byte length).
class TZQBCommsTrace : public TZQBBaseObject {
 public:
  TZQBCommsTrace() = default;
  TZQBCommsTrace(const TZQBCommsTrace&) = delete;
  TZQBCommsTrace& operator=(const TZQBCommsTrace&) = delete;

  virtual void Assign(const TZQBCommsTrace& FromTrace);
  // True when every field but Info is equal.
  virtual bool Compare(const TZQBCommsTrace& TraceToCompare) const;
  virtual void Save(TZQBMemoryStream& Stream) const;
  virtual void Load(TZQBMemoryStream& Stream);
  // The display name of FunctionCode.
  std::u16string FunctionName() const;

  int64_t DateTime = 0;  // local time stamp
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  int32_t ResultCode = 0;
  uint32_t ResultElapsedTime = 0;
  int32_t Size = 0;
  std::u16string Info;
};

class TZQBCommsManager : public TZQBBaseObject {
 public:
  // Neither the settings nor the compression manager is owned.
  TZQBCommsManager(TZQBEngineManagerSettings* EngineManagerSettingsToUse,
                   TZQBCompressionManager* CompressionManagerToUse);
  ~TZQBCommsManager() override;
  TZQBCommsManager(const TZQBCommsManager&) = delete;
  TZQBCommsManager& operator=(const TZQBCommsManager&) = delete;

  // Remembers the socket (never owned, never closed by the manager).
  void Open(TZQBSocketWrapper* SocketWrapperToUse);
  void Close();

  // A pooled or new request, its Compression set to the manager's.
  std::unique_ptr<TZQBCommsRequest> GetNewRequest();
  void PutRequest(std::unique_ptr<TZQBCommsRequest> Value);

  // Sends the write stream's frame; failures go to DoCommsError.
  void Send(TZQBCommsRequest& Request);
  // Waits for and receives one frame into the request's read stream. With an
  // empty Request the pool supplies one; it goes back (Request empty again)
  // when the call ends with StayConnected false or by an exception.
  void Receive(std::unique_ptr<TZQBCommsRequest>& Request, bool& StayConnected);

  void TraceRequest(TZQBCommsRequest& Request, const std::u16string& TraceInfo);
  void TraceReply(TZQBCommsRequest& Request, uint32_t ElapsedTime, const std::u16string& TraceInfo);

  // Bytes of the peer's next frame are already in (received ahead with the
  // last one): its Receive starts without waiting.
  bool ReceivedAhead() const { return FReadAhead != nullptr && FReadAheadStart < FReadAhead->Size(); }
  // The peer's whole next frame (its header and the AlignedSize it gives)
  // is already in: its Receive takes it without a system call and cannot
  // wait. False for a header that does not give a frame's size.
  bool FrameReceivedAhead() const;
  TZQBEngineManagerSettings* EngineManagerSettings() const { return FEngineManagerSettings; }
  TZQBCompressionManager* CompressionManager() const { return FCompressionManager; }
  TZQBSocketWrapper* SocketWrapper() const { return FSocketWrapper; }
  bool Opened() const { return FOpened; }
  bool InitializingConnection() const { return FInitializingConnection; }
  void SetInitializingConnection(bool Value) { FInitializingConnection = Value; }
  bool AdaptiveCompression() const { return FAdaptiveCompression; }
  void SetAdaptiveCompression(bool Value) { FAdaptiveCompression = Value; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { FEncrypted = Value; }
  // Seconds to wait for incoming data before DoReceiveTimeout.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  // Largest frame accepted from the peer (32..2,147,483,615; values outside
  // are brought inside); also bounds an inflated body.
  int32_t MaxFrameSize() const { return FMaxFrameSize; }
  void SetMaxFrameSize(int32_t Value);
  TZQBCommsSendProgress& SendProgress() { return *FSendProgress; }
  TZQBCommsReceiveProgress& ReceiveProgress() { return *FReceiveProgress; }
  TZQBCommsRequestStack& RequestStack() { return *FRequestStack; }
  TZQBCommsTrace& Trace() { return *FTrace; }

 protected:
  friend class TZQBCommsSendProgress;
  friend class TZQBCommsReceiveProgress;

  // Timeout seconds passed without data; clearing StayConnected gives up.
  virtual void DoReceiveTimeout(bool& StayConnected) = 0;
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  // A send or receive failed; implementations raise.
  virtual void DoCommsError(const std::u16string& ErrorMessage) = 0;
  virtual void DoTrace(TZQBCommsTrace& Trace) = 0;
  // The memory a received frame is to hold beyond the header (its body, and
  // once its inflated size is known the inflated bytes): true when Request
  // may hold Bytes more. The default grants everything; a server bounds
  // what all its connections hold at once. A refused body is read and
  // dropped, and StartReading calls DoMemoryRefused, which raises.
  virtual bool DoReserveMemory(TZQBCommsRequest& Request, int64_t Bytes);
  // True when DoReserveMemory bounds anything: an inflated body is then
  // counted before it is inflated, and held once.
  virtual bool BoundsRequestMemory() const { return false; }
  virtual void DoReleaseMemory(int64_t Bytes);
  [[noreturn]] virtual void DoMemoryRefused();

 private:
  friend class TZQBCommsRequest;
  // Waits Timeout seconds for data by receiving it ahead: 1 data (or the
  // peer closed), 0 time-out, -1 failure (already reported to DoCommsError).
  // Bytes received ahead count as data at once.
  int32_t WaitForFrameData();
  // One receive into the read-ahead buffer, waiting at most Timeout: the
  // bytes, 0 when the peer closed, -1 on time-out.
  int32_t FillReadAhead();
  // Receives at most Count bytes into Stream at its position (which moves
  // on): first the bytes received ahead, else one receive from the socket
  // that waits at most Timeout; 0 when the peer closed, -1 on time-out.
  // Socket failures raise as ReceiveStream does.
  int32_t ReceiveBytes(TZQBMemoryStream& Stream, int32_t Count);
  // Timeout in milliseconds.
  int32_t TimeoutMs() const;
  // Receives one frame; false when the header failed.
  bool ReceiveFrame(TZQBCommsRequest& Request, bool& StayConnected);
  // The progress figures after Position of Size bytes moved.
  static void UpdateProgress(TZQBCommsProgress& Progress, int32_t Position, int32_t Size);

  TZQBEngineManagerSettings* FEngineManagerSettings;
  TZQBCompressionManager* FCompressionManager;
  TZQBSocketWrapper* FSocketWrapper = nullptr;
  bool FOpened = false;
  bool FInitializingConnection = false;
  bool FAdaptiveCompression = false;
  int32_t FCompression = 0;
  bool FEncrypted = false;
  int32_t FTimeout = 0;
  int32_t FMaxFrameSize = ZQB_DEFAULT_MAX_FRAME_SIZE;
  std::unique_ptr<TZQBCommsSendProgress> FSendProgress;
  std::unique_ptr<TZQBCommsReceiveProgress> FReceiveProgress;
  std::unique_ptr<TZQBCommsRequestStack> FRequestStack;
  std::unique_ptr<TZQBCommsTrace> FTrace;
  // Bytes received ahead of the frame being read: FReadAhead's bytes from
  // FReadAheadStart to its size are unread. Emptied by Open and Close.
  std::unique_ptr<TZQBMemoryStream> FReadAhead;
  int32_t FReadAheadStart = 0;
};
