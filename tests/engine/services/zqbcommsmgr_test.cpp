/*
 * Drives a comms manager that turns a body and a function code into a framed request and back. The
 * first group runs without a socket: it writes a frame, copies the bytes out, then loads them
 * header first into a read stream and decodes them, or corrupts them on the way. The loopback
 * group sends the same frames through an echo server, and the bad-input group plays the peer with
 * raw bytes over a socket pair. The last tests cover the memory granted to received frames and the
 * bytes read ahead of the current one. Requests come from the manager's stack and go back to it.
 */
#include "engine/services/zqbcommsmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "engine/foundation/zqbcrypt.h"
#include "tests/engine/services/zqbframes_support.h"
#include "tests/support/zqbthreadwait.h"

using namespace zqbtest;

namespace {

// Fixture for the tests that need no connection. Settings and Compressor are declared before Comms
// because Comms is built with their addresses, and members are destroyed in reverse order, so both
// outlive it.
class CommsFrameTest : public ::testing::Test {
 protected:
  TZQBEngineManagerSettings Settings;
  TZQBCompressionManager Compressor;
  TTestCommsManager Comms{&Settings, &Compressor};

  // The frame of Body written at level Level with Code.
  std::vector<uint8_t> Frame(const std::vector<uint8_t>& Body, int32_t Level, int32_t Code,
                             TTestCommsManager* Manager = nullptr) {
    // A second manager lets a test write a frame with other settings, such as another password,
    // and still decode it with the fixture's own manager.
    TTestCommsManager& comms = Manager != nullptr ? *Manager : Comms;
    std::unique_ptr<TZQBCommsRequest> request = comms.GetNewRequest();
    request->SetCompression(Level);
    request->StartWriting(Code);
    WriteBody(*request, Body);
    request->FinishWriting();
    // The bytes are copied out before the request goes back to its manager, where the next user
    // may overwrite its write stream.
    std::vector<uint8_t> bytes = FrameBytes(request->WriteStream());
    comms.PutRequest(std::move(request));
    return bytes;
  }

  // Loads Bytes into a request's read stream as Receive would, then
  // decodes it; the body, or the text of the failure in Error.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& Bytes, std::u16string& Error,
                              TZQBCommsRequest* Into = nullptr) {
    std::unique_ptr<TZQBCommsRequest> owned;
    if (Into == nullptr) {
      // Without Into the request lives only for this call. A test that wants to look at the read
      // stream or the compression level afterwards passes its own.
      owned = Comms.GetNewRequest();
      Into = owned.get();
    }
    TZQBCommsMemoryStream& stream = Into->ReadStream();
    stream.Reset();
    Error.clear();
    try {
      // Only the header, at most 32 bytes, is loaded first. LoadHeader then judges the sizes
      // before the stream grows to hold a body, the same order a receive needs so that a false
      // size costs no memory.
      stream.SetSize(static_cast<int64_t>(std::min<size_t>(Bytes.size(), 32)));
      std::memcpy(stream.Memory(), Bytes.data(), static_cast<size_t>(stream.Size()));
      stream.LoadHeader();
      // A header that passes its checks but names another length than Bytes has ends here with an
      // empty body and an empty Error. An empty Error therefore means that nothing was thrown, not
      // that a body was decoded.
      if (static_cast<size_t>(stream.AlignedSize()) != Bytes.size()) return {};
      // The stream grows to the full frame with its padding, and the whole frame is copied again
      // from its first byte, so the result doesn't depend on what SetSize does with the old
      // contents.
      stream.SetSize(stream.AlignedSize());
      std::memcpy(stream.Memory(), Bytes.data(), Bytes.size());
      Into->StartReading();
      return ReadBody(*Into);
    } catch (const EZQBBaseException& E) {
      Error = E.Message();
      return {};
    }
  }

  // Builds the 32 header bytes by hand: a 16-byte signature, then aligned size, unaligned size,
  // compression field and code with 4 bytes each. Nothing is checked here, so a test can state
  // sizes that a real writer would not produce.
  static std::vector<uint8_t> Header(const TZQBDigest& Signature, int32_t Aligned, int32_t Unaligned,
                                     int32_t Compression, int32_t Code) {
    TZQBMemoryStream s(1);
    Signature.Save(s);
    s.WriteInteger(Aligned);
    s.WriteInteger(Unaligned);
    s.WriteInteger(Compression);
    s.WriteInteger(Code);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
  }
};

int32_t Int32At(const std::vector<uint8_t>& B, size_t At) {
  // Reads four bytes, lowest first: 0x20, 0, 0, 0 gives 32. The top byte is widened to unsigned
  // before its shift, because 0x80 or more shifted by 24 doesn't fit a signed int. B must hold at
  // least At + 4 bytes.
  return static_cast<int32_t>(B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<uint32_t>(B[At + 3]) << 24));
}

}  // namespace

// Pins the exact layout after the signature. Both sizes are 32 (0x20) because there is no body,
// the compression field is 60 (0x3C), which is level 6 times ten for a tiny body, and code 0x1234
// is stored as 34 12.
TEST_F(CommsFrameTest, EmptyBodyAtLevelSixIsAThirtyTwoByteFrame) {
  const std::vector<uint8_t> frame = Frame({}, 6, 0x1234);
  ASSERT_EQ(frame.size(), 32u);
  const std::vector<uint8_t> sizes(frame.begin() + 16, frame.end());
  EXPECT_EQ(sizes, (std::vector<uint8_t>{0x20, 0, 0, 0, 0x20, 0, 0, 0, 0x3C, 0, 0, 0, 0x34, 0x12, 0, 0}));
  const TZQBBytes& digest = Settings.SignatureDigest().AsBytes();
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), frame.begin()));
}

// The compression field tells the level and how the body size changed its use. For levels 1, 6 and
// 9 the cases give level times ten up to 16 bytes, level times ten plus one from 17 to 1,024, and
// the bare level above that. Level 9 is tried on both sides of each border: 16 gives 90, 17 gives
// 91, 1,024 gives 91 and 1,025 gives 9.
TEST_F(CommsFrameTest, CompressionFieldFollowsTheLevelAndBodySize) {
  struct TCase {
    int32_t Level;
    size_t Body;
    int32_t Field;
  };
  const TCase cases[] = {{6, 10, 60},   {6, 500, 61}, {6, 5000, 6},   {1, 10, 10},  {9, 16, 90},
                         {9, 17, 91},   {9, 1024, 91}, {9, 1025, 9}, {0, 5000, 0}, {1, 1025, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Level << "/" << c.Body);
    const std::vector<uint8_t> body = PatternBytes(c.Body);
    const std::vector<uint8_t> frame = Frame(body, c.Level, 100);
    EXPECT_EQ(Int32At(frame, 24), c.Field);
    EXPECT_EQ(Int32At(frame, 16), static_cast<int32_t>(frame.size()));
    EXPECT_EQ(frame.size() % 8, 0u);
    std::u16string error;
    // Decoding has to undo whichever of the three forms was written, so a change to the borders on
    // one side only shows up here.
    EXPECT_EQ(Decode(frame, error), body);
    EXPECT_EQ(error, u"");
  }
}

