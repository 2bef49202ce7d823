// The toolkit's base library started once for the test program that links this file.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "WxTestEnvironment.h"

namespace {

class WxBaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    testsupport::PrepareToolkitStart();
    ASSERT_TRUE(wxInitialize()) << "the toolkit's base library did not start";
    testsupport::StartToolkitServices("base");
  }
  void TearDown() override {
    testsupport::StopToolkitServices();
    wxUninitialize();
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

}  // namespace
