/*
 * Makes the six embedded PNG images loadable as named bitmaps. Each image is written into the
 * in-memory file system under one folder and stem, and a generated XRC document that names them is
 * loaded into the global XML resource object. After that, wxXmlResource::Get()->LoadBitmap(name)
 * finds them. EnsureBitmapResources uses a flag so the handler and the registration are done once.
 * LoadLogoIconBundle depends on that registration, since it looks up each logo by resource name.
 */
#include "gui/layout/BitmapResources.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/icon.h>
#include <wx/xrc/xh_bmp.h>
#include <wx/xrc/xmlres.h>

#include <memory>

// The embedded PNG files (generated from gui/layout/artwork at build time).
extern const EmbeddedFile BrannockBannerSmall;
extern const EmbeddedFile graphics_SorvanelLogo_16x16_CanonTones;
extern const EmbeddedFile graphics_SorvanelLogo_32x32_CanonTones;
extern const EmbeddedFile graphics_SorvanelLogo_64x64_CanonTones;
extern const EmbeddedFile graphics_SorvanelLogo_128x128_CanonTones;
extern const EmbeddedFile graphics_SorvanelLogo_256x256_CanonTones;

bool bitmapResourcesLoaded = false;

namespace {

// Every memory file is named folder + stem + file name, for example
// "XRC_resource/wxcrafter_bitmaps$BrannockBannerSmall.png". The XRC document sits in the same
// folder, so an object's text of stem + file name points at its image.
const char kMemoryFolder[] = "XRC_resource/";
const char kStem[] = "wxcrafter_bitmaps$";

struct NamedImage {
  const char* resourceName;
  const char* fileName;
  const EmbeddedFile* png;
};

// Registration and declaration order.
const NamedImage kImages[] = {
    {"BrannockBannerSmall", "BrannockBannerSmall.png", &BrannockBannerSmall},
    {"SorvanelLogo_128x128_CanonTones", "graphics_SorvanelLogo_128x128_CanonTones.png",
     &graphics_SorvanelLogo_128x128_CanonTones},
    {"SorvanelLogo_16x16_CanonTones", "graphics_SorvanelLogo_16x16_CanonTones.png",
     &graphics_SorvanelLogo_16x16_CanonTones},
    {"SorvanelLogo_256x256_CanonTones", "graphics_SorvanelLogo_256x256_CanonTones.png",
     &graphics_SorvanelLogo_256x256_CanonTones},
    {"SorvanelLogo_32x32_CanonTones", "graphics_SorvanelLogo_32x32_CanonTones.png",
     &graphics_SorvanelLogo_32x32_CanonTones},
    {"SorvanelLogo_64x64_CanonTones", "graphics_SorvanelLogo_64x64_CanonTones.png",
     &graphics_SorvanelLogo_64x64_CanonTones},
};

const char* const kLogoNames[] = {
    "SorvanelLogo_16x16_CanonTones",   "SorvanelLogo_32x32_CanonTones",   "SorvanelLogo_64x64_CanonTones",
    "SorvanelLogo_128x128_CanonTones", "SorvanelLogo_256x256_CanonTones",
};

wxString MemoryFileName(const char* fileName) { return wxString(kMemoryFolder) + kStem + fileName; }

}  // namespace

void InitBitmapResources() {
  // Make sure the in-memory file system is reachable: probe it with a throw-away file and add
  // a handler only when none answers.
  const wxString dummy = wxString(kMemoryFolder) + "dummy_file";
  wxMemoryFSHandler::AddFile(dummy, wxString("dummy one"));
  {
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> probe(fs.OpenFile("memory:" + dummy));
    wxMemoryFSHandler::RemoveFile(dummy);
    // The handler is added only after the dummy is removed, so the probe file never stays behind.
    if (!probe) wxFileSystem::AddHandler(new wxMemoryFSHandler);
  }

  wxString xrc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<resource xmlns=\"http://www.wxwidgets.org/wxxrc\">\n"
      "  <!-- Handler Generation is ON -->\n";
  for (const NamedImage& image : kImages) {
    wxMemoryFSHandler::AddFileWithMimeType(MemoryFileName(image.fileName), image.png->data, image.png->size,
                                           "image/png");
    // The resource name is what callers pass to LoadBitmap. The text inside the object is the
    // memory file holding the image.
    xrc += wxString::Format("  <object class=\"wxBitmap\" name=\"%s\">%s%s</object>\n", image.resourceName, kStem,
                            image.fileName);
  }
  xrc += "</resource>\n";

  const wxString document = MemoryFileName("bitmaps.xrc");
  // The document declares UTF-8, so it is stored as UTF-8 bytes, and length() counts bytes.
  const wxScopedCharBuffer utf8 = xrc.utf8_str();
  wxMemoryFSHandler::AddFileWithMimeType(document, utf8.data(), utf8.length(), "text/xml");
  wxXmlResource::Get()->Load("memory:" + document);
}

void EnsureBitmapResources() {
  if (bitmapResourcesLoaded) return;
  // This handler must be in place before the document is loaded, or its wxBitmap objects would not
  // be understood.
  wxXmlResource::Get()->AddHandler(new wxBitmapXmlHandler);
  InitBitmapResources();
  bitmapResourcesLoaded = true;
}

wxIconBundle LoadLogoIconBundle() {
  wxIconBundle icons;
  for (const char* name : kLogoNames) {
    wxIcon icon;
    icon.CopyFromBitmap(wxXmlResource::Get()->LoadBitmap(name));
    icons.AddIcon(icon);
  }
  return icons;
}