// The field still names level 9 (91), but the body starts with the zlib header 78 01, whose second
// byte marks the fastest setting. Level 9 would have written 78 DA. The asked level thus survives
// in the field although a short body is packed with less effort.
TEST_F(CommsFrameTest, SeventeenBytesAtLevelNineAreCompressedAtLevelOne) {
  const std::vector<uint8_t> frame = Frame(PatternBytes(17), 9, 7);
  EXPECT_EQ(Int32At(frame, 24), 91);
  EXPECT_EQ(frame[32], 0x78);
  EXPECT_EQ(frame[33], 0x01);
}

TEST_F(CommsFrameTest, HeaderFieldsInOrderAndZeroPaddingToEight) {
  const std::vector<uint8_t> body = PatternBytes(13);
  const std::vector<uint8_t> frame = Frame(body, 0, 321);
  // 32 header bytes and 13 of body make 45 unaligned, rounded up to 48 aligned. The three bytes
  // between them are padding and must be zero, so that no old buffer contents leave with the
  // frame.
  EXPECT_EQ(Int32At(frame, 16), 48);
  EXPECT_EQ(Int32At(frame, 20), 45);
  EXPECT_EQ(Int32At(frame, 24), 0);
  EXPECT_EQ(Int32At(frame, 28), 321);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), frame.begin() + 32));
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 45, frame.end()), std::vector<uint8_t>(3, 0));
  std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
  std::u16string error;
  EXPECT_EQ(Decode(frame, error, request.get()), body);
  // Once decoded, the read stream ends at the unaligned size, so the padding can't be taken for
  // body. The position stands at the first body byte even though Decode has already read the body.
  EXPECT_EQ(request->ReadStream().Size(), 45);
  EXPECT_EQ(request->ReadStream().Position(), 32);
  EXPECT_EQ(request->State(), TZQBCommsManagerState::cmReading);
  Comms.PutRequest(std::move(request));
}

