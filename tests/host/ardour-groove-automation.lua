-- The Groove parameter under Ardour's automation, in separate processes:
--   create FORMAT SESSION_DIR QUARTER
--                               a session at 96 BPM with Zembatrix on a MIDI track
--                               "Drums", only tracks 5 and 8 audible, and the Groove
--                               parameter automated: the style's groove 1 from the
--                               start, groove 2 from QUARTER on; saved
--   export FORMAT SESSION_DIR OUT_DIR SECONDS automated|reference
--                               reloads it and exports the master bus from the start
--                               with the preset "zembatrix-groove" (see
--                               ardour-groove-automation.sh); "reference" turns the
--                               automation off first, so that groove 1 plays throughout
local action, format, dir = arg[1], arg[2], arg[3]
local uri = "urn:zembatrix:zembatrix"
local rate = 48000
local bpm = 96

-- The plug-in's parameters by id, with the name and index a VST3 shows them by.
local parameters = {
  pan5 = { "Pan 5", 13 }, pan8 = { "Pan 8", 16 },
  ismu1 = { "Mute On1", 35 }, ismu2 = { "Mute On2", 36 }, ismu3 = { "Mute On3", 37 },
  ismu4 = { "Mute On4", 38 }, ismu6 = { "Mute On6", 40 }, ismu7 = { "Mute On7", 41 },
  groove = { "Groove", 83 }, -- after the 83 of the mix and the tracks
}

-- Ardour shows the LV2's parameters as properties, in the parameter's own range, and
-- the VST3's as plug-in controls from 0 to 1.
local function parameter_control (proc, id)
  local name, index = parameters[id][1], parameters[id][2]
  local auto = proc:to_automatable ()
  for p in auto:all_automatable_params ():iter () do
    local control = auto:automation_control (p, false)
    if not control:isnil () then
      if format == "lv2" and control:name () == "property-" .. uri .. ":" .. id then return control end
      if format == "vst3" and control:name () == name then
        assert (p:id () == index, name .. " is parameter " .. p:id () .. ", not " .. index)
        return control
      end
    end
  end
  error ("no control for " .. id)
end

-- A groove's number as the control takes it: the VST3's is normalised, n / 8.
local function groove_value (number)
  if format == "lv2" then return number end
  return number / 8
end

local function find_drums ()
  for route in Session:get_routes ():iter () do
    if route:name () == "Drums" and not route:nth_plugin (0):isnil () then return route:nth_plugin (0) end
  end
  error ("the plug-in did not come back")
end

if action == "create" then
  dofile (os.getenv ("ARDOUR_TESTS_DIR") .. "/ardour-session.lua")
  local proc = new_drums_session (dir, rate, bpm, format, uri)

  -- Only tracks 5 and 8 sound: in Bossa Nova the shaker (Main's sixteenths, not in
  -- Variation) all left, and the chocalho (Variation's, not in Main) all right.
  local settings = { ismu1 = 1, ismu2 = 1, ismu3 = 1, ismu4 = 1, ismu6 = 1, ismu7 = 1, pan5 = 0, pan8 = 1 }
  for id, value in pairs (settings) do
    parameter_control (proc, id):set_value (value, PBD.GroupControlDisposition.NoGroup)
  end

  -- Groove 1 from the start, groove 2 from the given quarter, in one step. Ardour's
  -- lane for Groove ramps from point to point unless told otherwise (in both formats),
  -- and would pass through the numbers between.
  local control = parameter_control (proc, "groove")
  local list = control:alist ()
  assert (list:set_interpolation (Evoral.InterpolationStyle.Discrete), "no discrete automation")
  local step = math.floor (tonumber (arg[4]) * 60 * rate / bpm + 0.5)
  list:add (Temporal.timepos_t (0), groove_value (1), false, false)
  list:add (Temporal.timepos_t (step), groove_value (2), false, false)
  control:set_automation_state (ARDOUR.AutoState.Play)
  print (string.format ("Groove automated: %g from 0, %g from sample %d", groove_value (1), groove_value (2), step))

  sleep (1.5)
  Session:save_state ("", false, false, false, false, false)
  print ("created and saved " .. format .. " session")

elseif action == "export" then
  local out, seconds, mode = arg[4], tonumber (arg[5]), arg[6]
  local s = load_session (dir, "groove")
  assert (s, "could not load the session")

  local tm = Temporal.TempoMap.read ()
  print (string.format ("session tempo %.3f", tm:quarters_per_minute_at (Temporal.timepos_t (0))))
  tm = nil

  local control = parameter_control (find_drums (), "groove")
  local list = control:alist ()
  local bar1, bar6 = 0, math.floor (20 * 60 * rate / bpm + 0.5)
  print (string.format ("Groove automation %s: %g at bar 1, %g at bar 6", control:automation_state () == ARDOUR.AutoState.Play and "plays" or "does not play",
    list:eval (Temporal.timepos_t (bar1)), list:eval (Temporal.timepos_t (bar6))))
  if mode == "reference" then
    control:set_automation_state (ARDOUR.AutoState.Off)
  else
    assert (mode == "automated", "automated or reference, not " .. tostring (mode))
  end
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
