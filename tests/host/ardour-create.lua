-- Creates an Ardour session with Zembatrix on a MIDI track, changes five parameters
-- and saves. Arguments: FORMAT (lv2 or vst3), SESSION_DIR, and "multi" for Zembatrix
-- Multi, which goes on a track with flexible I/O so that every output becomes a port.
local format, dir, multi = arg[1], arg[2], arg[3] == "multi"
local uri = multi and "urn:zembatrix:multi" or "urn:zembatrix:zembatrix"

local s = create_session (dir, "roundtrip", 48000)
assert (s, "could not create the session")

local info
if format == "lv2" then
  info = ARDOUR.LuaAPI.new_plugin_info (uri, ARDOUR.PluginType.LV2)
else
  info = ARDOUR.LuaAPI.new_plugin_info (multi and "Zembatrix Multi" or "Zembatrix", ARDOUR.PluginType.VST3)
end
assert (not info:isnil (), "Ardour does not know the " .. format .. " plug-in")

local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), not multi, info, nil, nil, 1, "Drums",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
local proc = tracks:front ():nth_plugin (0)
assert (not proc:isnil (), "the plug-in was not inserted")
print ("plug-in outputs " .. proc:to_insert ():natural_output_streams ():n_audio ())
print ("track outputs " .. tracks:front ():n_outputs ():n_audio ())

-- id = real value; VST3 parameters are set normalised, by their index.
local changes = {
  { id = "level",  index = 0,  value = 1.2,  normalised = 1.2 / 1.5 },
  { id = "pitch5", index = 5,  value = -2.0, normalised = 4.0 / 12.0 },
  { id = "ef4",    index = 21, value = 1.0,  normalised = 1.0 },
  { id = "vol3",   index = 29, value = 0.42, normalised = 0.42 },
  { id = "ismu7",  index = 41, value = 1.0,  normalised = 1.0 },
}

if format == "lv2" then
  -- JUCE's LV2 parameters are patch properties; Ardour offers them as controls.
  local auto = proc:to_automatable ()
  for _, c in ipairs (changes) do
    local found = false
    for p in auto:all_automatable_params ():iter () do
      local control = auto:automation_control (p, false)
      if not control:isnil () and control:name () == "property-" .. uri .. ":" .. c.id then
        control:set_value (c.value, PBD.GroupControlDisposition.NoGroup)
        found = true
      end
    end
    assert (found, "no control for " .. c.id)
  end
else
  for _, c in ipairs (changes) do
    assert (ARDOUR.LuaAPI.set_processor_param (proc, c.index, c.normalised), "cannot set " .. c.id)
  end
end

-- Let the engine run so that the plug-in receives the changes, then save.
sleep (1.5)
Session:save_state ("", false, false, false, false, false)
print ("created and saved " .. format .. " session")
close_session ()
quit ()
