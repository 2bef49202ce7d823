#pragma once
// Readers of the stored sensor data into the record's 16-bit plane (rawWidth x rawHeight).
#include <cstdint>
#include <string>

#include "rawinput/LibRawStream.h"

struct RawImage;

// CR3 data through LibRaw (the file is opened by sourcePath; rawFile is closed). Stores its
// status in image.decodeStatus: kErrShortRead when LibRaw reports damaged or truncated data, or
// when the CRX headers of the sample it picked do not describe that sample, do not account for all
// its data, or its coded data holds a run of zeros no coded data can (checked before it decodes
// anything, with the reason in the job's log), or when LibRaw's decoder, without an error of its
// own, stopped short of the end of a subband's coded data (the reason in the job's log);
// kErrUnsupportedFormat for sensor data in a CRX version LibRaw's decoder does not take (whether
// LibRaw picked its track or passed over it); kErrLibRawFailed when it cannot read the file or picks
// data of another size than the record's raw size. Every refusal of the file gives its reason in the
// job's log. LibRaw reads the file as `view` shows it.
void ReadRawPixelsLibRaw(RawImage& image, uint16_t* plane, const LibRawFileView& view = {});

// Logs that the file is cut short: "The file is cut short: it is `fileSize` bytes long, and `what`."
void LogCutShort(int64_t fileSize, const std::string& what);

// Logs that the file ends before its sensor data does: the file is `fileSize` bytes long, and the
// sensor data starts at byte `start` and takes `size` ("398223 bytes", "at least 398223 bytes").
void LogFileCutShort(int64_t fileSize, uint64_t start, const std::string& size);

// Uncompressed strip at rawDataOffset through rawFile. Returns 0, -1035 or -1036.
int ReadUncompressedStrip(RawImage& image, uint16_t* plane);

// Canon lossless-JPEG data is decoded by RawImage::DecodeLosslessJpegRaw (rawFile positioned
// at rawDataOffset); its status is left in decodeStatus.
