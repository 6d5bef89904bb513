// Client/server framing (see zqbcommsmgr.h for the frame and its rules).
#include "engine/services/zqbcommsmgr.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqblists.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfunc.h"
#include "engine/services/zqbsocket.h"
#include "engine/values/zqbdatetime.h"

namespace {

// Moves whole frames between a socket and reusable request objects, each with a write stream, a
// read stream and one scratch stream. Outgoing, StartWriting leaves room for the header, the
// caller fills the body, FinishWriting compresses, pads, adds the header and encrypts, and Send
// pushes the bytes out in chunks. Incoming, Receive waits for data, ReceiveFrame checks the header
// and collects the body, and StartReading then decrypts and inflates it. Receives go through a
// read-ahead buffer shared by the manager's methods, and memory for bodies is asked for through
// overridable hooks. Finished requests return to a stack for reuse.
constexpr char16_t kSignatureNotReceived[] = u"The stream signature was not received";
constexpr char16_t kSignatureInvalid[] = u"The stream signature received is invalid";
constexpr char16_t kSizeInvalid[] = u"The stream size received is invalid";
constexpr char16_t kSendError[] = u"There was an error while sending the stream";
constexpr char16_t kReceiveError[] = u"There was an error while receiving the stream";

// Assembles the value byte by byte, lowest byte first, so the result depends neither on the host's
// byte order nor on the alignment of p. The bytes 20 01 00 00 (hex) give 0x120 = 288.
int32_t LoadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Works in 64 bits so that adding the alignment to a size near INT32_MAX cannot overflow. A value
// already on the boundary is unchanged; with an alignment of 16, for example, 33 would become 48.
int64_t RoundUpToFrameAlignment(int64_t Value) {
  return (Value + ZQB_FRAME_ALIGNMENT - 1) / ZQB_FRAME_ALIGNMENT * ZQB_FRAME_ALIGNMENT;
}

// Ends a progress use when the scope ends (a second Finish does nothing).
class TProgressUse {
 public:
  explicit TProgressUse(TZQBProgress& Progress) : FProgress(Progress) { FProgress.Start(); }
  ~TProgressUse() {
    // A destructor must not let an exception out, least of all while another one is unwinding the
    // stack, so a failure of Finish is dropped here. Callers that need to see it call Finish
    // themselves.
    try {
      Finish();
    } catch (...) {
    }
  }
  TProgressUse(const TProgressUse&) = delete;
  TProgressUse& operator=(const TProgressUse&) = delete;
  void Finish() {
    if (!FFinished) {
      // Set before the call, so that a Finish that throws is not tried a second time by the
      // destructor.
      FFinished = true;
      FProgress.Finish();
    }
  }

 private:
  TZQBProgress& FProgress;
  bool FFinished = false;
};

// Empties a scratch stream when the scope ends.
class TScratchEmpty {
 public:
  explicit TScratchEmpty(TZQBMemoryStream& Stream) : FStream(Stream) {}
  ~TScratchEmpty() { FStream.Truncate(); }
  TScratchEmpty(const TScratchEmpty&) = delete;
  TScratchEmpty& operator=(const TScratchEmpty&) = delete;

 private:
  TZQBMemoryStream& FStream;
};

// The stream a body inflates into: it grows by half its size at a time, so
// that a large body costs a few moves of its bytes, not one per chunk.
class TInflateStream : public TZQBMemoryStream {
 public:
  using TZQBMemoryStream::TZQBMemoryStream;
  // The most the stream is to hold (growth stops there).
  void SetLimit(int64_t Value) { FLimit = Value; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int64_t need = int64_t(Position()) + Count;
    if (Count > 0 && need > Capacity()) {
      // With capacity and position both 1000 and Count 10, need is 1010 and grown is 1500. A limit
      // of 1200 then gives a capacity of 1200. A limit of 1005 still gives 1010, because need
      // wins: the limit stops spare growth, it does not reject a write.
      const int64_t grown = std::max<int64_t>(need, int64_t(Capacity()) + Capacity() / 2);
      SetCapacity(int32_t(std::max<int64_t>(need, std::min<int64_t>(grown, FLimit))));
    }
    return TZQBMemoryStream::Write(Buffer, Count);
  }

 private:
  // Stays in force until the next SetLimit, so it can outlive the frame it was set for; that only
  // changes how much spare room later growth takes.
  int64_t FLimit = INT32_MAX;
};

}  // namespace

// These codes have two effects elsewhere: EncryptionApplies encrypts their bodies even when the
// connection is not set to encrypt, and the trace methods blank their info text. A new frame code
// that carries credentials has to be added here to get both.
bool IsCredentialFrameCode(int32_t Code) {
  return Code == ZQB_CODE_LOGIN || Code == ZQB_CODE_LOGIN_CALLBACK || Code == ZQB_CODE_CALLBACK_ANSWER;
}

// Packs the level asked for and the level used into one number. With L = 6, a body of 5000 bytes
// gives field 6, one of 500 bytes gives level 1 and field 61, and one of 10 bytes gives level 0
// and field 60. The tens digit lets the peer learn the wish even when a small body was compressed
// less or not at all.
int32_t FrameCompressionField(int32_t L, int32_t BodySize, int32_t& LevelUsed) {
  if (L == 0) {
    LevelUsed = 0;
    return 0;
  }
  LevelUsed = BodySize <= 16 ? 0 : BodySize <= 1024 ? 1 : L;
  return LevelUsed == L ? LevelUsed : L * 10 + LevelUsed;
}

// Takes the level used back out of the field: 6 gives 6, 61 gives 1, 60 gives 0, and 0 means the
// body was sent as it is.
int32_t FrameCompressionLevel(int32_t Field) { return Field <= 9 ? Field : Field % 10; }

