-- Reloads the session made by ardour-create.lua in a fresh process, prints the
-- plug-in's parameter values as Ardour sees them and saves a second snapshot (whose
-- plug-in state the shell script reads). Arguments: FORMAT, SESSION_DIR.
local format, dir = arg[1], arg[2]

local s = load_session (dir, "roundtrip")
assert (s, "could not load the session")

local proc
for route in Session:get_routes ():iter () do
  if route:name () == "Drums" then proc = route:nth_plugin (0) end
end
assert (proc and not proc:isnil (), "the plug-in did not come back")

sleep (1.5)

if format == "vst3" then
  for _, index in ipairs ({ 0, 5, 21, 29, 41, 43, 51, 59, 67, 82 }) do
    local value = ARDOUR.LuaAPI.get_processor_param (proc, index, true)
    print (string.format ("param %d %.6f", index, value))
  end
end

Session:save_state ("reloaded", false, false, false, false, false)
close_session ()
quit ()
