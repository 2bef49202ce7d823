// The EXIF record built from an XMP packet: tags, types, counts and value encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dng/dng_exif_from_xmp.h"
#include "dng/dng_metadata.h"
#include "dng/dng_xmp.h"

namespace {

const char kPacket[] = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:exifEX="http://cipa.jp/exif/1.0/"
    xmlns:aux="http://ns.adobe.com/exif/1.0/aux/"
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
   tiff:Make="Canon"
   tiff:Model="Canon EOS R6"
   xmp:ModifyDate="2021-03-04T05:06:07.25+01:30"
   xmp:CreateDate="2021-03-04T05:06:07"
   exif:DateTimeOriginal="2021-03-04T05:06:07.250-08:00"
   exif:ExposureTime="1/250"
   exif:FNumber="28/10"
   exif:ExposureBiasValue="-2/3"
   exif:ExposureProgram="3"
   exif:FocalLength="500/10"
   exif:ExifVersion="0231"
   exif:FileSource="3"
   exif:PixelXDimension="6000"
   exif:GPSLatitude="51,30.5N"
   exif:GPSLongitude="0,7,39.25W"
   exif:GPSAltitudeRef="1"
   exif:GPSAltitude="123/2"
   exif:GPSTimeStamp="2021-03-04T04:05:06Z"
   exifEX:PhotographicSensitivity="800"
   exifEX:LensModel="RF24-105mm F4 L IS USM"
   aux:SerialNumber="012345678901"
   aux:LensInfo="24/1 105/1 4/1 4/1"
   exif:ExposureMode="bad">
   <exif:Flash exif:Fired="True" exif:Return="0" exif:Mode="2" exif:Function="False" exif:RedEyeMode="True"/>
   <dc:creator><rdf:Seq><rdf:li>Ada</rdf:li><rdf:li>Bo</rdf:li></rdf:Seq></dc:creator>
   <dc:rights><rdf:Alt><rdf:li xml:lang="x-default">(c) Ada</rdf:li></rdf:Alt></dc:rights>
   <exif:UserComment><rdf:Alt><rdf:li xml:lang="x-default">caf&#233;</rdf:li></rdf:Alt></exif:UserComment>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>)";

std::string Ascii(const dng_exif_entry* e) {
  if (!e || e->type != ttAscii || e->data.empty() || e->data.back() != 0) return "<bad>";
  EXPECT_EQ(e->count, e->data.size());
  return std::string(e->data.begin(), e->data.end() - 1);
}

template <typename T>
std::vector<T> Values(const dng_exif_entry* e, uint32_t type) {
  std::vector<T> v;
  if (!e || e->type != type || e->data.size() != e->count * sizeof(T)) return v;
  v.resize(e->count);
  std::memcpy(v.data(), e->data.data(), e->data.size());
  return v;
}

std::vector<std::pair<uint32_t, uint32_t>> Rationals(const dng_exif_entry* e) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& r : Values<dng_urational>(e, ttRational)) out.emplace_back(r.n, r.d);
  return out;
}

