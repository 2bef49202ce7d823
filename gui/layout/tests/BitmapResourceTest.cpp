/*
 * Checks that the embedded pictures are registered with the XML resource system and reach the
 * windows built from the layout. The first test must run before anything else in the process
 * registers them: it builds a dialog first and counts logged errors through ErrorCounter, because
 * a second registration would log errors. The second test looks pictures up by name after
 * EnsureBitmapResources. The third decodes the banner variants straight from their EmbeddedFile
 * bytes, so it needs no registration.
 */
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xrc/xmlres.h>

#include "WxTestSupport.h"
#include "gui/layout/BitmapResources.h"
#include "gui/layout/DialogBases.h"
#include "gui/layout/MainFrameBase.h"

namespace {

// Counts the error messages logged while it is active (a second registration of the pictures
// would report files that the in-memory file system already holds).
class ErrorCounter : public wxLog {
 public:
  // Installs itself as the active log target and keeps the target it replaced; the destructor puts
  // that one back, so the counter works only for the scope of the local object.
  ErrorCounter() : previous_(wxLog::SetActiveTarget(this)) {}
  ~ErrorCounter() override { wxLog::SetActiveTarget(previous_); }
  int errors = 0;

 protected:
  // Log levels rise from fatal error upwards, so this counts fatal errors and errors and ignores
  // warnings and messages; records are printed to stderr and not passed on to the previous target.
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level <= wxLOG_Error) {
      ++errors;
      fprintf(stderr, "logged error: %s\n", msg.utf8_str().data());
    }
  }

 private:
  wxLog* previous_;
};

}  // namespace

TEST(BitmapResources, ADialogBuiltFirstRegistersThemOnceForEveryWindow) {
  // Registration happens once per process, so once the flag is set this test can no longer see a
  // first registration and skips.
  if (bitmapResourcesLoaded) GTEST_SKIP() << "registered earlier in this process";
  ClearConfig();
  ErrorCounter log;
  auto* logDialog = new LogDialogBase(nullptr);
  EXPECT_TRUE(bitmapResourcesLoaded);
  auto* frame = new MainFrameBase(nullptr);
  auto* ackDialog = new AckDialogBase(nullptr);
  // No errors means the frame and the second dialog reused the pictures the first dialog
  // registered.
  EXPECT_EQ(log.errors, 0);
  for (wxTopLevelWindow* window : {static_cast<wxTopLevelWindow*>(logDialog), static_cast<wxTopLevelWindow*>(frame),
                                   static_cast<wxTopLevelWindow*>(ackDialog)}) {
    // Five icons, one for each logo size that is registered.
    EXPECT_EQ(window->GetIcons().GetIconCount(), 5u);
    window->Destroy();
  }
  // Destroy only schedules deletion of top-level windows; pumping events lets the deletions run.
  PumpEvents(20);
}

TEST(BitmapResources, EachNameFetchesItsPictureAtItsSize) {
  EnsureBitmapResources();
  struct Row {
    const char* name;
    int width, height;
    bool alpha;
  };
  for (const Row& row :
       {Row{"BrannockBannerSmall", 640, 128, false}, Row{"SorvanelLogo_16x16_CanonTones", 16, 16, true},
        Row{"SorvanelLogo_32x32_CanonTones", 32, 32, true}, Row{"SorvanelLogo_64x64_CanonTones", 64, 64, true},
        Row{"SorvanelLogo_128x128_CanonTones", 128, 128, true},
        Row{"SorvanelLogo_256x256_CanonTones", 256, 256, true}}) {
    SCOPED_TRACE(row.name);
    const wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap(row.name);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), wxSize(row.width, row.height));
    // The logos keep their transparency, while the banner has none.
    EXPECT_EQ(bitmap.ConvertToImage().HasAlpha(), row.alpha);
  }
  wxLogNull quiet;  // the toolkit reports the unknown name
  // 48 x 48 is not among the registered sizes, so the lookup fails; wxLogNull hides the error it
  // logs.
  EXPECT_FALSE(wxXmlResource::Get()->LoadBitmap("SorvanelLogo_48x48_CanonTones").IsOk());
}

TEST(BitmapResources, BannerVariantsDecodeAtTheirSizes) {
  struct Row {
    const EmbeddedFile* png;
    int width, height;
  };
  for (const Row& row : {Row{&BrannockBannerSmallDark, 640, 128}, Row{&BrannockBannerLarge, 1280, 256},
                         Row{&BrannockBannerLargeDark, 1280, 256}}) {
    // Reads the PNG straight from the embedded bytes, without going through the resource system.
    wxMemoryInputStream stream(row.png->data, row.png->size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetSize(), wxSize(row.width, row.height));
    EXPECT_FALSE(image.HasAlpha());
  }
}
