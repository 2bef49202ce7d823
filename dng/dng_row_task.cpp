#include "dng/dng_row_task.h"

#include <algorithm>

#include "dng/dng_area_task.h"
#include "dng/dng_host.h"

namespace {

class row_task : public dng_area_task {
 public:
  row_task(const char* name, const dng_rect& area, uint32_t stripRows, const std::function<void(const dng_rect&)>& body)
      : dng_area_task(name), fBody(body) {
    const int32_t width = static_cast<int32_t>(std::max<uint32_t>(area.W(), 1));
    fMaxTileSize = dng_point(static_cast<int32_t>(std::max<uint32_t>(stripRows, 1)), width);
    fMinTaskArea = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{256} * 256, 0xFFFFFFFFu));
  }

  void Process(uint32_t, const dng_rect& tile, dng_abort_sniffer*) override { fBody(tile); }

 private:
  const std::function<void(const dng_rect&)>& fBody;
};

}  // namespace

void PerformRowTask(dng_host& host, const dng_rect& area, const char* name,
                    const std::function<void(const dng_rect& strip)>& body, uint32_t stripRows) {
  if (area.IsEmpty()) return;
  row_task task(name, area, stripRows, body);
  host.PerformAreaTask(task, area);
}
