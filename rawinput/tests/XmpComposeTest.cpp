/*
 * Exercises ComposeOutputXmp, which rewrites a parsed XMP packet in place into the metadata for
 * the output image, and MergeXmpTemplate. Each test wraps a body of properties with Packet, parses
 * it, composes it with a RawImage carrying only ISO and picture style plus an XmpOptions, then
 * reads properties back with the Get, Has, Items and Names helpers. The cases cover Exif 2.3
 * properties moved to older names, ISO above 65534, lens info, properties dropped or kept, dates
 * kept in step, marks always written, the strip and Lightroom switches, picture styles, keyword
 * appending and template merging.
 */
#include <gtest/gtest.h>

#include "rawinput/RawImage.h"
#include "rawinput/XmpCompose.h"
#include "rawinput/XmpFileAccess.h"
#include "rawinput/tests/XmpTestSupport.h"

using namespace xmptest;
namespace ns = xmpns;

namespace {

// Registers the toolkit environment with gtest, which takes ownership and runs its SetUp before
// the first test; the pointer exists only so the call runs during static initialisation.
[[maybe_unused]] auto* const gToolkit = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

using Strings = std::vector<std::string>;

// All other RawImage fields keep their defaults, so only ISO and picture style can steer the
// composition; the packet is changed in place and returned.
XmpMeta Compose(const std::string& body, const XmpOptions& options = {}, uint32_t iso = 100, int pictureStyle = 0) {
  XmpMeta xmp = Parse(Packet(body));
  RawImage image;
  image.iso = iso;
  image.pictureStyle = static_cast<uint16_t>(pictureStyle);
  ComposeOutputXmp(xmp.get(), image, options);
  return xmp;
}

TEST(XmpCompose, SensitivityTypeMovesToExifUnlessExifHasOne) {
  {
    // When both exif and exifEX carry SensitivityType, exif's 3 wins and exifEX's is dropped,
    // along with PhotographicSensitivity.
    auto xmp = Compose(
        "<exif:SensitivityType>3</exif:SensitivityType><exifEX:SensitivityType>2</exifEX:SensitivityType>"
        "<exifEX:PhotographicSensitivity>800</exifEX:PhotographicSensitivity>");
    EXPECT_EQ(Get(xmp.get(), ns::kExif, "SensitivityType"), "3");
    EXPECT_FALSE(Has(xmp.get(), ns::kExifEx, "SensitivityType"));
    EXPECT_FALSE(Has(xmp.get(), ns::kExifEx, "PhotographicSensitivity"));
  }
  {
    // With no exif value, the exifEX one moves across.
    auto xmp = Compose("<exifEX:SensitivityType>2</exifEX:SensitivityType>");
    EXPECT_EQ(Get(xmp.get(), ns::kExif, "SensitivityType"), "2");
    EXPECT_FALSE(Has(xmp.get(), ns::kExifEx, "SensitivityType"));
  }
  {
    // A value that is not a number is left alone instead of failing the whole composition.
    auto xmp = Compose(
        "<exifEX:SensitivityType>many</exifEX:SensitivityType>"
        "<exifEX:PhotographicSensitivity>lots</exifEX:PhotographicSensitivity>");
    // A non-numeric value is neither moved nor removed.
    EXPECT_FALSE(Has(xmp.get(), ns::kExif, "SensitivityType"));
    EXPECT_EQ(Get(xmp.get(), ns::kExifEx, "SensitivityType"), "many");
    EXPECT_EQ(Get(xmp.get(), ns::kExifEx, "PhotographicSensitivity"), "lots");
  }
}

TEST(XmpCompose, HighIsoIsRecordedAsIsoSpeed) {
  struct Case {
    uint32_t iso;
    bool written;
  };
  // 65535 is the lowest ISO recorded this way: exif:ISO is capped at 65535, the real value goes to
  // ISOSpeed and SensitivityType 2 is written; 65534 writes none of the three, and a value near
  // the top of uint32 is written in full.
  for (const Case c : {Case{65534, false}, Case{65535, true}, Case{102400, true}, Case{4000000000u, true}}) {
    SCOPED_TRACE(c.iso);
    auto xmp = Compose("", {}, c.iso);
    if (c.written) {
      EXPECT_EQ(Get(xmp.get(), ns::kExif, "ISO"), "65535");
      EXPECT_EQ(Get(xmp.get(), ns::kExif, "ISOSpeed"), std::to_string(c.iso));
      EXPECT_EQ(Get(xmp.get(), ns::kExif, "SensitivityType"), "2");
    } else {
      EXPECT_FALSE(Has(xmp.get(), ns::kExif, "ISO"));
      EXPECT_FALSE(Has(xmp.get(), ns::kExif, "ISOSpeed"));
      EXPECT_FALSE(Has(xmp.get(), ns::kExif, "SensitivityType"));
    }
  }
}

TEST(XmpCompose, Exif23TextsTakeTheirAdobeNames) {
  struct Case {
    const char* source;  // exifEX name
    const char* targetNs;
    const char* target;
  };
  // Each exifEX text moves to its target namespace and name; when the target already exists it is
  // kept and the exifEX one is still removed.
  const Case cases[] = {{"CameraOwnerName", ns::kAux, "OwnerName"},
                        {"BodySerialNumber", ns::kAux, "SerialNumber"},
                        {"LensMake", ns::kExif, "LensMake"},
                        {"LensModel", ns::kAux, "Lens"},
                        {"LensSerialNumber", ns::kAux, "LensSerialNumber"}};
  // XML prefixes for each case's targetNs, in the same order as cases, used to write the target in
  // the second packet.
  const char* prefixOf[] = {"aux", "aux", "exif", "aux", "aux"};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string source = std::string("<exifEX:") + c.source + ">from exifEX</exifEX:" + c.source + ">";
    auto moved = Compose(source);
    EXPECT_EQ(Get(moved.get(), c.targetNs, c.target), "from exifEX");
    EXPECT_FALSE(Has(moved.get(), ns::kExifEx, c.source));

    const std::string target =
        std::string("<") + prefixOf[index] + ":" + c.target + ">kept</" + prefixOf[index] + ":" + c.target + ">";
    auto kept = Compose(source + target);
    EXPECT_EQ(Get(kept.get(), c.targetNs, c.target), "kept");
    EXPECT_FALSE(Has(kept.get(), ns::kExifEx, c.source));
    ++index;
  }
}

