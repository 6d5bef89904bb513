// String lists. TStrings is the list of lines with the comma-text rules:
// CommaText joins the lines with commas, enclosing a line that holds a
// blank, a comma, a double quote or a control character in double quotes
// (an inner quote doubled); reading it splits at commas and blanks outside
// quotes, a quoted item taking its quotes off and its doubled quotes back
// to one. Text joins the lines with CR LF; reading it splits at CR, LF or
// CR LF. TStringList keeps its lines, optionally sorted (without regard to
// case unless CaseSensitive) with a duplicates rule, and reports changes
// through OnChange once per outermost BeginUpdate / EndUpdate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings : public TPersistent {
  ZQB_CLASS(TStrings, TPersistent)
 public:
  virtual int32_t Count() const = 0;
  virtual std::u16string Get(int32_t Index) const = 0;
  virtual void Put(int32_t Index, const std::u16string& S) = 0;
  virtual void Insert(int32_t Index, const std::u16string& S) = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual void Clear() = 0;
  // Appends (a sorted list puts it in order); the line's index.
  virtual int32_t Add(const std::u16string& S);
  virtual int32_t IndexOf(const std::u16string& S) const;

  std::u16string Strings(int32_t Index) const { return Get(Index); }
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  std::u16string CommaText() const;
  void SetCommaText(const std::u16string& Value);
  // A copy of Source's lines (another TStrings); see TPersistent.
  void Assign(const TPersistent* Source) override;

  void BeginUpdate();
  void EndUpdate();

 protected:
  virtual void SetUpdateState(bool /*Updating*/) {}
  // Text equality under the list's case rule.
  virtual bool SameText(const std::u16string& A, const std::u16string& B) const;

 private:
  int32_t FUpdateCount = 0;
};

// The comma-text split of Value, one item per entry (the rule above).
std::vector<std::u16string> SplitCommaText(const std::u16string& Value);
// One item as comma text writes it.
std::u16string QuoteCommaItem(const std::u16string& Item);

class TStringList : public TStrings {
  ZQB_CLASS(TStringList, TStrings)
 public:
  int32_t Count() const override { return int32_t(FList.size()); }
  std::u16string Get(int32_t Index) const override;
  void Put(int32_t Index, const std::u16string& S) override;
  void Insert(int32_t Index, const std::u16string& S) override;
  void Delete(int32_t Index) override;
  void Clear() override;
  int32_t Add(const std::u16string& S) override;
  int32_t IndexOf(const std::u16string& S) const override;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  // Binary search of a sorted list: True and the index when found, else the
  // index where S would go.
  bool Find(const std::u16string& S, int32_t& Index) const;

  TNotifyEvent OnChange;

 protected:
  void SetUpdateState(bool Updating) override;
  bool SameText(const std::u16string& A, const std::u16string& B) const override;

 private:
  int Compare(const std::u16string& A, const std::u16string& B) const;
  void CheckIndex(int32_t Index, int32_t Limit) const;
  void Changed();
  void Sort();

  std::vector<std::u16string> FList;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FUpdating = false;
  bool FChangedWhileUpdating = false;
};
