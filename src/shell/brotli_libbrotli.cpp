/*
 * Decodes a complete Brotli stream in one call: libbrotli's streaming decoder gets all the input
 * at once and drains into a 4096-byte buffer, whose filled part is appended to the result on each
 * turn.
 */
#include <brotli/decode.h>

#include <memory>

#include "brotli.h"

namespace korrid::shell {

std::optional<std::string> brotli_decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  size_t available_in = stream.size();
  char buffer[4096];
  for (;;) {
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    size_t available_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
    // Bytes left after the stream's end count as trailing data, so the whole call fails.
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    // A request for more input means a truncated stream, and is refused like an error.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace korrid::shell
