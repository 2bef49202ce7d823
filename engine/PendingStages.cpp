// Stand-ins for development stages that no module defines yet, so that the program links while
// they are being built. The build defines BRANNOCK_PENDING_<stage> only for a stage whose
// definition it cannot find in the stage modules; each stand-in reports a missing buffer.
#include "rawinput/RawImage.h"

#ifdef BRANNOCK_PENDING_Demosaic
int RawImage::Demosaic(int) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_CorrectLens
int RawImage::CorrectLens(bool, bool, bool) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ConvertToFloatPlanes
int RawImage::ConvertToFloatPlanes(bool, float) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ReduceColorNoise
int RawImage::ReduceColorNoise(float, float, float, const uint16_t*, int, int) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ReduceLuminanceNoise
int RawImage::ReduceLuminanceNoise(float, int) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ApplyClarity
int RawImage::ApplyClarity(int) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ApplySharpening
int RawImage::ApplySharpening(int, int, bool, int) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ApplyBaseSharpening
int RawImage::ApplyBaseSharpening(int) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ConvertLumaChromaToRgb
int RawImage::ConvertLumaChromaToRgb(float, float, float, float, const uint16_t*) { return kErrMissingBuffer; }
#endif
#ifdef BRANNOCK_PENDING_ConvertToOutputImage
int RawImage::ConvertToOutputImage(int) { return kErrMissingBuffer; }
#endif