// --- TZQBCommsMemoryStream -------------------------------------------------

TZQBCommsMemoryStream::TZQBCommsMemoryStream(TZQBCommsManager* ACommsManager)
    : TZQBMemoryStream(ACommsManager->EngineManagerSettings()->CharacterSet()),
      FCommsManager(ACommsManager),
      FSignature(std::make_unique<TZQBDigest>()) {
  const TZQBEngineManagerSettings& settings = *ACommsManager->EngineManagerSettings();
  FSignature->Assign(settings.SignatureDigest());
  InitEncryption(settings.CommsEncryptionPasswordDigest());
  SetBlockSize(ZQB_FRAME_STREAM_BLOCK_SIZE);
}

TZQBCommsMemoryStream::~TZQBCommsMemoryStream() = default;

// Leaves the stream as an empty frame: its size is exactly the header, so the body starts right
// behind it. The stream's position is carried over, so callers that need a certain position set it
// themselves.
void TZQBCommsMemoryStream::Reset() {
  const int32_t position = Position();
  const int64_t used = Size();
  // A small frame between large ones (a free's reply between two results)
  // keeps the buffer: only a second small frame in a row gives it up.
  const bool usedMuch = used * 4 >= Capacity();
  const bool keep = Capacity() <= ZQB_FRAME_RETAINED_CAPACITY && (usedMuch || FLastUsedMuch);
  FLastUsedMuch = usedMuch;
  SetSize(ZQB_FRAME_HEADER_SIZE);
  if (!keep || Capacity() < ZQB_FRAME_STREAM_BLOCK_SIZE) {
    // Shrinking is allowed just around this call and switched off again, so later capacity changes
    // do not give the buffer up by accident.
    SetShrinkAllowed(true);
    SetCapacity(ZQB_FRAME_STREAM_BLOCK_SIZE);
    SetShrinkAllowed(false);
  }
  Position(position);
  FAlignedSize = ZQB_FRAME_HEADER_SIZE;
  FUnalignedSize = ZQB_FRAME_HEADER_SIZE;
  FCode = 0;
  FCompression = 0;
}

// Has to come after the body, the code and the compression field are final and before encryption.
// The true size is noted first, then the frame is padded to the alignment, and the header is
// written over the room reserved at the front.
void TZQBCommsMemoryStream::SaveHeader() {
  FUnalignedSize = Size();
  FAlignedSize = static_cast<int32_t>(RoundUpToFrameAlignment(FUnalignedSize));
  SetSize(FAlignedSize);
  // The buffer is reused between frames, so the padding is cleared; otherwise leftover bytes of an
  // earlier frame could be sent.
  std::memset(Memory() + FUnalignedSize, 0, static_cast<size_t>(FAlignedSize - FUnalignedSize));
  Position(0);
  // This order fixes the layout LoadHeader reads: signature at 0, aligned size at 16, unaligned
  // size at 20, compression at 24, code at 28.
  FSignature->Save(*this);
  WriteInteger(FAlignedSize);
  WriteInteger(FUnalignedSize);
  WriteInteger(FCompression);
  WriteInteger(FCode);
}

// Checks the signature before looking at the sizes, and stores the fields only after both checks
// passed. On success the position is at the first body byte, where ReceiveFrame goes on writing.
// Each failure throws, and ReceiveFrame turns that into a communication error.
void TZQBCommsMemoryStream::LoadHeader() {
  if (Size() < ZQB_FRAME_HEADER_SIZE) throw EZQBPlainException(kSignatureNotReceived);
  const uint8_t* header = Memory();
  FSignature->Read(header);
  if (!FCommsManager->EngineManagerSettings()->ValidateSignature(*FSignature)) {
    throw EZQBPlainException(kSignatureInvalid);
  }
  const int32_t aligned = LoadInt32(header + 16);
  const int32_t unaligned = LoadInt32(header + 20);
  // Checked before anything is allocated for the body.
  if (aligned < ZQB_FRAME_HEADER_SIZE || aligned > FCommsManager->MaxFrameSize() ||
      unaligned < ZQB_FRAME_HEADER_SIZE || unaligned > aligned ||
      aligned != RoundUpToFrameAlignment(unaligned)) {
    throw EZQBPlainException(kSizeInvalid);
  }
  FAlignedSize = aligned;
  FUnalignedSize = unaligned;
  FCompression = LoadInt32(header + 24);
  FCode = LoadInt32(header + 28);
  Position(ZQB_FRAME_HEADER_SIZE);
}

// The header stays readable, since the receiver needs its size to collect the frame and its code
// to decide whether to decrypt. SaveHeader has already padded the body, so the padding is
// encrypted with it.
void TZQBCommsMemoryStream::EncryptBody() {
  Position(ZQB_FRAME_HEADER_SIZE);
  if (BodySize() > 0) Encrypt(BodySize());
}

void TZQBCommsMemoryStream::DecryptBody() {
  Position(ZQB_FRAME_HEADER_SIZE);
  if (BodySize() > 0) Decrypt(BodySize());
}

// Copies the raw bytes, header included, and the decoded fields, but not the position. The source
// must be another stream, because Reset first cuts this one down to a bare header.
void TZQBCommsMemoryStream::Assign(const TZQBCommsMemoryStream& StreamToAssign) {
  Reset();
  SetSize(StreamToAssign.Size());
  if (StreamToAssign.Size() > 0) {
    std::memcpy(Memory(), StreamToAssign.Memory(), static_cast<size_t>(StreamToAssign.Size()));
  }
  FSignature->Assign(StreamToAssign.Signature());
  FAlignedSize = StreamToAssign.FAlignedSize;
  FUnalignedSize = StreamToAssign.FUnalignedSize;
  FCompression = StreamToAssign.FCompression;
  FCode = StreamToAssign.FCode;
}

