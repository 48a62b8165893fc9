#include "platform/module/assets/http_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "base/system_error.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "platform/api/platform_error.h"

namespace ondevice::platform {
namespace {

struct CurlCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

bool hasHttpScheme(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return false;
  const std::string_view scheme = std::string_view(url).substr(0, colon);
  return equalsIgnoringAsciiCase(scheme, "http") || equalsIgnoringAsciiCase(scheme, "https");
}

// What the transfer learnt and wrote so far; shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  int fd = -1;
  std::uint64_t resumeFrom = 0;  // bytes kept from an earlier attempt
  std::optional<std::uint64_t> maximumSize;
  std::optional<std::uint64_t> rangeStart;  // from Content-Range of the current response
  bool bodyStarted = false;
  std::uint64_t base = 0;      // file offset where this response's body goes
  std::uint64_t received = 0;  // body bytes of this response
  // Set when a callback stopped the transfer; the description of why.
  std::string abortReason;
  bool tooLarge = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (startsWithIgnoringAsciiCase(std::string_view(data, length), "http/")) {
    transfer.rangeStart.reset();  // a new response (after a redirect) starts afresh
  } else if (startsWithIgnoringAsciiCase(std::string_view(data, length), "content-range:")) {
    const std::string value(data + 14, length - 14);
    const auto bytes = value.find("bytes");
    if (bytes != std::string::npos) {
      try {
        transfer.rangeStart = std::stoull(value.substr(bytes + 5));
      } catch (const std::exception&) {
        transfer.rangeStart.reset();
      }
    }
  }
  return length;
}

bool exceedsCap(const Transfer& transfer, std::uint64_t total) {
  return transfer.maximumSize && total > *transfer.maximumSize;
}

// Decides, at the first byte of the body, where it goes in the file.
bool startBody(Transfer& transfer) {
  long code = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code == 206) {
    if (transfer.rangeStart != transfer.resumeFrom) {
      transfer.abortReason = "the server sent a different byte range than was asked for";
      return false;
    }
    transfer.base = transfer.resumeFrom;
  } else {
    // The whole file again: what an earlier attempt left is dropped.
    if (transfer.resumeFrom > 0 && ::ftruncate(transfer.fd, 0) != 0) {
      transfer.abortReason = describeSystemError("cannot truncate the partial file", errno);
      return false;
    }
    transfer.base = 0;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 &&
      exceedsCap(transfer, transfer.base + static_cast<std::uint64_t>(announced))) {
    transfer.tooLarge = true;
    return false;
  }
  transfer.bodyStarted = true;
  return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.bodyStarted && !startBody(transfer)) return 0;
  if (exceedsCap(transfer, transfer.base + transfer.received + length)) {
    transfer.tooLarge = true;
    return 0;
  }
  const auto at = static_cast<off_t>(transfer.base + transfer.received);
  if (const int error = writeAllAt(transfer.fd, std::string_view(data, length), at); error != 0) {
    transfer.abortReason = describeSystemError("cannot write the partial file", error);
    return 0;
  }
  transfer.received += length;
  return length;
}

// "1 KiB/s", or "100 bytes/s" for a floor that is no whole number of KiB.
std::string describeRate(std::uint64_t bytesPerSecond) {
  if (bytesPerSecond != 0 && bytesPerSecond % 1024 == 0) {
    return std::to_string(bytesPerSecond / 1024) + " KiB/s";
  }
  return std::to_string(bytesPerSecond) + " bytes/s";
}

// libcurl reports a transfer below the rate floor with the same code as a connection that timed
// out; its own text tells them apart (and should that text change, its words are shown).
bool wasTooSlow(CURLcode result, const char* errorText) {
  return result == CURLE_OPERATION_TIMEDOUT &&
         std::string_view(errorText).starts_with("Operation too slow");
}

template <typename Value>
void setOption(CURL* curl, CURLoption option, Value value, const DownloadRequest& request) {
  if (const CURLcode result = curl_easy_setopt(curl, option, value); result != CURLE_OK) {
    throw PlatformError("Download of assets for " + request.localeIdentifier +
                        " failed: " + curl_easy_strerror(result));
  }
}

// The URL as an error description may show it: without the credentials of its authority
// ("https://user:password@host/..." is shown as "https://host/...").
std::string withoutCredentials(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto authority = scheme + 3;
  const auto authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
  const auto at = url.rfind('@', authorityEnd - 1);
  if (at == std::string::npos || at < authority || authorityEnd == authority) return url;
  return url.substr(0, authority) + url.substr(at + 1);
}

// `text` with the URL's credentials taken out wherever it shows them (a library's message may
// quote the URL).
std::string hidingCredentials(std::string text, const std::string& url) {
  const std::string shown = withoutCredentials(url);
  if (shown == url) return text;
  const auto authority = url.find("://") + 3;
  const std::string userInfo = url.substr(authority, url.size() - shown.size());  // "user:pw@"
  for (auto at = text.find(userInfo); at != std::string::npos; at = text.find(userInfo, at)) {
    text.erase(at, userInfo.size());
  }
  return text;
}

