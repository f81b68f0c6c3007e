-- ardour7-lua render_chord.lua SESSION_DIR PLUGIN_NAME OUT_DIR OUT_NAME SECONDS
-- Creates a session with one MIDI track playing the VST3 instrument PLUGIN_NAME,
-- fed by the "Orlune Test Chord" generator, and exports SECONDS of it to
-- OUT_DIR/OUT_NAME.wav (32-bit float). Prints "ORL-HOST: exported" when the file
-- is written and "ORL-HOST: FAIL ..." on an error; the caller reads these lines.
local session_dir, plugin_name, out_dir, out_name = arg[1], arg[2], arg[3], arg[4]
local seconds = tonumber (arg[5] or "2")
local rate = 48000
local preset = "3c7e9b52-1f6a-4d8e-b0a4-6d2f8e1c9a37" -- OrluneTest32f.preset

local function fail (what)
	print ("ORL-HOST: FAIL " .. what)
	error (what, 0)
end

local function run ()
	local s = create_session (session_dir, "orlune-host-test", rate)
	if not s then fail ("create_session " .. session_dir) end
	print ("ORL-HOST: session created at " .. s:path ())

	local info = ARDOUR.LuaAPI.new_plugin_info (plugin_name, ARDOUR.PluginType.VST3)
	if info:isnil () then fail ("no VST3 plug-in named " .. plugin_name) end

	local tracks = s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "Instrument",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	if tracks:size () ~= 1 then fail ("new_midi_track") end
	local track = tracks:front ()

	local generator = ARDOUR.LuaAPI.new_luaproc (s, "Orlune Test Chord")
	if generator:isnil () then fail ("no Lua generator \"Orlune Test Chord\"") end
	if track:add_processor_by_index (generator, 0, nil, true) ~= 0 then fail ("add generator") end

	-- The chain must be generator, then instrument.
	local names = {}
	local i = 0
	while true do
		local p = track:nth_plugin (i)
		if p:isnil () then break end
		names[#names + 1] = p:display_name ()
		i = i + 1
	end
	print ("ORL-HOST: plug-ins " .. table.concat (names, ", "))
	if names[1] ~= "Orlune Test Chord" or names[2] ~= plugin_name then fail ("plug-in order") end

	local export = s:simple_export ()
	if not export:set_preset (preset) then fail ("export preset " .. preset) end
	export:set_folder (out_dir)
	export:set_name (out_name)
	export:set_range (0, math.floor (seconds * rate))
	if not export:run_export () then fail ("run_export") end
	print ("ORL-HOST: exported " .. out_dir .. "/" .. out_name .. ".wav")
end

local ok, err = pcall (run)
if not ok then
	print ("ORL-HOST: FAIL " .. tostring (err))
end
