-- The groove player under Ardour's transport, in two processes:
--   create FORMAT SESSION_DIR   a session at 96 BPM with Zembatrix on a MIDI track
--                               "Drums", every track but the second muted; saved
--   export FORMAT SESSION_DIR OUT_DIR SECONDS
--                               reloads it and exports the master bus from the start
--                               with the preset "zembatrix-groove" (see ardour-groove.sh)
local action, format, dir = arg[1], arg[2], arg[3]
local uri = "urn:zembatrix:zembatrix"
local rate = 48000

if action == "create" then
  -- At 96 BPM: a tempo other than the 120 BPM the groove would fall back to on its own.
  dofile (os.getenv ("ARDOUR_TESTS_DIR") .. "/ardour-session.lua")
  local proc = new_drums_session (dir, rate, 96, format, uri)

  -- Only track 2 sounds, so that every onset is one hit of the same instrument.
  local muted = { 1, 3, 4, 5, 6, 7, 8 }
  if format == "lv2" then
    local auto = proc:to_automatable ()
    for _, t in ipairs (muted) do
      local found = false
      for p in auto:all_automatable_params ():iter () do
        local control = auto:automation_control (p, false)
        if not control:isnil () and control:name () == "property-" .. uri .. ":ismu" .. t then
          control:set_value (1, PBD.GroupControlDisposition.NoGroup)
          found = true
        end
      end
      assert (found, "no control for ismu" .. t)
    end
  else
    for _, t in ipairs (muted) do
      assert (ARDOUR.LuaAPI.set_processor_param (proc, 34 + t, 1), "cannot set ismu" .. t)
    end
  end

  sleep (1.5)
  Session:save_state ("", false, false, false, false, false)
  print ("created and saved " .. format .. " session")

elseif action == "export" then
  local out, seconds = arg[4], tonumber (arg[5])
  local s = load_session (dir, "groove")
  assert (s, "could not load the session")

  local tm = Temporal.TempoMap.read ()
  print (string.format ("session tempo %.3f", tm:quarters_per_minute_at (Temporal.timepos_t (0))))
  tm = nil

  local found = false
  for route in Session:get_routes ():iter () do
    if route:name () == "Drums" and not route:nth_plugin (0):isnil () then found = true end
  end
  assert (found, "the plug-in did not come back")
  sleep (1.5)

  -- Export rolls the transport from the range's start, as playback would.
  local e = Session:simple_export ()
  assert (e:check_outputs (), "nothing to export")
  assert (e:set_preset ("0c6f1b9e-5e4a-4d36-9a51-7a0d2e6b1f01"), "no export preset")
  e:set_folder (out)
  e:set_name ("groove")
  e:set_range (0, math.floor (seconds * rate))
  assert (e:run_export (), "the export failed")
  print ("exported " .. out .. "/groove.wav")
end

close_session ()
quit ()
