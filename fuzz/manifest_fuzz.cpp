// Feeds bytes to the release manifest reader as the body of a response.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "launcher/update/manifest/release_manifest.h"

namespace {

// The body bytes as a stream, then its end.
class MemoryBody : public quelby::ResponseBody {
 public:
  explicit MemoryBody(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  quelby::Result<std::size_t, quelby::StreamError> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min(buffer.size(), bytes_.size());
    if (count > 0) std::memcpy(buffer.data(), bytes_.data(), count);
    bytes_ = bytes_.subspan(count);
    return count;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryBody body(std::span<const std::uint8_t>(data, size));
  const auto latest = quelby::read_release_manifest(body);
  // Either way the outcome's text is read, as the update pass would show it.
  volatile std::size_t shown = latest ? latest->file.size() : latest.error().size();
  (void)shown;
  return 0;
}
