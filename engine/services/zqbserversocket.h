// The server's listening socket with its accept thread and pool of client
// threads. TZQBServerSocketWrapper accepts connections one after another on
// its accept thread and hands each to a client thread: an idle one from the
// idle stack, else one that OnGetThread supplies, else a new one. A client
// thread serves one connection at a time (ServeClient, supplied by the
// server's own thread class) and afterwards waits idle on its event, or ends
// and frees itself when ThreadCacheSize threads are already idle.
// TZQBServerSocket is the property-and-event object over the wrapper.
//
// A client thread's states:
//
//   idle (on the idle stack, waiting on Event)
//     --GetThread [accept thread: wrapper handed over, registered busy]--> busy
//   busy --ServeClient returns, wrapper closed, Release--> idle
//   busy --Release with ThreadCacheSize threads idle--> ending (frees itself)
//   idle | busy --Terminate [Disconnect, Clear of the idle stack]--> ended
//
// Invariants: a busy thread is in the registry Threads and counted in
// NumThreads; an idle thread is on ThreadStack; an ending thread is in
// neither and counted until its object is gone, so Disconnect returns only
// when no thread of this wrapper runs. Only the accept thread adds to the
// registry, and it refuses a connection (closes it at once, counted in
// RefusedConnections) when MaxNumThreads threads are busy. While
// Disconnecting, finishing threads always go onto the idle stack and are
// freed with it.
//
// Threading: the registry and NumThreads change under the write side of
// ThreadsLock; NumConnections changes atomically; the idle stack has its own
// lock. Events of the accept and connect fire on the accept thread, those of
// a connection on its client thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/zqbsync.h"
#include "engine/foundation/zqbthread.h"
#include "engine/services/zqbsocket.h"

class TZQBHandleObjects;
class TZQBServerAcceptThread;
class TZQBServerClientThread;
class TZQBServerSocketWrapper;

// The wrapper of an accepted socket.
class TZQBServerClientSocketWrapper : public TZQBSocketWrapper {
 public:
  TZQBServerClientSocketWrapper(intptr_t Socket, TZQBServerSocketWrapper* AServerSocketWrapper);

  TZQBServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }
  using TZQBSocketWrapper::SetNoDelay;

 private:
  TZQBServerSocketWrapper* FServerSocketWrapper;
};

// May supply the wrapper object of an accepted socket (left empty: the
// server makes a TZQBServerClientSocketWrapper).
using TZQBGetSocketWrapperEvent =
    std::function<void(TZQBBaseObject* Sender, intptr_t Socket,
                       std::unique_ptr<TZQBServerClientSocketWrapper>& ClientSocket)>;
// May supply a new client thread (left empty: CreateThread).
using TZQBGetThreadEvent =
    std::function<void(TZQBBaseObject* Sender, std::unique_ptr<TZQBServerClientThread>& SocketThread)>;
using TZQBThreadNotifyEvent = std::function<void(TZQBBaseObject* Sender, TZQBServerClientThread* Thread)>;

class TZQBServerSocketWrapper : public TZQBSocketWrapper {
 public:
  static constexpr int32_t DefaultThreadCacheSize = 64;
  static constexpr int32_t DefaultMaxNumThreads = 4096;

  explicit TZQBServerSocketWrapper(intptr_t ASocket = ZQB_INVALID_SOCKET);
  // The owner disconnects first; a wrapper still listening is disconnected.
  ~TZQBServerSocketWrapper() override;

  // The inherited listen, then the registry of busy threads and the accept
  // thread.
  void Listen(const std::u16string& Name, const std::u16string& Address, const std::u16string& Service,
              uint16_t Port, bool NoDelay) override;
  // One accept, and the hand-over of the connection to a client thread;
  // ZQB_INVALID_SOCKET at once while disconnecting, when the accept failed
  // or when the connection was refused.
  intptr_t AcceptConnection() override;
  // Stops the accept thread, closes the listening socket, ends every busy
  // and idle thread and waits for each.
  void Disconnect() override;

