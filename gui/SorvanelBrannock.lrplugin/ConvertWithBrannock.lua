-- For each selected raw photo, writes a small XML hand-off file "<name>-SorvanelEdit.dng" beside it
-- that names the raw file in "masterRawFilePath", and opens the hand-off files in Sorvanel Brannock
-- (the files are passed as arguments; no command line is built). Brannock replaces each hand-off
-- file with the converted DNG.
local LrApplication = import 'LrApplication'
local LrDialogs = import 'LrDialogs'
local LrFileUtils = import 'LrFileUtils'
local LrPathUtils = import 'LrPathUtils'
local LrPrefs = import 'LrPrefs'
local LrShell = import 'LrShell'
local LrTasks = import 'LrTasks'

local function escapeXml(text)
  return (text:gsub('&', '&amp;'):gsub('<', '&lt;'):gsub('>', '&gt;'))
end

local function isRaw(path)
  local ext = string.lower(LrPathUtils.extension(path) or '')
  return ext == 'cr2' or ext == 'cr3'
end

LrTasks.startAsyncTask(function()
  local catalog = LrApplication.activeCatalog()
  local prefs = LrPrefs.prefsForPlugin()
  local app = prefs.brannockPath or '/usr/bin/brannock'
  local handOffs = {}
  for _, photo in ipairs(catalog:getTargetPhotos()) do
    local raw = photo:getRawMetadata('path')
    if raw and isRaw(raw) then
      local folder = LrPathUtils.parent(raw)
      local name = LrPathUtils.removeExtension(LrPathUtils.leafName(raw)) .. '-SorvanelEdit.dng'
      local target = LrFileUtils.chooseUniqueFileName(LrPathUtils.child(folder, name))
      local file = io.open(target, 'w')
      if file then
        file:write('<?xml version="1.0" encoding="UTF-8"?>\n')
        file:write('<masterRawFilePath>' .. escapeXml(raw) .. '</masterRawFilePath>\n')
        file:close()
        handOffs[#handOffs + 1] = target
      end
    end
  end
  if #handOffs == 0 then
    LrDialogs.message('Sorvanel Brannock', 'Select one or more Canon raw photos (CR2 or CR3).', 'info')
    return
  end
  LrShell.openFilesInApp(handOffs, app)
end)
