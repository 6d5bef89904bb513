// BLOB file: block chains of large-object values. See zqbblobfile.h and
// README, BLOB file.
#include "engine/local/files/zqbblobfile.h"

#include <algorithm>

#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbenginesettings.h"

// ---- Block -------------------------------------------------------------------------

TZQBBlobBlock::TZQBBlobBlock(TZQBTableFileManager* Owner)
    : TZQBChainBlock(Owner, ZQBBlobFirstHeaderSize),
      FBlobManager(static_cast<TZQBBlobManager*>(Owner)) {}

void TZQBBlobBlock::SetVersion(int32_t Value) {
  if (FVersion != Value) {
    FVersion = Value;
    FModified = true;
  }
}

void TZQBBlobBlock::Assign(TZQBTableFileBuffer* FromBuffer) {
  TZQBChainBlock::Assign(FromBuffer);
  if (auto* from = dynamic_cast<TZQBBlobBlock*>(FromBuffer)) FVersion = from->FVersion;
}

bool TZQBBlobBlock::Compare(TZQBTableFileBuffer* BufferToCompare) {
  auto* other = dynamic_cast<TZQBBlobBlock*>(BufferToCompare);
  return other && TZQBChainBlock::Compare(BufferToCompare) && FVersion == other->FVersion;
}

// TZQBChainBlock::Save has already written NextNumber and BlockType, 5 bytes, so Version lands at
// offset 5, TotalSize at 9 and Size at 13. LoadFirstFields must read in the same order.
void TZQBBlobBlock::SaveFirstFields(TZQBMemoryStream& Stream) {
  Stream.WriteInteger(FVersion);
  TZQBChainBlock::SaveFirstFields(Stream);
}

void TZQBBlobBlock::LoadFirstFields(TZQBMemoryStream& Stream, bool First) {
  // A continuation stores no version: reading one here would swallow its Size field. The 0 also
  // clears what a reused block object held before.
  FVersion = First ? Stream.ReadInteger() : 0;
  TZQBChainBlock::LoadFirstFields(Stream, First);
}

void TZQBBlobBlock::Initialize() {
  TZQBChainBlock::Initialize();
  FVersion = 0;
}

// ---- Manager: the kind ---------------------------------------------------------------

TZQBBlobManager::TZQBBlobManager(TZQBTableFileOwner* Owner)
    : TZQBBlockChainFile(Owner, ZQBBlobInvalidTypeText) {}

std::u16string TZQBBlobManager::GetDefaultFileExtension() {
  return FTableManager->Settings().BlobExtension();
}

int32_t TZQBBlobManager::GetAvailableHeaderSize() {
  return FTableManager->SystemObject() ? ZQBBlobSystemAvailableHeaderSize
                                       : ZQBBlobAvailableHeaderSize;
}

int32_t TZQBBlobManager::GetActualHeaderSize() { return ZQBBlobActualHeaderSize; }

std::u16string TZQBBlobManager::GetBufferName() { return u"BLOB block"; }

int32_t TZQBBlobManager::CalculateMaxBufferCount() {
  const int32_t size = std::max(1, GetBufferSize());
  // The floor of 32 wins over the setting: a maximum of 65536 bytes with 4096-byte blocks gives
  // 16, which is raised to 32.
  return std::max(FTableManager->MaxBlobBufferSize() / size, 32);
}

int32_t TZQBBlobManager::CalculateMaxReadAheadBufferCount() { return 32; }

int32_t TZQBBlobManager::GetBufferSize() { return FTableManager->BlobBlockSize(); }

int32_t TZQBBlobManager::GetBufferStreamSize() { return FTableManager->BlobBlockSize(); }

// ---- Values ---------------------------------------------------------------------------------

void TZQBBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber,
                                 TZQBMemoryStream* BlobStream) {
  // A pass that returns false has lost its blocks with the cache, so the next one starts again at
  // the first block; ReadChain resets the stream's size and position.
  while (!TryReadStream(RowVersion, BlockNumber, BlobStream)) {
  }
}

bool TZQBBlobManager::TryReadStream(int32_t RowVersion, int32_t BlockNumber,
                                    TZQBMemoryStream* BlobStream) {
  // A number past the file's end is treated as a row that has since gone, not as corruption.
  if (BlockNumber > GetLastNumber()) {
    BlobStream->SetSize(0);
    FTableManager->RaiseRowDeletedError();
  }
  bool foundChanges = false;
  TZQBBlobBlock* block = GetBlock(BlockNumber, false, 1, foundChanges);
  // The dropped cache took the block with it, so it must be neither read nor put back.
  if (foundChanges) return false;
  if (block->Version() != RowVersion) {
    PutBlock(block);
    BlobStream->SetSize(0);
    FTableManager->RaiseRowDeletedError();
  }
  int32_t lastRead = 0;
  // ReadChain gives the block back, on errors too, so there is no PutBlock here.
  return ReadChain(block, *BlobStream, lastRead);
}

void TZQBBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber,
                                  TZQBMemoryStream* BlobStream) {
  TZQBBlobBlock* block = nullptr;
  if (BlockNumber < 1) {
    block = GetNextFreeBlock();
  } else {
    if (BlockNumber > GetLastNumber()) RaiseMissingBlockError();
    block = GetBlock(BlockNumber, false, 1);
    // WriteChain sets type 1 unconditionally, so without this test a wrong number would turn a
    // continuation block of another value into a first block.
    if (block->BlockType() != 1) {
      PutBlock(block);
      RaiseInvalidTypeError();
    }
  }
  block->SetVersion(RowVersion);
  // The number is taken before WriteChain, which releases the block. For a new chain this is how
  // the caller learns where the value starts.
  BlockNumber = block->Number();
  WriteChain(block, *BlobStream);
}

// ---- Verification --------------------------------------------------------------------------

bool TZQBBlobManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  // The final true keeps each start block held while its chain is walked, so that TotalSize can be
  // compared and repaired. Versions are not checked against rows.
  return VerifyChains(FoundErrors, RepairErrors, u"Verifying BLOBs (structure-only)", true);
}