  int32_t ThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize.store(Value); }
  int32_t MaxNumThreads() const { return FMaxNumThreads; }
  void SetMaxNumThreads(int32_t Value) { FMaxNumThreads = Value; }
  bool Disconnecting() const { return FDisconnecting.load(); }

  int32_t ActiveConnections() const { return FNumConnections.load(); }
  int32_t ActiveThreads();
  int32_t IdleThreads();
  // Connections closed at once because MaxNumThreads threads were busy.
  int32_t RefusedConnections() const { return FNumRefused.load(); }
  // Bytes sent on a refused connection before it is closed (the server's
  // error reply; empty: closed without a word). Set while closed.
  void SetRefusalReply(std::string Value) { FRefusalReply = std::move(Value); }

  void SetOnGetSocketWrapper(TZQBGetSocketWrapperEvent Value) { FOnGetSocketWrapper = std::move(Value); }
  void SetOnGetThread(TZQBGetThreadEvent Value) { FOnGetThread = std::move(Value); }
  void SetOnThreadStart(TZQBThreadNotifyEvent Value) { FOnThreadStart = std::move(Value); }
  void SetOnThreadEnd(TZQBThreadNotifyEvent Value) { FOnThreadEnd = std::move(Value); }
  void SetOnClientConnect(TZQBSocketNotifyEvent Value) { FOnClientConnect = std::move(Value); }
  void SetOnClientDisconnect(TZQBSocketNotifyEvent Value) { FOnClientDisconnect = std::move(Value); }
  void SetOnClientError(TZQBSocketErrorEvent Value) { FOnClientError = std::move(Value); }

  virtual std::unique_ptr<TZQBServerClientThread> CreateThread();
  virtual void DoThreadEnd(TZQBServerClientThread* Thread);
  virtual void DoThreadStart(TZQBServerClientThread* Thread);
  virtual std::unique_ptr<TZQBServerClientSocketWrapper> GetClientSocketWrapper(intptr_t Socket);
  // Hands ClientSocket to an idle, supplied or new thread and wakes it.
  virtual void GetThread(std::unique_ptr<TZQBServerClientSocketWrapper> ClientSocket);
  virtual void DoClientConnect(TZQBSocketWrapper* Wrapper);
  virtual void DoClientDisconnect(TZQBSocketWrapper* Wrapper);
  virtual void DoClientError(TZQBSocketWrapper* Wrapper, TZQBSocketError Error, int32_t& ErrorCode);

 private:
  friend class TZQBServerClientThread;

  // Socket events and errors of a connection, from its client thread.
  void ClientEvent(TZQBSocketWrapper* Wrapper, TZQBSocketEvent Event);
  // A thread that finished its connection: off the registry, then onto the
  // idle stack or told to end and free itself.
  void ReleaseThread(TZQBServerClientThread* Thread);
  // The object of an ending thread is gone.
  void EndingThreadFreed();

  // Set at construction.
  std::unique_ptr<TZQBThreadStack> FThreadStack;
  TZQBReadWriteSpinLock FThreadsLock;
  TZQBEvent FEndingEvent;  // signalled when the last ending thread is freed
  // Guarded by FThreadsLock (write side for changes).
  std::unique_ptr<TZQBHandleObjects> FThreads;
  int32_t FNumThreads = 0;
  // Changed atomically.
  std::atomic<int32_t> FThreadCacheSize{DefaultThreadCacheSize};
  std::atomic<int32_t> FNumConnections{0};
  std::atomic<int32_t> FNumRefused{0};
  std::atomic<int32_t> FNumEnding{0};
  std::atomic<bool> FDisconnecting{false};
  // Set while closed.
  int32_t FMaxNumThreads = DefaultMaxNumThreads;
  std::string FRefusalReply;
  std::unique_ptr<TZQBServerAcceptThread> FDataServerAcceptThread;
  TZQBGetSocketWrapperEvent FOnGetSocketWrapper;
  TZQBGetThreadEvent FOnGetThread;
  TZQBThreadNotifyEvent FOnThreadStart;
  TZQBThreadNotifyEvent FOnThreadEnd;
  TZQBSocketNotifyEvent FOnClientConnect;
  TZQBSocketNotifyEvent FOnClientDisconnect;
  TZQBSocketErrorEvent FOnClientError;
};