// Codes 3, 9000 and 9998 are enciphered even when the connection is not, while code 5 follows the
// Encrypted setting. During connection initialization neither is enciphered, not even with
// Encrypted on. Each frame is decoded under the same two settings it was written with, since the
// header has no field that says whether the body is enciphered.
TEST_F(CommsFrameTest, CredentialCodesAreAlwaysEnciphered) {
  const std::vector<uint8_t> body = PatternBytes(40);
  struct TCase {
    int32_t Code;
    bool Encrypted;
    bool Initializing;
    bool Enciphered;
  };
  const TCase cases[] = {{3, false, false, true},     {9000, false, false, true}, {9998, false, false, true},
                         {5, false, false, false},    {5, true, false, true},     {3, false, true, false},
                         {5, true, true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    Comms.SetEncrypted(c.Encrypted);
    Comms.SetInitializingConnection(c.Initializing);
    const std::vector<uint8_t> frame = Frame(body, 0, c.Code);
    // Level 0 leaves the body uncompressed at offset 32, so any difference from it comes from the
    // cipher alone.
    const bool plain = std::equal(body.begin(), body.end(), frame.begin() + 32);
    EXPECT_EQ(!plain, c.Enciphered);
    std::u16string error;
    EXPECT_EQ(Decode(frame, error), body);
  }
  // A peer with another comms password cannot read a login frame.
  Comms.SetEncrypted(false);
  // The last case left both settings on. They have to be off here, so that code 3 is enciphered
  // because of the code and not because of the connection.
  Comms.SetInitializingConnection(false);
  TZQBEngineManagerSettings other;
  other.SetCommsEncryptionPassword(u"another password");
  TZQBCompressionManager compressor;
  TTestCommsManager otherComms(&other, &compressor);
  std::u16string error;
  // A wrong password may give garbage or an exception, and Decode returns an empty body for the
  // latter. Either way the result differs from the body, which is all that is required.
  EXPECT_NE(Decode(Frame(body, 0, 3, &otherComms), error), body);
}

// The frame comes out shorter than its 5,000-byte body, which shows that compression works on the
// plain bytes: well enciphered bytes would hardly shrink. The reader has to decipher first and
// uncompress after that.
TEST_F(CommsFrameTest, EncipheredAndCompressedTogether) {
  Comms.SetEncrypted(true);
  const std::vector<uint8_t> body = PatternBytes(5000);
  const std::vector<uint8_t> frame = Frame(body, 6, 12);
  EXPECT_EQ(Int32At(frame, 24), 6);
  EXPECT_LT(frame.size(), 5000u);
  std::u16string error;
  EXPECT_EQ(Decode(frame, error), body);
}

// With adaptive compression the reading request takes over the writer's level from the field,
// reduced to the plain level. A body of 500 at level 6 arrives as 61 and one of 10 at level 3 as
// 30, and the replies then use 6 and 3.
TEST_F(CommsFrameTest, AdaptiveCompressionRepliesAtTheLevelAsked) {
  Comms.SetAdaptiveCompression(true);
  struct TCase {
    int32_t WriterLevel;
    size_t Body;
    int32_t ReplyLevel;
  };
  const TCase cases[] = {{6, 500, 6}, {0, 500, 0}, {9, 5000, 9}, {3, 10, 3}};
  for (const TCase& c : cases) {
    std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
    std::u16string error;
    Decode(Frame(PatternBytes(c.Body), c.WriterLevel, 1), error, request.get());
    EXPECT_EQ(request->Compression(), c.ReplyLevel);
    Comms.PutRequest(std::move(request));
  }
}

// A field that stands for no level must leave the request's own level alone, since that level is
// used for the reply. Whether the damaged frame decodes is left open here: its error is not looked
// at.
TEST_F(CommsFrameTest, AdaptiveCompressionIgnoresFieldsThatAreNoLevel) {
  Comms.SetAdaptiveCompression(true);
  for (const int32_t field : {-1, -7, 100, 12345670, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(field);
    std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
    request->SetCompression(3);
    std::vector<uint8_t> frame = Frame(PatternBytes(500), 0, 1);
    // Overwrites bytes 24 to 27, the compression field, lowest byte first. The value is converted
    // to unsigned before the shift so that negative fields are split by their bit pattern.
    for (int32_t i = 0; i < 4; ++i) frame[size_t(24 + i)] = uint8_t(uint32_t(field) >> (8 * i));
    std::u16string error;
    Decode(frame, error, request.get());
    EXPECT_EQ(request->Compression(), 3);
    // The reply is written at that level.
    request->StartWriting(1);
    request->FinishWriting();
    Comms.PutRequest(std::move(request));
  }
}

// Each row breaks one check of LoadHeader, and the last, exactly 1 << 20, shows that the bound
// itself is still allowed. Several rows pass the other checks on purpose: 2147483616 is a multiple
// of 8 with equal sizes, and only the maximum refuses it. In the row with 56 and 45, 45 rounds up
// to 48 and not to 56.
TEST_F(CommsFrameTest, HeaderChecksRejectBadSignaturesAndSizes) {
  TZQBDigest bad;
  bad.SetAsString(u"not the signature");
  const TZQBDigest& good = Settings.SignatureDigest();
  Comms.SetMaxFrameSize(1 << 20);
  struct TCase {
    const TZQBDigest* Signature;
    int32_t Aligned;
    int32_t Unaligned;
    const char16_t* Error;
  };
  const char16_t* size = u"The stream size received is invalid";
  const TCase cases[] = {
      {&bad, 32, 32, u"The stream signature received is invalid"},
      {&good, 31, 31, size},
      {&good, 2147483616, 2147483616, size},
      {&good, (1 << 20) + 8, (1 << 20) + 8, size},  // above MaxFrameSize
      {&good, 48, 31, size},                        // body of negative length
      {&good, 40, 48, size},                        // unaligned beyond aligned
      {&good, 56, 45, size},                        // aligned not round8(unaligned)
      {&good, -8, -8, size},
      {&good, 1 << 20, 1 << 20, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Aligned);
    std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
    TZQBCommsMemoryStream& stream = request->ReadStream();
    stream.Reset();
    const std::vector<uint8_t> header = Header(*c.Signature, c.Aligned, c.Unaligned, 0, 1);
    // The header is copied without a SetSize first. After Reset the buffer still has its block of
    // capacity, well above 32 bytes.
    std::memcpy(stream.Memory(), header.data(), 32);
    try {
      stream.LoadHeader();
      // Reached when LoadHeader accepts the header, which is right only for the row without an
      // expected error. For the other rows a missing exception fails here.
      EXPECT_EQ(c.Error, nullptr);
    } catch (const EZQBPlainException& E) {
      ASSERT_NE(c.Error, nullptr);
      EXPECT_EQ(E.Message(), c.Error);
    }
    // Nothing was allocated for the body.
    EXPECT_EQ(stream.Capacity(), ZQB_FRAME_STREAM_BLOCK_SIZE);
    Comms.PutRequest(std::move(request));
  }
}

// Settings now hold another signature, yet a header signed with the default digest still passes.
// Both sizes are 32, equal to the length given to Decode, so the frame goes through StartReading
// as well.
TEST_F(CommsFrameTest, DefaultSignatureIsAlwaysAccepted) {
  Settings.SetSignature(u"another_sign1");
  const std::vector<uint8_t> header = Header(Settings.DefaultSignatureDigest(), 32, 32, 0, 1);
  std::u16string error;
  Decode(header, error);
  EXPECT_EQ(error, u"");
}

// Feeds 4,000 damaged frames to one decoder. The fixed seed makes each run draw the same numbers,
// so a failing round can be repeated.
TEST_F(CommsFrameTest, RandomAndMutatedFramesNeverBreakTheDecoder) {
  std::mt19937 random(20240611);
  Comms.SetMaxFrameSize(1 << 16);
  std::vector<std::vector<uint8_t>> seeds;
  for (int32_t level : {0, 1, 6, 9}) {
    for (size_t n : {0u, 17u, 300u, 2000u}) seeds.push_back(Frame(PatternBytes(n, level + 1), level, 20));
  }
  Comms.SetEncrypted(true);
  // Two seeds are enciphered by different routes: this one through the connection setting, the
  // next through code 3. The setting is off again before the rounds start, so this seed is then
  // read as if it were plain.
  seeds.push_back(Frame(PatternBytes(3000), 6, 20));
  Comms.SetEncrypted(false);
  seeds.push_back(Frame(PatternBytes(100), 0, 3));
  int32_t accepted = 0;
  // One request serves all rounds, so whatever a failed decode leaves in its streams is carried
  // into the next frame.
  std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
  for (int32_t round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes;
    if (round % 5 == 0) {
      // Random bytes with a valid signature, so the sizes get checked.
      bytes.resize(32 + random() % 200);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      const TZQBBytes& digest = Settings.SignatureDigest().AsBytes();
      std::copy(digest.begin(), digest.end(), bytes.begin());
    } else {
      bytes = seeds[random() % seeds.size()];
      const int32_t mutations = 1 + static_cast<int32_t>(random() % 4);
      for (int32_t m = 0; m < mutations; ++m) {
        // Mutations start at byte 16 and spare the signature. Otherwise many frames would be
        // turned away at the first check and the sizes, compression and body would be tested less.
        // The modulus can't be zero, as no frame here gets shorter than 32 bytes.
        const size_t at = 16 + random() % (bytes.size() - 16);
        switch (random() % 3) {
          case 0:
            bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 1:
            bytes[at] = static_cast<uint8_t>(random());
            break;
          default:
            // Cuts the frame to at least 32 bytes and below its present length: 40 bytes become 32
            // to 39. A whole header always remains for the next mutation to hit.
            if (bytes.size() > 33) bytes.resize(32 + random() % (bytes.size() - 32));
            break;
        }
      }
    }
    std::u16string error;
    Decode(bytes, error, request.get());
    // Counts rounds without an exception, including those where Decode stopped because the header
    // named another length. Together with the check after the loop it shows that not every round
    // was refused.
    if (error.empty()) ++accepted;
    // Never beyond the bound, whatever the frame said.
    EXPECT_LE(request->ReadStream().Size(), 1 << 16);
    // Inflated bytes must not stay behind in the helper stream after a round, whether it ended
    // well or in an exception.
    EXPECT_LE(request->CompressStream().Size(), 0);
  }
  Comms.PutRequest(std::move(request));
  EXPECT_GT(accepted, 0);
}

// A trace keeps the function code of the request even after the reply has replaced the read state:
// both entries show 8, while the result code goes from -1, no reply yet, to the 0 the reply
// carried.
TEST_F(CommsFrameTest, TracesNameTheFunctionAndHideCredentials) {
  std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
  request->StartWriting(8);
  request->FinishWriting();
  Comms.TraceRequest(*request, u"info");
  // The reply: read state with result code 0.
  std::u16string error;
  Decode(Frame({}, 0, 0), error, request.get());
  Comms.TraceReply(*request, 25, u"reply info");
  EXPECT_EQ(Comms.TraceFunctionCodes, (std::vector<int32_t>{8, 8}));
  EXPECT_EQ(Comms.TraceResultCodes, (std::vector<int32_t>{-1, 0}));
  EXPECT_EQ(Comms.Trace().ResultElapsedTime, 25u);
  EXPECT_EQ(Comms.Trace().FunctionName(), u"Set Session Row Locking Parameters");
  request->StartWriting(3);
  request->FinishWriting();
  Comms.TraceRequest(*request, u"user and password");
  Decode(Frame({}, 0, 0), error, request.get());
  Comms.TraceReply(*request, 0, u"user and password");
  // For code 3 the info text is dropped in both directions, although the caller passed one each
  // time. Code 8 keeps both of its texts.
  EXPECT_EQ(Comms.TraceInfos, (std::vector<std::u16string>{u"info", u"reply info", u"", u""}));
  Comms.PutRequest(std::move(request));

  TZQBCommsTrace trace, back;
  // The date and time value needs more than 32 bits, so storing it too narrowly would fail the
  // comparison below.
  trace.DateTime = 123456789012;
  trace.ElapsedTime = 5;
  trace.Compression = 61;
  trace.FunctionCode = 3;
  trace.ResultCode = 0;
  trace.ResultElapsedTime = 9;
  trace.Size = 4096;
  trace.Info = u"x";
  TZQBMemoryStream s(1);
  trace.Save(s);
  // 8 bytes of date and time, six 4-byte integers, 4 bytes ahead of the text and 2 for its single
  // UTF-16 character make 38. The sum fails when a field is added to or taken from the saved form.
  EXPECT_EQ(s.Size(), 8 + 6 * 4 + 4 + 2);
  s.Position(0);
  back.Load(s);
  EXPECT_TRUE(back.Compare(trace));
  EXPECT_EQ(back.Info, u"x");
}

// Assign has to carry the header values along with the bytes, since the copy is asked for its code
// and sizes without LoadHeader. The body of 50 gives 82 unaligned and 88 aligned. Both requests
// then go back, which makes two on the stack.
TEST_F(CommsFrameTest, AssignCopiesTheFrame) {
  std::unique_ptr<TZQBCommsRequest> a = Comms.GetNewRequest();
  std::unique_ptr<TZQBCommsRequest> b = Comms.GetNewRequest();
  a->StartWriting(77);
  WriteBody(*a, PatternBytes(50));
  a->FinishWriting();
  b->ReadStream().Assign(a->WriteStream());
  EXPECT_EQ(FrameBytes(b->ReadStream()), FrameBytes(a->WriteStream()));
  EXPECT_EQ(b->ReadStream().Code(), 77);
  EXPECT_EQ(b->ReadStream().AlignedSize(), 88);
  EXPECT_EQ(b->ReadStream().UnalignedSize(), 82);
  Comms.PutRequest(std::move(a));
  Comms.PutRequest(std::move(b));
  EXPECT_EQ(Comms.RequestStack().Count(), 2);
}

// A buffer that the last frame mostly used is kept for the next one (no
// free, grow and zero-fill per frame), and so is one that the frame before
// it mostly used (a small reply between two large ones); one that neither
// used much, or one above the retained bound, goes back to 8,192 bytes.
TEST_F(CommsFrameTest, ResetKeepsABusyBufferAndTrimsAnIdleOne) {
  struct TCase {
    size_t Body;
    bool Kept;
  };
  // A megabyte frame fills its buffer, so the buffer is kept. Bodies of 100 and 5,000 fit the
  // first 8,192 bytes with their header, so capacity stays there. A body of exactly the retained
  // capacity goes past that bound once the 32 header bytes are added, and its buffer is given up.
  const TCase cases[] = {{1 << 20, true}, {100, false}, {ZQB_FRAME_RETAINED_CAPACITY, false}, {5000, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
    request->StartWriting(5);
    WriteBody(*request, PatternBytes(c.Body));
    request->FinishWriting();
    TZQBCommsMemoryStream& stream = request->WriteStream();
    // Capacity and address are noted before the next StartWriting, which is the call that decides
    // whether to keep or trim. An equal address afterwards proves that nothing was reallocated.
    const int32_t grown = stream.Capacity();
    const uint8_t* memory = stream.Memory();
    request->StartWriting(6);
    EXPECT_EQ(stream.Size(), ZQB_FRAME_HEADER_SIZE);
    EXPECT_EQ(stream.Position(), ZQB_FRAME_HEADER_SIZE);
    if (c.Kept) {
      EXPECT_EQ(stream.Capacity(), grown);
      EXPECT_EQ(stream.Memory(), memory);
    } else {
      EXPECT_EQ(stream.Capacity(), ZQB_FRAME_STREAM_BLOCK_SIZE);
    }
    // The frame written into a kept buffer is the same as into a new one. A
    // small frame after a large one keeps a kept buffer for the next frame
    // (a large one fills it again in place); a second small frame in a row
    // gives it up.
    const std::vector<uint8_t> body = PatternBytes(13);
    WriteBody(*request, body);
    request->FinishWriting();
    // 13 bytes leave three bytes of padding, so this comparison also catches remains of the large
    // frame showing through where zeros belong.
    EXPECT_EQ(FrameBytes(stream), Frame(body, 0, 6));
    request->StartWriting(7);
    // The order here is large, small, large, small, small. Each StartWriting looks at the last two
    // frames: codes 7, 8 and 9 still find a large one among them and keep the buffer, while code
    // 10 finds two small ones and trims it.
    if (c.Kept) {
      EXPECT_EQ(stream.Capacity(), grown);
      EXPECT_EQ(stream.Memory(), memory);
      WriteBody(*request, PatternBytes(c.Body));
      request->FinishWriting();
      EXPECT_EQ(stream.Memory(), memory);
      request->StartWriting(8);
      EXPECT_EQ(stream.Capacity(), grown);
      WriteBody(*request, body);
      request->FinishWriting();
      request->StartWriting(9);
      EXPECT_EQ(stream.Capacity(), grown);
      WriteBody(*request, body);
      request->FinishWriting();
      request->StartWriting(10);
    }
    EXPECT_EQ(stream.Capacity(), ZQB_FRAME_STREAM_BLOCK_SIZE);
    Comms.PutRequest(std::move(request));
  }
}

// --- Over loopback ---------------------------------------------------------

namespace {

// Seconds a loopback receive waits: generous, since the echo thread runs at a
// lower priority and a megabyte frame takes a while on a loaded machine; a
// reply that came after the time-out would be read as the next one's.
constexpr int32_t kLoopbackTimeout = 120;

// Fixture with a real connection to an echo server on this machine. Comms only borrows the
// client's socket, so the client is opened before Comms.Open and closed after Comms.Close.
class CommsLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.Open();
    Client.SetAddress(u"127.0.0.1");
    // The port is read from the server after it has opened, so no fixed port number is needed.
    Client.SetPort(Server.Port());
    Client.Open(true);
    Comms.SetTimeout(kLoopbackTimeout);
    Comms.Open(&Client.SocketWrapper());
  }
  void TearDown() override {
    Comms.Close();
    Client.Close();
  }

  // Sends Body with Code and returns the echoed body.
  std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& Body, int32_t Code = 42) {
    std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
    request->StartWriting(Code);
    WriteBody(*request, Body);
    request->FinishWriting();
    Comms.Send(*request);
    bool stay = true;
    // Receive takes the pointer by reference and can leave it null when it gives up, which is why
    // it is tested before StartReading. The request that was just sent is reused for the reply.
    Comms.Receive(request, stay);
    EXPECT_TRUE(stay);
    if (!request) return {};
    request->StartReading();
    EXPECT_EQ(request->ReadStream().Code(), Code);
    std::vector<uint8_t> back = ReadBody(*request);
    Comms.PutRequest(std::move(request));
    return back;
  }

  TEchoServer Server;
  TZQBEngineManagerSettings Settings;
  TZQBCompressionManager Compressor;
  TTestCommsManager Comms{&Settings, &Compressor};
  TZQBClientSocket Client;
};

}  // namespace

