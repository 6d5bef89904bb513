// The server socket and its client thread pool (see zqbserversocket.h for the
// thread states and the invariants).
#include "engine/services/zqbserversocket.h"

#include "engine/foundation/zqbcommon.h"

namespace {

// Milliseconds the accept thread rests after a failed accept (descriptors
// exhausted and the like), so that it does not spin; Terminate wakes it.
constexpr uint32_t kAcceptRetryPause = 10;
// Milliseconds between checks while waiting for ending threads.
constexpr uint32_t kEndingWaitStep = 50;

// Holds the lock for writing from construction to the end of the scope, so it is released on early
// returns and exceptions too. It guards changes to FThreads and FNumThreads, which must change
// together.
class TWriteGuard {
 public:
  explicit TWriteGuard(TZQBReadWriteSpinLock& Lock) : FLock(Lock) { FLock.BeginWrite(); }
  ~TWriteGuard() { FLock.EndWrite(); }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  TZQBReadWriteSpinLock& FLock;
};

// The shared counterpart, for code that only looks at FThreads or FNumThreads.
class TReadGuard {
 public:
  explicit TReadGuard(TZQBReadWriteSpinLock& Lock) : FLock(Lock) { FLock.BeginRead(); }
  ~TReadGuard() { FLock.EndRead(); }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

 private:
  TZQBReadWriteSpinLock& FLock;
};

}  // namespace

// --- TZQBServerClientSocketWrapper -----------------------------------------

TZQBServerClientSocketWrapper::TZQBServerClientSocketWrapper(intptr_t Socket,
                                                             TZQBServerSocketWrapper* AServerSocketWrapper)
    : TZQBSocketWrapper(Socket), FServerSocketWrapper(AServerSocketWrapper) {}

// --- TZQBServerSocketWrapper -----------------------------------------------

TZQBServerSocketWrapper::TZQBServerSocketWrapper(intptr_t ASocket)
    : TZQBSocketWrapper(ASocket), FThreadStack(std::make_unique<TZQBThreadStack>()) {}

// The event handler is dropped first, so that closing no longer calls into an owner that may
// itself be going away. The accept thread and the registry are tested besides Connected, because
// either can outlive the socket connection and both need the shutdown in Disconnect.
TZQBServerSocketWrapper::~TZQBServerSocketWrapper() {
  SetOnSocketEvent(nullptr);
  if (Connected() || FDataServerAcceptThread || FThreads) {
    try {
      TZQBServerSocketWrapper::Disconnect();
    } catch (...) {
      // Nobody to report a failing close to while dying.
    }
  }
}

// The registry must exist before the accept thread starts, since AcceptConnection refuses every
// connection while FThreads is null. The registry gets room for at least one thread, but the limit
// itself is not raised: with FMaxNumThreads 0 the test 0 >= 0 refuses each connection.
void TZQBServerSocketWrapper::Listen(const std::u16string& Name, const std::u16string& Address,
                                     const std::u16string& Service, uint16_t Port, bool NoDelay) {
  TZQBSocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  try {
    {
      TWriteGuard guard(FThreadsLock);
      FThreads = std::make_unique<TZQBHandleObjects>(FMaxNumThreads < 1 ? 1 : FMaxNumThreads, false);
      FNumThreads = 0;
    }
    FDataServerAcceptThread = TZQBThread::Create<TZQBServerAcceptThread>(this);
  } catch (...) {
    // Undoes whichever steps were reached; Disconnect copes with a missing accept thread or
    // registry. The first failure is then passed on to the caller.
    Disconnect();
    throw;
  }
}

