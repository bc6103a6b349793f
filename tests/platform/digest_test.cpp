#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowfen {
namespace {

// The published test vectors, and bytes past a NUL, which must count like any other.
TEST(Sha256Hex, GivesTheStandardDigestOfEveryByte) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
  EXPECT_EQ(sha256_hex("abc").size(), SHA256_HEX_DIGITS);
}

}  // namespace
}  // namespace tallowfen