// --- TZQBCommsRequest ------------------------------------------------------

TZQBCommsRequest::TZQBCommsRequest(TZQBCommsManager* ACommsManager)
    : FCommsManager(ACommsManager),
      FWriteStream(std::make_unique<TZQBCommsMemoryStream>(ACommsManager)),
      FReadStream(std::make_unique<TZQBCommsMemoryStream>(ACommsManager)),
      FCompressStream(
          std::make_unique<TInflateStream>(ACommsManager->EngineManagerSettings()->CharacterSet())) {
  FCompressStream->SetBlockSize(ZQB_FRAME_STREAM_BLOCK_SIZE);
}

TZQBCommsRequest::~TZQBCommsRequest() = default;

// No encryption while the connection is being initialized; after that, everything on an encrypted
// connection and the credential frames on any other. Sender and receiver must come to the same
// answer, as no header field says whether the body is encrypted.
bool TZQBCommsRequest::EncryptionApplies(const TZQBCommsMemoryStream& Stream) const {
  return !FCommsManager->InitializingConnection() &&
         (FCommsManager->Encrypted() || IsCredentialFrameCode(Stream.Code()));
}

// Must come before the body is written: it drops the previous frame and places the position behind
// the header, which FinishWriting fills in last.
void TZQBCommsRequest::StartWriting(int32_t NewCode) {
  FState = TZQBCommsManagerState::cmWriting;
  FWriteStream->Reset();
  FWriteStream->SetCode(NewCode);
  FWriteStream->Position(ZQB_FRAME_HEADER_SIZE);
}

// The order is compress, pad and write the header, then encrypt, and StartReading undoes it in
// reverse. Encrypting first would leave the compressor bytes that hardly shrink, and the header
// must describe the body as compressed.
void TZQBCommsRequest::FinishWriting() {
  TZQBCommsMemoryStream& stream = *FWriteStream;
  if (stream.Size() < ZQB_FRAME_HEADER_SIZE) stream.SetSize(ZQB_FRAME_HEADER_SIZE);
  int32_t level = 0;
  // Stored even when level comes out as 0, so that the peer still learns the level wished for.
  stream.SetCompression(FrameCompressionField(FCompression, stream.BodySize(), level));
  if (level != 0) {
    TZQBMemoryStream& scratch = *FCompressStream;
    TScratchEmpty empty(scratch);
    scratch.Truncate();
    // Room for the whole frame up front, so compression normally needs no further growth of the
    // scratch stream.
    scratch.SetCapacity(stream.Size());
    TZQBCompressionManager& compressor = *FCommsManager->CompressionManager();
    compressor.SetCompressionLevel(level);
    stream.Position(ZQB_FRAME_HEADER_SIZE);
    scratch.Position(0);
    compressor.Compress(stream, scratch);
    // The size is set before Memory() is asked for: compressed data can be longer than its source,
    // and the growth may move the buffer.
    stream.SetSize(ZQB_FRAME_HEADER_SIZE + static_cast<int64_t>(scratch.Size()));
    std::memcpy(stream.Memory() + ZQB_FRAME_HEADER_SIZE, scratch.Memory(), static_cast<size_t>(scratch.Size()));
  }
  stream.SaveHeader();
  if (EncryptionApplies(stream)) stream.EncryptBody();
}

void TZQBCommsRequest::ReleaseMemory() {
  FRefused = false;
  // A large frame's buffers go back now, not at the connection's next frame,
  // and before the memory they were granted is given back: a request waiting
  // for that grant inflates its own body only once these bytes are freed.
  for (TZQBCommsMemoryStream* stream : {FWriteStream.get(), FReadStream.get()})
    if (stream->Capacity() > ZQB_FRAME_RETAINED_CAPACITY) stream->Reset();
  if (FCompressStream->Capacity() > ZQB_FRAME_RETAINED_CAPACITY) {
    FCompressStream->Truncate();
    FCompressStream->SetShrinkAllowed(true);
    FCompressStream->SetCapacity(ZQB_FRAME_STREAM_BLOCK_SIZE);
    FCompressStream->SetShrinkAllowed(false);
  }
  // The sum holds every grant of this request, for the body as received and for its inflation, and
  // goes back in one call. Zeroing it afterwards keeps a second ReleaseMemory from returning the
  // same bytes twice.
  if (FReservedMemory > 0) FCommsManager->DoReleaseMemory(FReservedMemory);
  FReservedMemory = 0;
}

namespace {

// Counts the bytes written to it and keeps none: the inflated size of a body
// is known before any memory is taken for it.
class TCountingStream : public TZQBStream {
 public:
  int64_t GetPosition() const override { return FSize; }
  // Moves are ignored: position and size are both the running total, so what is written can only
  // be counted once, from front to end.
  void SetPosition(int64_t) override {}
  int64_t GetSize() const override { return FSize; }
  void SetSize(int64_t) override {}
  int64_t Seek(int64_t, TZQBStreamOrigin) override { return FSize; }
  int32_t Read(TZQBBytes&, int32_t, int32_t) override { return 0; }
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const TZQBBytes&, int32_t, int32_t Count) override { return Add(Count); }
  int32_t Write(const void*, int32_t Count) override { return Add(Count); }

