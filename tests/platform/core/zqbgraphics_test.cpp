// The JPEG picture kept as its encoded bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/zqbgraphics.h"
#include "platform/core/zqbstreams.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Checks that an image loads from a stream's current position, saves the same bytes and keeps its
// old content when a load is refused, with the helper turning its data into a string for
// comparison.
std::string JPEGBytesOf(const TJPEGImage& Image) { return std::string(Image.Data().begin(), Image.Data().end()); }

TEST(JPEGImage, LoadsFromTheStreamPositionAndSavesTheSameBytes) {
  TMemoryStream in;
  // The explicit length takes in the zero byte after \xD8, at which a plain C string would end.
  const std::string bytes("head\xFF\xD8\x00picture\xFF\xD9", 17);
  in.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  in.SetPosition(4);
  TJPEGImage image;
  EXPECT_TRUE(image.Empty());
  image.LoadFromStream(in);
  EXPECT_EQ(JPEGBytesOf(image), bytes.substr(4));
  TMemoryStream out;
  image.SaveToStream(out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size())), bytes.substr(4));
}

TEST(JPEGImage, BytesThatAreNoJPEGRaiseAndLeaveTheImage) {
  TMemoryStream good;
  good.WriteBuffer("\xFF\xD8x", 3);
  good.SetPosition(0);
  TJPEGImage image;
  image.LoadFromStream(good);
  // A foreign signature, the first marker byte alone, and the two marker bytes swapped: the data
  // must begin with FF D8 in full.
  for (const std::string& bad : {std::string("GIF89a"), std::string("\xFF", 1), std::string("\xD8\xFF", 2)}) {
    TMemoryStream in;
    in.WriteBuffer(bad.data(), int32_t(bad.size()));
    in.SetPosition(0);
    try {
      image.LoadFromStream(in);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"JPEG error #53");
    }
    EXPECT_EQ(JPEGBytesOf(image), "\xFF\xD8x");
  }
  // An empty stream empties the image.
  TMemoryStream empty;
  image.LoadFromStream(empty);
  EXPECT_TRUE(image.Empty());
}

}  // namespace
