-- Sorvanel Brannock plug-in for Adobe Lightroom: hands the selected raw photos to Sorvanel
-- Brannock, which converts each one and writes the DNG over the hand-off file.
return {
  LrSdkVersion = 6.0,
  LrSdkMinimumVersion = 6.0,
  LrToolkitIdentifier = 'com.sorvanel.brannock',
  LrPluginName = 'Sorvanel Brannock',
  LrExportMenuItems = {
    { title = 'Convert with Sorvanel Brannock', file = 'ConvertWithBrannock.lua' },
  },
  LrLibraryMenuItems = {
    { title = 'Convert with Sorvanel Brannock', file = 'ConvertWithBrannock.lua' },
  },
  VERSION = { major = 4, minor = 0, revision = 0 },
}
