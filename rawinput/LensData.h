#pragma once
// Canon maker-note tag 0x4015: the camera's lens-correction tables, fitted into the record's
// LensWarpModel and VignetteModel.
#include <cstddef>
#include <cstdint>

struct RawImage;

// Handler of one 0x4015 entry met by the maker-note walk: `byteOrder` is the maker note's
// (0x4949 or 0x4D4D), `base` the offset base of its values, then the entry's type, count and
// value (or offset) as read. Reads through image.rawFile; restores the file position on return.
// A record whose bytes do not lie wholly inside the file changes nothing.
void ParseLensCorrectionData(RawImage& image, uint16_t byteOrder, int64_t base, uint16_t type, uint32_t count,
                             uint32_t value);

// The same for a record already in memory (`size` bytes, the tag's count): chooses the layout by
// the size and image.cameraModelId and fits what the record holds into the image's models (and,
// for the shared array layout, its cropFactor). Nothing outside data[0, size) is read.
void ParseLensCorrectionRecord(RawImage& image, const uint8_t* data, size_t size, bool bigEndian);

// Least-squares fit of t = k0 r + k1 r^3 + k2 r^5 + k3 r^7 over n samples. Returns false (k is
// then not to be used) when the system is singular or the inputs are not finite.
bool FitOddRadialPolynomial(size_t n, const double* r, const double* t, double k[4]);

// Least-squares fit of t = k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10 over n samples (r is the
// radius, not its square). Returns false as above.
bool FitEvenRadialPolynomial(size_t n, const double* r, const double* t, double k[5]);

// Largest k0 (bisection in [0.001, 2], to within 1/diagonal) for which the distortion polynomial
// k0 r + k1 r^3 + k2 r^5 + k3 r^7 maps neither the frame corners nor its edge midpoints outside
// the frame; k[0] itself when k1 = k2 = k3 = 0.
double BoundLinearTerm(const double k[4], double width, double height);
