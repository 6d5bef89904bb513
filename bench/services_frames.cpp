// Client/server frames over loopback against the same bytes on a plain TCP
// socket pair. One iteration is one round trip: the client sends a body of
// 64 bytes, 4 KiB or 1 MiB and an echo peer on its own thread sends it back.
//
//   Frames/<body>/plain       comms managers at both ends, compression 0
//   Frames/<body>/compressed  level 6 (the echo replies at the level asked,
//                             adaptive compression); compressible text body
//   RawSocket/<body>          the frame's bytes (32 + body, padded to 8)
//                             sent and echoed without framing, through the
//                             platform socket directly, in calls as large as
//                             the system takes
//
// Both sides set TCP_NODELAY, as the tests do. Counters: items_per_second =
// round trips per second; bytes_per_second counts the body bytes of both
// directions. Expected: plain frames of 1 MiB reach at least 70% of the raw
// socket's bytes per second. On a shared machine run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true and
// compare the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbcommsmgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbsocket.h"
#include "platform/zqbplsocket.h"
#include "tests/engine/services/zqbquietcomms.h"

namespace {

constexpr int32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

// Text like a row set: words of a small vocabulary and numbers, separated by
// spaces (compresses to about a third at level 6).
std::vector<uint8_t> BodyBytes(size_t Count) {
  static const char* const kWords[] = {"customer", "order", "amount", "Berlin", "paid", "open",
                                       "shipped", "invoice", "2024-01-31", "NULL", "total", "item"};
  std::vector<uint8_t> bytes;
  bytes.reserve(Count + 32);
  uint32_t x = 7;
  while (bytes.size() < Count) {
    x = x * 1103515245u + 12345u;
    const uint32_t pick = (x >> 16) % 16;
    const std::string word = pick < 12 ? kWords[pick] : std::to_string((x >> 8) % 100000);
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(' ');
  }
  bytes.resize(Count);
  return bytes;
}

// --- framed ----------------------------------------------------------------

struct TFramedPair {
  TZQBEngineManagerSettings Settings;
  TZQBSocketWrapper Listener;
  TZQBClientSocketWrapper Client;
  std::unique_ptr<TZQBSocketWrapper> Server;
  std::thread Echo;

  TFramedPair() {
    Listener.Listen(u"", u"127.0.0.1", u"", 0, true);
    Client.Open(u"", u"127.0.0.1", u"", static_cast<uint16_t>(Listener.LocalPort()), 5000, true);
    Server = std::make_unique<TZQBSocketWrapper>(Listener.AcceptConnection());
    Echo = std::thread([this] { RunEcho(); });
  }
  ~TFramedPair() {
    Client.Disconnect();
    Echo.join();
  }

  // Echoes every frame with its code at the level the client asked for.
  void RunEcho() {
    TZQBCompressionManager compressor;
    zqbtest::TQuietCommsManager comms(&Settings, &compressor);
    comms.SetAdaptiveCompression(true);
    comms.SetTimeout(30);
    comms.Open(Server.get());
    std::unique_ptr<TZQBCommsRequest> request;
    try {
      while (Server->Connected()) {
        bool stay = true;
        comms.Receive(request, stay);
        if (!request || !stay) break;
        request->StartReading();
        TZQBCommsMemoryStream& in = request->ReadStream();
        TZQBCommsMemoryStream& out = request->WriteStream();
        request->StartWriting(in.Code());
        out.Write(in.Memory() + ZQB_FRAME_HEADER_SIZE, in.BodySize());
        request->FinishWriting();
        comms.Send(*request);
      }
    } catch (const EZQBBaseException&) {
      // The client went away.
    }
    if (request) comms.PutRequest(std::move(request));
  }
};

void FramesRoundTrip(benchmark::State& State, int32_t Level) {
  const size_t bodySize = static_cast<size_t>(State.range(0));
  const std::vector<uint8_t> body = BodyBytes(bodySize);
  TFramedPair pair;
  TZQBCompressionManager compressor;
  zqbtest::TQuietCommsManager comms(&pair.Settings, &compressor);
  comms.SetCompression(Level);
  comms.SetTimeout(30);
  comms.Open(&pair.Client);
  std::unique_ptr<TZQBCommsRequest> request = comms.GetNewRequest();
  for (auto _ : State) {
    request->StartWriting(100);
    request->WriteStream().Write(body.data(), static_cast<int32_t>(bodySize));
    request->FinishWriting();
    comms.Send(*request);
    bool stay = true;
    comms.Receive(request, stay);
    if (!request || !stay) {
      State.SkipWithError("connection lost");
      break;
    }
    request->StartReading();
    if (static_cast<size_t>(request->ReadStream().BodySize()) != bodySize) {
      State.SkipWithError("wrong body size");
      break;
    }
  }
  if (request) {
    const TZQBCommsMemoryStream& in = request->ReadStream();
    if (std::memcmp(in.Memory() + ZQB_FRAME_HEADER_SIZE, body.data(), bodySize) != 0) {
      State.SkipWithError("body changed on the way");
    }
    comms.PutRequest(std::move(request));
  }
  State.SetItemsProcessed(State.iterations());
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(bodySize) * 2);
}