// The four sizes cover an empty body, the two size ranges in which the compression field changes
// its form, and a megabyte that takes many socket reads. Each mode runs on the same open
// connection, so a frame that left bytes unread would spoil the one after it.
TEST_F(CommsLoopbackTest, FramesOfEverySizeAndModeComeBackIntact) {
  struct TMode {
    int32_t Level;
    bool Encrypted;
  };
  const TMode modes[] = {{0, false}, {1, false}, {6, false}, {9, false}, {0, true}, {6, true}};
  const size_t sizes[] = {0, 17, 1025, 1 << 20};
  for (const TMode& mode : modes) {
    Comms.SetCompression(mode.Level);
    Comms.SetEncrypted(mode.Encrypted);
    // The server has to be switched together with the client: the header doesn't say that a body
    // is enciphered, so each side relies on its own setting.
    Server.Encrypted = mode.Encrypted;
    for (size_t n : sizes) {
      SCOPED_TRACE(testing::Message() << mode.Level << "/" << mode.Encrypted << "/" << n);
      const std::vector<uint8_t> body = PatternBytes(n, static_cast<uint32_t>(n));
      EXPECT_EQ(RoundTrip(body), body);
    }
  }
  EXPECT_TRUE(Comms.Errors.empty());
}

// Each report is a pair of bytes and percent. 300,000 bytes of body and 32 of header make 300,032,
// already a multiple of 8, so that is the final count in both directions. At least three reports
// means that one came between the first and the last.
TEST_F(CommsLoopbackTest, ProgressStartsAtZeroAndEndsAtOneHundred) {
  Comms.SendProgress().SetInterval(0);
  Comms.ReceiveProgress().SetInterval(0);
  RoundTrip(PatternBytes(300000));
  ASSERT_GE(Comms.SendReports.size(), 3u);
  EXPECT_EQ(Comms.SendReports.front(), std::make_pair(0, 0));
  EXPECT_EQ(Comms.SendReports.back().second, 100);
  EXPECT_EQ(Comms.SendReports.back().first, 300032);
  ASSERT_GE(Comms.ReceiveReports.size(), 3u);
  EXPECT_EQ(Comms.ReceiveReports.front(), std::make_pair(0, 0));
  EXPECT_EQ(Comms.ReceiveReports.back(), std::make_pair(300032, 100));
}

