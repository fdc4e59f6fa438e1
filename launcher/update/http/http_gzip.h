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

  Result<std::size_t, StreamError> read(std::span<std::uint8_t> buffer) override;

 private:
  struct Inflater;
  enum class State { header, data, trailer, done };

  Result<bool, StreamError> read_header();
  Result<std::size_t, StreamError> read_data(std::span<std::uint8_t> buffer);
  Result<bool, StreamError> read_trailer();
  Result<bool, StreamError> refill();
  StreamError failed(std::string text);

  std::unique_ptr<ResponseBody> inner_;
  std::unique_ptr<Inflater> inflater_;
  std::vector<std::uint8_t> input_;  // compressed bytes read ahead
  std::size_t input_start_ = 0;
  bool inner_ended_ = false;
  State state_ = State::header;
  std::optional<StreamError> error_;
};

}  // namespace quelby
