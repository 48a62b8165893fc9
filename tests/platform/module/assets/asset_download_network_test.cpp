// The resumable downloader against the project's own HTTP server on 127.0.0.1: ranges, faults,
// the size cap, slow servers and the allowed protocols.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/api/platform_error.h"
#include "platform/module/assets/http_download.h"
#include "tests/support/asset_test_support.h"
#include "tests/support/case_name.h"

namespace ondevice::platform {
namespace {

namespace assets = ondevice::testing::assets;
namespace fs = std::filesystem;
using ondevice::testing::namedBy;
using ondevice::testing::readText;
using ondevice::testing::writeText;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr size_t kContentSize = 1 << 20;

class AssetDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served_);
    writeText(served_ / "en_US.tar.gz", content_);
  }

  DownloadRequest request(const std::string& fault) const {
    DownloadRequest r;
    r.url = server_.url(fault, "en_US.tar.gz");
    r.partialFile = partial_;
    r.maximumSize = content_.size();
    r.localeIdentifier = "en_US";
    r.slowWindow = std::chrono::seconds(2);
    r.connectTimeout = std::chrono::seconds(5);
    return r;
  }

  // The download of `r` fails with a description that `description` matches.
  template <typename Description>
  static void expectFailure(const DownloadRequest& r, const Description& description) {
    EXPECT_THAT([&] { downloadResumable(r); }, ThrowsMessage<PlatformError>(description));
  }

  ondevice::testing::ScratchDirectory scratch_;
  fs::path served_ = scratch_.path() / "served";
  fs::path partial_ = scratch_.path() / "en_US.partial";
  std::string content_ = ondevice::testing::randomBytes(kContentSize, 5);
  assets::AssetServer server_{served_};
};

TEST_F(AssetDownloadTest, DownloadsTheWholeFileWithoutARange) {
  downloadResumable(request("ok"));
  EXPECT_TRUE(readText(partial_) == content_);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "-");
}

TEST_F(AssetDownloadTest, FollowsRedirectsToHttp) {
  downloadResumable(request("redirect"));
  EXPECT_TRUE(readText(partial_) == content_);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(AssetDownloadTest, ResumesWhatAnEarlierAttemptLeft) {
  const size_t kept = 300000;
  writeText(partial_, content_.substr(0, kept));
  downloadResumable(request("ok"));
  EXPECT_TRUE(readText(partial_) == content_);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].range, "bytes=300000-");
}

// A partial file with another name (a hard link) is not the download's own: its name is
// dropped and the download starts afresh, and the file behind the other name keeps its bytes.
TEST_F(AssetDownloadTest, NeverWritesThroughAHardLink) {
  const fs::path precious = scratch_.path() / "precious";
  writeText(precious, "keep me");
  fs::create_hard_link(precious, partial_);
  downloadResumable(request("ok"));
  EXPECT_TRUE(readText(partial_) == content_);
  EXPECT_EQ(readText(precious), "keep me");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].range, "-");
}

TEST_F(AssetDownloadTest, StartsOverWhenTheServerIgnoresTheRange) {
  writeText(partial_, std::string(300000, 'x'));
  downloadResumable(request("no-range"));
  EXPECT_TRUE(readText(partial_) == content_);
}

TEST_F(AssetDownloadTest, ACompletePartialFileNeedsNoMoreBytes) {
  writeText(partial_, content_);
  downloadResumable(request("ok"));  // size known: no request at all
  EXPECT_TRUE(server_.requests().empty());

  auto unsized = request("ok");
  unsized.maximumSize.reset();
  downloadResumable(unsized);  // size unknown: the server answers 416 to the range
  EXPECT_TRUE(readText(partial_) == content_);
  ASSERT_EQ(server_.requests().size(), 1u);
}

TEST_F(AssetDownloadTest, ADroppedConnectionFailsAndTheNextAttemptResumes) {
  expectFailure(request("drop-once"), AllOf(StartsWith("Download of assets for en_US failed: "),
                                            HasSubstr("partial file")));  // curl's own words
  const auto kept = fs::file_size(partial_);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, content_.size());

  downloadResumable(request("drop-once"));
  EXPECT_TRUE(readText(partial_) == content_);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
}

