#pragma once
// Decodes a JPEG in memory for tests (libjpeg), without letting a bad stream end the program.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

namespace jpegtest {

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// The samples of a JPEG, row by row (empty when it does not decode); its size when asked.
inline std::vector<uint16_t> DecodeJpeg(const std::vector<uint8_t>& data, uint32_t* width = nullptr,
                                        uint32_t* height = nullptr, uint32_t* components = nullptr) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); };
  std::vector<uint16_t> out;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), data.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  if (width) *width = cinfo.output_width;
  if (height) *height = cinfo.output_height;
  if (components) *components = static_cast<uint32_t>(cinfo.output_components);
  std::vector<uint8_t> row(size_t{cinfo.output_width} * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    out.insert(out.end(), row.begin(), row.end());
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace jpegtest