void BM_FramesPlain(benchmark::State& State) { FramesRoundTrip(State, 0); }
void BM_FramesCompressed(benchmark::State& State) { FramesRoundTrip(State, 6); }

// --- raw -------------------------------------------------------------------

void Check(int Error, const char* What) {
  if (Error != 0) throw std::runtime_error(std::string(What) + " failed: " + std::to_string(Error));
}

void SendAll(zqbpl::TPlSocket& Socket, const uint8_t* Data, size_t Count) {
  size_t sent = 0;
  while (sent < Count) {
    int done = 0;
    Check(Socket.Send(Data + sent, static_cast<int>(Count - sent), done), "send");
    if (done <= 0) throw std::runtime_error("send moved nothing");
    sent += static_cast<size_t>(done);
  }
}

// False when the peer closed before Count bytes came.
bool ReceiveAll(zqbpl::TPlSocket& Socket, uint8_t* Data, size_t Count) {
  size_t received = 0;
  while (received < Count) {
    int done = 0;
    if (Socket.Receive(Data + received, static_cast<int>(Count - received), done) != 0 || done == 0) {
      return false;
    }
    received += static_cast<size_t>(done);
  }
  return true;
}

struct TRawPair {
  zqbpl::TPlSocket Listener;
  zqbpl::TPlSocket Client;
  std::unique_ptr<zqbpl::TPlSocket> Server;
  std::thread Echo;

  explicit TRawPair(size_t FrameSize) {
    zqbpl::TPlSocketAddress addr;
    addr.Address = static_cast<uint32_t>(kLoopback);
    Check(Listener.CreateStream(), "socket");
    Check(Listener.Bind(addr), "bind");
    Check(Listener.Listen(5), "listen");
    Check(Listener.LocalName(addr), "getsockname");
    Check(Client.CreateStream(), "socket");
    Check(Client.SetNoDelay(), "setsockopt");
    Check(Client.SetBlocking(false), "fcntl");
    Check(Client.StartConnect(addr), "connect");
    Check(Client.SetBlocking(true), "fcntl");
    int error = 0;
    if (Client.WaitConnected(5000, error) != zqbpl::TPlSocket::TConnectWait::Connected) Check(error, "connect");
    const intptr_t accepted = Listener.Accept(error);
    Check(error, "accept");
    Server = std::make_unique<zqbpl::TPlSocket>(accepted);
    Check(Server->SetNoDelay(), "setsockopt");
    Echo = std::thread([this, FrameSize] {
      std::vector<uint8_t> buffer(FrameSize);
      while (ReceiveAll(*Server, buffer.data(), FrameSize)) SendAll(*Server, buffer.data(), FrameSize);
    });
  }
  ~TRawPair() {
    Client.Close();
    Echo.join();
  }
};

void BM_RawSocket(benchmark::State& State) {
  const size_t bodySize = static_cast<size_t>(State.range(0));
  // The plain frame's bytes: header, body, padding to 8.
  const size_t frameSize = (ZQB_FRAME_HEADER_SIZE + bodySize + 7) / 8 * 8;
  const std::vector<uint8_t> body = BodyBytes(bodySize);
  std::vector<uint8_t> out(ZQB_FRAME_HEADER_SIZE, 0);
  out.insert(out.end(), body.begin(), body.end());
  out.resize(frameSize, 0);
  std::vector<uint8_t> in(frameSize);
  TRawPair pair(frameSize);
  for (auto _ : State) {
    SendAll(pair.Client, out.data(), frameSize);
    if (!ReceiveAll(pair.Client, in.data(), frameSize)) {
      State.SkipWithError("connection lost");
      break;
    }
  }
  if (in != out) State.SkipWithError("bytes changed on the way");
  State.SetItemsProcessed(State.iterations());
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(bodySize) * 2);
}

void Sizes(benchmark::internal::Benchmark* B) {
  B->ArgName("body")->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_RawSocket)->Apply(Sizes);
BENCHMARK(BM_FramesPlain)->Apply(Sizes);
BENCHMARK(BM_FramesCompressed)->Apply(Sizes);

// The ratios printed after the table (see bench/zqbbenchpeers.h).
ZQB_BENCH_PEER("BM_FramesPlain", "BM_RawSocket");
ZQB_BENCH_PEER("BM_FramesCompressed", "BM_RawSocket");
