/*
 * Runs opcodes on images and writes opcode lists out. An in-place opcode's Apply clips its
 * ModifiedBounds to the image and hands that area to the host as an area task. The task gives each
 * thread its own tile buffer and calls the opcode's Prepare once with the thread count and tile
 * size. For each tile it then reads the pixels, lets ProcessArea change them and writes them back.
 * The list's Apply calls each opcode in order, and Spool serialises the list, measuring each
 * opcode's parameters first so their byte count can come before them.
 */
#include "dng/dng_opcode_list.h"

#include <algorithm>
#include <mutex>

#include "dng/dng_area_task.h"
#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_memory.h"
#include "dng/dng_safe_arithmetic.h"
#include "dng/dng_stream.h"

void dng_opcode::Apply(dng_host&, dng_negative&, std::unique_ptr<dng_image>&) {
  ThrowNotYetImplemented("Opcode cannot be applied");
}

void dng_inplace_opcode::Prepare(dng_negative&, uint32_t, const dng_point&, const dng_rect&, uint32_t, uint32_t,
                                 dng_memory_allocator&) {}

namespace {

class inplace_opcode_task : public dng_area_task {
 public:
  inplace_opcode_task(dng_inplace_opcode& opcode, dng_negative& negative, dng_image& image)
      : dng_area_task("dng_inplace_opcode_task"), fOpcode(opcode), fNegative(negative), fImage(image) {
    // The tile buffers use the opcode's chosen pixel type, which may differ from the image's own.
    fPixelType = opcode.BufferPixelType(image.PixelType());
    fMinTaskArea = 256 * 256;
    fMaxTileSize = dng_point(256, 256);
  }

  void Start(uint32_t threadCount, const dng_rect&, const dng_point& tileSize, dng_memory_allocator* allocator,
             dng_abort_sniffer*) override {
    dng_memory_allocator& a = allocator ? *allocator : gDefaultDNGMemoryAllocator;
    const uint32_t bytes = dng_pixel_buffer::BufferSize(tileSize, fImage.Planes(), fPixelType, pcRowInterleavedAlign16);
    fBuffers.clear();
    // Each thread gets its own buffer, sized for the largest tile with 16-byte aligned
    // row-interleaved planes, so concurrent tiles never share scratch memory.
    for (uint32_t i = 0; i < threadCount; ++i) fBuffers.push_back(a.Allocate(bytes));
    fOpcode.Prepare(fNegative, threadCount, tileSize, fImage.Bounds(), fImage.Planes(), fPixelType, a);
  }

  void Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer*) override {
    // The index selects a buffer allocated in Start, so Start must run before any Process.
    if (threadIndex >= fBuffers.size()) ThrowProgramError("Thread index beyond the task's thread count");
    dng_pixel_buffer buffer(tile, 0, fImage.Planes(), fPixelType, pcRowInterleavedAlign16,
                            fBuffers[threadIndex]->Buffer());
    fImage.Get(buffer);
    fOpcode.ProcessArea(fNegative, threadIndex, buffer, tile, fImage.Bounds());
    fImage.Put(buffer);
  }

 private:
  dng_inplace_opcode& fOpcode;
  dng_negative& fNegative;
  dng_image& fImage;
  uint32_t fPixelType;
  std::vector<std::unique_ptr<dng_memory_block>> fBuffers;
};

}  // namespace

void dng_inplace_opcode::Apply(dng_host& host, dng_negative& negative, std::unique_ptr<dng_image>& image) {
  if (!image) ThrowProgramError("No image");
  // Only the part of the modified bounds inside the image is processed, and an empty overlap
  // returns without starting a task.
  const dng_rect area = ModifiedBounds(image->Bounds()) & image->Bounds();
  if (area.IsEmpty()) return;
  inplace_opcode_task task(*this, negative, *image);
  host.PerformAreaTask(task, area);
}

void dng_opcode_list::Append(std::unique_ptr<dng_opcode> opcode) {
  // Null opcodes are dropped rather than stored.
  if (opcode) fList.push_back(std::move(opcode));
}

uint32_t dng_opcode_list::MinVersion(bool includeOptional) const {
  uint32_t v = 0;
  for (const auto& op : fList) v = std::max(v, op->MinVersion(includeOptional));
  return v;
}

bool dng_opcode_list::AlwaysApply() const {
  return std::any_of(fList.begin(), fList.end(), [](const auto& op) { return !op->Optional(); });
}

std::unique_ptr<dng_memory_block> dng_opcode_list::Spool(dng_host& host) const {
  if (fList.empty()) return nullptr;
  dng_memory_stream stream(host.Allocator());
  stream.SetBigEndian();
  stream.Put_uint32(Count());
  for (const auto& op : fList) {
    dng_memory_stream params(host.Allocator());
    params.SetBigEndian();
    op->PutData(params);
    const std::vector<uint8_t> bytes = params.AsVector();
    stream.Put_uint32(op->OpcodeID());
    // Spooled with includeOptional true, so the stored version is the opcode's own even when the
    // opcode is optional.
    stream.Put_uint32(op->MinVersion(true));
    stream.Put_uint32(op->Flags());
    // The parameter byte count must fit in 32 bits, since it is written as a uint32.
    stream.Put_uint32(ConvertUint64ToUint32(bytes.size(), "Opcode too large"));
    stream.Put(bytes.data(), bytes.size());
  }
  return stream.AsMemoryBlock(host.Allocator());
}

void dng_opcode_list::Apply(dng_host& host, dng_negative& negative, std::unique_ptr<dng_image>& image) const {
  // Unlike ApplyOpcodes in the stage builder, this does not catch errors from optional opcodes.
  for (const auto& op : fList) op->Apply(host, negative, image);
}
