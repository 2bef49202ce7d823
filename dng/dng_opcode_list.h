#pragma once
// Opcodes of the DNG opcode lists and their serialisation. In the file (big-endian) a list is a
// count followed by, per opcode: ID, minimum DNG version, flags, parameter byte count, parameters.
#include <cstdint>
#include <memory>
#include <vector>

#include "dng/dng_rect.h"
#include "dng/dng_types.h"

class dng_host;
class dng_image;
class dng_memory_allocator;
class dng_memory_block;
class dng_negative;
class dng_pixel_buffer;
class dng_stream;

enum : uint32_t {
  dngOpcode_WarpRectilinear = 1,
  dngOpcode_WarpFisheye = 2,
  dngOpcode_FixVignetteRadial = 3,
  dngOpcode_FixBadPixelsConstant = 4,
  dngOpcode_FixBadPixelsList = 5,
  dngOpcode_TrimBounds = 6,
  dngOpcode_MapTable = 7,
  dngOpcode_MapPolynomial = 8,
  dngOpcode_GainMap = 9,
  dngOpcode_DeltaPerRow = 10,
  dngOpcode_DeltaPerColumn = 11,
  dngOpcode_ScalePerRow = 12,
  dngOpcode_ScalePerColumn = 13,
  dngOpcode_WarpRectilinear2 = 14,
};

class dng_opcode {
 public:
  enum : uint32_t {
    kFlag_None = 0,
    kFlag_Optional = 1,       // a reader that cannot apply it may skip it
    kFlag_SkipIfPreview = 2,  // may be skipped for previews
  };

  dng_opcode(uint32_t opcodeID, uint32_t minVersion, uint32_t flags)
      : fOpcodeID(opcodeID), fMinVersion(minVersion), fFlags(flags) {}
  virtual ~dng_opcode() = default;

  uint32_t OpcodeID() const { return fOpcodeID; }
  uint32_t Flags() const { return fFlags; }
  void SetFlags(uint32_t flags) { fFlags = flags; }
  bool Optional() const { return (fFlags & kFlag_Optional) != 0; }
  bool SkipIfPreview() const { return (fFlags & kFlag_SkipIfPreview) != 0; }
  // The DNG version a reader needs to apply this opcode; 0 when `includeOptional` is false and
  // the opcode is optional.
  uint32_t MinVersion(bool includeOptional) const { return (Optional() && !includeOptional) ? 0 : fMinVersion; }

  // Writes the parameter bytes (big-endian, without the byte count).
  virtual void PutData(dng_stream& stream) const = 0;

  // Applies the opcode to an image, which it may replace. The default throws 100001.
  virtual void Apply(dng_host& host, dng_negative& negative, std::unique_ptr<dng_image>& image);

 protected:
  uint32_t fOpcodeID;
  uint32_t fMinVersion;
  uint32_t fFlags;
};

// Opcodes that change pixels in place, tile by tile, on buffers of BufferPixelType.
class dng_inplace_opcode : public dng_opcode {
 public:
  using dng_opcode::dng_opcode;

  virtual uint32_t BufferPixelType(uint32_t imagePixelType) { return imagePixelType; }
  // The part of the image the opcode changes (the default: all of it).
  virtual dng_rect ModifiedBounds(const dng_rect& imageBounds) { return imageBounds; }
  // Called once before the tiles, with the thread count and tile size of the run.
  virtual void Prepare(dng_negative& negative, uint32_t threadCount, const dng_point& tileSize,
                       const dng_rect& imageBounds, uint32_t imagePlanes, uint32_t bufferPixelType,
                       dng_memory_allocator& allocator);
  virtual void ProcessArea(dng_negative& negative, uint32_t threadIndex, dng_pixel_buffer& buffer,
                           const dng_rect& dstArea, const dng_rect& imageBounds) = 0;

  // Runs Prepare and ProcessArea over the modified bounds on the host's threads.
  void Apply(dng_host& host, dng_negative& negative, std::unique_ptr<dng_image>& image) override;
};

class dng_opcode_list {
 public:
  explicit dng_opcode_list(uint32_t stage = 1) : fStage(stage) {}

  uint32_t Stage() const { return fStage; }
  bool IsEmpty() const { return fList.empty(); }
  bool NotEmpty() const { return !fList.empty(); }
  uint32_t Count() const { return static_cast<uint32_t>(fList.size()); }
  dng_opcode& Entry(uint32_t index) { return *fList.at(index); }
  const dng_opcode& Entry(uint32_t index) const { return *fList.at(index); }

  void Append(std::unique_ptr<dng_opcode> opcode);
  void Clear() { fList.clear(); }

  // Largest MinVersion of the opcodes (0 when empty).
  uint32_t MinVersion(bool includeOptional) const;
  // True when some opcode is not optional.
  bool AlwaysApply() const;

  // The serialised list, or null when the list is empty.
  std::unique_ptr<dng_memory_block> Spool(dng_host& host) const;

  // Applies every opcode in order (optional ones too).
  void Apply(dng_host& host, dng_negative& negative, std::unique_ptr<dng_image>& image) const;

 private:
  uint32_t fStage;
  std::vector<std::unique_ptr<dng_opcode>> fList;
};
