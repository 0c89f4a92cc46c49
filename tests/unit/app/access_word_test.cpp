// The access word as the program holds it: SHA-256 against published test vectors, the
// build's upper-casing against the program's, and matching a switch by its digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/sha256.h"
#include "build_access_words.h"
#include "text/cp1251_case.h"

namespace {

std::string Hex(const Sha256Digest& digest) {
  std::string text;
  for (std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Feeds `message` in pieces of `piece` bytes, so that blocks are filled across calls.
std::string HashInPieces(const std::string& message, std::size_t piece) {
  Sha256State state;
  Sha256Begin(state);
  for (std::size_t at = 0; at < message.size(); at += piece) {
    Sha256Add(state, message.data() + at, std::min(piece, message.size() - at));
  }
  return Hex(Sha256End(state));
}

struct Vector {
  std::string message;
  const char* digest;
};

// The examples of FIPS 180-4 and the long-message vector of its validation suite; the
// 55/56/64-byte messages sit at the padding's edges (one block, two blocks).
TEST(Sha256, PublishedVectors) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Vector& v : vectors) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000000}}) {
      EXPECT_EQ(HashInPieces(v.message, piece), v.digest) << v.message.size() << " bytes in pieces of " << piece;
    }
  }
}

// The build upper-cases the word with its own table: it must be the program's, byte for byte,
// or a word with a letter that the two tables treat differently could never be matched.
TEST(AccessWord, BuildUpperCasesAsTheProgramDoes) {
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(kBuildUpperTable[code], static_cast<unsigned char>(Cp1251ToUpper(static_cast<char>(code))))
        << "byte 0x" << std::hex << code;
  }
}

struct MatchCase {
  const char* candidate;
  bool matches;
};

TEST(AccessWord, MatchedByDigestInAnyLetterCase) {
  const AccessWordDigest testWord{kBuildSalt, kBuildTestWordDigest};
  const AccessWordDigest cyrillicWord{kBuildSalt, kBuildCyrillicWordDigest};
  const struct {
    const AccessWordDigest& word;
    MatchCase c;
  } cases[] = {
      {testWord, {"TestMasterWord16", true}},
      {testWord, {"TESTMASTERWORD16", true}},
      {testWord, {"testmasterword16", true}},
      {testWord, {"TestMasterWord1", false}},
      {testWord, {"TestMasterWord16 ", false}},
      {testWord, {"TestMasterWord17", false}},
      {testWord, {"", false}},
      // "парольЁёЇїІіЎўЄє" as the build was given it, upper-cased, and in swapped cases.
      {cyrillicWord, {"\xEF\xE0\xF0\xEE\xEB\xFC\xA8\xB8\xAF\xBF\xB2\xB3\xA1\xA2\xAA\xBA", true}},
      {cyrillicWord, {"\xCF\xC0\xD0\xCE\xCB\xDC\xA8\xA8\xAF\xAF\xB2\xB2\xA1\xA1\xAA\xAA", true}},
      {cyrillicWord, {"\xEF\xC0\xF0\xCE\xEB\xDC\xB8\xA8\xBF\xAF\xB3\xB2\xA2\xA1\xBA\xAA", true}},
      // The last letter replaced by the byte after it.
      {cyrillicWord, {"\xEF\xE0\xF0\xEE\xEB\xFC\xA8\xB8\xAF\xBF\xB2\xB3\xA1\xA2\xAA\xBB", false}},
      {cyrillicWord, {"TestMasterWord16", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesAccessWord(c.c.candidate, c.word), c.c.matches) << c.c.candidate;
  }
}

TEST(AccessWord, TheSaltIsPartOfTheDigest) {
  EXPECT_FALSE(MatchesAccessWord("TestMasterWord16", AccessWordDigest{"another salt", kBuildTestWordDigest}));
  EXPECT_FALSE(MatchesAccessWord("TestMasterWord16", AccessWordDigest{"", kBuildTestWordDigest}));
}

TEST(AccessWord, ABuildWithoutAWordMatchesNothing) {
  for (const char* candidate : {"", "TestMasterWord16", "x"}) {
    EXPECT_FALSE(MatchesAccessWord(candidate, AccessWordDigest{"", nullptr})) << candidate;
  }
}

}  // namespace