TEST_F(CommsLoopbackTest, ReceiveTimeoutHookEndsTheWait) {
  Comms.SetTimeout(0);
  // Receive is given no request, so it gets one itself. When the hook ends the wait, that request
  // goes onto the stack and the caller's pointer stays null, which explains the count of one more.
  int32_t before = Comms.RequestStack().Count();
  std::unique_ptr<TZQBCommsRequest> request;
  bool stay = true;
  Comms.Receive(request, stay);
  EXPECT_FALSE(stay);
  EXPECT_EQ(request, nullptr);
  EXPECT_EQ(Comms.RequestStack().Count(), before + 1);
  EXPECT_EQ(Comms.Timeouts, 1);
  // A hook that keeps waiting is asked again.
  int32_t asked = 0;
  // The counter rises to 1 and 2, which keep waiting, and ends the wait at 3. The variable stay is
  // still false from the first receive when it is passed in again, so its old value doesn't cut
  // the wait short.
  Comms.OnTimeout = [&](bool& Stay) { Stay = ++asked < 3; };
  Comms.Receive(request, stay);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(stay);
  // The connection still works.
  Comms.SetTimeout(kLoopbackTimeout);
  EXPECT_EQ(RoundTrip(PatternBytes(10)), PatternBytes(10));
}

// Once closed, Send and Receive return without an exception and without touching the request,
// which stays with the caller, and no progress is reported. The manager is opened again at the
// end, so TearDown finds it as SetUp left it.
TEST_F(CommsLoopbackTest, ClosedManagerDoesNothing) {
  Comms.Close();
  std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
  request->StartWriting(1);
  request->FinishWriting();
  Comms.Send(*request);
  bool stay = true;
  Comms.Receive(request, stay);
  EXPECT_NE(request, nullptr);
  EXPECT_TRUE(Comms.SendReports.empty());
  Comms.PutRequest(std::move(request));
  Comms.Open(&Client.SocketWrapper());
}

// --- Bad input from the peer -------------------------------------------------

