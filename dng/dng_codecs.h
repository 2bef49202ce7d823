#pragma once
// Tile encoders of the writer: lossless JPEG (our own), baseline JPEG (libjpeg) and JPEG XL
// (libjxl). Each encodes one complete, self-contained image into `out` (replacing its contents)
// and throws the library's error on failure.
#include <cstdint>
#include <vector>

#include "dng/dng_ifd.h"

// Lossless JPEG: SOF3, predictor 1, no point transform, one scan with `components` (1 to 4)
// interleaved components, each with its own Huffman table (table i for component i) built
// optimally for this image with code lengths of at most 16. `bitDepth` is 2 .. 16; samples
// must fit it. `rowStep` and `colStep` are counted in samples; component c of a pixel is at
// colStep offset + c. A difference of 32768 (possible only at 16 bits) is coded as category 16
// without extra bits.
void EncodeLosslessJPEG(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t components, uint32_t bitDepth,
                        int64_t rowStep, int64_t colStep, std::vector<uint8_t>& out);

// Baseline JPEG of 8-bit samples (1 or 3 interleaved components; 3 are stored as YCbCr without
// chroma subsampling unless `subsample` is set). `quality` is the JPEG library's 0..100.
void EncodeBaselineJPEG(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t components, int64_t rowStepBytes,
                        int quality, bool subsample, std::vector<uint8_t>& out);

// JPEG XL codestream of 8-bit or 16-bit samples (1 or 3 interleaved components; `src` points at
// rows of exactly cols x components samples). With `threads` above 1 and the settings' single
// thread flag clear, the encoder's parallel sections run on up to that many band threads
// (RunWorkQueue); the codestream is the same for any thread count.
void EncodeJXL(const void* src, uint32_t rows, uint32_t cols, uint32_t components, uint32_t bitsPerSample,
               const dng_jxl_encode_settings& settings, const dng_jxl_color_encoding& color, std::vector<uint8_t>& out,
               uint32_t threads = 1);