// Runs on the accept thread: takes one connection, then either refuses it or hands it to a client
// thread. ZQB_INVALID_SOCKET means nothing was handed over, be it through shutdown, a failed
// accept or a refusal.
intptr_t TZQBServerSocketWrapper::AcceptConnection() {
  if (FDisconnecting.load()) return ZQB_INVALID_SOCKET;
  const intptr_t socket = TZQBSocketWrapper::AcceptConnection();
  if (socket == ZQB_INVALID_SOCKET) return ZQB_INVALID_SOCKET;
  // Asked again because Disconnect may have begun while the accept was waiting.
  bool refuse = FDisconnecting.load();
  if (!refuse) {
    // Only this thread adds to the registry, so a place seen free here is
    // still free when GetThread registers the connection's thread.
    TReadGuard guard(FThreadsLock);
    // With a limit of 2, the third connection is refused while two threads are registered. Idle
    // threads on the stack do not count.
    refuse = FThreads == nullptr || FNumThreads >= FMaxNumThreads;
  }
  if (refuse) {
    // Counted before the close, so a client that sees the refusal also
    // finds it counted.
    if (!FDisconnecting.load()) FNumRefused.fetch_add(1);
    zqbpl::TPlSocket refused(socket);
    // A new connection's send buffer is empty: the short reply goes out
    // at once, and the accept thread never waits for the peer.
    if (!FDisconnecting.load() && !FRefusalReply.empty()) {
      // What the peer sent already is read first, so that the close is an
      // orderly one and the reply is not reset away on its way.
      char pending[4096];
      // The zero wait takes only what has already arrived, at most one buffer of it, and the
      // outcome is ignored because the connection is closed either way.
      int done = 0;
      bool timedOut = false;
      (void)refused.ReceiveWithin(pending, int(sizeof pending), 0, done, timedOut);
      (void)refused.Send(FRefusalReply.data(), int(FRefusalReply.size()), done);
    }
    refused.Close();
    return ZQB_INVALID_SOCKET;
  }
  std::unique_ptr<TZQBServerClientSocketWrapper> wrapper = GetClientSocketWrapper(socket);
  TZQBServerClientSocketWrapper* accepted = wrapper.get();
  DoSocketEvent(accepted, TZQBSocketEvent::seAccept);
  // Counted before the connect handler runs, so the handler sees its own connection in the total,
  // and before the hand-over, because the seDisconnect event in ClientEvent takes it off again.
  FNumConnections.fetch_add(1);
  DoClientConnect(accepted);
  GetThread(std::move(wrapper));
  return socket;
}

// A handler may supply its own wrapper type; when it leaves the pointer empty, the standard one is
// made.
std::unique_ptr<TZQBServerClientSocketWrapper> TZQBServerSocketWrapper::GetClientSocketWrapper(
    intptr_t Socket) {
  std::unique_ptr<TZQBServerClientSocketWrapper> wrapper;
  if (FOnGetSocketWrapper) FOnGetSocketWrapper(this, Socket, wrapper);
  if (!wrapper) wrapper = std::make_unique<TZQBServerClientSocketWrapper>(Socket, this);
  if (NoDelaySet()) wrapper->SetNoDelay();
  return wrapper;
}

std::unique_ptr<TZQBServerClientThread> TZQBServerSocketWrapper::CreateThread() {
  return TZQBThread::Create<TZQBServerClientThread>(this);
}

// Finds a thread in three steps: an idle one from the stack, one from the FOnGetThread handler,
// else a new one. The connection is given to it before it is registered, and its event is
// signalled only after that, so a thread that wakes is already in the registry where ReleaseThread
// and Disconnect look for it.
void TZQBServerSocketWrapper::GetThread(std::unique_ptr<TZQBServerClientSocketWrapper> ClientSocket) {
  std::unique_ptr<TZQBServerClientThread> thread(
      static_cast<TZQBServerClientThread*>(FThreadStack->Pop().release()));
  if (!thread && FOnGetThread) FOnGetThread(this, thread);
  if (!thread) thread = CreateThread();
  thread->TakeConnection(std::move(ClientSocket));
  bool registered = false;
  {
    TWriteGuard guard(FThreadsLock);
    if (FThreads != nullptr) {
      try {
        FThreads->AddObject(thread.get(), false);
        // Reached only when AddObject did not throw, so the count stays equal to the number of
        // registered threads.
        ++FNumThreads;
        registered = true;
      } catch (...) {
        // Full: not reached, AcceptConnection checked the capacity.
      }
    }
  }
  if (!registered) {
    // The connection is refused (counted first, as above); the thread goes
    // back idle.
    FNumRefused.fetch_add(1);
    thread->CloseConnection();
    thread->FHasConnection.store(false);
    FThreadStack->Push(std::move(thread));
    return;
  }
  // Busy: the thread is owned by the registry until it releases itself.
  TZQBServerClientThread* busy = thread.release();
  busy->Event().Signal();
}