 private:
  int32_t Add(int32_t Count) {
    // A negative Count adds nothing, yet Count is returned unchanged, so the writer sees its whole
    // block as accepted and goes on.
    FSize += std::max(Count, 0);
    return Count;
  }
  int64_t FSize = 0;
};

}  // namespace

void TZQBCommsRequest::StartReading() {
  FState = TZQBCommsManagerState::cmReading;
  if (FRefused) {
    // Cleared before the hook, which by default throws, so the request does not carry the refusal
    // into its next frame.
    FRefused = false;
    FCommsManager->DoMemoryRefused();
  }
  TZQBCommsMemoryStream& stream = *FReadStream;
  // Comes before the cut to the unaligned size, because the sender encrypted the padded body. The
  // padding is dropped only once the bytes are clear.
  if (EncryptionApplies(stream)) stream.DecryptBody();
  stream.SetSize(stream.UnalignedSize());
  const int32_t field = stream.Compression();
  // The reply follows the level the peer asked for, when that is a level at
  // all: a forged field never becomes the reply's compression.
  const int32_t asked = field <= 9 ? field : field / 10;
  if (FCommsManager->AdaptiveCompression() && asked >= 0 && asked <= 9) FCompression = asked;
  if (FrameCompressionLevel(field) != 0 && stream.BodySize() >= 0) {
    TZQBMemoryStream& scratch = *FCompressStream;
    TScratchEmpty empty(scratch);
    scratch.Truncate();
    stream.Position(ZQB_FRAME_HEADER_SIZE);
    scratch.Position(0);
    // The compressed and the inflated bytes together stay within the
    // frame cap, so a body that inflates a thousandfold costs no more than
    // a frame of the largest size sent as it is.
    struct TScratchRelease {
      TZQBMemoryStream& Scratch;
      ~TScratchRelease() {
        if (Scratch.Capacity() <= ZQB_FRAME_RETAINED_CAPACITY) return;
        Scratch.Truncate();
        Scratch.SetShrinkAllowed(true);
        Scratch.SetCapacity(ZQB_FRAME_STREAM_BLOCK_SIZE);
        Scratch.SetShrinkAllowed(false);
      }
    } release{scratch};
    // With a frame limit of 1000, a 32-byte header and 200 compressed bytes, the inflated body may
    // take 768. The maximum with 0 keeps the bound from going negative.
    const int64_t bound = std::max<int64_t>(
        static_cast<int64_t>(FCommsManager->MaxFrameSize()) - ZQB_FRAME_HEADER_SIZE - stream.BodySize(), 0);
    // Without memory accounting one pass is enough: inflate into the scratch stream, then copy the
    // result back behind the header. Compressed and inflated bytes are held side by side for that
    // time.
    if (!FCommsManager->BoundsRequestMemory()) {
      if (auto* growing = dynamic_cast<TInflateStream*>(&scratch)) growing->SetLimit(bound);
      FCommsManager->CompressionManager()->Decompress(stream, scratch, bound);
      stream.SetSize(ZQB_FRAME_HEADER_SIZE + static_cast<int64_t>(scratch.Size()));
      if (scratch.Size() > 0)
        std::memcpy(stream.Memory() + ZQB_FRAME_HEADER_SIZE, scratch.Memory(), static_cast<size_t>(scratch.Size()));
      stream.Position(ZQB_FRAME_HEADER_SIZE);
      return;
    }
    // The inflated size is counted first (nothing kept), and the memory for
    // it granted, before the body is inflated for real.
    TCountingStream counted;
    FCommsManager->CompressionManager()->Decompress(stream, counted, bound);
    const int64_t inflated = counted.GetSize();
    // The compressed bytes move to the scratch stream, and the body is
    // inflated straight into the frame's buffer: the inflated bytes are
    // held once.
    const int32_t body = stream.BodySize();
    // Both buffers are paid for, the compressed copy and the inflated body, on top of what
    // ReceiveFrame reserved. The sum is added to FReservedMemory only after the grant, so a
    // refusal that throws leaves just the earlier grant to be returned.
    if (!FCommsManager->DoReserveMemory(*this, inflated + body)) FCommsManager->DoMemoryRefused();
    FReservedMemory += inflated + body;
    scratch.SetSize(body);
    // The compressed bytes have to be copied out before the frame is cut to its header, since the
    // inflated body will overwrite them.
    if (body > 0) std::memcpy(scratch.Memory(), stream.Memory() + ZQB_FRAME_HEADER_SIZE, size_t(body));
    scratch.Position(0);
    stream.SetSize(ZQB_FRAME_HEADER_SIZE);
    // The exact size is known from the counting pass, so the buffer is sized once instead of
    // growing while it fills.
    stream.SetCapacity(int32_t(ZQB_FRAME_HEADER_SIZE + inflated));
    stream.Position(ZQB_FRAME_HEADER_SIZE);
    // The measured size now serves as the bound, so this pass is held to exactly the memory that
    // was granted.
    FCommsManager->CompressionManager()->Decompress(scratch, stream, inflated);
    stream.SetSize(ZQB_FRAME_HEADER_SIZE + inflated);
  }
  stream.Position(ZQB_FRAME_HEADER_SIZE);
}

// --- TZQBCommsRequestStack -------------------------------------------------

TZQBCommsRequestStack::TZQBCommsRequestStack() : FStack(std::make_unique<TZQBObjectStack>()) {}

// The stack holds plain pointers and owns what they point to, so requests still waiting for reuse
// are deleted here.
TZQBCommsRequestStack::~TZQBCommsRequestStack() {
  while (TZQBBaseObject* request = FStack->Pop()) delete request;
}

int32_t TZQBCommsRequestStack::Count() const { return FStack->Count(); }

