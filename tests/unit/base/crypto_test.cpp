/*
 * Checks the hash functions and the Base64 coder against published examples and edge cases. The
 * hashes take any bytes, and Base64 has four forms that differ in alphabet and padding. Decoding
 * is strict: text that does not fit the requested form gives nullopt, not a partial result.
 */
#include "base/crypto.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quv {
namespace {

TEST(Sha256, PublishedVectors) {
  // FIPS 180-2 examples and the empty message.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room for the padding: with the marker byte and the 8-byte length they
  // need 65, so a second 64-byte block is hashed.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(Sha256Hex("ключ"), "1de36a32af798da0c1ac9297603a320ed8fe567cf21c9177112a4ce914ebb8be");
  // The explicit length keeps the zero byte and the "b" after it; a plain C string would end after
  // "a".
  EXPECT_EQ(Sha256Hex(std::string("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(Sha1, PublishedVectors) {
  auto hex = [](std::string_view data) {
    std::string out;
    // Two digits per byte keep leading zeros: the digest of the empty message ends in the bytes 07
    // 09, which would otherwise print as "79".
    for (const std::uint8_t b : Sha1(data)) out += fmt::format("{:02x}", b);
    return out;
  };
  // FIPS 180-1 examples and the empty message.
  EXPECT_EQ(hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hex(std::string(1'000'000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Base64, Rfc4648VectorsInEveryForm) {
  const struct {
    std::string plain, std;
  } vectors[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    std::string raw = v.std;
    // "Zg==" is cut after its last other character to "Zg". For the empty text npos + 1 wraps to
    // 0, so nothing is erased.
    raw.erase(raw.find_last_not_of('=') + 1);
    EXPECT_EQ(Base64Encode(v.plain, Base64Kind::Std), v.std);
    EXPECT_EQ(Base64Encode(v.plain, Base64Kind::RawStd), raw);
    EXPECT_EQ(Base64Decode(v.std, Base64Kind::Std), v.plain);
    EXPECT_EQ(Base64Decode(raw, Base64Kind::RawStd), v.plain);
    // The padded URL form reads the same text, because none of these vectors contains "+" or "/".
    EXPECT_EQ(Base64Decode(v.std, Base64Kind::Url), v.plain);
  }
}

TEST(Base64, AlphabetsDiffer) {
  // The 24 bits split into the sextets 62, 63, 62, 63, the only two values on which the alphabets
  // differ.
  const std::string bytes = "\xfb\xff\xbf";
  EXPECT_EQ(Base64Encode(bytes, Base64Kind::Std), "+/+/");
  EXPECT_EQ(Base64Encode(bytes, Base64Kind::Url), "-_-_");
  EXPECT_EQ(Base64Encode("\xff", Base64Kind::RawUrl), "_w");
  EXPECT_EQ(Base64Decode("-_-_", Base64Kind::RawUrl), bytes);
  EXPECT_EQ(Base64Decode("-_-_", Base64Kind::Std), std::nullopt);
  EXPECT_EQ(Base64Decode("+/+/", Base64Kind::Url), std::nullopt);
}

TEST(Base64, RefusesMalformedText) {
  const struct {
    std::string text;
    Base64Kind kind;
  } bad[] = {
      {"Zg", Base64Kind::Std},                                    // padding missing
      {"Zg=", Base64Kind::Std},                                   // padding short
      {"Zg===", Base64Kind::Std},                                 // padding long
      {"Zg==", Base64Kind::RawStd},                               // padding where none belongs
      {"Z", Base64Kind::RawStd},                                  // a lone sextet is no byte
      {"Zm9v!", Base64Kind::RawStd},                              // outside the alphabet
      {"Zg==Zg==", Base64Kind::Std},                              // data after padding
      {"=", Base64Kind::Std},        {"Zm 9v", Base64Kind::Std},  // spaces are not skipped
  };
  // The kind is part of each case: "Zg" is refused as Std but is correct RawStd.
  for (const auto& b : bad) EXPECT_EQ(Base64Decode(b.text, b.kind), std::nullopt) << b.text;
  // Line breaks are.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy", Base64Kind::Std), "foobar");
}

}  // namespace
}  // namespace quv