// Called by the client thread itself once its connection is closed. It leaves the registry, then
// either goes back on the idle stack or ends; with a cache size of 2 and two threads idle already,
// it ends.
void TZQBServerSocketWrapper::ReleaseThread(TZQBServerClientThread* Thread) {
  TWriteGuard guard(FThreadsLock);
  if (FThreads != nullptr && Thread->Handle() != 0 && FThreads->FindObject(Thread->Handle()) == Thread) {
    FThreads->RemoveObject(Thread, false);
    --FNumThreads;
  }
  // Must be cleared before the push: once on the stack, the thread can be popped at once by
  // GetThread, whose TakeConnection sets the flag to true, and a later clear would lose that
  // connection.
  Thread->FHasConnection.store(false);
  if (FDisconnecting.load() || FThreadStack->Count() < FThreadCacheSize.load()) {
    FThreadStack->Push(std::unique_ptr<TZQBThread>(Thread));
  } else {
    // Counted before the thread is told to end, so that Disconnect waits for it; FEnding makes its
    // destructor report back through EndingThreadFreed.
    FNumEnding.fetch_add(1);
    Thread->FEnding.store(true);
    Thread->SetFreeOnTerminate(true);
    // The base version is called on purpose: the override would also close the connection and
    // signal the event, which this thread, running here itself, does not need.
    Thread->TZQBThread::Terminate();
  }
}

void TZQBServerSocketWrapper::EndingThreadFreed() {
  // fetch_sub returns the value before the subtraction, so 1 means the last ending thread. With
  // two ending, the first gets 2 and stays silent, the second gets 1 and signals.
  if (FNumEnding.fetch_sub(1) == 1) FEndingEvent.Signal();
}

// Shuts down in a fixed order: accept thread, busy threads, registry, idle threads, ending
// threads. Each stage can rely on the one before it having stopped producing work for it.
void TZQBServerSocketWrapper::Disconnect() {
  Lock();
  FDisconnecting.store(true);
  try {
    // Asked to end before the socket closes, so that the accept loop leaves when its accept
    // returns instead of resting and trying again.
    if (FDataServerAcceptThread) FDataServerAcceptThread->Terminate();
    TZQBSocketWrapper::Disconnect();
    if (FDataServerAcceptThread) {
      FDataServerAcceptThread->WaitFor();
      FDataServerAcceptThread.reset();
    }
    // Every busy thread: no new one can come now that the accept thread is
    // gone. Finishing threads go onto the idle stack while Disconnecting.
    std::vector<TZQBServerClientThread*> busy;
    {
      // The pointers stay valid after the lock is dropped: FDisconnecting is already set, so a
      // thread found here goes to the idle stack when it releases itself and is not freed. The
      // lock cannot be kept during the waits, because ReleaseThread needs it for writing.
      TReadGuard guard(FThreadsLock);
      if (FThreads != nullptr) {
        int32_t handle = 0;
        TZQBHandleObject* object = nullptr;
        while (FThreads->NextObject(handle, object)) {
          busy.push_back(static_cast<TZQBServerClientThread*>(object));
        }
      }
    }
    // All are asked to end before the first is awaited, so they wind down side by side and not one
    // after another.
    for (TZQBServerClientThread* thread : busy) thread->Terminate();
    for (TZQBServerClientThread* thread : busy) thread->WaitFor();
    {
      TWriteGuard guard(FThreadsLock);
      FThreads.reset();
      FNumThreads = 0;
    }
    // Only now is the stack complete, since the busy threads pushed themselves onto it while
    // ending.
    FThreadStack->Clear();
    while (FNumEnding.load() > 0) FEndingEvent.WaitFor(kEndingWaitStep);
  } catch (...) {
    FDisconnecting.store(false);
    Unlock();
    throw;
  }
  FDisconnecting.store(false);
  Unlock();
}

