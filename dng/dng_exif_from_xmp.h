#pragma once
// The EXIF record of a file from its XMP packet: the tiff, exif, exifEX and aux properties (and
// the dc and xmp properties that stand for TIFF's description, artist, copyright and dates)
// become the main-directory tags Make, Model, DateTime, ImageDescription, Artist and Copyright,
// the EXIF directory and the GPS directory, each with the type and count the EXIF standard
// gives the tag. Values that do not parse are left out; tags already in the record are kept.
class dng_exif;
class dng_xmp;

void UpdateExifFromXMP(const dng_xmp& xmp, dng_exif& exif);
