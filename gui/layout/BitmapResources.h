#pragma once
#include <wx/iconbndl.h>
#include <wx/string.h>

#include "gui/layout/EmbeddedFile.h"

// The built-in pictures. Six are named bitmap resources (the banner "BrannockBannerSmall" and the
// logo "SorvanelLogo_<n>x<n>_CanonTones" for n = 16, 32, 64, 128, 256) that any window fetches
// with wxXmlResource::Get()->LoadBitmap(name) once they are registered; the other three banners
// are plain PNG bytes that the main window decodes itself.

// Set once the bitmap resources are registered; shared by the three layout base classes.
extern bool bitmapResourcesLoaded;

// Places the six resource images and the XRC document that declares them in the in-memory file
// system and loads that document into the global XML resource object. Run at most once per
// process, after a wxBitmapXmlHandler has been added to the global XML resource object.
void InitBitmapResources();

// What each layout base constructor does first: when `bitmapResourcesLoaded` is clear, add the
// bitmap handler, run InitBitmapResources and set the flag.
void EnsureBitmapResources();

// The five logo sizes, smallest first, as one bundle of icons for a top-level window.
wxIconBundle LoadLogoIconBundle();

// Banner variants held as PNG data (dark appearance; high display scaling).
extern const EmbeddedFile BrannockBannerSmallDark;  // 640 x 128
extern const EmbeddedFile BrannockBannerLarge;      // 1280 x 256
extern const EmbeddedFile BrannockBannerLargeDark;  // 1280 x 256
