// Test doubles for the framing and the server socket: a comms manager whose
// hooks record what they are given (and raise on errors as both real
// managers do), a loopback echo server built on the server socket, and a
// connected pair of socket wrappers made in one thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbcommsmgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbserversocket.h"
#include "engine/services/zqbsocket.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbtest {

// Error code the double raises from DoCommsError.
constexpr int32_t kCommsLostCode = 1102;

class TTestCommsManager : public TZQBCommsManager {
 public:
  using TZQBCommsManager::TZQBCommsManager;

  // Clears StayConnected unless replaced.
  std::function<void(bool&)> OnTimeout = [](bool& Stay) { Stay = false; };
  bool RaiseOnError = true;
  int32_t Timeouts = 0;
  std::vector<std::u16string> Errors;
  std::vector<std::pair<int32_t, int32_t>> SendReports;
  std::vector<std::pair<int32_t, int32_t>> ReceiveReports;
  std::vector<std::u16string> TraceInfos;
  std::vector<int32_t> TraceFunctionCodes;
  std::vector<int32_t> TraceResultCodes;

 protected:
  void DoReceiveTimeout(bool& StayConnected) override {
    ++Timeouts;
    OnTimeout(StayConnected);
  }
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override {
    SendReports.emplace_back(NumBytes, PercentDone);
  }
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override {
    ReceiveReports.emplace_back(NumBytes, PercentDone);
  }
  void DoCommsError(const std::u16string& ErrorMessage) override {
    Errors.push_back(ErrorMessage);
    if (RaiseOnError) throw EZQBException(kCommsLostCode, ErrorMessage);
  }
  void DoTrace(TZQBCommsTrace& Trace) override {
    TraceInfos.push_back(Trace.Info);
    TraceFunctionCodes.push_back(Trace.FunctionCode);
    TraceResultCodes.push_back(Trace.ResultCode);
  }
};