int32_t TZQBServerSocketWrapper::ActiveThreads() {
  TReadGuard guard(FThreadsLock);
  return FNumThreads;
}

int32_t TZQBServerSocketWrapper::IdleThreads() { return FThreadStack->Count(); }

// Keeps the connection count in step with the client sockets' events. Accepted connections are
// added in AcceptConnection, not here, and leave the count through seDisconnect.
void TZQBServerSocketWrapper::ClientEvent(TZQBSocketWrapper* Wrapper, TZQBSocketEvent Event) {
  switch (Event) {
    case TZQBSocketEvent::seConnect:
      FNumConnections.fetch_add(1);
      DoClientConnect(Wrapper);
      break;
    case TZQBSocketEvent::seDisconnect:
      FNumConnections.fetch_sub(1);
      DoClientDisconnect(Wrapper);
      break;
    default:
      break;
  }
}

void TZQBServerSocketWrapper::DoThreadStart(TZQBServerClientThread* Thread) {
  if (FOnThreadStart) FOnThreadStart(this, Thread);
}

void TZQBServerSocketWrapper::DoThreadEnd(TZQBServerClientThread* Thread) {
  if (FOnThreadEnd) FOnThreadEnd(this, Thread);
}

void TZQBServerSocketWrapper::DoClientConnect(TZQBSocketWrapper* Wrapper) {
  if (FOnClientConnect) FOnClientConnect(this, Wrapper);
}

void TZQBServerSocketWrapper::DoClientDisconnect(TZQBSocketWrapper* Wrapper) {
  if (FOnClientDisconnect) FOnClientDisconnect(this, Wrapper);
}

void TZQBServerSocketWrapper::DoClientError(TZQBSocketWrapper* Wrapper, TZQBSocketError Error,
                                            int32_t& ErrorCode) {
  if (FOnClientError) FOnClientError(this, Wrapper, Error, ErrorCode);
}

// --- TZQBServerAcceptThread ------------------------------------------------

TZQBServerAcceptThread::TZQBServerAcceptThread(TZQBServerSocketWrapper* ASocketWrapper)
    : TZQBThread(tpLower), FServerSocketWrapper(ASocketWrapper) {}

// Waits here, while the members that Execute uses still exist.
TZQBServerAcceptThread::~TZQBServerAcceptThread() { TerminateAndWait(); }

void TZQBServerAcceptThread::Execute() {
  while (!Terminated()) {
    intptr_t socket = ZQB_INVALID_SOCKET;
    try {
      socket = FServerSocketWrapper->AcceptConnection();
    } catch (...) {
      // A failing hand-over loses that connection only.
    }
    // A refused connection also comes back as invalid and is followed by the same short rest.
    if (socket == ZQB_INVALID_SOCKET && !Terminated()) MessageEvent().WaitFor(kAcceptRetryPause);
  }
}

// --- TZQBServerClientThread ------------------------------------------------

TZQBServerClientThread::TZQBServerClientThread(TZQBServerSocketWrapper* ASocketWrapper)
    : TZQBThread(tpLower), FServerSocketWrapper(ASocketWrapper) {}

// The thread must have stopped before its socket wrapper goes. The report to the server comes
// last, as Disconnect may finish once the count reaches zero.
TZQBServerClientThread::~TZQBServerClientThread() {
  TerminateAndWait();
  FClientSocketWrapper.reset();
  if (FEnding.load()) FServerSocketWrapper->EndingThreadFreed();
}

