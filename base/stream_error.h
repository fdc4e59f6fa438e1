#pragma once
// The one error of a byte stream, from the socket up to a response body.

#include <string>

namespace quelby {

/// Why a read or write failed; the kind decides what the reader does next.
enum class StreamErrorKind {
  timed_out,        // a socket time-out, the connect time limit or the request's deadline ran out
  interrupted,      // a signal cut the call short; it may be made again
  connection_lost,  // reset, aborted, a broken pipe, or over TLS an end without the closing alert
  other,
};

/// A failed read or write on a byte stream: its kind and its exact text.
struct StreamError {
  StreamErrorKind kind = StreamErrorKind::other;
  std::string text;
};

}  // namespace quelby
