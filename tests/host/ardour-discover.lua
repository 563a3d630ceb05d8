-- Opening a session makes Ardour note the VST3 bundles it finds; the scanner then
-- indexes them for the next process. Argument: a throwaway SESSION_DIR.
local s = create_session (arg[1], "discover", 48000)
assert (s, "could not create the session")
close_session ()
quit ()
