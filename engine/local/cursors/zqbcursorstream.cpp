// Local cursor: the cursor stream (SaveToStream, LoadFromStream), the
// batch-update bracket and the whole-cursor operations Copy and Empty. The
// stream layout is described in zqbcursorstream.h.
#include "engine/local/cursors/zqbcursorstream.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbvalue.h"

namespace {

// The columns a stream carries: positions 1 to Count - 1, in position order.
std::vector<TZQBColumn*> StreamColumns(TZQBColumns* Columns) {
  std::vector<TZQBColumn*> result(Columns->Count() > 0 ? Columns->Count() - 1 : 0, nullptr);
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    TZQBColumn* column = Columns->GetColumn(i);
    const int32_t position = column->Position();
    if (position >= 1 && position <= int32_t(result.size())) result[position - 1] = column;
  }
  return result;
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------------

void TZQBLocalCursor::RaiseStreamError(const std::u16string& Message) {
  throw EZQBException(ZQB_CURSOR_STREAM_ERROR,
                      FormatMessageText(u"An error occurred in the cursor stream (%s)", {Message}));
}

// ---- Batch updates --------------------------------------------------------------------------

void TZQBLocalCursor::BeginUpdate() {
  CheckReadOnly();
  FTableManager->BeginBatchUpdate();
  try {
    SyncUpdateCounter(false);
  } catch (...) {
    ReleaseReadLock();
    throw;
  }
  ReleaseReadLock();
}

void TZQBLocalCursor::FlushUpdate() { FTableManager->FlushBatchUpdate(); }

void TZQBLocalCursor::EndUpdate() { FTableManager->EndBatchUpdate(); }

void TZQBLocalCursor::AbortUpdate() {
  FTableManager->AbortBatchUpdate();
  try {
    SyncUpdateCounter(false);
  } catch (...) {
    ReleaseReadLock();
    throw;
  }
  ReleaseReadLock();
}

// ---- Saving ---------------------------------------------------------------------------------

void TZQBLocalCursor::SaveToStream(TZQBStream* DestinationStream, bool WriteSize) {
  RunFrame(ZQBFuncSaveToStream, [&] {
    TZQBStream& destination = *DestinationStream;
    TZQBMemoryStream block(FCharacterSet);
    block.SetCapacity(ZQBCursorStreamBlockSize);
    int64_t total = 0;
    const int64_t sizePosition = destination.Position();
    if (WriteSize && destination.WriteInteger(0) != 4) RaiseStreamError(ZQBStreamWriteErrorText);

    auto flush = [&] {
      const int32_t size = block.Size();
      if (destination.WriteInteger(size) != 4) RaiseStreamError(ZQBStreamWriteErrorText);
      if (size > 0 && destination.Write(block.Memory(), size) != size)
        RaiseStreamError(ZQBStreamWriteErrorText);
      block.SetSize(0);
      block.Position(0);
      total += int64_t(size) + 4;
    };

    // Signature block.
    FTableManager->Owner()->EngineSettings().SignatureDigest().Save(block);
    block.WriteCurrency(ZQBCursorStreamVersion);
    flush();

    // Column block.
    const std::vector<TZQBColumn*> columns = StreamColumns(FColumns.get());
    block.WriteInteger(int32_t(columns.size()));
    for (TZQBColumn* column : columns) block.WriteString(column != nullptr ? column->Name() : u"");
    flush();

    // Row blocks: a block takes rows while its content is at most the block
    // size; the row that takes it past stays in it.
    std::unique_ptr<TZQBCursorRow> row(CreateRow(true));
    First();
    while (!EoF()) {
      while (block.Size() <= ZQBCursorStreamBlockSize && !EoF()) {
        GetCurrentRow(row.get(), false);
        for (TZQBColumn* column : columns) {
          if (column == nullptr) RaiseStreamError(ZQBStreamWriteErrorText);
          row->Values()->Items(column->Position())->Save(block);
        }
        Next();
      }
      flush();
    }

    if (WriteSize) {
      const int64_t endPosition = destination.Position();
      destination.SetPosition(sizePosition);
      int32_t written = 0;
      try {
        written = destination.WriteInteger(int32_t(total));
      } catch (...) {
        destination.SetPosition(endPosition);
        throw;
      }
      destination.SetPosition(endPosition);
      if (written != 4) RaiseStreamError(ZQBStreamWriteErrorText);
    }
  });
  FilterCurrentRow(0);
}

// ---- Loading --------------------------------------------------------------------------------

void TZQBLocalCursor::LoadFromStream(TZQBStream* SourceStream, int32_t BytesToLoad) {
  RunFrame(ZQBFuncLoadFromStream, [&] {
    TZQBStream& source = *SourceStream;
    int64_t bytesToLoad = BytesToLoad;
    if (bytesToLoad == 0) bytesToLoad = source.Size() - source.Position();
    int64_t consumed = 0;
    CheckReadOnly();
    BeginUpdate();
    try {
      TZQBMemoryStream block(FCharacterSet);
      const int64_t unit = FCharacterSet == 1 ? 2 : 1;

      // Reads the next block into Block: false when the bytes to load are
      // used up (or, for a row block, when the source has ended there). A
      // length that is negative or reaches past the bytes to load or past
      // the source is checked before anything is allocated.
      auto readBlock = [&](bool Required) -> bool {
        if (consumed >= bytesToLoad) return false;
        int32_t length = 0;
        const int32_t got = source.ReadInteger(length);
        if (got != 4) {
          if (!Required && got == 0) return false;
          RaiseStreamError(ZQBStreamTruncatedText);
        }
        if (length < 0 || int64_t(length) > bytesToLoad - consumed - 4 ||
            int64_t(length) > source.Size() - source.Position())
          RaiseStreamError(ZQBStreamTruncatedText);
        block.SetSize(length);
        block.Position(0);
        if (length > 0 && source.Read(block.Memory(), length) != length)
          RaiseStreamError(ZQBStreamTruncatedText);
        block.Position(0);
        consumed += int64_t(length) + 4;
        return true;
      };

      // Signature block. Only the configured signature is accepted: the
      // engine's built-in one is accepted while it is the configured one.
      if (!readBlock(true)) RaiseStreamError(ZQBStreamSignatureText);
      if (block.Size() < ZQBCursorStreamSignatureSize) RaiseStreamError(ZQBStreamTruncatedText);
      TZQBDigest digest;
      digest.Load(block);
      if (!digest.Compare(FTableManager->Owner()->EngineSettings().SignatureDigest()))
        RaiseStreamError(ZQBStreamSignatureText);

      // Column block.
      if (!readBlock(true)) RaiseStreamError(ZQBStreamColumnCountText);
      if (block.Available() < 4) RaiseStreamError(ZQBStreamTruncatedText);
      const int32_t count = block.ReadInteger();
      if (count < 1) RaiseStreamError(ZQBStreamColumnCountText);
      if (count > block.Available() / 4) RaiseStreamError(ZQBStreamTruncatedText);
      std::vector<int32_t> positions;
      positions.reserve(size_t(count));
      for (int32_t i = 0; i < count; ++i) {
        if (block.Available() < 4) RaiseStreamError(ZQBStreamTruncatedText);
        const int32_t characters = block.ReadInteger();
        if (characters < 0 || int64_t(characters) * unit > block.Available())
          RaiseStreamError(ZQBStreamTruncatedText);
        block.Position(block.Position() - 4);
        std::u16string name;
        block.ReadString(name);
        positions.push_back(FColumns->FindColumn(name, true)->Position());
      }

      // Row blocks. A row that needs more bytes than its block holds is a
      // damaged stream.
      std::unique_ptr<TZQBCursorRow> row(CreateRow(true));
      while (readBlock(false)) {
        while (block.Available() > 0) {
          row->Initialize();
          for (int32_t position : positions) {
            try {
              row->Values()->Items(position)->Load(block);
            } catch (const EZQBPlainException&) {
              RaiseStreamError(ZQBStreamTruncatedText);
            }
          }
          Insert(row.get());
        }
      }
      ResyncNavigator();
      EndUpdate();
    } catch (...) {
      // The original failure travels on, whatever the rollback reports.
      try {
        AbortUpdate();
      } catch (...) {
      }
      throw;
    }
  });
  FilterCurrentRow(0);
}

// ---- Whole-cursor operations ----------------------------------------------------------------

void TZQBLocalCursor::Copy(TZQBCursor*) { FilterCurrentRow(0); }

void TZQBLocalCursor::Empty(bool IgnoreConstraints) {
  RunFrame(ZQBFuncEmptyCursor, [&] {
    CheckReadOnly();
    FTableManager->Empty(IgnoreConstraints);
  });
  FilterCurrentRow(0);
}
