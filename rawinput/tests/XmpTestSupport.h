#pragma once
// Helpers shared by the XMP tests: the toolkit for the test program, packets written as RDF
// bodies, and property reads.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <optional>
#include <string>
#include <vector>

#include "rawinput/XmpToolkit.h"

namespace xmptest {

class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    toolkit_ = std::make_unique<XmpToolkit>();
    ASSERT_TRUE(toolkit_->ok());
  }
  void TearDown() override { toolkit_.reset(); }

 private:
  std::unique_ptr<XmpToolkit> toolkit_;
};

// The creator tool the program names: its version and the platform it runs on, as the kernel
// reports it (a native build runs where it was built).
inline std::string ExpectedCreatorTool() {
  utsname u{};
  EXPECT_EQ(uname(&u), 0);
  return std::string("Sorvanel Brannock 4.0 (") + u.sysname + " " + u.machine + ")";
}

// An XMP packet with one description holding `body`; every prefix the tests use is declared.
inline std::string Packet(const std::string& body) {
  return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
         R"(<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/")"
         R"( xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:aux="http://ns.adobe.com/exif/1.0/aux/")"
         R"( xmlns:exifEX="http://cipa.jp/exif/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
         R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")"
         R"( xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/")"
         R"( xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/")"
         R"( xmlns:Iptc4xmpExt="http://iptc.org/std/Iptc4xmpExt/2008-02-29/">)" +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

inline XmpMeta Parse(const std::string& packet) {
  XmpMeta meta(xmp_new(packet.data(), packet.size()));
  EXPECT_TRUE(meta) << "packet does not parse: " << packet;
  return meta;
}

// Text of a simple property, or nothing when absent.
inline std::optional<std::string> Get(XmpPtr xmp, const char* ns, const char* path) {
  XmpString value(xmp_string_new());
  uint32_t options = 0;
  if (!xmp_get_property(xmp, ns, path, value.get(), &options)) return std::nullopt;
  return std::string(xmp_string_cstr(value.get()));
}

inline bool Has(XmpPtr xmp, const char* ns, const char* path) { return xmp_has_property(xmp, ns, path); }

// Items of an array property (empty when absent).
inline std::vector<std::string> Items(XmpPtr xmp, const char* ns, const char* name) {
  std::vector<std::string> items;
  for (int i = 1;; ++i) {
    auto item = Get(xmp, ns, (std::string(name) + "[" + std::to_string(i) + "]").c_str());
    if (!item) return items;
    items.push_back(*item);
  }
}

// Paths of the top-level properties of namespace `ns`.
inline std::vector<std::string> Names(XmpPtr xmp, const char* ns) {
  std::vector<std::string> names;
  XmpIterator iter(xmp_iterator_new(xmp, ns, nullptr, XMP_ITER_JUSTCHILDREN));
  if (!iter) return names;
  XmpString path(xmp_string_new());
  while (xmp_iterator_next(iter.get(), nullptr, path.get(), nullptr, nullptr)) {
    if (xmp_string_len(path.get()) > 0) names.emplace_back(xmp_string_cstr(path.get()));
  }
  return names;
}

}  // namespace xmptest
