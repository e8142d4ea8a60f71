/*
 * Checks the base64 pair by round trips over growing prefixes of all 256 byte values, by fixed
 * encodings, and by texts the decoder must refuse.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (std::size_t n = 0; n <= all.size(); n += 1) {
    std::string bytes = all.substr(0, n);
    auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes) << n;
  }
}

TEST(Base64, KnownValues) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // Bytes above 0x7F would spoil the neighbouring bits if the encoder sign-extended them.
  EXPECT_EQ(base64_encode("\xff\xfe"), "//4=");
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  for (const char* text :
       {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "=Zm9", "Zm=v", "\x80\x80\x80\x80"})
    EXPECT_FALSE(base64_decode(text)) << text;
}

}  // namespace
}  // namespace brisel