void TZQBCommsRequestStack::Push(std::unique_ptr<TZQBCommsRequest> Value) {
  if (!Value) return;
  // Ownership is let go only after the stack has the pointer; if its Push throws, Value still
  // deletes the request.
  FStack->Push(Value.get());
  Value.release();
}

// Returns null when the stack is empty, which GetNewRequest takes as the sign to create a request.
// The cast holds because Push accepts nothing but requests.
std::unique_ptr<TZQBCommsRequest> TZQBCommsRequestStack::Pop() {
  return std::unique_ptr<TZQBCommsRequest>(static_cast<TZQBCommsRequest*>(FStack->Pop()));
}

// --- Progress --------------------------------------------------------------

std::unique_ptr<TZQBProgressInfo> TZQBCommsProgress::CreateProgressInfo() {
  return std::make_unique<TZQBCommsProgressInfo>();
}

// Passes on the figures UpdateProgress last stored. The result is always true, so the hook has no
// way to stop a transfer through it.
bool TZQBCommsSendProgress::DoProgress() {
  TZQBCommsProgressInfo& info = CommsProgressInfo();
  FCommsManager->DoSendProgress(info.NumBytes(), info.PercentDone());
  return true;
}

bool TZQBCommsReceiveProgress::DoProgress() {
  TZQBCommsProgressInfo& info = CommsProgressInfo();
  FCommsManager->DoReceiveProgress(info.NumBytes(), info.PercentDone());
  return true;
}

// --- TZQBCommsTrace --------------------------------------------------------

void TZQBCommsTrace::Assign(const TZQBCommsTrace& FromTrace) {
  DateTime = FromTrace.DateTime;
  ElapsedTime = FromTrace.ElapsedTime;
  Compression = FromTrace.Compression;
  FunctionCode = FromTrace.FunctionCode;
  ResultCode = FromTrace.ResultCode;
  ResultElapsedTime = FromTrace.ResultElapsedTime;
  Size = FromTrace.Size;
  Info = FromTrace.Info;
}

// Info takes no part: two traces that differ only in their text compare as equal.
bool TZQBCommsTrace::Compare(const TZQBCommsTrace& TraceToCompare) const {
  return DateTime == TraceToCompare.DateTime && ElapsedTime == TraceToCompare.ElapsedTime &&
         Compression == TraceToCompare.Compression && FunctionCode == TraceToCompare.FunctionCode &&
         ResultCode == TraceToCompare.ResultCode && ResultElapsedTime == TraceToCompare.ResultElapsedTime &&
         Size == TraceToCompare.Size;
}

// Load reads the fields in this same order and with the matching types; a change to one must be
// made in the other, or every later field is misread.
void TZQBCommsTrace::Save(TZQBMemoryStream& Stream) const {
  Stream.WriteLargeInt(DateTime);
  Stream.WriteTZQBLongWord(ElapsedTime);
  Stream.WriteInteger(Compression);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ResultCode);
  Stream.WriteTZQBLongWord(ResultElapsedTime);
  Stream.WriteInteger(Size);
  Stream.WriteString(Info);
}

void TZQBCommsTrace::Load(TZQBMemoryStream& Stream) {
  DateTime = Stream.ReadLargeInt();
  ElapsedTime = Stream.ReadLongWord();
  Compression = Stream.ReadInteger();
  FunctionCode = Stream.ReadInteger();
  ResultCode = Stream.ReadInteger();
  ResultElapsedTime = Stream.ReadLongWord();
  Size = Stream.ReadInteger();
  Stream.ReadString(Info);
}

std::u16string TZQBCommsTrace::FunctionName() const { return GetFunctionCodeName(FunctionCode); }

// --- TZQBCommsManager ------------------------------------------------------

TZQBCommsManager::TZQBCommsManager(TZQBEngineManagerSettings* EngineManagerSettingsToUse,
                                   TZQBCompressionManager* CompressionManagerToUse)
    : FEngineManagerSettings(EngineManagerSettingsToUse),
      FCompressionManager(CompressionManagerToUse),
      FSendProgress(std::make_unique<TZQBCommsSendProgress>(this)),
      FReceiveProgress(std::make_unique<TZQBCommsReceiveProgress>(this)),
      FRequestStack(std::make_unique<TZQBCommsRequestStack>()),
      FTrace(std::make_unique<TZQBCommsTrace>()) {}

TZQBCommsManager::~TZQBCommsManager() = default;

// Clamps to between a bare header and the wire maximum. LoadHeader checks arriving sizes against
// this limit, so a frame without a body is accepted at any setting.
void TZQBCommsManager::SetMaxFrameSize(int32_t Value) {
  FMaxFrameSize = Value < ZQB_FRAME_HEADER_SIZE ? ZQB_FRAME_HEADER_SIZE
                  : Value > ZQB_FRAME_WIRE_MAX_SIZE ? ZQB_FRAME_WIRE_MAX_SIZE
                                                    : Value;
}

// Does nothing when already open, so a different socket takes effect only after Close. The
// read-ahead is emptied so that a new connection starts at a frame boundary.
void TZQBCommsManager::Open(TZQBSocketWrapper* SocketWrapperToUse) {
  if (FOpened) return;
  FSocketWrapper = SocketWrapperToUse;
  if (FReadAhead) FReadAhead->SetSize(0);
  FReadAheadStart = 0;
  FOpened = true;
}

// Forgets the socket without disconnecting it. The transfer loops test FOpened before they use the
// pointer, so a hook may call Close in the middle of a transfer and the loop ends.
void TZQBCommsManager::Close() {
  if (!FOpened) return;
  FSocketWrapper = nullptr;
  // What came ahead belongs to that connection only.
  if (FReadAhead) FReadAhead->SetSize(0);
  FReadAheadStart = 0;
  FOpened = false;
}