namespace {

// Fixture where the test itself is the peer and writes raw bytes into the other end of a socket
// pair. The frame bound of 1 << 20 decides which sizes count as too large in the tests below.
class CommsBadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Comms.SetTimeout(5);
    Comms.SetMaxFrameSize(1 << 20);
    Comms.Open(&Pair.Client);
  }

  // Receives after the peer sent Bytes (and closed when Close); the error.
  std::u16string ReceiveError(const std::vector<uint8_t>& Bytes, bool Close) {
    if (!Bytes.empty()) Pair.ServerSend(Bytes);
    // Closing after the send lets the receiver take what was sent and then see the end of the
    // connection, instead of waiting for the time-out.
    if (Close) Pair.Server->Close();
    std::unique_ptr<TZQBCommsRequest> request;
    bool stay = true;
    try {
      Comms.Receive(request, stay);
      // Damage in the body shows only when reading starts, so this call stands inside the same try
      // as the receive. An empty result means that neither call threw, which is also the case when
      // the time-out hook ended the wait.
      if (request) request->StartReading();
    } catch (const EZQBException& E) {
      if (request) Comms.PutRequest(std::move(request));
      return E.ErrorMsg();
    }
    if (request) Comms.PutRequest(std::move(request));
    return u"";
  }

  // Only the signature is sure to be valid. The sizes go in as given, so a test can pass the
  // signature check and then fail at exactly the size it chose.
  std::vector<uint8_t> ValidHeader(int32_t Aligned, int32_t Unaligned, int32_t Compression = 0) {
    TZQBMemoryStream s(1);
    Settings.SignatureDigest().Save(s);
    s.WriteInteger(Aligned);
    s.WriteInteger(Unaligned);
    s.WriteInteger(Compression);
    s.WriteInteger(1);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
  }

  TZQBEngineManagerSettings Settings;
  TZQBCompressionManager Compressor;
  TTestCommsManager Comms{&Settings, &Compressor};
  TSocketPair Pair;
};

}  // namespace

TEST_F(CommsBadInputTest, RandomBytesHaveAnInvalidSignature) {
  std::vector<uint8_t> bytes(100);
  std::mt19937 random(7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  EXPECT_EQ(ReceiveError(bytes, false), u"The stream signature received is invalid");
}

TEST_F(CommsBadInputTest, TruncatedHeaderWasNotReceived) {
  std::vector<uint8_t> header = ValidHeader(64, 64);
  // 20 bytes hold the whole 16-byte signature and the aligned size, yet the message is the one for
  // a missing signature: the header counts as received only when all 32 bytes are there.
  header.resize(20);
  EXPECT_EQ(ReceiveError(header, true), u"The stream signature was not received");
}

// The size is a multiple of 8 and equal in both fields, so only the maximum frame size can refuse
// it. The peer stays connected and sends no body, so the refusal has to come from the header
// alone. The one request on the stack is then checked for a buffer that didn't grow.
TEST_F(CommsBadInputTest, HugeAlignedSizeIsRefusedBeforeAllocating) {
  EXPECT_EQ(ReceiveError(ValidHeader(2147483608, 2147483608), false), u"The stream size received is invalid");
  EXPECT_EQ(Comms.RequestStack().Count(), 1);
  std::unique_ptr<TZQBCommsRequest> request = Comms.GetNewRequest();
  EXPECT_LE(request->ReadStream().Capacity(), ZQB_FRAME_STREAM_BLOCK_SIZE);
  Comms.PutRequest(std::move(request));
}

TEST_F(CommsBadInputTest, BadUnalignedSizeIsRefused) {
  EXPECT_EQ(ReceiveError(ValidHeader(40, 20), false), u"The stream size received is invalid");
}

// The header is valid and 524,288 bytes are within the bound, so the receive gets as far as the
// body and breaks off after 100,000 bytes. The message is therefore the one for the stream and not
// the one for the signature.
TEST_F(CommsBadInputTest, PeerClosingMidFrame) {
  std::vector<uint8_t> frame = ValidHeader(1 << 19, 1 << 19);
  frame.resize(100000, 0x55);
  EXPECT_EQ(ReceiveError(frame, true), u"There was an error while receiving the stream");
}

TEST_F(CommsBadInputTest, PeerClosingBeforeAnyByte) {
  EXPECT_EQ(ReceiveError({}, true), u"The stream signature was not received");
}

// A peer that goes silent inside a frame: inside the header the frame is
// broken; inside the body the wait is the time-out hook's to end.
TEST_F(CommsBadInputTest, PeerSilentMidFrame) {
  struct TCase {
    const char* What;
    size_t Sent;
    const char16_t* Error;
    int32_t Timeouts;
  };
  // 20 bytes stop inside the header and give an error without asking the hook. 40 bytes stop after
  // the header and 8 of 32 body bytes, where the hook is asked once and the wait ends without an
  // error.
  const TCase cases[] = {
      {"inside the header", 20, u"The stream signature was not received", 0},
      {"inside the body", 40, u"", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case needs its own connection and manager, because it leaves a half-read frame behind
    // that the next case would otherwise read on from.
    TSocketPair pair;
    TTestCommsManager comms{&Settings, &Compressor};
    comms.SetTimeout(1);
    comms.Open(&pair.Client);
    std::vector<uint8_t> frame = ValidHeader(64, 64);
    frame.resize(c.Sent, 0x55);
    pair.ServerSend(frame);
    std::unique_ptr<TZQBCommsRequest> request;
    bool stay = true;
    std::u16string error;
    try {
      comms.Receive(request, stay);
    } catch (const EZQBException& E) {
      error = E.ErrorMsg();
    }
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(comms.Timeouts, c.Timeouts);
    // Receive must not end as if a frame had come in: either there was an error or stay was set to
    // false.
    EXPECT_FALSE(stay && error.empty());
    if (request) comms.PutRequest(std::move(request));
    comms.Close();
  }
}

// The zeros are 16 times the frame bound but pack into a small frame, so the header checks let it
// through. The limit therefore has to act while the data is being inflated, and it shows as an
// ordinary data error.
TEST_F(CommsBadInputTest, ZlibBombIsADataError) {
  TZQBMemoryStream zeros(1), packed(1);
  zeros.SetSize(16 << 20);
  zeros.Position(0);
  Compressor.SetCompressionLevel(9);
  Compressor.Compress(zeros, packed);
  const int32_t unaligned = 32 + packed.Size();
  const int32_t aligned = (unaligned + 7) / 8 * 8;
  std::vector<uint8_t> frame = ValidHeader(aligned, unaligned, 9);
  frame.insert(frame.end(), packed.Memory(), packed.Memory() + packed.Size());
  frame.resize(static_cast<size_t>(aligned), 0);
  EXPECT_EQ(ReceiveError(frame, false), u"An error occurred while uncompressing data (Data error)");
}

// The error hook normally throws. When it returns instead, Receive can't go on, since the bad
// header says nothing reliable about where the next frame starts, so it ends with stay false and
// no request. The error is reported once.
TEST_F(CommsBadInputTest, HookThatReturnsAfterABadHeaderGivesUp) {
  Comms.RaiseOnError = false;
  Pair.ServerSend(std::vector<uint8_t>(64, 0xAB));
  std::unique_ptr<TZQBCommsRequest> request;
  bool stay = true;
  Comms.Receive(request, stay);
  EXPECT_FALSE(stay);
  EXPECT_EQ(request, nullptr);
  EXPECT_EQ(Comms.Errors, (std::vector<std::u16string>{u"The stream signature received is invalid"}));
}

TEST_F(CommsBadInputTest, HeaderInPiecesIsStillOneFrame) {
  std::vector<uint8_t> frame = ValidHeader(40, 36);
  frame.insert(frame.end(), {1, 2, 3, 4, 0, 0, 0, 0});
  // The first piece waits in the socket before the receive starts.
  Pair.ServerSend(std::vector<uint8_t>(frame.begin(), frame.begin() + 10));
  // Waits until the ten bytes have arrived, so the receiver surely starts with an incomplete
  // header. This is the last ASSERT before the join: leaving the test while the thread is still
  // joinable would end the whole program.
  ASSERT_TRUE(Pair.Client.WaitForData(5000));
  std::unique_ptr<TZQBCommsRequest> request;
  bool stay = true;
  std::promise<std::string> taskId;
  std::atomic<bool> returned{false};
  std::thread receiver([&] {
    taskId.set_value(CurrentTaskId());
    try {
      Comms.Receive(request, stay);
    } catch (const EZQBBaseException& E) {
      ADD_FAILURE() << E.what();
    }
    returned = true;
  });
  // The receiver took the ten bytes and waits for the rest of the header.
  const std::string receiverTask = taskId.get_future().get();
  // The socket running empty shows that the receiver has taken the ten bytes. Only after that does
  // its sleeping mean that it waits for the other 22 header bytes, and not that it hasn't started
  // yet.
  EXPECT_TRUE(WaitUntil([&] { return !Pair.Client.WaitForData(0); }));
  EXPECT_TRUE(WaitUntilSleeping(receiverTask));
  EXPECT_FALSE(returned.load());
  Pair.ServerSend(std::vector<uint8_t>(frame.begin() + 10, frame.end()));
  receiver.join();
  ASSERT_NE(request, nullptr);
  request->StartReading();
  EXPECT_EQ(ReadBody(*request), (std::vector<uint8_t>{1, 2, 3, 4}));
  Comms.PutRequest(std::move(request));
}

TEST_F(CommsBadInputTest, FramesSentBackToBackComeOutOneByOneInOrder) {
  // Two small frames and one larger than what one receive takes ahead, in
  // one send: the small ones come in with a single receive.
  auto frame = [&](int32_t BodySize, uint8_t Fill) {
    // Both size fields get the same value, so BodySize has to be a multiple of 8 or the header
    // would be refused. The fill byte tells the frames apart and so proves their order.
    std::vector<uint8_t> bytes = ValidHeader(32 + BodySize, 32 + BodySize);
    bytes.insert(bytes.end(), size_t(BodySize), Fill);
    return bytes;
  };
  const int32_t sizes[] = {8, 16, ZQB_FRAME_READ_AHEAD_SIZE + 8};
  std::vector<uint8_t> all;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> f = frame(sizes[i], uint8_t(i + 1));
    all.insert(all.end(), f.begin(), f.end());
  }
  Pair.ServerSend(all);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<TZQBCommsRequest> request;
    bool stay = true;
    Comms.Receive(request, stay);
    ASSERT_TRUE(stay);
    ASSERT_NE(request, nullptr);
    request->StartReading();
    EXPECT_EQ(ReadBody(*request), std::vector<uint8_t>(size_t(sizes[i]), uint8_t(i + 1)));
    Comms.PutRequest(std::move(request));
  }
  EXPECT_TRUE(Comms.Errors.empty());
  // A manager opened on another connection reads nothing that came ahead
  // on the one it left.
  Pair.ServerSend(frame(8, 7));
  // Two frames are sent and only the first is read. The one filled with 8 stays behind, and after
  // the switch the receive must return the one filled with 9. Bytes still held from the old
  // connection would show up here as 8.
  Pair.ServerSend(frame(8, 8));
  std::unique_ptr<TZQBCommsRequest> request;
  bool stay = true;
  Comms.Receive(request, stay);
  ASSERT_NE(request, nullptr);
  request->StartReading();
  EXPECT_EQ(ReadBody(*request), std::vector<uint8_t>(8, 7));
  Comms.Close();
  TSocketPair other;
  Comms.Open(&other.Client);
  other.ServerSend(frame(8, 9));
  // The request from the previous receive is passed in again without going back to the stack, so
  // its read stream has to start afresh for this frame.
  Comms.Receive(request, stay);
  ASSERT_NE(request, nullptr);
  request->StartReading();
  EXPECT_EQ(ReadBody(*request), std::vector<uint8_t>(8, 9));
  Comms.PutRequest(std::move(request));
  Comms.Close();
}

