-- Ardour's headless Lua session ("None (Dummy)" backend) hosts TORVEL.vst3 on a bus fed by a noise
-- generator. Environment: SESS_DIR (a folder that does not exist yet for the first run) and MODE:
--   MODE=session: loads TORVEL, reads its latency and parameters, follows a latency change, sets
--     "Gain", processes, saves the session, reopens it and reads the parameter back. Prints
--     LOADED, LATENCY, PARAM, SET, LIVE_LATENCY, HQ_LATENCY, RESTORED and DONE.
--   MODE=export: reopens that session, exports three seconds of the bus through TORVEL into
--     SESS_DIR/out/render.wav and closes the session. Prints EXPORT and DONE. (Run with AVX-512
--     masked, see support/ardour.bash: Ardour 7.3's AVX-512 buffer routines overrun the export's
--     buffers and its teardown then aborts.)
io.stdout:setvbuf ("no")
local DIR = os.getenv ("SESS_DIR") or "/tmp/torvel-ardour/session"
local SR = 48000
local GAIN = 1.0 -- normalised: +24 dB, the top of the "Gain" range

local function find_param (p, name)
  for i = 0, p:parameter_count () - 1 do
    if p:parameter_is_input (i) and p:parameter_label (i) == name then return i end
  end
  return -1
end

local function wait_for (cond, ms)
  for _ = 1, ms / 50 do
    if cond () then return true end
    ARDOUR.LuaAPI.usleep (50000)
  end
  return cond ()
end

local function phase1 ()
  local r = Session:new_audio_route (2, 2, nil, 1, "fx", ARDOUR.PresentationInfo.Flag.AudioBus,
    ARDOUR.PresentationInfo.max_order):front ()
  local noise = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
  assert (not noise:isnil (), "no ACE Noise generator")
  r:add_processor_by_index (noise, 0, nil, true)
  local proc = ARDOUR.LuaAPI.new_plugin (Session, "TORVEL", ARDOUR.PluginType.VST3, "")
  assert (not proc:isnil (), "TORVEL.vst3 not found")
  assert (r:add_processor_by_index (proc, 1, nil, true) == 0, "TORVEL could not be added to the bus")
  local pi = proc:to_insert ()
  local p = pi:plugin (0)
  print ("LOADED", p:name (), "maker=" .. p:maker (), "type=" .. ARDOUR.PluginType.name (pi:type ()))
  print ("LATENCY", proc:signal_latency ())
  for i = 0, p:parameter_count () - 1 do
    if p:parameter_is_input (i) then
      print (string.format ("PARAM %d '%s' value=%g", i, p:parameter_label (i),
        (ARDOUR.LuaAPI.get_plugin_insert_param (pi, i, true))))
    end
  end

  local gain = find_param (p, "Gain")
  assert (gain >= 0, "no Gain parameter")
  assert (ARDOUR.LuaAPI.set_plugin_insert_param (pi, gain, GAIN), "setting Gain failed")
  ARDOUR.LuaAPI.usleep (300000) -- a few process cycles carry the change to the plug-in
  print ("SET Gain", (ARDOUR.LuaAPI.get_plugin_insert_param (pi, gain, true)))

  -- The plug-in updates its latency after a quality switch and tells the host.
  local quality = find_param (p, "Latency")
  assert (quality >= 0, "no Latency parameter")
  assert (ARDOUR.LuaAPI.set_plugin_insert_param (pi, quality, 0), "setting Latency failed")
  wait_for (function () return proc:signal_latency () ~= 289 end, 3000)
  print ("LIVE_LATENCY", proc:signal_latency ())
  assert (ARDOUR.LuaAPI.set_plugin_insert_param (pi, quality, 1), "setting Latency failed")
  wait_for (function () return proc:signal_latency () == 289 end, 3000)
  print ("HQ_LATENCY", proc:signal_latency ())

  Session:save_state ("", false, false, false, false, false)
end

local function phase2 ()
  ARDOUR.LuaAPI.usleep (300000)
  local r = Session:route_by_name ("fx")
  assert (not r:isnil (), "bus missing after reopening")
  local pi = r:nth_plugin (1):to_insert ()
  local p = pi:plugin (0)
  print ("RESTORED", p:name (), "Gain", (ARDOUR.LuaAPI.get_plugin_insert_param (pi, find_param (p, "Gain"), true)))
end

local function export ()
  ARDOUR.LuaAPI.usleep (300000)
  local exporter = Session:simple_export ()
  exporter:set_name ("render")
  exporter:set_folder (DIR .. "/out")
  exporter:set_range (0, SR * 3)
  assert (exporter:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset") -- WAV @ session rate
  print ("EXPORT", exporter:run_export (), DIR .. "/out/render.wav")
end

AudioEngine:set_backend ("None (Dummy)", "", "")
if os.getenv ("MODE") == "export" then
  assert (load_session (DIR, "sess"), "load_session failed")
  export (); collectgarbage (); close_session ()
  print ("DONE")
  os.exit (0, false)
end
assert (create_session (DIR, "sess", SR), "create_session failed")
phase1 (); collectgarbage (); close_session ()
assert (load_session (DIR, "sess"), "load_session failed")
phase2 (); collectgarbage (); close_session ()
print ("DONE")
