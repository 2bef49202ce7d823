/*
 * Keeps the exempi toolkit initialised for the process and wraps its C objects in owning handles.
 * NewXmpMeta and NewXmpString throw XmpFailure on refusal. ListXmpNodes and SerializeXmpPacket
 * build on those handles.
 */
#include "rawinput/XmpToolkit.h"

#include <mutex>

namespace {

std::mutex gToolkitMutex;  // start and end of the toolkit are not thread-safe

bool RegisterNamespace(const char* uri, const char* prefix) {
  XmpString registered(xmp_string_new());
  return registered && xmp_register_namespace(uri, prefix, registered.get());
}

}  // namespace

XmpToolkit::XmpToolkit() {
  std::lock_guard<std::mutex> lock(gToolkitMutex);
  // On a failed init ok_ stays false, so the destructor terminates nothing.
  if (!xmp_init()) return;
  // A failed registration undoes the init, keeping ok_ false.
  if (!RegisterNamespace(xmpns::kExifEx, "exifEX") || !RegisterNamespace(xmpns::kIptcExt, "Iptc4xmpExt")) {
    xmp_terminate();
    return;
  }
  ok_ = true;
}

XmpToolkit::~XmpToolkit() {
  if (!ok_) return;
  std::lock_guard<std::mutex> lock(gToolkitMutex);
  xmp_terminate();
}

bool EnsureXmpToolkit() {
  // A function-local static is built once, even across threads, and destroyed at exit.
  static XmpToolkit toolkit;
  return toolkit.ok();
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

std::vector<XmpNode> ListXmpNodes(XmpPtr xmp, const char* ns, uint32_t iterOptions) {
  std::vector<XmpNode> nodes;
  XmpIterator iter(xmp_iterator_new(xmp, ns, nullptr, static_cast<XmpIterOptions>(iterOptions)));
  if (!iter) return nodes;  // nothing to walk (an unknown or empty namespace)
  XmpString schema = NewXmpString(), path = NewXmpString(), value = NewXmpString();
  uint32_t options = 0;
  while (xmp_iterator_next(iter.get(), schema.get(), path.get(), value.get(), &options)) {
    if (xmp_string_len(path.get()) == 0) continue;  // a schema node
    // The value is copied with its length, so embedded NUL bytes are kept.
    nodes.push_back({xmp_string_cstr(schema.get()), xmp_string_cstr(path.get()),
                     std::string(xmp_string_cstr(value.get()), xmp_string_len(value.get())), options});
  }
  return nodes;
}

std::string SerializeXmpPacket(XmpPtr xmp) {
  XmpString text = NewXmpString();
  if (!xmp_serialize_and_format(xmp, text.get(), XMP_SERIAL_READONLYPACKET, 0, "\n", "  ", 0))
    throw XmpFailure("cannot serialise the XMP packet");
  return std::string(xmp_string_cstr(text.get()), xmp_string_len(text.get()));
}
