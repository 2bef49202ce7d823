#pragma once
// Loading of one Canon CR3 or CR2 file into the raw image record: container, IFDs, maker note,
// supported-model check, sensor geometry, XMP composition, sensor data and level normalisation.
#include <string>

#include "rawinput/XmpOptions.h"

struct RawImage;

// Loads the raw file at `path` into `image`. `wantMetadata`: compose the XMP packet into
// outputXmp; `keepMakerNote`: keep a copy of the maker note for the DNG; `xmpOptions`: passed
// to the XMP readers unchanged (the job's preserve switches arrive already inverted as strip
// switches). Returns 0 or a status of StatusCodes.h; a failure of the XMP reader is returned
// as the reader's own (negative) status. A CR3 that fails before its sensor data is read because
// it ends inside its ftyp or moov box, or right after its ftyp box, fails as kErrShortRead with
// the box and the file's length in the job's log.
int LoadRawFile(const std::string& path, RawImage& image, bool wantMetadata, bool keepMakerNote,
                const XmpOptions& xmpOptions);

// True when the file name's full path can be opened for reading (a folder passes too).
bool RawFileExists(const std::string& fileName);

// The parsing steps of loading on an already open image.rawFile: header and container, the CR3
// box walk or the TIFF IFD chain, the make and model checks, the active-area clamp and the
// default crop. 0 or kErrUnsupportedFormat. The file stays open.
int ParseOpenRawFile(RawImage& image);

// Reads the sensor data into a new cfaPlane with the reader that fits rawCompression (the file
// must be open; the LibRaw reader closes it). Returns the reader's status. A CR3 whose chunk offset
// tables put a track's data past the end of a file that holds all its boxes (the timed metadata's:
// past the end of any file), or whose timed-metadata records LibRaw would give up on, fails as
// kErrShortRead before LibRaw opens it, with what is damaged in the job's log.
int ReadSensorData(RawImage& image);

// Rescales the plane so that black (entry 0 of blackLevel) becomes 0 and white (entry 0 of
// whiteLevel) 65535, then sets the levels to 0 and 65535. Nothing is done when they already are.
int NormalizeRawLevels(RawImage& image);

// Makes sure the record carries a white balance to develop with. The as-shot multipliers stay
// when all three are finite and above zero; otherwise (a maker note whose as-shot levels could not
// be read leaves zeros) the camera's daylight balance from the maker note takes their place.
// False, with the record unchanged, when neither set is usable.
bool SettleWhiteBalance(RawImage& image);
