-- Ardour's headless Lua session on the JACK engine (JACK_DEFAULT_SERVER names the server): a
-- session in SESS_DIR with one stereo track holding TORVEL.vst3, saved for the GUI to open.
-- TORVEL_PLACE=master puts TORVEL on the master bus instead; TORVEL_INSTANCES (default 1, at most
-- 8) instances go there, one after the other. Prints ADDED per instance and DONE.
io.stdout:setvbuf ("no")
local DIR = os.getenv ("SESS_DIR") or "/tmp/torvel-ardour/session"
AudioEngine:set_backend ("JACK", "", "")
assert (create_session (DIR, "sess", 48000), "create_session failed")
local track = Session:new_audio_track (2, 2, nil, 1, "track", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true):front ()
local route = track
if os.getenv ("TORVEL_PLACE") == "master" then route = Session:master_out () end
local instances = math.max (1, math.min (8, tonumber (os.getenv ("TORVEL_INSTANCES") or "1") or 1))
for i = 1, instances do
  local proc = ARDOUR.LuaAPI.new_plugin (Session, "TORVEL", ARDOUR.PluginType.VST3, "")
  assert (not proc:isnil (), "TORVEL.vst3 not found")
  assert (route:add_processor_by_index (proc, i - 1, nil, true) == 0, "TORVEL could not be added")
  print ("ADDED", proc:display_name ())
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("DONE")
