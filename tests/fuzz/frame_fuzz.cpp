// libFuzzer target over the frame decoder: the bytes a peer sends as one
// frame go through the receiver's steps without a socket: header check
// (LoadHeader), the body taken up to AlignedSize, then StartReading
// (deciphering, cutting the padding, inflating) and a few typed reads of the
// body as a request handler would do them.
//
// Input: byte 0 holds the manager's settings, the rest is the frame.
//   bit 0  keep the frame's signature as given (else the valid digest is put
//          in, so that the fuzzer gets past the signature check)
//   bit 1  Encrypted
//   bit 2  InitializingConnection
//   bit 3  AdaptiveCompression
// Every failure must arrive as the framing's own exceptions (plain exception
// for a bad header, engine errors 1200/1201 from inflation); anything else
// (a crash, a sanitizer report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbcommsmgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "tests/engine/services/zqbquietcomms.h"

namespace {

// Bound on a frame and an inflated body, so that a single input stays small.
constexpr int32_t kMaxFrameSize = 1 << 20;

struct TFixture {
  TZQBEngineManagerSettings Settings;
  TZQBCompressionManager Compressor;
  zqbtest::TQuietCommsManager Comms{&Settings, &Compressor};
  TZQBBytes Signature = Settings.SignatureDigest().AsBytes();

  TFixture() { Comms.SetMaxFrameSize(kMaxFrameSize); }
};

TFixture& Fixture() {
  static TFixture* fixture = new TFixture();  // lives for the whole run
  return *fixture;
}

void Decode(TFixture& F, const uint8_t* Frame, size_t Size) {
  std::unique_ptr<TZQBCommsRequest> request = F.Comms.GetNewRequest();
  TZQBCommsMemoryStream& stream = request->ReadStream();
  struct TPutBack {
    TFixture& F;
    std::unique_ptr<TZQBCommsRequest>& Request;
    ~TPutBack() { F.Comms.PutRequest(std::move(Request)); }
  } putBack{F, request};
  // The header, as Receive takes it in.
  stream.Reset();
  stream.SetPosition(int64_t(0));
  if (Size < static_cast<size_t>(ZQB_FRAME_HEADER_SIZE)) return;
  stream.Write(Frame, ZQB_FRAME_HEADER_SIZE);
  try {
    stream.LoadHeader();
  } catch (const EZQBPlainException&) {
    return;
  }
  // The body up to AlignedSize; a shorter input is a frame cut off.
  const int32_t aligned = stream.AlignedSize();
  if (Size < static_cast<size_t>(aligned)) return;
  stream.SetPosition(int64_t(ZQB_FRAME_HEADER_SIZE));
  stream.Write(Frame + ZQB_FRAME_HEADER_SIZE, aligned - ZQB_FRAME_HEADER_SIZE);
  if (stream.Size() != aligned) __builtin_trap();
  try {
    request->StartReading();
  } catch (const EZQBException& E) {
    if (E.ErrorCode() != ZQB_ERROR_UNCOMPRESS) __builtin_trap();
    return;
  }
  if (stream.Position() != ZQB_FRAME_HEADER_SIZE || stream.Size() < ZQB_FRAME_HEADER_SIZE) __builtin_trap();
  // A handler's first reads: never raise, never read past the end.
  (void)stream.ReadInteger();
  std::u16string text;
  stream.ReadString(text);
  (void)stream.ReadLargeInt();
  // The same request then carries a reply.
  request->StartWriting(stream.Code());
  request->WriteStream().WriteString(text);
  request->FinishWriting();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TFixture& f = Fixture();
  const uint8_t flags = Data[0];
  f.Comms.SetEncrypted((flags & 2) != 0);
  f.Comms.SetInitializingConnection((flags & 4) != 0);
  f.Comms.SetAdaptiveCompression((flags & 8) != 0);
  f.Comms.SetCompression(0);
  const uint8_t* frame = Data + 1;
  const size_t frameSize = Size - 1;
  if ((flags & 1) != 0 || frameSize < f.Signature.size()) {
    Decode(f, frame, frameSize);
    return 0;
  }
  std::string copy(reinterpret_cast<const char*>(frame), frameSize);
  std::memcpy(copy.data(), f.Signature.data(), f.Signature.size());
  Decode(f, reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
  return 0;
}
