#pragma once
// How far LibRaw's CRX decoder read into the coded data of each subband of a sample, judged: a
// subband that it decoded to its end was read to within a few bytes of its end; one it stopped
// short of, because damaged data let it decode the subband's lines from fewer bits, was not. The
// stream serves the coded data in pieces and keeps where the reads reached (BoundedLibRawStream::
// ServeInPieces); the lines at the end of a subband that the decoder never decodes (CrxLines.h)
// are not counted as data it stopped short of.
#include <libraw/libraw_datastream.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rawinput/CrxHeaders.h"
#include "rawinput/LibRawStream.h"

// The pieces LibRaw's CRX decoder is served its coded data in while it unpacks (its own reads ask
// for up to 64 KiB). The decoder reads a subband from its start in order, and reads on only once it
// has used all it has. The pieces make 16 times LibRaw's own reads: the EOS M50 sample's 20 MB of
// coded data, read as LibRaw reads it, takes 3 ms in its 306 reads, 27 ms in 4,886 pieces of 4 KiB,
// 14 ms in pieces of 8 KiB and 9 ms in pieces of 16 KiB, spread over the threads that decode the
// planes. Its load through LibRaw (about 0.3 s) and whole conversions of the sample files took no
// longer beyond noise.
inline constexpr size_t kCrxReadPiece = 4096;

// How many bytes at the end of a subband's coded data the decoder may leave unread: the last this
// many bytes are served as a piece of their own, and a subband whose last piece the decoder never
// asked for was stopped short of. The decoder reads every subband of the sample files to its last
// byte, and those of the camera files measured to within 13 bytes; a writer that padded a subband
// to a 512-byte sector without declaring it would leave less than this. The damage the decoder
// stops short of leaves thousands of bytes unread.
inline constexpr size_t kCrxReadSlack = 512;

// The file ranges of the coded data of the sample at file offset `sample`, one for each subband.
std::vector<FileRange> CrxCodedRanges(int64_t sample, const std::vector<CrxCodedData>& coded);

// The first subband of the sample at file offset `sample` (in `input`, which must hold it) whose
// coded data the decoder stopped short of, having never read into its last kCrxReadSlack bytes
// (`reached`: where the reads into each subband ended, as StopPieces gives them), as a part of a
// sentence after "the decoder": "stopped short of the end of ... were never read"; empty when there
// is none. Of a subband whose last lines the decoder never decodes, the data of those lines (as far
// as their codes go, read from `input`) is not counted.
std::string CrxStoppedShort(LibRaw_abstract_datastream& input, int64_t sample, const std::vector<CrxCodedData>& coded,
                            const std::vector<int64_t>& reached);