// --- Memory granted to received frames ----------------------------------------

namespace {

// The code that DoMemoryRefused throws, by which the test tells a refusal from any other error.
constexpr int32_t kRefusedCode = 507;

// A manager that grants its frames at most Budget bytes at a time, as a
// server bounds its requests in flight.
class TBudgetCommsManager : public TTestCommsManager {
 public:
  using TTestCommsManager::TTestCommsManager;
  int64_t Budget = 0;
  int64_t Held = 0;
  std::vector<int64_t> Asked;

 protected:
  bool DoReserveMemory(TZQBCommsRequest&, int64_t Bytes) override {
    // The amount is noted before the decision, so refused requests are listed too. A refusal
    // leaves Held unchanged, so there is nothing to release for it.
    Asked.push_back(Bytes);
    if (Held + Bytes > Budget) return false;
    Held += Bytes;
    return true;
  }
  void DoReleaseMemory(int64_t Bytes) override { Held -= Bytes; }
  [[noreturn]] void DoMemoryRefused() override { throw EZQBException(kRefusedCode, u"refused"); }
  bool BoundsRequestMemory() const override { return true; }
};

}  // namespace

// After a refusal the connection must stay usable: the refused body is read off the socket and
// dropped, so that the next header is found where it begins. Each refused frame is followed by one
// that must arrive whole.
TEST(CommsMemoryTest, FramesPastTheGrantAreDroppedWholeAndTheNextOnesRead) {
  TZQBEngineManagerSettings settings;
  TZQBCompressionManager compressor;
  TBudgetCommsManager comms(&settings, &compressor);
  comms.Budget = 100 * 1024;
  comms.SetTimeout(5);
  comms.SetMaxFrameSize(1 << 20);
  TSocketPair pair;
  comms.Open(&pair.Client);
  auto plain = [&](const std::vector<uint8_t>& Body) {
    TZQBMemoryStream s(1);
    settings.SignatureDigest().Save(s);
    const int32_t unaligned = 32 + int32_t(Body.size());
    // Rounds up to the next multiple of 8: a body of 8 gives 40 and stays 40, while 45 would
    // become 48.
    s.WriteInteger((unaligned + 7) / 8 * 8);
    s.WriteInteger(unaligned);
    s.WriteInteger(0);
    s.WriteInteger(1);
    std::vector<uint8_t> frame(s.Memory(), s.Memory() + s.Size());
    frame.insert(frame.end(), Body.begin(), Body.end());
    frame.resize(size_t((unaligned + 7) / 8 * 8), 0);
    return frame;
  };
  auto packed = [&](const std::vector<uint8_t>& Body) {
    TZQBMemoryStream in(1), out(1);
    in.Write(Body.data(), int32_t(Body.size()));
    in.Position(0);
    compressor.SetCompressionLevel(9);
    compressor.Compress(in, out);
    std::vector<uint8_t> frame = plain(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()));
    // Setting this one byte is enough: the field is stored lowest byte first and the other three
    // are zero. The compressed size is returned without padding, since that is the figure the
    // later memory request includes.
    frame[24] = 9;  // the compression field
    return std::make_pair(frame, int64_t(out.Size()));
  };
  const std::vector<uint8_t> large = PatternBytes(200 * 1024, 3);
  const std::vector<uint8_t> small = PatternBytes(8, 4);
  const std::vector<uint8_t> fitting = PatternBytes(40 * 1024, 5);
  const std::vector<uint8_t> zeros(300 * 1024, 0);
  const auto [fittingFrame, fittingPacked] = packed(fitting);
  // 300 KB of zeros pack into far less than the budget of 100 KB, so this frame is granted as it
  // arrives and refused only when its inflated size is known.
  const auto [bombFrame, bombPacked] = packed(zeros);
  const std::vector<uint8_t> largeFrame = plain(large);
  const std::vector<uint8_t> smallFrame = plain(small);
  std::vector<uint8_t> all;
  // The order has to match the cases below, where each receive is compared with the row at the
  // same place.
  for (const std::vector<uint8_t>* frame : {&largeFrame, &smallFrame, &fittingFrame, &bombFrame, &smallFrame})
    all.insert(all.end(), frame->begin(), frame->end());
  // Sending runs on its own thread because more than 200 KB may not fit the socket buffers. The
  // send could then block until the other end reads, and that happens on this thread.
  std::thread sender([&] { pair.ServerSend(all); });
  struct TCase {
    const char* Name;
    const std::vector<uint8_t>* Body;  // nullptr: refused
  };
  const std::vector<TCase> cases = {
      {"a body past the grant", nullptr},
      {"the frame behind it", &small},
      {"a compressed body within the grant", &fitting},
      {"a body that inflates past the grant", nullptr},
      {"the frame behind that", &small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TZQBCommsRequest> request;
    bool stay = true;
    comms.Receive(request, stay);
    // A refused frame still counts as received: the request is handed over and stay remains true.
    // The refusal comes out of StartReading, where the code that answers the request can turn it
    // into a reply.
    ASSERT_TRUE(stay);
    ASSERT_NE(request, nullptr);
    int32_t code = 0;
    try {
      request->StartReading();
    } catch (const EZQBException& E) {
      code = E.ErrorCode();
    }
    if (c.Body == nullptr) {
      EXPECT_EQ(code, kRefusedCode);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(ReadBody(*request), *c.Body);
    }
    comms.PutRequest(std::move(request));
    // Putting the request back must release all that was granted for it, otherwise the budget
    // would shrink with each frame until none fits.
    EXPECT_EQ(comms.Held, 0);
  }
  sender.join();
  // What was asked for: each body as it came (the refused one too), and a
  // compressed body's inflated bytes with its compressed copy once counted.
  const int64_t fittingBody = int64_t(fittingFrame.size()) - 32;
  const int64_t bombBody = int64_t(bombFrame.size()) - 32;
  // An uncompressed frame asks once, for its aligned body: 204,800 for the large one, which is
  // refused, and 8 for each small one. A compressed frame asks twice, first for the body as it
  // arrives with padding, then for the inflated bytes plus the compressed ones without padding.
  const std::vector<int64_t> asked = {int64_t((32 + large.size() + 7) / 8 * 8) - 32,
                                      8,
                                      fittingBody,
                                      int64_t(fitting.size()) + fittingPacked,
                                      bombBody,
                                      int64_t(zeros.size()) + bombPacked,
                                      8};
  EXPECT_EQ(comms.Asked, asked);
  // A refusal for lack of memory is not a connection error, so the error hook isn't called for it.
  EXPECT_TRUE(comms.Errors.empty());
}