TEST(ExifFromXmp, TagsTypesAndEncodings) {
  dng_xmp xmp;
  ASSERT_TRUE(xmp.Parse(kPacket, sizeof kPacket - 1));
  dng_exif exif;
  exif.SetAscii(272, "kept");  // a tag already present is kept
  UpdateExifFromXMP(xmp, exif);

  EXPECT_EQ(Ascii(exif.Find(271, dng_exif::kMain)), "Canon");
  EXPECT_EQ(Ascii(exif.Find(272, dng_exif::kExif)), "kept");
  EXPECT_EQ(Ascii(exif.Find(272, dng_exif::kMain)), "Canon EOS R6");
  EXPECT_EQ(Ascii(exif.Find(306, dng_exif::kMain)), "2021:03:04 05:06:07");
  EXPECT_EQ(Ascii(exif.Find(37520)), "25");
  EXPECT_EQ(Ascii(exif.Find(36880)), "+01:30");
  EXPECT_EQ(Ascii(exif.Find(36867)), "2021:03:04 05:06:07");
  EXPECT_EQ(Ascii(exif.Find(36881)), "-08:00");
  EXPECT_EQ(Ascii(exif.Find(36868)), "2021:03:04 05:06:07");
  EXPECT_EQ(exif.Find(36882), nullptr);  // no zone given
  EXPECT_EQ(Ascii(exif.Find(315, dng_exif::kMain)), "Ada; Bo");
  EXPECT_EQ(Ascii(exif.Find(33432, dng_exif::kMain)), "(c) Ada");

  EXPECT_EQ(Rationals(exif.Find(33434)), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 250}}));
  EXPECT_EQ(Rationals(exif.Find(33437)), (std::vector<std::pair<uint32_t, uint32_t>>{{28, 10}}));
  const auto bias = Values<dng_srational>(exif.Find(37380), ttSRational);
  ASSERT_EQ(bias.size(), 1u);
  EXPECT_EQ(bias[0].n, -2);
  EXPECT_EQ(bias[0].d, 3);
  EXPECT_EQ(Values<uint16_t>(exif.Find(34850), ttShort), std::vector<uint16_t>{3});
  EXPECT_EQ(Values<uint16_t>(exif.Find(34855), ttShort), std::vector<uint16_t>{800});
  EXPECT_EQ(Values<uint32_t>(exif.Find(40962), ttLong), std::vector<uint32_t>{6000});
  EXPECT_EQ(Values<uint8_t>(exif.Find(41728), ttUndefined), std::vector<uint8_t>{3});
  EXPECT_EQ(Values<uint8_t>(exif.Find(36864), ttUndefined), (std::vector<uint8_t>{'0', '2', '3', '1'}));
  EXPECT_EQ(Values<uint16_t>(exif.Find(37385), ttShort), std::vector<uint16_t>{0x01 | 0x10 | 0x40});
  EXPECT_EQ(exif.Find(41986), nullptr);  // "bad" does not parse

  EXPECT_EQ(Ascii(exif.Find(42036)), "RF24-105mm F4 L IS USM");
  EXPECT_EQ(Ascii(exif.Find(42033)), "012345678901");  // from aux
  EXPECT_EQ(Rationals(exif.Find(42034)),
            (std::vector<std::pair<uint32_t, uint32_t>>{{24, 1}, {105, 1}, {4, 1}, {4, 1}}));

  const dng_exif_entry* comment = exif.Find(37510);
  ASSERT_NE(comment, nullptr);
  const std::vector<uint8_t> expected = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'c', 0, 'a', 0, 'f', 0, 0xE9, 0};
  EXPECT_EQ(comment->data, expected);

  EXPECT_EQ(Ascii(exif.Find(1, dng_exif::kGps)), "N");
  const auto lat = Values<dng_urational>(exif.Find(2, dng_exif::kGps), ttRational);
  ASSERT_EQ(lat.size(), 3u);
  EXPECT_DOUBLE_EQ(lat[0].As_real64(), 51.0);
  EXPECT_DOUBLE_EQ(lat[1].As_real64(), 30.5);
  EXPECT_DOUBLE_EQ(lat[2].As_real64(), 0.0);
  EXPECT_EQ(Ascii(exif.Find(3, dng_exif::kGps)), "W");
  const auto lon = Values<dng_urational>(exif.Find(4, dng_exif::kGps), ttRational);
  ASSERT_EQ(lon.size(), 3u);
  EXPECT_DOUBLE_EQ(lon[2].As_real64(), 39.25);
  EXPECT_EQ(Values<uint8_t>(exif.Find(5, dng_exif::kGps), ttByte), std::vector<uint8_t>{1});
  EXPECT_EQ(Rationals(exif.Find(7, dng_exif::kGps)),
            (std::vector<std::pair<uint32_t, uint32_t>>{{4, 1}, {5, 1}, {6, 1}}));
  EXPECT_EQ(Ascii(exif.Find(29, dng_exif::kGps)), "2021:03:04");
  EXPECT_EQ(Values<uint8_t>(exif.Find(0, dng_exif::kGps), ttByte), (std::vector<uint8_t>{2, 3, 0, 0}));
}

TEST(ExifFromXmp, EmptyPacketGivesNoDirectories) {
  dng_xmp xmp;
  dng_exif exif;
  UpdateExifFromXMP(xmp, exif);
  EXPECT_TRUE(exif.Entries(dng_exif::kMain).empty());
  EXPECT_TRUE(exif.Entries(dng_exif::kExif).empty());  // not even ExifVersion
  EXPECT_TRUE(exif.Entries(dng_exif::kGps).empty());
}

}  // namespace
