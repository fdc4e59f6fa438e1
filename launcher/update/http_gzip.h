#pragma once
// The gzip content coding undone over a body stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/update/response_body.h"

namespace quelby {

/// The longest file name or comment a gzip header may carry.
inline constexpr std::size_t max_gzip_header_field = 65'535;

/// Delivers the gzip (RFC 1952) member read from `inner` decoded. An empty
/// stream is an empty body. Errors of `inner` pass through unchanged.
class GzipBody : public ResponseBody {
 public:
  explicit GzipBody(std::unique_ptr<ResponseBody> inner);
  ~GzipBody() override;

  Result<std::size_t, BodyError> read(std::span<std::uint8_t> buffer) override;

 private:
  struct Inflater;
  enum class State { header, data, trailer, done };

  Result<bool, BodyError> read_header();
  Result<std::size_t, BodyError> read_data(std::span<std::uint8_t> buffer);
  Result<bool, BodyError> read_trailer();
  Result<bool, BodyError> refill();
  BodyError failed(std::string text);

  std::unique_ptr<ResponseBody> inner_;
  std::unique_ptr<Inflater> inflater_;
  std::vector<std::uint8_t> input_;  // compressed bytes read ahead
  std::size_t input_start_ = 0;
  bool inner_ended_ = false;
  State state_ = State::header;
  std::optional<BodyError> error_;
};

}  // namespace quelby