std::unique_ptr<TZQBCommsRequest> TZQBCommsManager::GetNewRequest() {
  std::unique_ptr<TZQBCommsRequest> request = FRequestStack->Pop();
  if (!request) request = std::make_unique<TZQBCommsRequest>(this);
  // Set on reused requests too, because StartReading may have changed the level to follow an
  // earlier peer.
  request->SetCompression(FCompression);
  return request;
}

// Memory is released before the request is stacked, so waiting requests hold no grant and no
// oversized buffer. A null Value is ignored.
void TZQBCommsManager::PutRequest(std::unique_ptr<TZQBCommsRequest> Value) {
  if (Value) Value->ReleaseMemory();
  FRequestStack->Push(std::move(Value));
}

// This default grants everything. An override that counts memory gets back in DoReleaseMemory the
// bytes it granted, as one sum per request.
bool TZQBCommsManager::DoReserveMemory(TZQBCommsRequest&, int64_t) { return true; }

void TZQBCommsManager::DoReleaseMemory(int64_t) {}

void TZQBCommsManager::DoMemoryRefused() {
  throw EZQBPlainException(u"The memory for the request is not available");
}

void TZQBCommsManager::UpdateProgress(TZQBCommsProgress& Progress, int32_t Position, int32_t Size) {
  TZQBCommsProgressInfo& info = Progress.CommsProgressInfo();
  info.SetNumBytes(Position);
  // Calculated in floating point because Position * 100 would overflow 32 bits from about 21.5
  // million bytes on. 50 of 200 gives 25, 1 of 3 is cut to 33, and a size of 0 counts as done.
  info.SetPercentDone(Size > 0 ? static_cast<int32_t>(static_cast<double>(Position) / Size * 100.0) : 100);
  Progress.CheckInterval();
}

// Expects a frame completed by FinishWriting and returns silently when the manager is not open. If
// DoCommsError returns instead of throwing, the loop goes on from the stream's position for as
// long as the connection lasts.
void TZQBCommsManager::Send(TZQBCommsRequest& Request) {
  if (!FOpened) return;
  TZQBCommsMemoryStream& stream = Request.WriteStream();
  TProgressUse use(*FSendProgress);
  struct TElapsed {
    TProgressUse& Use;
    TZQBCommsRequest& Request;
    TZQBProgress& Progress;
    ~TElapsed() {
      // Finish comes first so that the total time is complete when it is stored. As a destructor
      // this also covers the exits by exception.
      Use.Finish();
      Request.SetElapsedTime(Progress.TotalTime());
    }
  } elapsed{use, Request, *FSendProgress};
  Request.SetElapsedTime(0);
  stream.Position(0);
  const int32_t size = stream.Size();
  while (FOpened && FSocketWrapper->Connected() && stream.Position() < size) {
    try {
      const int32_t count = std::min(size - stream.Position(), ZQB_FRAME_CHUNK_SIZE);
      FSocketWrapper->SendStream(stream, count);
      UpdateProgress(*FSendProgress, stream.Position(), size);
    } catch (const EZQBBaseException& E) {
      DoCommsError(E.Message());
    } catch (const std::exception& E) {
      DoCommsError(std::u16string(E.what(), E.what() + std::strlen(E.what())));
    }
  }
  // Reached with bytes left over when the connection ended or was closed by a hook before the
  // whole frame was out.
  if (stream.Position() != size) DoCommsError(kSendError);
  FSendProgress->CommsProgressInfo().SetNumBytes(size);
}

