/*
 * Wraps one exempi XMP object that each dng_xmp owns. Copies duplicate it with xmp_copy, the
 * destructor frees it, and every constructor first makes sure exempi is initialised for the
 * process. Reads report a missing property through a false result, failed writes throw a program
 * error, and failed allocations throw a memory-full error.
 */
#include "dng/dng_xmp.h"

#include <exempi/xmp.h>

#include <mutex>

#include "dng/dng_errors.h"

void dng_xmp::Initialize() {
  // call_once runs xmp_init a single time even when constructors race on several threads.
  static std::once_flag once;
  std::call_once(once, [] { xmp_init(); });
}

dng_xmp::dng_xmp() {
  Initialize();
  fXmp = xmp_new_empty();
  if (!fXmp) ThrowMemoryFull();
}

dng_xmp::dng_xmp(const dng_xmp& other) {
  Initialize();
  fXmp = xmp_copy(other.fXmp);
  if (!fXmp) ThrowMemoryFull();
}

// The copy is made before the old object is freed, so a failed copy throws with this object
// unchanged.
dng_xmp& dng_xmp::operator=(const dng_xmp& other) {
  if (this != &other) {
    XmpPtr copy = xmp_copy(other.fXmp);
    if (!copy) ThrowMemoryFull();
    xmp_free(fXmp);
    fXmp = copy;
  }
  return *this;
}

dng_xmp::~dng_xmp() { xmp_free(fXmp); }

// Parsing into a fresh object leaves the current contents untouched when the packet does not
// parse.
bool dng_xmp::Parse(const void* data, uint32_t size) {
  XmpPtr parsed = xmp_new_empty();
  if (!parsed) ThrowMemoryFull();
  if (!xmp_parse(parsed, static_cast<const char*>(data), size)) {
    xmp_free(parsed);
    return false;
  }
  xmp_free(fXmp);
  fXmp = parsed;
  return true;
}

bool dng_xmp::Exists(const char* ns, const char* path) const { return xmp_has_property(fXmp, ns, path); }

void dng_xmp::Remove(const char* ns, const char* path) { xmp_delete_property(fXmp, ns, path); }

bool dng_xmp::GetString(const char* ns, const char* path, std::string& value) const {
  XmpStringPtr s = xmp_string_new();
  const bool ok = xmp_get_property(fXmp, ns, path, s, nullptr);
  // value is assigned only on success and is otherwise left as the caller passed it.
  if (ok) value = xmp_string_cstr(s);
  xmp_string_free(s);
  return ok;
}

void dng_xmp::SetString(const char* ns, const char* path, const std::string& value) {
  if (!xmp_set_property(fXmp, ns, path, value.c_str(), 0)) ThrowProgramError("XMP property cannot be set");
}

bool dng_xmp::GetInteger(const char* ns, const char* path, int32_t& value) const {
  return xmp_get_property_int32(fXmp, ns, path, &value, nullptr);
}

void dng_xmp::SetInteger(const char* ns, const char* path, int32_t value) {
  if (!xmp_set_property_int32(fXmp, ns, path, value, 0)) ThrowProgramError("XMP property cannot be set");
}

void dng_xmp::SetBoolean(const char* ns, const char* path, bool value) {
  if (!xmp_set_property_bool(fXmp, ns, path, value, 0)) ThrowProgramError("XMP property cannot be set");
}

bool dng_xmp::IsEmpty() const {
  // Finding one leaf property is enough to prove the packet is not empty.
  XmpIteratorPtr it = xmp_iterator_new(fXmp, nullptr, nullptr,
                                       static_cast<XmpIterOptions>(XMP_ITER_PROPERTIES | XMP_ITER_JUSTLEAFNODES));
  // An iterator that cannot be made counts as empty, so Serialize then returns nothing.
  if (!it) return true;
  XmpStringPtr schema = xmp_string_new();
  XmpStringPtr name = xmp_string_new();
  XmpStringPtr value = xmp_string_new();
  const bool any = xmp_iterator_next(it, schema, name, value, nullptr);
  xmp_string_free(schema);
  xmp_string_free(name);
  xmp_string_free(value);
  xmp_iterator_free(it);
  return !any;
}

std::vector<uint8_t> dng_xmp::Serialize() const {
  // A packet without properties gives an empty vector rather than an empty XMP wrapper.
  if (IsEmpty()) return {};
  XmpStringPtr s = xmp_string_new();
  std::vector<uint8_t> out;
  // When serialisation fails the result is also an empty vector.
  if (xmp_serialize(fXmp, s, XMP_SERIAL_READONLYPACKET, 0)) {
    const char* text = xmp_string_cstr(s);
    const size_t len = xmp_string_len(s);
    out.assign(text, text + len);
  }
  xmp_string_free(s);
  return out;
}
