// Whether a download arrived whole, from what the transport reports of it.
//
// Measured on WebKitGTK 2.50 with libsoup 3: an HTTP/1.0 response whose
// server closes the connection cleanly before the announced Content-Length
// is reported as finished, not failed (HTTP/1.1 ones, resets and cut-short
// gzip streams do fail). So the engine's word is not enough where a length
// was announced. The received length counts decoded bytes, while the
// announced one is that of the bytes on the wire.
#pragma once

#include <cstdint>
#include <optional>

namespace korrid::shell {

struct ReceivedBody {
  // Bytes the engine wrote, after any content decoding.
  std::uint64_t received = 0;
  // The length the response framed its body with (Content-Length), when it
  // did; a chunked or close-delimited body announces none.
  std::optional<std::uint64_t> announced;
  // The body came content-encoded (gzip, br, ...): the announced length is
  // that of the encoded bytes, which nobody reports, so only the decoder,
  // which fails on a cut-short stream, can tell.
  bool encoded = false;
};

// True when nothing says the body is short: the engine finished and, where
// a length of the written bytes was announced, exactly that many arrived.
bool body_is_complete(const ReceivedBody& body);

}  // namespace korrid::shell