TEST(XmpCompose, LensInfo) {
  struct Case {
    const char* body;
    std::optional<std::string> lensInfoText;  // when aux:LensInfo is simple
    Strings lensInfoItems;                    // when it is an array
  };
  // A LensInfo text is rewritten with single spaces; 0/1, 0/10 and the malformed 0/1x come out as
  // 0/0 while 0/2 stays, and whitespace alone removes it. An existing LensInfo wins over
  // LensSpecification. A text LensSpecification alone becomes an array split on whitespace with
  // values unchanged; an array LensSpecification gives no LensInfo.
  const Case cases[] = {
      {"<aux:LensInfo>24/1 105/1  0/1 0/1</aux:LensInfo>", "24/1 105/1 0/0 0/0", {}},
      {"<aux:LensInfo>0/10 0/1x 10/1 0/2</aux:LensInfo>", "0/0 0/0 10/1 0/2", {}},
      {"<aux:LensInfo>   </aux:LensInfo>", std::nullopt, {}},
      {"<aux:LensInfo>15/1 45/1</aux:LensInfo><exifEX:LensSpecification>1/1 2/1</exifEX:LensSpecification>",
       "15/1 45/1",
       {}},
      {"<exifEX:LensSpecification>24/1  70/1 0/1 0/1</exifEX:LensSpecification>",
       std::nullopt,
       {"24/1", "70/1", "0/1", "0/1"}},
      {"<exifEX:LensSpecification><rdf:Seq><rdf:li>15/1</rdf:li><rdf:li>45/1</rdf:li></rdf:Seq>"
       "</exifEX:LensSpecification>",
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto xmp = Compose(c.body);
    // LensSpecification is removed in every case, whether moved or not.
    EXPECT_FALSE(Has(xmp.get(), ns::kExifEx, "LensSpecification"));
    if (c.lensInfoText) {
      EXPECT_EQ(Get(xmp.get(), ns::kAux, "LensInfo"), *c.lensInfoText);
    } else {
      EXPECT_EQ(Items(xmp.get(), ns::kAux, "LensInfo"), c.lensInfoItems);
      // An empty expected list means LensInfo must be absent, not an empty array.
      if (c.lensInfoItems.empty()) {
        EXPECT_FALSE(Has(xmp.get(), ns::kAux, "LensInfo"));
      }
    }
  }
}

TEST(XmpCompose, DropsTiffAndEncodingProperties) {
  // Of the tiff properties only Make and Model survive, and of the exif ones only ExposureTime.
  auto xmp = Compose(
      "<tiff:Make>Canon</tiff:Make><tiff:Model>Canon EOS M50</tiff:Model><tiff:Artist>A</tiff:Artist>"
      "<tiff:Copyright><rdf:Alt><rdf:li xml:lang=\"x-default\">C</rdf:li></rdf:Alt></tiff:Copyright>"
      "<tiff:ImageDescription><rdf:Alt><rdf:li xml:lang=\"x-default\">D</rdf:li></rdf:Alt></tiff:ImageDescription>"
      "<tiff:ImageWidth>6000</tiff:ImageWidth><tiff:Orientation>1</tiff:Orientation>"
      "<tiff:BitsPerSample><rdf:Seq><rdf:li>8</rdf:li></rdf:Seq></tiff:BitsPerSample>"
      "<exif:ColorSpace>1</exif:ColorSpace><exif:CompressedBitsPerPixel>3/1</exif:CompressedBitsPerPixel>"
      "<exif:FlashpixVersion>0100</exif:FlashpixVersion><exif:PixelXDimension>6000</exif:PixelXDimension>"
      "<exif:PixelYDimension>4000</exif:PixelYDimension><exif:ComponentsConfiguration><rdf:Seq><rdf:li>1</rdf:li>"
      "</rdf:Seq></exif:ComponentsConfiguration><exif:CFAPattern>x</exif:CFAPattern>"
      "<exif:ExposureTime>1/80</exif:ExposureTime>");
  // Artist, Copyright and ImageDescription are aliases the toolkit keeps in dc; they stay too.
  EXPECT_EQ(Names(xmp.get(), ns::kTiff), (Strings{"tiff:Make", "tiff:Model"}));
  EXPECT_EQ(Get(xmp.get(), ns::kTiff, "Artist"), "A");
  EXPECT_EQ(Get(xmp.get(), ns::kTiff, "Copyright[1]"), "C");
  EXPECT_EQ(Get(xmp.get(), ns::kTiff, "ImageDescription[1]"), "D");
  EXPECT_EQ(Names(xmp.get(), ns::kExif), Strings{"exif:ExposureTime"});
}

TEST(XmpCompose, CreationDatesKeptInStep) {
  struct Case {
    const char* body;
    const char* createDate;
    const char* dateCreated;
  };
  // Either date fills the other when only one is present; when both are, each keeps its own value.
  const Case cases[] = {
      {"<photoshop:DateCreated>2018-02-21T12:08:56</photoshop:DateCreated>", "2018-02-21T12:08:56",
       "2018-02-21T12:08:56"},
      {"<xmp:CreateDate>2018-02-21T12:08:56.21+01:00</xmp:CreateDate>", "2018-02-21T12:08:56.21+01:00",
       "2018-02-21T12:08:56.21+01:00"},
      {"<xmp:CreateDate>2020-01-01</xmp:CreateDate><photoshop:DateCreated>2019-01-01</photoshop:DateCreated>",
       "2020-01-01", "2019-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto xmp = Compose(c.body);
    EXPECT_EQ(Get(xmp.get(), ns::kXmp, "CreateDate"), c.createDate);
    EXPECT_EQ(Get(xmp.get(), ns::kPhotoshop, "DateCreated"), c.dateCreated);
  }
  // With neither present, neither is created.
  auto none = Compose("");
  EXPECT_FALSE(Has(none.get(), ns::kXmp, "CreateDate"));
  EXPECT_FALSE(Has(none.get(), ns::kPhotoshop, "DateCreated"));
}

TEST(XmpCompose, MarksReplaceWhatTheFileSaid) {
  // CreatorTool and dc:format are overwritten whatever the file held, and crs:AutoLateralCA 1 is
  // added without being asked for.
  auto xmp = Compose("<xmp:CreatorTool>Other 1.0</xmp:CreatorTool><dc:format>image/x-canon-cr3</dc:format>");
  EXPECT_EQ(Get(xmp.get(), ns::kXmp, "CreatorTool"), ExpectedCreatorTool());
  EXPECT_EQ(Get(xmp.get(), ns::kDc, "format"), "image/dng");
  EXPECT_EQ(Get(xmp.get(), ns::kCrs, "AutoLateralCA"), "1");
}

// Metadata of every kind, as a raw file and a sidecar deliver it together.
const char* const kFullBody =
    "<tiff:Make>Canon</tiff:Make><tiff:Model>Canon EOS R6</tiff:Model><tiff:Artist>Ann</tiff:Artist>"
    "<exif:ExposureTime>1/100</exif:ExposureTime><exifEX:LensModel>RF50</exifEX:LensModel>"
    "<exifEX:Gamma>22/10</exifEX:Gamma><aux:SerialNumber>123</aux:SerialNumber>"
    "<xmp:CreateDate>2021-05-12T12:21:21</xmp:CreateDate><xmp:Rating>4</xmp:Rating>"
    "<photoshop:City>Bern</photoshop:City><dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
    "<Iptc4xmpCore:Location>Old town</Iptc4xmpCore:Location>"
    "<Iptc4xmpExt:PersonInImage><rdf:Bag><rdf:li>Bob</rdf:li></rdf:Bag></Iptc4xmpExt:PersonInImage>"
    "<crs:ProcessVersion>11.0</crs:ProcessVersion><crs:Exposure2012>+0.50</crs:Exposure2012>"
    "<crs:CameraProfileDigest>ABC</crs:CameraProfileDigest>";

TEST(XmpCompose, StripSwitchesInEveryCombination) {
  // Bits: 1 stripExif, 2 stripIptcXmp, 4 stripCameraRawSettings; all eight combinations compose
  // the same full body.
  for (int mask = 0; mask < 8; ++mask) {
    XmpOptions options;
    options.stripExif = mask & 1;
    options.stripIptcXmp = mask & 2;
    options.stripCameraRawSettings = mask & 4;
    options.makeOverride = "Kanon";
    options.modelOverride = "Model \xC3\xA9";
    SCOPED_TRACE(mask);
    auto xmp = Compose(kFullBody, options);
    XmpPtr x = xmp.get();

    // tiff: the make and model overrides apply only while EXIF passes through.
    EXPECT_EQ(Get(x, ns::kTiff, "Make"), options.stripExif ? "Canon" : "Kanon");
    EXPECT_EQ(Get(x, ns::kTiff, "Model"), options.stripExif ? "Canon EOS R6" : "Model \xC3\xA9");
    EXPECT_EQ(Get(x, ns::kTiff, "Artist"), "Ann");

    // stripExif drops exif, exifEX and the aux properties; exifEX:LensModel would otherwise arrive
    // as aux:Lens.
    const bool exif = !options.stripExif;
    EXPECT_EQ(Has(x, ns::kExif, "ExposureTime"), exif);
    EXPECT_EQ(Has(x, ns::kAux, "Lens"), exif);
    EXPECT_EQ(Has(x, ns::kAux, "SerialNumber"), exif);
    EXPECT_EQ(Has(x, ns::kExifEx, "Gamma"), exif);

    const bool iptc = !options.stripIptcXmp;
    // stripIptcXmp empties the xmp namespace, including the CreatorTool mark.
    EXPECT_EQ(Names(x, ns::kXmp).empty(), !iptc);
    EXPECT_EQ(Get(x, ns::kXmp, "CreatorTool"), iptc ? std::optional<std::string>(ExpectedCreatorTool()) : std::nullopt);
    // The creation dates go with either strip, so both switches must be off.
    EXPECT_EQ(Has(x, ns::kXmp, "CreateDate"), exif && iptc);
    EXPECT_EQ(Has(x, ns::kPhotoshop, "DateCreated"), exif && iptc);
    EXPECT_EQ(Has(x, ns::kIptcCore, "Location"), iptc);
    EXPECT_EQ(Has(x, ns::kIptcExt, "PersonInImage"), iptc);
    // dc and the other photoshop properties stay in every case.
    EXPECT_EQ(Get(x, ns::kDc, "format"), "image/dng");
    EXPECT_EQ(Items(x, ns::kDc, "creator"), Strings{"Ann"});
    EXPECT_EQ(Get(x, ns::kPhotoshop, "City"), "Bern");

    if (options.stripCameraRawSettings) {
      // Stripping camera-raw settings leaves only ProcessVersion, set to 99.0, and the
      // AutoLateralCA mark; Exposure2012 and CameraProfileDigest go.
      EXPECT_EQ(Names(x, ns::kCrs), (Strings{"crs:ProcessVersion", "crs:AutoLateralCA"}));
      EXPECT_EQ(Get(x, ns::kCrs, "ProcessVersion"), "99.0");
    } else {
      EXPECT_EQ(Get(x, ns::kCrs, "ProcessVersion"), "11.0");
      EXPECT_EQ(Get(x, ns::kCrs, "Exposure2012"), "+0.50");
    }
  }
}

TEST(XmpCompose, LightroomSwitchesOverCameraRawSettings) {
  XmpOptions options;
  options.stripCameraRawSettings = true;
  options.disableLightroomSharpening = true;
  options.disableLightroomLuminanceNR = true;
  options.disableLightroomColorNR = true;
  auto xmp = Compose("<crs:Sharpness>40</crs:Sharpness><crs:ProcessVersion>11.0</crs:ProcessVersion>", options);
  // With all three Lightroom switches, their values are written as 0 after the crs strip, placed
  // between ProcessVersion and AutoLateralCA.
  EXPECT_EQ(Names(xmp.get(), ns::kCrs), (Strings{"crs:ProcessVersion", "crs:Sharpness", "crs:LuminanceSmoothing",
                                                 "crs:ColorNoiseReduction", "crs:AutoLateralCA"}));
  EXPECT_EQ(Get(xmp.get(), ns::kCrs, "ProcessVersion"), "99.0");
  for (const char* name : {"Sharpness", "LuminanceSmoothing", "ColorNoiseReduction"})
    EXPECT_EQ(Get(xmp.get(), ns::kCrs, name), "0") << name;

  // Each switch alone overwrites only its own value.
  XmpOptions one;
  one.disableLightroomLuminanceNR = true;
  // Without the strip only the switch that is on writes its value: Sharpness keeps 40 and
  // ColorNoiseReduction is not created.
  auto single = Compose("<crs:Sharpness>40</crs:Sharpness><crs:LuminanceSmoothing>25</crs:LuminanceSmoothing>", one);
  EXPECT_EQ(Get(single.get(), ns::kCrs, "Sharpness"), "40");
  EXPECT_EQ(Get(single.get(), ns::kCrs, "LuminanceSmoothing"), "0");
  EXPECT_FALSE(Has(single.get(), ns::kCrs, "ColorNoiseReduction"));
}

TEST(XmpCompose, PictureStyleToCameraProfile) {
  // Indexed by picture style: 1 to 6 give a camera profile name, 0 and 7 none.
  const char* const names[] = {nullptr,          "Camera Standard", "Camera Portrait",   "Camera Landscape",
                               "Camera Neutral", "Camera Faithful", "Camera Monochrome", nullptr};
  const char* body = "<crs:CameraProfileDigest>ABC</crs:CameraProfileDigest>";
  for (int style = 0; style <= 7; ++style) {
    SCOPED_TRACE(style);
    XmpOptions options;
    options.translateFilmSimulationToCameraProfile = true;
    auto xmp = Compose(body, options, 100, style);
    EXPECT_EQ(Get(xmp.get(), ns::kCrs, "CameraProfile"),
              names[style] ? std::optional<std::string>(names[style]) : std::nullopt);
    // The digest is kept only for style 0; style 7 still removes it though no profile is written.
    EXPECT_EQ(Has(xmp.get(), ns::kCrs, "CameraProfileDigest"), style == 0);

    options.translateFilmSimulationToCameraProfile = false;
    auto off = Compose(body, options, 100, style);
    EXPECT_FALSE(Has(off.get(), ns::kCrs, "CameraProfile"));
    EXPECT_TRUE(Has(off.get(), ns::kCrs, "CameraProfileDigest"));

    options.translateFilmSimulationToCameraProfile = true;
    options.stripIptcXmp = true;
    auto stripped = Compose(body, options, 100, style);
    // stripIptcXmp suppresses the profile even with translation on.
    EXPECT_FALSE(Has(stripped.get(), ns::kCrs, "CameraProfile"));
  }
}

TEST(XmpCompose, KeywordsAreAppendedAsTheyAreTyped) {
  struct Case {
    const char* text;
    Strings items;
  };
  // Splits on every comma and keeps spaces and empty items, but a final comma adds no item and
  // empty text gives none; UTF-8 bytes pass through unchanged.
  const Case cases[] = {{"a,b", {"a", "b"}},
                        {"a, b", {"a", " b"}},
                        {"a,,b", {"a", "", "b"}},
                        {"a,b,", {"a", "b"}},
                        {",a", {"", "a"}},
                        {"", {}},
                        {"Z\xC3\xBCrich", {"Z\xC3\xBCrich"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitKeywords(c.text), c.items);
    XmpOptions options;
    options.appendKeywords = true;
    options.keywords = c.text;
    auto xmp = Compose("<dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>", options);
    Strings expected{"a"};
    // Keywords are appended after the existing subject with no removal of duplicates: a,b gives a,
    // a, b.
    expected.insert(expected.end(), c.items.begin(), c.items.end());
    EXPECT_EQ(Items(xmp.get(), ns::kDc, "subject"), expected);
  }
  // Keywords without appendKeywords are ignored and no subject is created.
  XmpOptions off;
  off.keywords = "x,y";
  auto xmp = Compose("", off);
  EXPECT_FALSE(Has(xmp.get(), ns::kDc, "subject"));
}

TEST(XmpMerge, TemplateReplacesAddsAndSkipsEmpty) {
  auto working =
      Parse(Packet("<xmp:Rating>1</xmp:Rating><xmp:Label>Red</xmp:Label><photoshop:City>Bern</photoshop:City>"
                   "<dc:subject><rdf:Bag><rdf:li>old</rdf:li><rdf:li>older</rdf:li></rdf:Bag></dc:subject>"));
  auto tpl = Parse(Packet(
      "<xmp:Rating>5</xmp:Rating><xmp:Label></xmp:Label><dc:subject><rdf:Bag><rdf:li>new</rdf:li></rdf:Bag>"
      "</dc:subject><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li><rdf:li xml:lang=\"de\">T</rdf:li>"
      "</rdf:Alt></dc:title><exif:Flash rdf:parseType=\"Resource\"><exif:Fired>True</exif:Fired></exif:Flash>"
      "<dc:rights><rdf:Alt></rdf:Alt></dc:rights>"));
  // Template values replace simple properties, arrays are replaced whole (old and older become
  // new), language alternatives and structs are copied, properties missing from the template stay,
  // and an empty value or empty Alt neither replaces nor adds.
  ASSERT_TRUE(MergeXmpTemplate(working.get(), tpl.get()));
  XmpPtr x = working.get();
  EXPECT_EQ(Get(x, ns::kXmp, "Rating"), "5");
  EXPECT_EQ(Get(x, ns::kXmp, "Label"), "Red");  // an empty template value does not replace
  EXPECT_EQ(Get(x, ns::kPhotoshop, "City"), "Bern");
  EXPECT_EQ(Items(x, ns::kDc, "subject"), Strings{"new"});
  EXPECT_EQ(Get(x, ns::kDc, "title[2]/?xml:lang"), "de");
  EXPECT_EQ(Get(x, ns::kExif, "Flash/exif:Fired"), "True");
  EXPECT_FALSE(Has(x, ns::kDc, "rights"));
}

}  // namespace
