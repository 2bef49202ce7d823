#pragma once
// One queued conversion: everything a worker needs to convert one raw file, captured when the
// file is added. The job carries its own deep copy of the options, so changing an option after a
// file was queued leaves that file's conversion as it was.
#include <wx/filename.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

#include "settings/ConversionSettings.h"

inline constexpr uint8_t kJobKindOrdinary = 0;
inline constexpr uint8_t kJobKindExternalEdit = 1;  // the DNG replaces the handed-over image

// rawProcessTypeV4 of a job that only saves the raw file's embedded JPEG preview.
inline constexpr int kRawProcessPreviewOnly = 100;

struct ConversionJob {
  // Arguments are copied, not kept.
  ConversionJob(const wxFileName& input, const wxFileName& output, const ConversionSettings& jobSettings, uint8_t kind)
      : settings(jobSettings), inputFileName(input), outputFileName(output), jobKind(kind) {}

  void SetCameraProfileName(const wxString& name) { settings.cameraProfileName = name; }
  void SetCameraProfileData(size_t size, const uint8_t* bytes) {
    settings.cameraProfileData.assign(bytes, bytes + (bytes ? size : 0));
  }

  ConversionSettings settings;
  wxFileName inputFileName;   // the raw file (for an external edit: the master raw file)
  wxFileName outputFileName;  // the DNG, date and time tokens unresolved; empty for a preview job
  uint8_t jobKind = kJobKindOrdinary;
  // A warning said as the job's first log line (an error line), e.g. that its sequence number may
  // be given again; empty for none.
  wxString note;
};
