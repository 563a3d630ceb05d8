-- Loaded by the Ardour host scripts (dofile, from ARDOUR_TESTS_DIR): a new session at
-- `bpm` with Zembatrix (LV2 or VST3) on a MIDI track "Drums"; returns the plug-in.
function new_drums_session (dir, rate, bpm, format, uri)
  local s = create_session (dir, "groove", rate)
  assert (s, "could not create the session")

  local tm = Temporal.TempoMap.fetch_writable ()
  tm:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
  Temporal.TempoMap.update (tm)
  tm = nil

  local info
  if format == "lv2" then
    info = ARDOUR.LuaAPI.new_plugin_info (uri, ARDOUR.PluginType.LV2)
  else
    info = ARDOUR.LuaAPI.new_plugin_info ("Zembatrix", ARDOUR.PluginType.VST3)
  end
  assert (not info:isnil (), "Ardour does not know the " .. format .. " plug-in")

  local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
    ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "Drums",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
  local proc = tracks:front ():nth_plugin (0)
  assert (not proc:isnil (), "the plug-in was not inserted")
  return proc
end