// HTTP errors, refused connections and dropped transfers are covered through the binary
// (asset_prepare_network_test); these are the protocol rules. A download that fails before a
// byte arrives leaves no partial file, and no description shows a URL's credentials.
TEST_F(AssetDownloadTest, OnlyHttpAndHttpsAreSpoken) {
  const std::string port = std::to_string(server_.port());
  auto ftp = request("ok");
  ftp.url = "ftp://127.0.0.1:" + port + "/en_US.tar.gz";
  auto withCredentials = request("ok");
  withCredentials.url = "ftp://user:secret@127.0.0.1:" + port + "/en_US.tar.gz";
  auto file = request("ok");
  file.url = "file://" + (served_ / "en_US.tar.gz").string();
  auto refusedWithCredentials = request("ok");
  refusedWithCredentials.url = "http://user:secret@127.0.0.1:1/ok/en_US.tar.gz";
  const std::string refused =
      "Download of assets for en_US failed: only http and https URLs are allowed, not ";
  for (const auto& [r, expected] :
       {std::pair{ftp, refused + "ftp://127.0.0.1:" + port + "/en_US.tar.gz"},
        {withCredentials, refused + "ftp://127.0.0.1:" + port + "/en_US.tar.gz"},
        {file, refused + file.url},
        {request("redirect-ftp"), "Download of assets for en_US failed: Unsupported protocol"},
        {refusedWithCredentials, "Download of assets for en_US failed: Couldn't connect"}}) {
    SCOPED_TRACE(r.url);  // the server's port is known only once it runs
    expectFailure(r, AllOf(StartsWith(expected), Not(HasSubstr("secret")), Not(HasSubstr("user"))));
    EXPECT_FALSE(fs::exists(partial_));
  }
}

TEST_F(AssetDownloadTest, CertificatesAreVerified) {
  assets::AssetServer untrusted(served_, true);
  auto r = request("ok");
  r.url = untrusted.url("ok", "en_US.tar.gz");
  expectFailure(
      r, AllOf(StartsWith("Download of assets for en_US failed: "), HasSubstr("certificate")));
  EXPECT_FALSE(fs::exists(partial_));
}

struct Cap {
  std::string name;
  std::string fault;
  size_t maximumSize;
};

class AssetDownloadCap : public AssetDownloadTest, public ::testing::WithParamInterface<Cap> {};

TEST_P(AssetDownloadCap, IsHard) {
  auto r = request(GetParam().fault);
  r.maximumSize = GetParam().maximumSize;
  expectFailure(r, StrEq("Download of assets for en_US failed: the archive is larger than the "
                         "catalog's size of " +
                         std::to_string(GetParam().maximumSize) + " bytes"));
  EXPECT_FALSE(fs::exists(partial_));
}

const Cap kCaps[] = {
    {"announced", "ok", kContentSize - 1},         // Content-Length already says too much
    {"unannounced", "chunked", kContentSize / 2},  // no length: stopped once the cap is passed
};
INSTANTIATE_TEST_SUITE_P(, AssetDownloadCap, ::testing::ValuesIn(kCaps), namedBy<&Cap::name>);

TEST_F(AssetDownloadTest, AnUnannouncedSizeWithinTheCapIsDownloaded) {
  downloadResumable(request("chunked"));
  EXPECT_TRUE(readText(partial_) == content_);
}

// A server that stops, and one that trickles 256 bytes a second: both stay below the floor of
// 1 KiB/s for the whole window.
struct Slow {
  std::string fault;
};

class AssetDownloadSlow : public AssetDownloadTest, public ::testing::WithParamInterface<Slow> {};

TEST_P(AssetDownloadSlow, FailsAfterTheWindow) {
  const auto start = std::chrono::steady_clock::now();
  expectFailure(request(GetParam().fault),
                StrEq("Download of assets for en_US failed: less than 1 KiB/s for 2 s"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_GT(fs::file_size(partial_), 0u);  // kept for the next attempt
}

INSTANTIATE_TEST_SUITE_P(, AssetDownloadSlow, ::testing::Values(Slow{"stall"}, Slow{"trickle"}),
                         namedBy<&Slow::fault>);

}  // namespace
}  // namespace ondevice::platform
