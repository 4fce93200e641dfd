#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/codecs/brotli_decoder.h"

namespace vantmoor::platform {
namespace {

constexpr std::size_t WINDOW_SIZE = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream,
                                                       std::size_t initial_capacity) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(initial_capacity);
  std::array<std::uint8_t, WINDOW_SIZE> output_window;
  std::size_t consumed = 0;
  while (true) {
    // Feed at most one input window per call; the decoder keeps what it has not used.
    const std::size_t offered = std::min(WINDOW_SIZE, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t available_in = offered;
    std::uint8_t* next_out = output_window.data();
    std::size_t available_out = output_window.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    consumed += offered - available_in;
    out.insert(out.end(), output_window.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream are not part of a well-formed file.
        if (consumed != stream.size())
          return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size())
          return std::nullopt;  // the stream ends early
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace vantmoor::platform