// The flag is set first, so that a thread woken by the signal finds it. The close is meant for a
// thread busy with a client, the signal for one waiting in Execute.
void TZQBServerClientThread::Terminate() {
  TZQBThread::Terminate();
  CloseConnection();
  FEvent.Signal();
}

void TZQBServerClientThread::TakeConnection(std::unique_ptr<TZQBServerClientSocketWrapper> ClientSocket) {
  FClientSocketWrapper = std::move(ClientSocket);
  FClientSocketWrapper->SetOnSocketEvent(
      [this](TZQBBaseObject*, TZQBSocketWrapper*, TZQBSocketEvent SocketEvent) { DoClientEvent(SocketEvent); });
  FClientSocketWrapper->SetOnErrorEvent(
      [this](TZQBBaseObject*, TZQBSocketWrapper*, TZQBSocketError Error, int32_t& ErrorCode) {
        DoClientError(Error, ErrorCode);
      });
  // Set last, when the wrapper and its handlers are in place, because Execute takes this flag as
  // the sign that there is a client to serve.
  FHasConnection.store(true);
}

void TZQBServerClientThread::CloseConnection() {
  TZQBServerClientSocketWrapper* wrapper = FClientSocketWrapper.get();
  if (wrapper != nullptr && wrapper->Connected()) {
    try {
      wrapper->Close();
    } catch (...) {
      // The connection is gone either way.
    }
  }
}

// One pass of the loop serves one connection; between passes the thread waits, idle, for its
// event.
void TZQBServerClientThread::Execute() {
  FServerSocketWrapper->DoThreadStart(this);
  try {
    while (!Terminated()) {
      FEvent.WaitFor(ZQBInfiniteWait);
      // Woken without a connection, as by Terminate on an idle thread: the loop condition decides
      // whether to go on.
      if (!FHasConnection.load()) continue;
      if (!Terminated()) {
        try {
          ServeClient();
        } catch (...) {
          // ServeClient handles its own failures; the connection ends here.
        }
      }
      // Also done when the thread was terminated before serving, so that a connection it took is
      // closed and the thread leaves the registry.
      CloseConnection();
      FServerSocketWrapper->ReleaseThread(this);
    }
  } catch (...) {
    FServerSocketWrapper->DoThreadEnd(this);
    throw;
  }
  FServerSocketWrapper->DoThreadEnd(this);
}

void TZQBServerClientThread::DoClientEvent(TZQBSocketEvent EventType) {
  FServerSocketWrapper->ClientEvent(FClientSocketWrapper.get(), EventType);
}

void TZQBServerClientThread::DoClientError(TZQBSocketError Error, int32_t& ErrorCode) {
  FServerSocketWrapper->DoClientError(FClientSocketWrapper.get(), Error, ErrorCode);
}

// --- TZQBServerSocket ------------------------------------------------------

TZQBServerSocket::TZQBServerSocket() : FSocketWrapper(std::make_unique<TZQBServerSocketWrapper>()) {
  FSocketWrapper->SetThreadCacheSize(ServerThreadCacheSize);
  RouteWrapperEvents(*FSocketWrapper);
}

TZQBServerSocket::~TZQBServerSocket() {
  try {
    Close();
  } catch (...) {
  }
  FSocketWrapper.reset();
}

// Allowed only while closed, because Listen sizes the registry from this value.
void TZQBServerSocket::SetMaxNumThreads(int32_t Value) {
  CheckClosed();
  FSocketWrapper->SetMaxNumThreads(Value);
}

void TZQBServerSocket::InternalSetOpened(bool Value, bool NoDelay) {
  // Opening an open socket or closing a closed one does nothing.
  if (FSocketWrapper->Connected() == Value) return;
  if (FSocketWrapper->Connected()) {
    FSocketWrapper->Disconnect();
  } else {
    FSocketWrapper->Listen(Host(), Address(), Service(), static_cast<uint16_t>(Port()), NoDelay);
  }
}
