// The compression wrapper over zlib (see zqbcompress.h for the stream form).
#include "engine/services/zqbcompress.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"

namespace {

constexpr char16_t kCompressError[] = u"An error occurred while compressing data (%s)";
constexpr char16_t kUncompressError[] = u"An error occurred while uncompressing data (%s)";
// Bytes moved through zlib per call when a stream is not in memory.
constexpr int32_t kChunkSize = 65536;

[[noreturn]] void RaiseCompressError(const std::u16string& Reason) {
  throw EZQBException(ZQB_ERROR_COMPRESS, FormatMessageText(kCompressError, {Reason}));
}

[[noreturn]] void RaiseUncompressError(const std::u16string& Reason) {
  throw EZQBException(ZQB_ERROR_UNCOMPRESS, FormatMessageText(kUncompressError, {Reason}));
}

// The reason of a zlib failure: its message when it is one of the known ones,
// else the text of the return code.
std::u16string ZlibReason(int Result, const char* Msg) {
  struct TKnown {
    const char* Zlib;
    const char16_t* Reason;
  };
  static constexpr TKnown kKnown[] = {
      {"unknown compression method", u"Unknown compression method"},
      {"invalid window size", u"Invalid window size"},
      {"incorrect header check", u"Incorrect header check"},
      {"incorrect data check", u"Incorrect data check"},
      {"invalid block type", u"Invalid block type"},
      {"invalid stored block lengths", u"Invalid stored block lengths"},
      {"too many length or distance symbols", u"Too many length or distance symbols"},
      {"invalid bit length repeat", u"Invalid bit length repeat"},
      {"invalid literal/length code", u"Invalid literal/length code"},
      {"invalid distance code", u"Invalid distance code"},
  };
  if (Result == Z_NEED_DICT) return u"Missing dictionary";
  if (Msg != nullptr) {
    for (const TKnown& known : kKnown) {
      if (std::strcmp(known.Zlib, Msg) == 0) return known.Reason;
    }
  }
  switch (Result) {
    case Z_MEM_ERROR:
      return u"Memory error";
    case Z_BUF_ERROR:
      return u"Buffer error";
    case Z_STREAM_ERROR:
      return u"Stream error";
    default:
      return u"Data error";
  }
}

// The bytes of InStream from its position to its end: straight from the
// memory of a memory stream, else through Scratch.
class TInput {
 public:
  explicit TInput(TZQBStream& Stream) : FStream(Stream), FMemory(dynamic_cast<TZQBMemoryStream*>(&Stream)) {}

  // Next piece of input (empty at the end).
  bool Next(const uint8_t*& Data, uint32_t& Count) {
    if (FMemory != nullptr) {
      if (FDone) return false;
      FDone = true;
      const int32_t available = std::max(FMemory->Size() - FMemory->Position(), 0);
      if (available == 0) return false;
      Data = FMemory->Memory() + FMemory->Position();
      Count = static_cast<uint32_t>(available);
      return true;
    }
    if (FScratch.empty()) FScratch.resize(kChunkSize);
    const int32_t got = FStream.Read(FScratch.data(), kChunkSize);
    if (got <= 0) return false;
    Data = FScratch.data();
    Count = static_cast<uint32_t>(got);
    return true;
  }

  // Hands zlib the next piece when it has used up the last one; More turns
  // false at the end of the input.
  void Feed(z_stream& Z, bool& More) {
    if (Z.avail_in != 0 || !More) return;
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    More = Next(data, count);
    if (More) {
      Z.next_in = const_cast<Bytef*>(data);
      Z.avail_in = count;
    }
  }

  // Puts the stream after the Consumed bytes of the last piece (only input
  // not yet handed to zlib is given back).
  void Finish(uint32_t Unused) {
    if (FMemory != nullptr) {
      FMemory->Position(static_cast<int32_t>(FMemory->Size() - static_cast<int32_t>(Unused)));
    } else if (Unused > 0) {
      FStream.Seek(-static_cast<int64_t>(Unused), orCurrent);
    }
  }

 private:
  TZQBStream& FStream;
  TZQBMemoryStream* FMemory;
  bool FDone = false;
  std::vector<uint8_t> FScratch;
};

// Ends a zlib stream state when the call ends, also when it raises.
class TDeflateEnd {
 public:
  explicit TDeflateEnd(z_stream& Z) : FZ(Z) {}
  ~TDeflateEnd() { deflateEnd(&FZ); }
  TDeflateEnd(const TDeflateEnd&) = delete;
  TDeflateEnd& operator=(const TDeflateEnd&) = delete;

 private:
  z_stream& FZ;
};

class TInflateEnd {
 public:
  explicit TInflateEnd(z_stream& Z) : FZ(Z) {}
  ~TInflateEnd() { inflateEnd(&FZ); }
  TInflateEnd(const TInflateEnd&) = delete;
  TInflateEnd& operator=(const TInflateEnd&) = delete;

 private:
  z_stream& FZ;
};

}  // namespace

void TZQBCompressionManager::SetCompressionLevel(int32_t Value) {
  if (Value < 0 || Value > 9) RaiseCompressError(u"Invalid compression level");
  FCompressionLevel = Value;
}

void TZQBCompressionManager::Compress(TZQBStream& InStream, TZQBStream& OutStream) {
  z_stream z{};
  int result = deflateInit(&z, FCompressionLevel);
  if (result != Z_OK) RaiseCompressError(ZlibReason(result, z.msg));
  TDeflateEnd end(z);
  TInput input(InStream);
  std::vector<uint8_t> out(kChunkSize);
  bool more = true;
  while (true) {
    input.Feed(z, more);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = deflate(&z, more ? Z_NO_FLUSH : Z_FINISH);
    if (result == Z_STREAM_ERROR) RaiseCompressError(ZlibReason(result, z.msg));
    const int32_t produced = static_cast<int32_t>(out.size() - z.avail_out);
    if (produced > 0 && OutStream.Write(out.data(), produced) != produced) {
      RaiseCompressError(u"Buffer error");
    }
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) RaiseCompressError(ZlibReason(result, z.msg));
  }
  input.Finish(0);
}

void TZQBCompressionManager::Decompress(TZQBStream& InStream, TZQBStream& OutStream,
                                        int64_t MaxOutSize) {
  z_stream z{};
  int result = inflateInit(&z);
  if (result != Z_OK) RaiseUncompressError(ZlibReason(result, z.msg));
  TInflateEnd end(z);
  TInput input(InStream);
  std::vector<uint8_t> out(kChunkSize);
  int64_t total = 0;
  bool more = true;
  while (true) {
    input.Feed(z, more);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
    const int32_t produced = static_cast<int32_t>(out.size() - z.avail_out);
    if (produced > 0) {
      total += produced;
      if (total > MaxOutSize) RaiseUncompressError(u"Data error");
      if (OutStream.Write(out.data(), produced) != produced) RaiseUncompressError(u"Buffer error");
    }
    if (result == Z_STREAM_END) break;
    if (result == Z_BUF_ERROR) {
      // No progress possible: the input ended before the zlib stream did.
      if (!more && z.avail_in == 0) RaiseUncompressError(ZlibReason(result, z.msg));
      continue;
    }
    if (result != Z_OK) RaiseUncompressError(ZlibReason(result, z.msg));
    if (!more && z.avail_in == 0 && produced == 0) RaiseUncompressError(u"Buffer error");
  }
  input.Finish(z.avail_in);
}
