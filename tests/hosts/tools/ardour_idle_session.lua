-- Ardour's headless Lua session on the JACK engine (JACK_DEFAULT_SERVER names the server): a
-- session in SESS_DIR with TRACKS stereo tracks (default 2), each holding TORVEL.vst3, saved for
-- the GUI to open. Prints ADDED once per instance and DONE.
io.stdout:setvbuf ("no")
local DIR = os.getenv ("SESS_DIR") or "/tmp/torvel-ardour/idle"
local TRACKS = tonumber (os.getenv ("TRACKS") or "2")
AudioEngine:set_backend ("JACK", "", "")
assert (create_session (DIR, "sess", 48000), "create_session failed")
for i = 1, TRACKS do
  local track = Session:new_audio_track (2, 2, nil, 1, "track" .. i, ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true):front ()
  local proc = ARDOUR.LuaAPI.new_plugin (Session, "TORVEL", ARDOUR.PluginType.VST3, "")
  assert (not proc:isnil (), "TORVEL.vst3 not found")
  assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "TORVEL could not be added")
  print ("ADDED", proc:display_name ())
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("DONE")
