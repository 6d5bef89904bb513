// The shell opener's rule of what may be handed to the desktop: documents
// and folders, never anything that could run, whatever its name ends in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/core/zqbshell.h"
#include "platform/core/zqbsysutils.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

// Tests which targets the shell opener hands on, by putting files into a scratch folder and asking
// ClassifyShellTarget, Open and Print about them. The recording descendant takes the desktop's
// place: its two hooks only note the target and report success, so nothing is launched. Both hooks
// fill the same list, so a refused target that got through either of them would show when the list
// is compared.
class TRecordingOpener : public TShellOpener {
 public:
  std::vector<std::u16string> Opened;

 protected:
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  bool DoPrint(const std::u16string& FileName, std::u16string&) override {
    Opened.push_back(FileName);
    return true;
  }
};

class TShellOpenerTest : public TScratchFolderTest {
 protected:
  TShellOpenerTest() : TScratchFolderTest("zqbshell") {}
  std::u16string Target(const std::string& Leaf) const { return ZQBFromUtf8(Path(Leaf)); }
};

// Runnable by its content as well as by the names it is stored under. The g.DESKTOP row holds
// plain text instead, to show that the suffix alone is enough.
const char kDesktopEntry[] = "[Desktop Entry]\nType=Application\nName=Report\nExec=sh -c 'touch /tmp/owned'\n";

TEST_F(TShellOpenerTest, RunnableFilesAreRefusedWhateverTheirNameEndsIn) {
  struct TCase {
    std::string Leaf;
    // In the ELF row the literal is split after \x7F, because E is a hex digit and the escape
    // would swallow it.
    std::string Content;
    TShellTarget Kind;
  } cases[] = {
      // Documents.
      {"notes.txt", "plain text\n", TShellTarget::File},
      {"report.pdf", "%PDF-1.4\n", TShellTarget::File},
      {"readme.md", "# Title\n\nText with [Desktop Entry] inside\n", TShellTarget::File},
      {"settings.ini", "; comment\n[Section]\nkey=1\n", TShellTarget::File},
      {"empty.txt", "", TShellTarget::File},
      {"shell.txt.", "no marks\n", TShellTarget::File},
      // A runnable suffix behind blanks, dots, invisible characters or
      // another case, whatever the content.
      {"b.desktop ", kDesktopEntry, TShellTarget::Executable},
      {"c.desktop.", kDesktopEntry, TShellTarget::Executable},
      {"e.sh ", "echo hi\n", TShellTarget::Executable},
      {"f.sh.", "echo hi\n", TShellTarget::Executable},
      {"g.DESKTOP", "plain\n", TShellTarget::Executable},
      {"h.Sh . .", "echo hi\n", TShellTarget::Executable},
      {"k.sh\xC2\xA0", "echo hi\n", TShellTarget::Executable},
      {"m.py\t", "print(1)\n", TShellTarget::Executable},
      {"x.ps1", "Write-Host 1\n", TShellTarget::Executable},
      {"y.jnlp", "<jnlp/>\n", TShellTarget::Executable},
      {"z.deb", "!<arch>\n", TShellTarget::Executable},
      {"Z.DEB ", "!<arch>\n", TShellTarget::Executable},
      // Runnable content under a document's name.
      {"letter.txt", "#!/bin/sh\ntouch /tmp/owned\n", TShellTarget::Executable},
      {"marked.txt", "\xEF\xBB\xBF#!/usr/bin/env python3\n", TShellTarget::Executable},
      {"entry.txt", "# made by hand\n\n  [Desktop Entry]\r\nExec=x\n", TShellTarget::Executable},
      {"entry-upper.doc", "[DESKTOP ENTRY]\nExec=x\n", TShellTarget::Executable},
      {"program.dat", std::string("\x7F" "ELF\x02\x01\x01", 7), TShellTarget::Executable},
      {"setup.dat", "MZ\x90", TShellTarget::Executable},
  };
  TRecordingOpener opener;
  std::vector<std::u16string> expected;
  for (const TCase& c : cases) {
    WriteText(c.Leaf, c.Content);
    // The place of a mark matters: readme.md has [Desktop Entry] in the middle of a line and stays
    // a document, while entry.txt has it as the first line after a comment and a blank one and
    // counts as a program.
    EXPECT_EQ(ClassifyShellTarget(Target(c.Leaf)), c.Kind) << "[" << c.Leaf << "]";
    std::u16string error;
    const bool opens = opener.Open(Target(c.Leaf), error);
    EXPECT_EQ(opens, c.Kind == TShellTarget::File) << "[" << c.Leaf << "]";
    if (opens) {
      expected.push_back(Target(c.Leaf));
    } else {
      EXPECT_EQ(error, u"\"" + Target(c.Leaf) + u"\" is a program and is not opened") << "[" << c.Leaf << "]";
      // Printing follows the same rule as opening, so it gives no way round a refusal.
      EXPECT_FALSE(opener.Print(Target(c.Leaf), error)) << "[" << c.Leaf << "]";
    }
  }
  // Comparing the whole list proves both that the documents arrived, in order, and that no refused
  // file reached a hook.
  EXPECT_EQ(opener.Opened, expected);
}

