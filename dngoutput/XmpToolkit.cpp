/*
 * Wraps the xmp library's process-wide setup and teardown in an object whose live, successfully
 * set-up instances are counted under one mutex, and adds helpers that create XMP objects and
 * strings or serialise a packet, throwing XmpFailure when the library fails. Log lines go to a
 * sink set per thread, or to stderr when that thread has none.
 */
#include "dngoutput/XmpToolkit.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex gToolkitMutex;
int gToolkitUsers = 0;  // initialised instances alive (guarded by gToolkitMutex)

// Each thread has its own sink, so setting one on a worker does not redirect the log lines of
// other threads.
thread_local XmpLogSink tLogSink;

bool RegisterNamespace(const char* uri, const char* prefix) {
  XmpString registered(xmp_string_new());
  return registered && xmp_register_namespace(uri, prefix, registered.get());
}

}  // namespace

XmpToolkit::XmpToolkit() {
  std::lock_guard<std::mutex> lock(gToolkitMutex);
  // A failed init leaves ok_ false, so the destructor neither decrements the count nor terminates.
  if (!xmp_init()) return;
  if (!RegisterNamespace(xmpns::kExifEx, "exifEX") || !RegisterNamespace(xmpns::kIptcExt, "Iptc4xmpExt")) {
    // This undoes this instance's own successful init before it gives up, keeping init and
    // terminate calls paired.
    xmp_terminate();
    return;
  }
  ok_ = true;
  ++gToolkitUsers;
}

XmpToolkit::~XmpToolkit() {
  if (!ok_) return;
  std::lock_guard<std::mutex> lock(gToolkitMutex);
  --gToolkitUsers;
  xmp_terminate();
}

bool XmpToolkit::IsActive() {
  std::lock_guard<std::mutex> lock(gToolkitMutex);
  // This is true only while at least one fully initialised instance is alive.
  return gToolkitUsers > 0;
}

XmpMeta NewXmpMeta() {
  XmpMeta meta(xmp_new_empty());
  if (!meta) throw XmpFailure("cannot create an XMP object");
  return meta;
}

XmpString NewXmpString() {
  XmpString text(xmp_string_new());
  if (!text) throw XmpFailure("cannot create an XMP string");
  return text;
}

std::string SerializeXmpPacket(XmpPtr xmp) {
  XmpString text = NewXmpString();
  // The packet is written read-only, with newline line ends and two-space indentation.
  if (!xmp_serialize_and_format(xmp, text.get(), XMP_SERIAL_READONLYPACKET, 0, "\n", "  ", 0))
    throw XmpFailure("cannot serialise the XMP packet");
  return std::string(xmp_string_cstr(text.get()), xmp_string_len(text.get()));
}

void SetXmpLogSink(XmpLogSink sink) { tLogSink = std::move(sink); }

void XmpLogLine(const std::string& line) {
  if (tLogSink) {
    tLogSink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}
