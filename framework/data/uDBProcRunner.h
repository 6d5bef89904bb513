// The stored-procedure runner that the database object and the system
// database share: optional confirmation, the parameter window, timing, the
// completion notice with the "Result" and "UserMessage" outputs, and the
// grid window "DBProcGrid" for returned rows (which stay open while the
// window shows them; its close closes and unprepares the procedure).
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <string>

class TZQBStoredProc;

namespace kvproc {

// Runs aStoredProcName on Proc (closed, unprepared, renamed and prepared
// first; those errors reach the caller, as does an error of the run). The
// outputs' text: "RESULT\r<value>\r" / "USERMESSAGE\r<value>\r" in
// parameter order. ShowGrid gets the window title when rows came back.
std::u16string ExecuteProcByName(TZQBStoredProc* Proc, const std::u16string& aStoredProcName,
                                 const std::u16string& aTitle, bool aConfirmFirst, const std::u16string& aUserMessage,
                                 const std::function<void(const std::u16string& Title)>& ShowGrid);
// Shows Proc's rows in the grid window, whose close runs OnClose; without
// rows (or without a grid window to show them) the message, or nothing,
// and Proc closed.
void ShowProcDataGrid(TZQBStoredProc* Proc, const std::u16string& aTitle, std::function<void()> OnClose);
// Closes and unprepares Proc (the grid window's close).
void CloseProc(TZQBStoredProc* Proc);

}  // namespace kvproc
