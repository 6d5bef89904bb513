// TShellOpener: opening and printing files, folders and web addresses for
// the user. What may be opened is decided here, once, for every caller:
// an existing regular file or folder, or an http/https address. A file that
// could run is refused: an execute bit, a runnable suffix (a desktop entry,
// a script, a program or a package; judged on the name as given and on the
// file it leads to with links followed, blanks and dots at the end ignored,
// case ignored) or runnable content (a program, a "#!" first line, a
// "[Desktop Entry]" group). Nothing ever goes through a shell command line.
// The GUI installs the opener that hands a target to the desktop; without
// one every open fails with "No desktop to open ...". Tests install a
// recorder.
//
// Threading: main thread only.
#pragma once

#include <string>

enum class TShellTarget { File, Folder, WebAddress, Missing, Executable, Refused };

// The kind of Target as the rule above sees it.
TShellTarget ClassifyShellTarget(const std::u16string& Target);

class TShellOpener {
 public:
  virtual ~TShellOpener();
  // Opens Target (classified first); False with Error set when refused or
  // failed.
  bool Open(const std::u16string& Target, std::u16string& Error);
  // Prints a file on the default printer; False with Error as for Open.
  bool Print(const std::u16string& FileName, std::u16string& Error);

 protected:
  // The desktop's part, for a target the rule accepted.
  virtual bool DoOpen(const std::u16string& Target, TShellTarget Kind, std::u16string& Error) = 0;
  virtual bool DoPrint(const std::u16string& FileName, std::u16string& Error) = 0;
};

// The installed opener (nullptr: none); the caller keeps ownership.
void SetShellOpener(TShellOpener* Opener);
TShellOpener* ShellOpener();
// Through the installed opener; without one False and "No desktop to open
// <target>".
bool ShellOpen(const std::u16string& Target, std::u16string& Error);
bool ShellPrint(const std::u16string& FileName, std::u16string& Error);
