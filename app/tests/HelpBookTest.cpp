// The help book beside the program: the help controller can open it, and every page its
// contents and index name exists.
#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/html/helpdata.h>

#include <set>

namespace {

// BRANNOCK_PROGRAM holds the program's file path; GetPath drops the file name, so both tests look
// in the program's own folder.
wxString ProgramFolder() { return wxFileName(wxString::FromUTF8(BRANNOCK_PROGRAM)).GetPath(); }

TEST(HelpBook, OpensAndEveryTopicExists) {
  const wxString folder = ProgramFolder() + "/SorvanelBrannockHelp";
  wxHtmlHelpData book;
  ASSERT_TRUE(book.AddBook(folder + "/SorvanelBrannockHelp.hhp"));
  ASSERT_EQ(book.GetBookRecArray().size(), 1u);
  EXPECT_EQ(book.GetBookRecArray()[0].GetTitle(), "Sorvanel Brannock Help");

  std::set<wxString> pages;
  // Contents and index go into one set, so a page named in both is checked once.
  for (const wxHtmlHelpDataItems* items : {&book.GetContentsArray(), &book.GetIndexArray()}) {
    for (size_t i = 0; i < items->size(); ++i) pages.insert((*items)[i].page);
  }
  // At least six distinct pages, so a nearly empty book fails even when its pages exist.
  EXPECT_GE(pages.size(), 6u);
  // The page name is appended to any failure message.
  for (const wxString& page : pages) EXPECT_TRUE(wxFileName::FileExists(folder + "/" + page)) << page;
}

TEST(HelpBook, LightroomPluginSitsBesideTheProgram) {
  const wxString plugin = ProgramFolder() + "/SorvanelBrannock.lrplugin";
  EXPECT_TRUE(wxFileName::FileExists(plugin + "/Info.lua"));
  EXPECT_TRUE(wxFileName::FileExists(plugin + "/ConvertWithBrannock.lua"));
}

}  // namespace
