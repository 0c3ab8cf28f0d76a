// The digests the press takes of a batch file: of the whole file, and of
// exactly the bytes a unit is sent, read at offsets so the workers sharing
// the open file are never disturbed.
#include "engine/ContentDigest.h"
#include "platform/FileIo.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Both digests of the open file as hex, or "" for each when it cannot be read.
std::pair<std::string, std::string> Digests(platform::HANDLE file, std::uint64_t size, bool firmware) {
  ContentDigest::Digest whole;
  ContentDigest::Digest sent;
  if (!ContentDigest::OfBatchFile(file, size, firmware, whole, sent)) return {};
  ContentDigest::Hex a;
  ContentDigest::Hex b;
  ContentDigest::ToHex(whole, a);
  ContentDigest::ToHex(sent, b);
  return {a, b};
}

struct HashCase {
  const char* name;
  std::size_t size;
  bool firmware;
  std::size_t hashed;  // bytes of the file that count; firmware pads to 65,536 with zeros
};

class ContentDigestTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(ContentDigestTest, HashesExactlyTheBytesAUnitReceives) {
  testsupport::ScratchDir scratch;
  const auto bytes = testsupport::PatternBytes(GetParam().size, 9);
  const platform::HANDLE file =
      platform::OpenFile(scratch.WriteFile("f", bytes).c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ);
  ASSERT_NE(file, platform::INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> sent(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(GetParam().hashed));
  if (GetParam().firmware) sent.resize(65536, 0);
  const std::pair<std::string, std::string> expected{ContentDigest::Sha256Hex(bytes.data(), bytes.size()),
                                                     ContentDigest::Sha256Hex(sent.data(), sent.size())};
  EXPECT_EQ(Digests(file, GetParam().size, GetParam().firmware), expected);
  // Workers share the open file: hashing it again, after a first hash and a
  // read that moved the file's position, reads from the start all the same.
  std::uint8_t some[100];
  std::uint32_t got = 0;
  platform::ReadFile(file, some, sizeof some, &got);
  EXPECT_EQ(Digests(file, GetParam().size, GetParam().firmware), expected);
  platform::CloseHandle(file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ContentDigestTest,
    ::testing::Values(HashCase{"whole_blocks", 4096, false, 4096}, HashCase{"tail_not_sent", 4100, false, 4096},
                      HashCase{"shorter_than_a_block", 63, false, 0}, HashCase{"large", 3 << 20, false, 3 << 20},
                      HashCase{"short_firmware", 1000, true, 1000}, HashCase{"long_firmware", 70000, true, 65536}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(ContentDigestTest, AFileThatGrewAfterTheLaunchIsHashedAsLaunched) {
  testsupport::ScratchDir scratch;
  const auto bytes = testsupport::PatternBytes(4096, 3);
  const std::string path = scratch.WriteFile("f", bytes);
  const platform::HANDLE file =
      platform::OpenFile(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
  ASSERT_NE(file, platform::INVALID_HANDLE_VALUE);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(640, '\xEE');
  const std::string launched = ContentDigest::Sha256Hex(bytes.data(), 4096);
  EXPECT_EQ(Digests(file, 4096, false), std::make_pair(launched, launched));
  // A file cut short under the batch cannot give the hash of what was to be sent.
  std::filesystem::resize_file(path, 1000);
  EXPECT_EQ(Digests(file, 4096, false), std::make_pair(std::string(), std::string()));
  platform::CloseHandle(file);
}

TEST(Sha256Test, KnownDigest) {
  const std::string abc = "abc";
  EXPECT_EQ(ContentDigest::Sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
