#pragma once
// Status codes of loading and development (0 is success).

inline constexpr int kOk = 0;
inline constexpr int kErrMissingBuffer = -1;
inline constexpr int kErrDecoderNoBuffer = -99;
inline constexpr int kErrOpenFile = -1010;
inline constexpr int kErrUnsupportedFormat = -1030;
inline constexpr int kErrShortRead = -1035;  // data ends early or is damaged
inline constexpr int kErrPackedBitDepth = -1036;
inline constexpr int kErrUnsupportedCompression = -1037;
inline constexpr int kErrInvalidImageValues = -1039;  // values that describe no image (damaged input)
inline constexpr int kErrSliceBufferAlloc = -2002;
inline constexpr int kErrJpegBufferAlloc = -2003;
inline constexpr int kErrJpegFrameHeader = -2004;
inline constexpr int kErrJpegScanHeader = -2005;
inline constexpr int kErrJpegDecoderSetup = -2006;
inline constexpr int kErrNoWhiteBalance = -1045;   // neither an as-shot nor a daylight balance
inline constexpr int kErrToneCurveFailed = -2101;  // the job's tone tables could not be built
inline constexpr int kErrLibRawFailed = -9292;
inline constexpr int kErrLensDataAbsent = -9900;
inline constexpr int kErrLensPlaneCount = -9901;
inline constexpr int kErrUnsupportedCfa = -9902;
inline constexpr int kErrLensFailed = -9999;

// Metadata (XMP).
inline constexpr int kErrXmpBuffer = -530;         // the metadata buffer cannot be allocated
inline constexpr int kErrXmpFailed = -540;         // unreadable or inconsistent metadata, toolkit failure
inline constexpr int kErrXmpFileNotTaken = -550;   // the toolkit cannot open the file
inline constexpr int kErrXmpCannotPut = -630;      // the file cannot take the packet
inline constexpr int kErrXmpOpenForUpdate = -640;  // the file cannot be opened for update

// Saving the DNG.
inline constexpr int kErrFileSaveFailed = 19711;       // the file layer's save failures: the log explains
inline constexpr int kErrFileSaveFailedOther = 19712;  // them with the save text (no stage returns them)
inline constexpr int kErrDngWriteException = -1090;
inline constexpr int kErrDngOpenFailed = -1095;
inline constexpr int kErrOutputNameTooLong = -1096;  // the output name or path exceeds the file system's limit