// Two frames sent in one piece come in with one receive: after the first,
// the manager knows the next one is in already (the server then holds a
// small reply for it instead of sending it alone); after the second nothing
// is left ahead.
TEST_F(CommsBadInputTest, AFrameReceivedAheadIsKnown) {
  std::vector<uint8_t> frames = ValidHeader(40, 36);
  frames.insert(frames.end(), {1, 2, 3, 4, 0, 0, 0, 0});
  const std::vector<uint8_t> second = ValidHeader(32, 32);
  frames.insert(frames.end(), second.begin(), second.end());
  // Nothing has been received yet, so nothing can be ahead, even though the connection is open.
  EXPECT_FALSE(Comms.ReceivedAhead());
  Pair.ServerSend(frames);
  // Makes sure the bytes are in the socket before the first receive. The second frame is only a
  // 32-byte header, so 72 bytes in all are waiting.
  ASSERT_TRUE(Pair.Client.WaitForData(5000));
  std::unique_ptr<TZQBCommsRequest> request;
  bool stay = true;
  Comms.Receive(request, stay);
  ASSERT_TRUE(stay && request != nullptr);
  EXPECT_EQ(request->ReadStream().AlignedSize(), 40);
  EXPECT_TRUE(Comms.ReceivedAhead());
  Comms.PutRequest(std::move(request));
  Comms.Receive(request, stay);
  ASSERT_TRUE(stay && request != nullptr);
  EXPECT_EQ(request->ReadStream().AlignedSize(), 32);
  // The second receive used up the rest of what had been read ahead, so the manager must not
  // promise another frame. A reply held back for it would wait for nothing.
  EXPECT_FALSE(Comms.ReceivedAhead());
  Comms.PutRequest(std::move(request));
}
