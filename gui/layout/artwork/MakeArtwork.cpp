// Draws the program's built-in pictures (window logo in five sizes, main-window banners) and
// writes them as PNG files into the folder named on the command line. The files are committed
// beside this tool and embedded into the program at build time; run the tool again (it needs a
// display, e.g. under xvfb-run) only when the artwork changes:
//   xvfb-run -a build/test/gui/layout/brannock_artwork gui/layout/artwork
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/wx.h>

#include <cstdio>
#include <memory>

namespace {

struct Palette {
  wxColour discLight, disc, ring, letter;
};

const Palette kRedLogo{wxColour(232, 64, 72), wxColour(190, 14, 36), wxColour(255, 255, 255), wxColour(255, 255, 255)};
const Palette kGreyLogo{wxColour(170, 170, 174), wxColour(112, 112, 118), wxColour(236, 236, 236),
                        wxColour(236, 236, 236)};

// The logo: a shaded disc carrying a ring (large sizes only) and a bold "B".
void DrawLogo(wxGraphicsContext& gc, double x, double y, double size, const Palette& p) {
  const double cx = x + size / 2, cy = y + size / 2, r = size * 0.47;
  wxGraphicsBrush disc =
      gc.CreateRadialGradientBrush(cx - r * 0.35, cy - r * 0.35, cx, cy, r * 1.3, p.discLight, p.disc);
  gc.SetBrush(disc);
  gc.SetPen(*wxTRANSPARENT_PEN);
  gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
  if (size >= 48) {
    const double rr = r * 0.8;
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(p.ring).Width(size * 0.035)));
    gc.DrawEllipse(cx - rr, cy - rr, 2 * rr, 2 * rr);
  }
  const double px = size >= 48 ? size * 0.56 : size * 0.78;
  gc.SetFont(gc.CreateFont(px, "DejaVu Sans", wxFONTFLAG_BOLD, p.letter));
  double w = 0, h = 0, descent = 0, leading = 0;
  gc.GetTextExtent("B", &w, &h, &descent, &leading);
  gc.DrawText("B", cx - w / 2, cy - (h - descent) / 2 - (size >= 48 ? size * 0.02 : 0));
}

bool SaveLogo(const wxString& folder, int size) {
  wxImage img(size, size);
  img.InitAlpha();
  memset(img.GetAlpha(), 0, size_t(size) * size);
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(img));
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    DrawLogo(*gc, 0, 0, size, kRedLogo);
  }
  const wxString name = wxString::Format("graphics_SorvanelLogo_%dx%d_CanonTones.png", size, size);
  return img.SaveFile(wxFileName(folder, name).GetFullPath(), wxBITMAP_TYPE_PNG);
}

// The banner: a soft vertical gradient, the logo at the left, the program's name and what it
// does, and a thin accent line along the bottom. `scale` 1 gives 640 x 128, 2 gives 1280 x 256.
bool SaveBanner(const wxString& folder, const wxString& name, int scale, bool dark) {
  const double s = scale;
  wxImage img(640 * scale, 128 * scale);  // RGB, no alpha
  {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(img));
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const wxColour top = dark ? wxColour(56, 56, 60) : wxColour(252, 252, 252);
    const wxColour bottom = dark ? wxColour(32, 32, 35) : wxColour(226, 227, 232);
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(gc->CreateLinearGradientBrush(0, 0, 0, 128 * s, top, bottom));
    gc->DrawRectangle(0, 0, 640 * s, 128 * s);
    gc->SetBrush(wxBrush(dark ? wxColour(112, 112, 118) : wxColour(190, 14, 36)));
    gc->DrawRectangle(0, 124 * s, 640 * s, 4 * s);

    DrawLogo(*gc, 22 * s, 14 * s, 96 * s, dark ? kGreyLogo : kRedLogo);

    const wxColour title = dark ? wxColour(238, 238, 238) : wxColour(38, 38, 42);
    const wxColour sub = dark ? wxColour(176, 176, 180) : wxColour(96, 96, 104);
    gc->SetFont(gc->CreateFont(44 * s, "DejaVu Sans", wxFONTFLAG_BOLD, title));
    gc->DrawText("Sorvanel Brannock", 138 * s, 22 * s);
    gc->SetFont(gc->CreateFont(19 * s, "DejaVu Sans", wxFONTFLAG_DEFAULT, sub));
    gc->DrawText("Canon RAW to DNG conversion utility", 141 * s, 80 * s);
  }
  return img.SaveFile(wxFileName(folder, name).GetFullPath(), wxBITMAP_TYPE_PNG);
}

}  // namespace

class ArtworkApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc != 2) {
      std::fprintf(stderr, "usage: brannock_artwork <output folder>\n");
      return false;
    }
    wxImage::AddHandler(new wxPNGHandler);
    const wxString folder = argv[1];
    bool ok = true;
    for (int size : {16, 32, 64, 128, 256}) ok = SaveLogo(folder, size) && ok;
    ok = SaveBanner(folder, "BrannockBannerSmall.png", 1, false) && ok;
    ok = SaveBanner(folder, "BrannockBannerSmallDark.png", 1, true) && ok;
    ok = SaveBanner(folder, "BrannockBannerLarge.png", 2, false) && ok;
    ok = SaveBanner(folder, "BrannockBannerLargeDark.png", 2, true) && ok;
    status_ = ok ? 0 : 1;
    return true;
  }
  int OnRun() override { return status_; }  // the work is done: no event loop

 private:
  int status_ = 1;
};

wxIMPLEMENT_APP(ArtworkApp);
