// Placeholder until the sensor-data readers land.
#include "rawinput/SensorReaders.h"

#include "rawinput/RawImage.h"

void ReadRawPixelsLibRaw(RawImage& image, uint16_t*) { image.decodeStatus = kErrUnsupportedCompression; }

int ReadUncompressedStrip(RawImage&, uint16_t*) { return kErrUnsupportedCompression; }

void RawImage::DecodeLosslessJpegRaw(uint16_t*) { decodeStatus = kErrUnsupportedCompression; }