TEST_F(TShellOpenerTest, LinksAreJudgedByTheFileTheyLeadTo) {
  WriteText("evil.desktop", "plain words\n");
  WriteText("plain.txt", "plain words\n");
  WriteText("script", "#!/bin/sh\n");
  WriteText("doc.txt", "words\n");
  // The target's content is harmless, so only its suffix, found behind the link, can give it away.
  ASSERT_EQ(::symlink(Path("evil.desktop").c_str(), Path("holiday.jpg").c_str()), 0);
  // A relative target is resolved from the link's folder; script has no suffix and is known by its
  // first line.
  ASSERT_EQ(::symlink("script", Path("photo.png").c_str()), 0);
  // The reverse case: the target is a plain document, but the link's own runnable name is enough
  // to refuse it.
  ASSERT_EQ(::symlink("plain.txt", Path("shown.desktop").c_str()), 0);
  ASSERT_EQ(::symlink("doc.txt", Path("fine.txt").c_str()), 0);
  // Two links in a row, chain.txt to holiday.jpg to evil.desktop, so the path must be followed to
  // its end.
  ASSERT_EQ(::symlink("holiday.jpg", Path("chain.txt").c_str()), 0);
  EXPECT_EQ(ClassifyShellTarget(Target("holiday.jpg")), TShellTarget::Executable);
  EXPECT_EQ(ClassifyShellTarget(Target("photo.png")), TShellTarget::Executable);
  EXPECT_EQ(ClassifyShellTarget(Target("shown.desktop")), TShellTarget::Executable);
  EXPECT_EQ(ClassifyShellTarget(Target("chain.txt")), TShellTarget::Executable);
  EXPECT_EQ(ClassifyShellTarget(Target("fine.txt")), TShellTarget::File);
  // An execute bit on the target counts, not the link's own mode.
  WriteText("tool.txt", "words\n");
  // Neither name nor content marks this file, which leaves the mode as the only reason to refuse
  // it.
  ASSERT_EQ(::chmod(Path("tool.txt").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("tool.txt", Path("tool-link.txt").c_str()), 0);
  EXPECT_EQ(ClassifyShellTarget(Target("tool-link.txt")), TShellTarget::Executable);
}

TEST_F(TShellOpenerTest, NoFileThatIsNotRegularIsOpenedOrRead) {
  // A FIFO is refused at once: judging it never waits for a writer.
  ASSERT_EQ(::mkfifo(Path("pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe.txt", Path("pipe-link.txt").c_str()), 0);
  TRecordingOpener opener;
  std::u16string error;
  // A FIFO, a link to it and a character device: none is a regular file, and the suffix .txt does
  // not help.
  for (const std::u16string& target : {Target("pipe.txt"), Target("pipe-link.txt"), std::u16string(u"/dev/null")}) {
    EXPECT_EQ(ClassifyShellTarget(target), TShellTarget::Refused) << ZQBToUtf8(target);
    EXPECT_FALSE(opener.Open(target, error)) << ZQBToUtf8(target);
    EXPECT_EQ(error, u"\"" + target + u"\" is neither a file, a folder nor a web address");
  }
  // A file that does not exist is reported as missing, even though its name would make it a
  // program.
  EXPECT_EQ(ClassifyShellTarget(Target("missing.sh ")), TShellTarget::Missing);
  EXPECT_TRUE(opener.Opened.empty());
}

}  // namespace
