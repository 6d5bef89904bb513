// The framework's worker threads: the data update (the database procedure
// Updates_Execute) and the PDF of a report, each on a thread with an engine
// component, remote session, database and query of its own, never touching
// the main thread's connection. A worker writes an HTML progress text
// (MessageLog) while it runs; only its termination handler, on the main
// thread, reads it and puts it into the message log. TkvThreadCaller starts
// the workers and owns their termination handlers.
//
// What a worker connects with (database, configuration path, address,
// port, user, password) is copied on the main thread before it starts. The
// report engine needs Qt's GUI module, which this layer does not link: the
// PDF worker renders through the function the views layer installs
// (SetPDFReportRenderer), on the worker's thread.
//
// States of a worker: made suspended --Start--> connect, work, log --end-->
// (main thread) termination handler --> freed. A caller's field is set
// while its worker has not reported.
//
// Threading: the caller on the main thread; a worker reads only its own
// fields and components; the 31st time-out question is put on the main
// thread (Synchronize).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/components/zqbcompengine.h"
#include "platform/core/zqbclasses.h"
#include "platform/core/zqbthreads.h"

class TDataSet;
class TkvDBObject;
class TZQBDatabase;
class TZQBQuery;
class TZQBSession;

// The connection a worker makes, copied from its source on the main thread.
struct TkvWorkerSource {
  std::u16string DatabaseName;
  std::u16string ConfigPath;
  std::u16string RemoteAddress;
  int32_t RemotePort = 12010;
  std::u16string LoginUser = u"Administrator";
  std::u16string Password;
  std::u16string ServerName;
  // The main session's (a server speaks one character set to a process).
  TZQBCharacterSet CharacterSet = csAnsi;
};

class TkvDataUpdateThread : public TThread {
 public:
  TkvDataUpdateThread() = default;
  // Frees what the worker made: the query, database, session and engine.
  ~TkvDataUpdateThread() override;

  // The worker session's time-out: stays connected; from the 31st in a row
  // asks the user (on the main thread) and starts counting again.
  void SessRemoteTimeout(bool& StayConnected);

  TkvWorkerSource Source;
  int32_t TimeoutErrors = 0;
  int32_t AuthorID = 0;  // 0 means 1000
  std::u16string MessageLog;

 protected:
  void Execute() override;

 private:
  void ConnectDatabase();
  // False when the server is not on this machine (nothing run).
  bool RunUpdates();

  TZQBDatabase* DB = nullptr;
  TZQBEngine* FEngine = nullptr;
  TZQBSession* Sess = nullptr;
  TZQBQuery* Q = nullptr;
};

// Writes the PDF of the template file aFR3FileName over aData (open) to
// aPDFFileName, on the calling thread; raises Exception on failure. Set
// on the main thread before any worker starts; an empty one: none.
using TkvPDFReportRenderer = std::function<void(const std::u16string& aFR3FileName, TDataSet* aData,
                                                const std::u16string& aPDFFileName)>;
void SetPDFReportRenderer(TkvPDFReportRenderer aRenderer);
bool PDFReportRendererInstalled();
// The installed renderer run on the calling thread (the PDF worker's
// step); raises Exception when none is installed.
void RenderPDFReport(const std::u16string& aFR3FileName, TDataSet* aData, const std::u16string& aPDFFileName);

class TkvGeneratePDFThread : public TThread {
 public:
  TkvGeneratePDFThread() = default;
  ~TkvGeneratePDFThread() override;

  // From the registry session settings of the application (read on the
  // main thread).
  TkvWorkerSource Source;
  std::u16string MessageLog;
  std::u16string PDFFileName;
  std::u16string ReportFR3FileName;
  std::u16string SQLStr;

 protected:
  void Execute() override;

 private:
  void ConnectDatabase();
  // False when no PDF was produced.
  bool RunReport();

  TZQBDatabase* DB = nullptr;
  TZQBEngine* FEngine = nullptr;
  TZQBSession* Sess = nullptr;
  TZQBQuery* Q = nullptr;
};

class TkvThreadCaller : public TComponent {
  ZQB_CLASS(TkvThreadCaller, TComponent)
 public:
  // The source is the owner when it is the database object, else
  // DBObject().
  explicit TkvThreadCaller(TComponent* AOwner);
  // A worker that has not reported yet is waited for (its report runs).
  ~TkvThreadCaller() override;

  // Logs the start and runs the update: on a worker when Threaded, else
  // at once on this thread. Ignored while an update worker runs.
  void ExecuteDataUpdates();
  // Starts a PDF worker unless one runs.
  void GeneratePDF(const std::u16string& aReportFR3FileName, const std::u16string& aPDFFileName,
                   const std::u16string& aSQLStr, int32_t aID);
  // Every "[EO …]" and "[BO …]" macro becomes " <ID> ", then "%d", "%0:d",
  // "%1:d" and "%2:d" the ID; unchanged for an ID of 0 or below. A macro
  // without its "]" stays as it is.
  static std::u16string PrepareReportSQL(const std::u16string& aSQLStr, int32_t aID);

  void UpdateThreadTerminate(TThread* Sender);
  void GeneratePDFThreadTerminate(TThread* Sender);

  TkvDataUpdateThread* UpdateThread = nullptr;
  TkvGeneratePDFThread* GeneratePDFThread = nullptr;
  // Workers on a 64-bit program; else the update runs inline.
  bool Threaded = sizeof(void*) == 8;
  // The registry file the PDF worker reads ("" = the user's).
  std::string RegistryFile;

 private:
  TkvDBObject* Source() const;
  TkvDBObject* FDB = nullptr;
};
