// Baseline JPEG through libjpeg and JPEG XL through libjxl.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jxl/encode.h>
#include <jxl/parallel_runner.h>

#include "dng/dng_codecs.h"
#include "dng/dng_errors.h"
#include "platform/BandThreads.h"

namespace {

// mgr must stay first: libjpeg passes back a pointer to it, which JpegErrorExit casts to the whole
// struct to reach the jump buffer and message.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// CompressBaseline.
void JpegErrorExit(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Warnings and trace messages are dropped.
void JpegSilence(j_common_ptr, int) {}

// Plain C-style body: no C++ objects with destructors live across setjmp/longjmp.
// Returns false with `error` filled when libjpeg failed.
bool CompressBaseline(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t components, int64_t rowStepBytes,
                      int quality, bool subsample, unsigned char** buffer, unsigned long* size, char* error) {
  jpeg_compress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = JpegErrorExit;
  jerr.mgr.emit_message = JpegSilence;
  // setjmp returns nonzero only after a libjpeg error; destroying releases libjpeg's own memory,
  // while any output buffer is left for the caller to free.
  if (setjmp(jerr.jump)) {
    std::strcpy(error, jerr.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates and grows the output buffer itself, which is why EncodeBaselineJPEG frees it
  // with std::free.
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = cols;
  cinfo.image_height = rows;
  cinfo.input_components = static_cast<int>(components);
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // jpeg_set_defaults reads in_color_space, so it must come after that is set.
  jpeg_set_defaults(&cinfo);
  // TRUE limits quantisation values to the baseline range.
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Huffman tables are built from the image's own statistics rather than the standard tables.
  cinfo.optimize_coding = TRUE;
  // Setting every component's sampling factor to 1 keeps chroma at full resolution instead of the
  // default subsampling.
  if (components == 3 && !subsample) {
    for (int c = 0; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // rowStepBytes lets rows sit at any stride; the cast is needed only because libjpeg's row type
    // is non-const.
    JSAMPROW row = const_cast<JSAMPROW>(src + static_cast<int64_t>(cinfo.next_scanline) * rowStepBytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// The encoder is destroyed on every exit, including when a check throws.
struct JxlEncoderHolder {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  ~JxlEncoderHolder() {
    if (enc) JxlEncoderDestroy(enc);
  }
};

// The encoder's parallel sections on the band threads' work queue: `runnerOpaque` points to the
// thread limit; each value of the range is one item, and the worker's index is the encoder's
// thread number.
JxlParallelRetCode RunJxlOnWorkQueue(void* runnerOpaque, void* jpegxlOpaque, JxlParallelRunInit init,
                                     JxlParallelRunFunction func, uint32_t startRange, uint32_t endRange) {
  // Example: a limit of 8 and the range 0..3 give count 3 and 3 workers; an empty range still
  // reports 1 worker to init.
  const uint32_t limit = *static_cast<const uint32_t*>(runnerOpaque);
  const size_t count = endRange > startRange ? endRange - startRange : 0;
  const uint32_t workers = static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>(limit, count)));
  // init gets the worker count before any item runs, and a nonzero status is passed back to the
  // encoder unchanged.
  const JxlParallelRetCode status = init(jpegxlOpaque, workers);
  if (status != 0) return status;
  try {
    RunWorkQueueOnWorkers(count, workers, [&](size_t i, uint32_t worker) {
      func(jpegxlOpaque, startRange + static_cast<uint32_t>(i), worker);
    });
  } catch (...) {
    return JXL_PARALLEL_RET_RUNNER_ERROR;
  }
  return 0;
}

}  // namespace

void EncodeBaselineJPEG(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t components, int64_t rowStepBytes,
                        int quality, bool subsample, std::vector<uint8_t>& out) {
  // 65500 is libjpeg's largest image dimension.
  if ((components != 1 && components != 3) || rows == 0 || cols == 0 || rows > 65500 || cols > 65500) {
    ThrowProgramError("Bad JPEG parameters");
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char error[JMSG_LENGTH_MAX] = {};
  const bool ok =
      CompressBaseline(src, rows, cols, components, rowStepBytes, quality, subsample, &buffer, &size, error);
  // The buffer is freed on both paths, and the throw comes only after it is freed.
  if (ok && buffer) out.assign(buffer, buffer + size);
  std::free(buffer);
  if (!ok) Throw_dng_error(dng_error_unknown, error);
}

void EncodeJXL(const void* src, uint32_t rows, uint32_t cols, uint32_t components, uint32_t bitsPerSample,
               const dng_jxl_encode_settings& settings, const dng_jxl_color_encoding& color, std::vector<uint8_t>& out,
               uint32_t threads) {
  if ((components != 1 && components != 3) || (bitsPerSample != 8 && bitsPerSample != 16) || rows == 0 || cols == 0) {
    ThrowProgramError("Bad JPEG XL parameters");
  }
  JxlEncoderHolder h;
  // A null encoder from JxlEncoderCreate is treated as out of memory.
  if (!h.enc) ThrowMemoryFull();
  auto check = [](JxlEncoderStatus s, const char* what) {
    if (s != JXL_ENC_SUCCESS) ThrowProgramError(what);
  };
  // Produces a bare codestream with no container boxes.
  check(JxlEncoderUseContainer(h.enc, JXL_FALSE), "JPEG XL container setting failed");
  if (threads > 1 && !settings.singleThread) {
    // The runner keeps a pointer to `threads`; that stays valid because the encoder is destroyed
    // before this function returns.
    check(JxlEncoderSetParallelRunner(h.enc, RunJxlOnWorkQueue, &threads), "JPEG XL thread runner rejected");
  }

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = cols;
  info.ysize = rows;
  info.bits_per_sample = bitsPerSample;
  info.exponent_bits_per_sample = 0;
  info.num_color_channels = components;
  info.num_extra_channels = 0;
  info.alpha_bits = 0;
  // libjxl's lossless mode needs the original colour profile kept.
  info.uses_original_profile = settings.lossless ? JXL_TRUE : JXL_FALSE;
  check(JxlEncoderSetBasicInfo(h.enc, &info), "JPEG XL basic info rejected");

  JxlColorEncoding ce;
  std::memset(&ce, 0, sizeof ce);
  ce.color_space = color.grey || components == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  ce.white_point = JXL_WHITE_POINT_D65;
  ce.primaries = color.bt2100Primaries ? JXL_PRIMARIES_2100 : JXL_PRIMARIES_SRGB;
  ce.transfer_function = color.linear ? JXL_TRANSFER_FUNCTION_LINEAR : JXL_TRANSFER_FUNCTION_SRGB;
  ce.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
  check(JxlEncoderSetColorEncoding(h.enc, &ce), "JPEG XL colour encoding rejected");

  JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(h.enc, nullptr);
  if (!fs) ThrowMemoryFull();
  if (settings.lossless) {
    check(JxlEncoderSetFrameLossless(fs, JXL_TRUE), "JPEG XL lossless setting failed");
  } else {
    check(JxlEncoderSetFrameDistance(fs, settings.distance), "JPEG XL distance rejected");
  }
  check(JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_EFFORT, static_cast<int64_t>(settings.effort)),
        "JPEG XL effort rejected");
  check(JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_DECODING_SPEED,
                                         static_cast<int64_t>(settings.decodeSpeed)),
        "JPEG XL decode speed rejected");

  // Alignment 0 means rows are tightly packed, so unlike the baseline JPEG path, `src` must be
  // contiguous.
  JxlPixelFormat format = {components, bitsPerSample == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const size_t bytes = static_cast<size_t>(rows) * cols * components * (bitsPerSample / 8);
  check(JxlEncoderAddImageFrame(fs, &format, src, bytes), "JPEG XL frame rejected");
  // Closing the input lets ProcessOutput finish with success once all output is written.
  JxlEncoderCloseInput(h.enc);

  // Example: 256 x 256 x 3 samples at 8 bits is 196608 bytes, giving a 49152-byte starting buffer;
  // small images start at 4096 bytes.
  out.resize(std::max<size_t>(bytes / 4, 4096));
  uint8_t* next = out.data();
  size_t avail = out.size();
  for (;;) {
    const JxlEncoderStatus s = JxlEncoderProcessOutput(h.enc, &next, &avail);
    if (s == JXL_ENC_SUCCESS) break;
    if (s != JXL_ENC_NEED_MORE_OUTPUT) ThrowProgramError("JPEG XL encoding failed");
    // The written length is saved first because resize may move the data.
    const size_t used = static_cast<size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  // Trims the buffer to the bytes actually written.
  out.resize(static_cast<size_t>(next - out.data()));
}