// Opens the partial file for writing: never through a link, never waiting should the name be a
// FIFO, and never a file that has another name too (a hard link): such a file is not the
// download's own, so its name is dropped and a new file made, leaving the other name's data as
// it was.
UniqueFd openPartial(const std::filesystem::path& path, const std::string& failure) {
  for (int attempt = 0;; ++attempt) {
    const int exclusive = attempt == 0 ? 0 : O_EXCL;
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | exclusive | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
      throw PlatformError(failure + describeSystemError("cannot open " + path.string(), errno));
    }
    if (!S_ISREG(info.st_mode)) {
      throw PlatformError(failure + path.string() + " is not a regular file");
    }
    if (info.st_nlink <= 1) return fd;
    if (attempt > 0 || ::unlink(path.c_str()) != 0) {
      throw PlatformError(failure + path.string() + " is linked to another file");
    }
  }
}

// After a failed download: a partial file that holds nothing (the server refused, or never
// answered) is removed, so that a failure leaves no empty file behind; one with bytes in it is
// kept for the next attempt to resume.
void removeIfEmpty(const UniqueFd& fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd.get(), &opened) == 0 && opened.st_size == 0 &&
      ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
      named.st_dev == opened.st_dev) {
    ::unlink(path.c_str());
  }
}

// The transfer into the opened partial file.
void download(const DownloadRequest& request, UniqueFd& fd, const std::string& failure) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw PlatformError(failure +
                        describeSystemError("cannot read " + request.partialFile.string(), errno));
  }
  auto kept = static_cast<std::uint64_t>(info.st_size);
  if (request.maximumSize && kept > *request.maximumSize) {
    // Left by a download under another catalog; none of it can be right now.
    if (::ftruncate(fd.get(), 0) != 0) {
      throw PlatformError(
          failure + describeSystemError("cannot truncate " + request.partialFile.string(), errno));
    }
    kept = 0;
  }
  if (request.maximumSize && kept == *request.maximumSize && kept > 0) return;

  char errorText[CURL_ERROR_SIZE] = {};  // outlives the handle that writes into it
  CurlHandle curl(curl_easy_init());
  if (!curl) throw PlatformError(failure + "cannot start libcurl");

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.fd = fd.get();
  transfer.resumeFrom = kept;
  transfer.maximumSize = request.maximumSize;
  const std::string range = std::to_string(kept) + "-";

  CURL* handle = curl.get();
  setOption(handle, CURLOPT_URL, request.url.c_str(), request);
  setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https", request);
  setOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", request);
  setOption(handle, CURLOPT_FOLLOWLOCATION, 1L, request);
  setOption(handle, CURLOPT_MAXREDIRS, 10L, request);
  setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L, request);
  setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L, request);
  setOption(handle, CURLOPT_FAILONERROR, 1L, request);
  setOption(handle, CURLOPT_NOSIGNAL, 1L, request);
  setOption(handle, CURLOPT_NOPROGRESS, 1L, request);
  setOption(handle, CURLOPT_VERBOSE, 0L, request);
  setOption(handle, CURLOPT_USERAGENT, "ondevice-stt", request);
  setOption(handle, CURLOPT_ERRORBUFFER, errorText, request);
  setOption(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout.count()),
            request);
  setOption(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.minimumBytesPerSecond),
            request);
  setOption(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.slowWindow.count()), request);
  setOption(handle, CURLOPT_HEADERFUNCTION, &onHeader, request);
  setOption(handle, CURLOPT_HEADERDATA, &transfer, request);
  setOption(handle, CURLOPT_WRITEFUNCTION, &onBody, request);
  setOption(handle, CURLOPT_WRITEDATA, &transfer, request);
  if (kept > 0) setOption(handle, CURLOPT_RANGE, range.c_str(), request);

  const CURLcode result = curl_easy_perform(handle);
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);

  if (transfer.tooLarge) {
    fd.reset();
    std::error_code ignored;
    std::filesystem::remove(request.partialFile, ignored);
    throw PlatformError(failure + "the archive is larger than the catalog's size of " +
                        std::to_string(*request.maximumSize) + " bytes");
  }
  if (!transfer.abortReason.empty()) throw PlatformError(failure + transfer.abortReason);
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    // Asking for the bytes after a complete partial file: nothing left to fetch.
    if (code == 416 && kept > 0) return;
    throw PlatformError(failure + "HTTP " + std::to_string(code));
  }
  if (wasTooSlow(result, errorText)) {
    throw PlatformError(failure + "less than " + describeRate(request.minimumBytesPerSecond) +
                        " for " + std::to_string(request.slowWindow.count()) + " s");
  }
  if (result != CURLE_OK) {
    std::string why = curl_easy_strerror(result);
    if (errorText[0] != '\0' && why != errorText) why += " (" + std::string(errorText) + ")";
    throw PlatformError(failure + why);
  }
  if (code != 200 && code != 206) {
    throw PlatformError(failure + "HTTP " + std::to_string(code));
  }
}

}  // namespace

void setUpDownloads() { curl_global_init(CURL_GLOBAL_DEFAULT); }

void downloadResumable(const DownloadRequest& request) {
  const std::string failure = "Download of assets for " + request.localeIdentifier + " failed: ";
  if (!hasHttpScheme(request.url)) {
    throw PlatformError(failure + "only http and https URLs are allowed, not " +
                        withoutCredentials(request.url));
  }
  UniqueFd fd = openPartial(request.partialFile, failure);
  try {
    download(request, fd, failure);
  } catch (const PlatformError& error) {
    if (fd) removeIfEmpty(fd, request.partialFile);
    throw PlatformError(hidingCredentials(error.what(), request.url));
  } catch (...) {
    if (fd) removeIfEmpty(fd, request.partialFile);
    throw;
  }
}

}  // namespace ondevice::platform
