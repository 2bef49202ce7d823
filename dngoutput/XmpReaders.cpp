// Placeholder until the XMP readers land: composes an empty packet.
#include "dngoutput/XmpReaders.h"

int ReadRawXmpAndCompose(RawImage&, std::string& outputXmp, const XmpOptions&) {
  outputXmp.clear();
  return 0;
}

int ReadTiffRawXmpAndCompose(RawImage&, std::string& outputXmp, const XmpOptions&) {
  outputXmp.clear();
  return 0;
}
