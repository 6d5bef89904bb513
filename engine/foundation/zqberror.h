// The engine exception. Every error the engine detects is one EZQBException
// with a numeric code, the bare message and, for SQL errors, a line and
// column. For codes 1..9999 the visible text is "ZorbricDB Error #<code> "
// followed by the message; ErrorMsg always keeps the bare message, so a
// re-raised error carries exactly one prefix. EZQBAbortException marks an
// aborted operation; EZQBPlainException carries the fixed English texts of
// programming-level checks (registry capacity, thread errors, sockets).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Common root of the engine's exceptions: a UTF-16 Message, with what()
// giving it in UTF-8 for the C++ run time.
class EZQBBaseException : public std::exception {
 public:
  explicit EZQBBaseException(std::u16string Message);
  const std::u16string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

 protected:
  void SetMessage(std::u16string Message);

 private:
  std::u16string FMessage;
  std::string FMessageUtf8;
};

class EZQBException : public EZQBBaseException {
 public:
  EZQBException(int32_t Code, const std::u16string& Msg);
  EZQBException(int32_t Code, const std::u16string& Msg, int32_t Line, int32_t Column);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  int32_t ErrorLine() const { return FErrorLine; }
  int32_t ErrorColumn() const { return FErrorColumn; }

 private:
  int32_t FErrorCode;
  std::u16string FErrorMsg;
  int32_t FErrorLine;
  int32_t FErrorColumn;
};

class EZQBAbortException : public EZQBBaseException {
 public:
  explicit EZQBAbortException(const std::u16string& Msg) : EZQBBaseException(Msg) {}
};

class EZQBPlainException : public EZQBBaseException {
 public:
  explicit EZQBPlainException(const std::u16string& Msg) : EZQBBaseException(Msg) {}
};

[[noreturn]] void RaiseAbortException(const std::u16string& Msg);

// Builds the visible text of an engine error: the prefix for codes 1..9999.
std::u16string FormatEngineErrorText(int32_t Code, const std::u16string& Msg);

// Runs Step and swallows what it raises: for clean-up on a path where
// another error is already travelling, which must not be replaced.
template <typename TStep>
void ZQBQuietly(TStep&& Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}