inline std::vector<uint8_t> FrameBytes(TZQBMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

inline std::vector<uint8_t> PatternBytes(size_t Count, uint32_t Seed = 1) {
  // Compressible but not trivial: words of a small alphabet.
  std::vector<uint8_t> bytes(Count);
  uint32_t x = Seed;
  for (size_t i = 0; i < Count; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>('a' + ((x >> 16) % 8));
  }
  return bytes;
}

inline void WriteBody(TZQBCommsRequest& Request, const std::vector<uint8_t>& Body) {
  if (!Body.empty()) Request.WriteStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
}

inline std::vector<uint8_t> ReadBody(TZQBCommsRequest& Request) {
  TZQBCommsMemoryStream& stream = Request.ReadStream();
  return std::vector<uint8_t>(stream.Memory() + ZQB_FRAME_HEADER_SIZE, stream.Memory() + stream.Size());
}

// A client socket wrapper connected over loopback to a wrapper of the
// accepted socket, both made in the calling thread.
struct TSocketPair {
  TZQBSocketWrapper Listener;
  TZQBClientSocketWrapper Client;
  std::unique_ptr<TZQBSocketWrapper> Server;

  TSocketPair() {
    Listener.Listen(u"", u"127.0.0.1", u"", 0, false);
    Client.Open(u"", u"127.0.0.1", u"", static_cast<uint16_t>(Listener.LocalPort()), 5000, true);
    Server = std::make_unique<TZQBSocketWrapper>(Listener.AcceptConnection());
  }

  // Sends Bytes from the server end in one go.
  void ServerSend(const std::vector<uint8_t>& Bytes) {
    TZQBMemoryStream stream(1);
    stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    stream.Position(0);
    while (stream.Position() < stream.Size()) {
      ASSERT_GT(Server->SendStream(stream, stream.Size() - stream.Position()), 0);
    }
  }
};

// A server thread that echoes every frame with the same code, the same
// compression and the same encryption setting; Configure sets up its comms
// manager. Served counts the frames echoed.
class TEchoServer;

class TEchoThread : public TZQBServerClientThread {
 public:
  TEchoThread(TZQBServerSocketWrapper* Wrapper, TEchoServer* Server)
      : TZQBServerClientThread(Wrapper), FServer(Server) {}

 protected:
  void ServeClient() override;

 private:
  TEchoServer* FServer;
};

class TEchoServer {
 public:
  TEchoServer() {
    Socket.SetAddress(u"127.0.0.1");
    Socket.SetPort(0);
    Socket.SetOnGetThread([this](TZQBBaseObject*, std::unique_ptr<TZQBServerClientThread>& Thread) {
      Thread = TZQBThread::Create<TEchoThread>(&Socket.SocketWrapper(), this);
    });
    Socket.SetOnThreadStart([this](TZQBBaseObject*, TZQBServerClientThread*) { ThreadsStarted.fetch_add(1); });
    Socket.SetOnThreadEnd([this](TZQBBaseObject*, TZQBServerClientThread*) { ThreadsEnded.fetch_add(1); });
    Socket.SetOnClientConnect([this](TZQBBaseObject*, TZQBSocketWrapper*) {
      std::lock_guard<std::mutex> guard(ConnectLock);
      ++Connects;
      ConnectChanged.notify_all();
    });
  }

  // Waits until Count connections were accepted in all (bounded).
  bool WaitForConnects(int32_t Count, int TimeoutMs = kThreadWait) {
    std::unique_lock<std::mutex> guard(ConnectLock);
    return ConnectChanged.wait_for(guard, std::chrono::milliseconds(TimeoutMs), [&] { return Connects >= Count; });
  }
  ~TEchoServer() { Socket.Close(); }

  void Open() { Socket.Open(true); }
  int32_t Port() { return Socket.SocketWrapper().LocalPort(); }

  TZQBServerSocket Socket;
  TZQBEngineManagerSettings Settings;
  std::atomic<bool> Encrypted{false};
  bool AdaptiveCompression = true;
  int32_t Compression = 0;
  // While set, a connection is held open without reading until the client
  // closes it.
  bool HoldOnly = false;
  std::atomic<int32_t> Served{0};
  std::atomic<int32_t> Serving{0};
  std::atomic<int32_t> ThreadsStarted{0};
  std::atomic<int32_t> ThreadsEnded{0};
  std::mutex ConnectLock;
  std::condition_variable ConnectChanged;
  int32_t Connects = 0;  // guarded by ConnectLock
};

inline void TEchoThread::ServeClient() {
  TZQBServerClientSocketWrapper* socket = ClientSocketWrapper();
  FServer->Serving.fetch_add(1);
  struct TDone {
    TEchoServer* S;
    ~TDone() { S->Serving.fetch_sub(1); }
  } done{FServer};
  if (FServer->HoldOnly) {
    TZQBMemoryStream sink(1);
    sink.SetSize(64);
    while (socket->Connected()) {
      sink.Position(0);
      // Long: only a close (by the client or the server) should end the wait.
      if (socket->WaitForData(kThreadWait) && socket->ReceiveStream(sink, 64) == 0) break;
      if (Terminated()) break;
    }
    return;
  }
  TZQBCompressionManager compressor;
  TTestCommsManager comms(&FServer->Settings, &compressor);
  comms.SetEncrypted(FServer->Encrypted);
  comms.SetAdaptiveCompression(FServer->AdaptiveCompression);
  comms.SetCompression(FServer->Compression);
  // The echo thread ends with the connection or the server, not on a quiet
  // peer: on a loaded machine connecting many hundred clients one after
  // another takes minutes before the first frame moves.
  comms.SetTimeout(120);
  comms.OnTimeout = [](bool& Stay) { Stay = true; };
  comms.Open(socket);
  try {
    while (socket->Connected() && !Terminated()) {
      // Both ends need the same setting; a test may change it between frames.
      comms.SetEncrypted(FServer->Encrypted);
      std::unique_ptr<TZQBCommsRequest> request;
      bool stay = true;
      comms.Receive(request, stay);
      if (!request || !stay) break;
      request->StartReading();
      const std::vector<uint8_t> body = ReadBody(*request);
      request->StartWriting(request->ReadStream().Code());
      WriteBody(*request, body);
      request->FinishWriting();
      comms.Send(*request);
      comms.PutRequest(std::move(request));
      FServer->Served.fetch_add(1);
    }
  } catch (...) {
    // The connection is over.
  }
}

}  // namespace zqbtest