// Calls the server wrapper's AcceptConnection until terminated.
class TZQBServerAcceptThread : public TZQBThread {
 public:
  explicit TZQBServerAcceptThread(TZQBServerSocketWrapper* ASocketWrapper);
  ~TZQBServerAcceptThread() override;

  TZQBServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

 protected:
  void Execute() override;

 private:
  TZQBServerSocketWrapper* FServerSocketWrapper;
};

// One thread of the pool. The server's own class overrides ServeClient with
// the request loop of one connection, which handles every exception itself.
class TZQBServerClientThread : public TZQBThread {
 public:
  explicit TZQBServerClientThread(TZQBServerSocketWrapper* ASocketWrapper);
  // Frees the client wrapper, then the thread, then the event.
  ~TZQBServerClientThread() override;

  // The inherited terminate, then closes the connection and wakes the thread.
  void Terminate() override;

  // The connection being served (nullptr before the first one).
  TZQBServerClientSocketWrapper* ClientSocketWrapper() const { return FClientSocketWrapper.get(); }
  TZQBServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }
  TZQBEvent& Event() { return FEvent; }

 protected:
  void Execute() override;
  // Serves the connection of ClientSocketWrapper; nothing here.
  virtual void ServeClient() {}
  virtual void DoClientEvent(TZQBSocketEvent EventType);
  virtual void DoClientError(TZQBSocketError Error, int32_t& ErrorCode);

 private:
  friend class TZQBServerSocketWrapper;

  // Frees the previous connection's wrapper and takes ClientSocket with its
  // events routed to this thread.
  void TakeConnection(std::unique_ptr<TZQBServerClientSocketWrapper> ClientSocket);
  void CloseConnection();

  TZQBServerSocketWrapper* FServerSocketWrapper;
  TZQBEvent FEvent;
  // Handed over by the accept thread before Event is signalled; read and
  // closed by this thread; closed by Terminate.
  std::unique_ptr<TZQBServerClientSocketWrapper> FClientSocketWrapper;
  std::atomic<bool> FHasConnection{false};
  // Set when the thread ends on its own and frees itself.
  std::atomic<bool> FEnding{false};
};

class TZQBServerSocket : public TZQBCustomSocket {
 public:
  static constexpr int32_t ServerThreadCacheSize = 10;

  TZQBServerSocket();
  // Closes (stopping every thread), then frees the wrapper.
  ~TZQBServerSocket() override;

  TZQBServerSocketWrapper& SocketWrapper() { return *FSocketWrapper; }

  int32_t ThreadCacheSize() const { return FSocketWrapper->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t Value) { FSocketWrapper->SetThreadCacheSize(Value); }
  int32_t MaxNumThreads() const { return FSocketWrapper->MaxNumThreads(); }
  // "Cannot perform this operation when the socket is open" while opened.
  void SetMaxNumThreads(int32_t Value);

  void SetOnGetThread(TZQBGetThreadEvent Value) { FSocketWrapper->SetOnGetThread(std::move(Value)); }
  void SetOnGetSocketWrapper(TZQBGetSocketWrapperEvent Value) {
    FSocketWrapper->SetOnGetSocketWrapper(std::move(Value));
  }
  void SetOnThreadStart(TZQBThreadNotifyEvent Value) { FSocketWrapper->SetOnThreadStart(std::move(Value)); }
  void SetOnThreadEnd(TZQBThreadNotifyEvent Value) { FSocketWrapper->SetOnThreadEnd(std::move(Value)); }
  void SetOnClientConnect(TZQBSocketNotifyEvent Value) {
    FSocketWrapper->SetOnClientConnect(std::move(Value));
  }
  void SetOnClientDisconnect(TZQBSocketNotifyEvent Value) {
    FSocketWrapper->SetOnClientDisconnect(std::move(Value));
  }
  void SetOnClientError(TZQBSocketErrorEvent Value) { FSocketWrapper->SetOnClientError(std::move(Value)); }

 protected:
  void InternalSetOpened(bool Value, bool NoDelay) override;

 private:
  std::unique_ptr<TZQBServerSocketWrapper> FSocketWrapper;
};