int32_t TZQBCommsManager::TimeoutMs() const {
  // Multiplied in 64 bits: a timeout of 3,000,000 gives 3,000,000,000 ms, which is clamped to
  // 2,147,483,647. Negative settings become 0.
  const int64_t ms = static_cast<int64_t>(FTimeout) * 1000;
  return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

// Returns 1 when there is something to read or the peer closed, 0 on a timeout, and -1 when
// receiving failed and DoCommsError came back. Unread bytes from an earlier receive answer at
// once, without touching the socket.
int32_t TZQBCommsManager::WaitForFrameData() {
  if (FReadAhead && FReadAheadStart < FReadAhead->Size()) return 1;
  try {
    // The wait is the receive itself: what comes is kept ahead for the frame.
    const int32_t received = FillReadAhead();
    // The peer closed (0): the frame's own read meets that end again.
    return received < 0 ? 0 : 1;
  } catch (const EZQBBaseException& E) {
    DoCommsError(E.Message());
  } catch (const std::exception& E) {
    DoCommsError(std::u16string(E.what(), E.what() + std::strlen(E.what())));
  }
  return -1;
}

// Looks only at what is already buffered and consumes nothing. With 100 unread bytes, an aligned
// size of 64 gives true and one of 160 gives false. The signature is not checked here; LoadHeader
// does that when the frame is read.
bool TZQBCommsManager::FrameReceivedAhead() const {
  if (!FReadAhead) return false;
  const int64_t unread = FReadAhead->Size() - FReadAheadStart;
  if (unread < ZQB_FRAME_HEADER_SIZE) return false;
  const int32_t aligned = LoadInt32(FReadAhead->Memory() + FReadAheadStart + 16);
  return aligned >= ZQB_FRAME_HEADER_SIZE && aligned <= unread;
}

// Overwrites the whole buffer, so it may be called only once all earlier bytes are consumed; both
// callers check that. Returns the bytes received, 0 when the peer closed, or -1 on a timeout.
int32_t TZQBCommsManager::FillReadAhead() {
  if (!FReadAhead) FReadAhead = std::make_unique<TZQBMemoryStream>(1);
  FReadAhead->SetSize(ZQB_FRAME_READ_AHEAD_SIZE);
  FReadAhead->Position(0);
  int32_t received = 0;
  bool timedOut = false;
  try {
    received = FSocketWrapper->ReceiveStreamWithin(*FReadAhead, ZQB_FRAME_READ_AHEAD_SIZE, TimeoutMs(), timedOut);
  } catch (...) {
    // The buffer was sized to its full length for the receive; left so, its stale content would
    // pass for received data.
    FReadAhead->SetSize(0);
    FReadAheadStart = 0;
    throw;
  }
  FReadAhead->SetSize(received);
  FReadAheadStart = 0;
  return timedOut ? -1 : received;
}

// Returns as soon as it has some bytes: with 8 unread and Count 32 it delivers 8, and the caller
// asks again. 0 means the peer closed and -1 a timeout. The stream must already be sized to hold
// Count bytes from its position, because the copy does not grow it.
int32_t TZQBCommsManager::ReceiveBytes(TZQBMemoryStream& Stream, int32_t Count) {
  if (Count <= 0) return 0;
  if (!FReadAhead || FReadAheadStart >= FReadAhead->Size()) {
    // A large request with nothing buffered goes straight into the caller's stream, which saves a
    // copy. Buffered bytes always go first, so the byte order is kept.
    if (Count >= ZQB_FRAME_READ_AHEAD_SIZE) {
      bool timedOut = false;
      const int32_t received = FSocketWrapper->ReceiveStreamWithin(Stream, Count, TimeoutMs(), timedOut);
      return timedOut ? -1 : received;
    }
    const int32_t received = FillReadAhead();
    if (received <= 0) return received;
  }
  const int32_t taken = std::min<int32_t>(Count, int32_t(FReadAhead->Size()) - FReadAheadStart);
  std::memcpy(Stream.Memory() + Stream.Position(), FReadAhead->Memory() + FReadAheadStart, size_t(taken));
  Stream.Position(Stream.Position() + taken);
  FReadAheadStart += taken;
  return taken;
}

// Returns false only when the header failed and DoCommsError came back. True does not prove a
// complete frame: Receive also checks the refusal mark and the sizes.
bool TZQBCommsManager::ReceiveFrame(TZQBCommsRequest& Request, bool& StayConnected) {
  TZQBCommsMemoryStream& stream = Request.ReadStream();
  TProgressUse use(*FReceiveProgress);
  Request.SetElapsedTime(0);
  stream.Position(0);
  // The header: TCP may hand it over in pieces, so it is read until its 32
  // bytes are in or the peer closes.
  try {
    // Reset makes the stream exactly one header long, which is the room ReceiveBytes copies into.
    // It keeps the position, hence the explicit 0 afterwards.
    stream.Reset();
    stream.Position(0);
    while (stream.Position() < ZQB_FRAME_HEADER_SIZE) {
      // The peer closed, or went silent inside the header.
      if (ReceiveBytes(stream, ZQB_FRAME_HEADER_SIZE - stream.Position()) <= 0) break;
    }
    if (stream.Position() < ZQB_FRAME_HEADER_SIZE) throw EZQBPlainException(kSignatureNotReceived);
    stream.LoadHeader();
  } catch (const EZQBBaseException& E) {
    use.Finish();
    Request.SetElapsedTime(FReceiveProgress->TotalTime());
    DoCommsError(E.Message());
    return false;
  }
  // The body: its memory is granted first (a refused body is read into a
  // small buffer and dropped), then the buffer grows as the bytes arrive.
  const int32_t size = stream.AlignedSize();
  if (size > ZQB_FRAME_HEADER_SIZE) {
    if (DoReserveMemory(Request, size - ZQB_FRAME_HEADER_SIZE)) {
      Request.AddReservedMemory(size - ZQB_FRAME_HEADER_SIZE);
    } else {
      // A refused body is still read to its end, so that the next frame starts at its own header
      // and the connection stays usable.
      int64_t left = size - ZQB_FRAME_HEADER_SIZE;
      TZQBMemoryStream sink(stream.CharacterSet());
      while (left > 0 && FOpened && FSocketWrapper->Connected() && StayConnected) {
        sink.Truncate();
        sink.Position(0);
        const int32_t count = int32_t(std::min<int64_t>(left, ZQB_FRAME_READ_AHEAD_SIZE));
        sink.SetSize(count);
        sink.Position(0);
        int32_t received = 0;
        try {
          received = ReceiveBytes(sink, count);
        } catch (const EZQBBaseException& E) {
          DoCommsError(E.Message());
          break;
        }
        if (received < 0) {
          // The hook may clear StayConnected to give up; otherwise the wait goes on with the same
          // number of bytes left.
          DoReceiveTimeout(StayConnected);
          continue;
        }
        if (received == 0) break;
        left -= received;
      }
      use.Finish();
      Request.SetElapsedTime(FReceiveProgress->TotalTime());
      // The stream's position is still at the end of the header, short of the aligned size, so
      // Receive does not take this for a finished frame.
      if (left > 0) {
        if (StayConnected) DoCommsError(kReceiveError);
        return true;
      }
      // Turned into a frame without a body, so nothing expects the dropped bytes. Receive hands it
      // over because of the refusal mark, and StartReading then reports it.
      stream.SetSize(ZQB_FRAME_HEADER_SIZE);
      stream.SetUnalignedSize(ZQB_FRAME_HEADER_SIZE);
      stream.SetAlignedSize(ZQB_FRAME_HEADER_SIZE);
      Request.SetRefused(true);
      return true;
    }
  }
  while (FOpened && FSocketWrapper->Connected() && StayConnected && stream.Position() < size) {
    const int32_t position = stream.Position();
    const int32_t count = std::min(size - position, ZQB_FRAME_CHUNK_SIZE);
    // The buffer doubles up to the frame's size: for 5000 bytes in chunks of 500, a capacity of
    // 1000 goes to 2000, 4000 and 5000. A header that announces a large body thus costs memory
    // only as its bytes arrive.
    if (stream.Capacity() < position + count) {
      const int64_t doubled = static_cast<int64_t>(stream.Capacity()) * 2;
      stream.SetCapacity(static_cast<int32_t>(std::min<int64_t>(size, std::max<int64_t>(doubled, position + count))));
    }
    // Opens room for the chunk. Each path below cuts the size back to the bytes that really came,
    // so size and position agree before the next round and in the final check.
    stream.SetSize(position + count);
    stream.Position(position);
    int32_t received = 0;
    try {
      received = ReceiveBytes(stream, count);
    } catch (const EZQBBaseException& E) {
      stream.SetSize(position);
      DoCommsError(E.Message());
      break;
    }
    if (received < 0) {
      stream.SetSize(position);
      DoReceiveTimeout(StayConnected);
      continue;
    }
    stream.SetSize(position + received);
    if (received == 0) break;
    UpdateProgress(*FReceiveProgress, stream.Position(), size);
  }
  // An incomplete frame is an error only while the connection is still wanted. When the timeout
  // hook cleared StayConnected, the method ends without reporting one.
  if (StayConnected) {
    if (stream.Position() == size && stream.Size() == size) {
      FReceiveProgress->CommsProgressInfo().SetNumBytes(size);
      use.Finish();
      Request.SetElapsedTime(FReceiveProgress->TotalTime());
      return true;
    }
    // The time is stored before the error is reported, because DoCommsError may throw.
    use.Finish();
    Request.SetElapsedTime(FReceiveProgress->TotalTime());
    DoCommsError(kReceiveError);
  }
  use.Finish();
  Request.SetElapsedTime(FReceiveProgress->TotalTime());
  return true;
}

// Waits until a frame is complete or refused, or the connection ends. A request passed in stays
// with the caller; one taken here goes back to the stack on an exception or when StayConnected
// ends up false. When the manager is not open, neither argument is touched.
void TZQBCommsManager::Receive(std::unique_ptr<TZQBCommsRequest>& Request, bool& StayConnected) {
  if (!FOpened) return;
  bool taken = false;
  if (!Request) {
    Request = GetNewRequest();
    taken = true;
  }
  try {
    StayConnected = true;
    while (FOpened && StayConnected && FSocketWrapper->Connected()) {
      const int32_t wait = WaitForFrameData();
      if (wait == 0) {
        DoReceiveTimeout(StayConnected);
        continue;
      }
      if (wait < 0) {
        DoCommsError(kReceiveError);
        continue;
      }
      TZQBCommsMemoryStream& stream = Request->ReadStream();
      if (!ReceiveFrame(*Request, StayConnected)) {
        // The hook came back after a failed header: the byte stream can no
        // longer be trusted, so the connection is given up.
        StayConnected = false;
        break;
      }
      // A refused frame counts as received, so that the caller reaches StartReading, where the
      // refusal is raised.
      if (StayConnected && (Request->Refused() || (stream.Position() == stream.AlignedSize() &&
                                                   stream.Size() == stream.AlignedSize()))) {
        return;
      }
    }
  } catch (...) {
    if (taken) {
      PutRequest(std::move(Request));
      Request.reset();
    }
    throw;
  }
  if (taken && !StayConnected) {
    PutRequest(std::move(Request));
    Request.reset();
  }
}

void TZQBCommsManager::TraceRequest(TZQBCommsRequest& Request, const std::u16string& TraceInfo) {
  TZQBCommsMemoryStream& stream = Request.Stream();
  TZQBCommsTrace& trace = *FTrace;
  trace.DateTime = CurrentTimeStamp(false);
  trace.ElapsedTime = Request.ElapsedTime();
  trace.Compression = stream.Compression();
  trace.FunctionCode = stream.Code();
  // Marks that there is no reply yet; TraceReply fills in the result fields of the same trace
  // object.
  trace.ResultCode = -1;
  trace.ResultElapsedTime = 0;
  trace.Size = stream.Size();
  trace.Info = IsCredentialFrameCode(trace.FunctionCode) ? std::u16string() : TraceInfo;
  DoTrace(trace);
}

// Reuses the trace left by TraceRequest and keeps its function code, so it must follow the request
// it answers, with no other request traced in between.
void TZQBCommsManager::TraceReply(TZQBCommsRequest& Request, uint32_t ElapsedTime,
                                  const std::u16string& TraceInfo) {
  TZQBCommsMemoryStream& stream = Request.Stream();
  TZQBCommsTrace& trace = *FTrace;
  trace.DateTime = CurrentTimeStamp(false);
  trace.ElapsedTime = Request.ElapsedTime();
  trace.Compression = stream.Compression();
  trace.ResultCode = stream.Code();
  trace.ResultElapsedTime = ElapsedTime;
  trace.Size = stream.Size();
  // Both codes are tested, because the reply to a credential frame may carry an ordinary code and
  // an ordinary request may be answered by a credential frame.
  const bool credentials = IsCredentialFrameCode(trace.FunctionCode) || IsCredentialFrameCode(trace.ResultCode);
  trace.Info = credentials ? std::u16string() : TraceInfo;
  DoTrace(trace);
}
