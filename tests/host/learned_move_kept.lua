-- ardour7-lua learned_move_kept.lua SESSION_DIR PLUGIN_NAME OUT_DIR OUT_NAME SECONDS
-- ardour7-lua learned_move_kept.lua SESSION_DIR PLUGIN_NAME reopen
-- A learned controller moved while the session plays must be kept by the
-- project. The first form creates a session with one MIDI track playing the
-- VST3 instrument PLUGIN_NAME (whose default MIDI map binds control change 20
-- to Balance), fed by the "Orlune Test Controller" generator, exports SECONDS
-- of it (the transport rolls and the controller moves) to OUT_DIR/OUT_NAME.wav
-- and saves the session; it prints "ORL-HOST: balance before X",
-- "ORL-HOST: balance played X" and "ORL-HOST: saved". The second form, in a
-- process of its own (Ardour's Lua session cannot open a second session after
-- closing one), opens the session again and prints
-- "ORL-HOST: balance reopened X". Either prints "ORL-HOST: FAIL ..." on an
-- error.
local session_dir, plugin_name = arg[1], arg[2]
local reopen = arg[3] == "reopen"
local out_dir, out_name = arg[3], arg[4]
local seconds = tonumber (arg[5] or "2")
local rate = 48000
local preset = "3c7e9b52-1f6a-4d8e-b0a4-6d2f8e1c9a37" -- OrluneTest32f.preset
local session_name = "orlune-host-test"
local balance = 5 -- the instrument's parameter index

local function fail (what)
	print ("ORL-HOST: FAIL " .. what)
	error (what, 0)
end

local function instrument (s)
	local track = s:route_by_name ("Instrument")
	if track:isnil () then fail ("no track \"Instrument\"") end
	local p = track:nth_plugin (1)
	if p:isnil () or p:display_name () ~= plugin_name then fail ("no " .. plugin_name .. " after the generator") end
	return p:to_insert ()
end

local function balance_of (insert, what)
	local value, ok = ARDOUR.LuaAPI.get_plugin_insert_param (insert, balance, false)
	if not ok then fail ("cannot read Balance " .. what) end
	print ("ORL-HOST: balance " .. what .. " " .. string.format ("%.6f", value))
end

local function play ()
	local s = create_session (session_dir, session_name, rate)
	if not s then fail ("create_session " .. session_dir) end
	local info = ARDOUR.LuaAPI.new_plugin_info (plugin_name, ARDOUR.PluginType.VST3)
	if info:isnil () then fail ("no VST3 plug-in named " .. plugin_name) end
	local tracks = s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "Instrument",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	if tracks:size () ~= 1 then fail ("new_midi_track") end
	local generator = ARDOUR.LuaAPI.new_luaproc (s, "Orlune Test Controller")
	if generator:isnil () then fail ("no Lua generator \"Orlune Test Controller\"") end
	if tracks:front ():add_processor_by_index (generator, 0, nil, true) ~= 0 then fail ("add generator") end
	balance_of (instrument (s), "before")

	local export = s:simple_export ()
	if not export:set_preset (preset) then fail ("export preset " .. preset) end
	export:set_folder (out_dir)
	export:set_name (out_name)
	export:set_range (0, math.floor (seconds * rate))
	if not export:run_export () then fail ("run_export") end
	print ("ORL-HOST: exported " .. out_dir .. "/" .. out_name .. ".wav")
	-- What the host shows and keeps after the play, a moment later.
	ARDOUR.LuaAPI.usleep (500000)
	balance_of (instrument (s), "played")
	if s:save_state ("", false, false, false, false, false) ~= 0 then fail ("save_state") end
	print ("ORL-HOST: saved")
end

local function open_again ()
	local s = load_session (session_dir, session_name)
	if not s then fail ("load_session " .. session_dir) end
	balance_of (instrument (s), "reopened")
end

local ok, err = pcall (reopen and open_again or play)
if not ok then
	print ("ORL-HOST: FAIL " .. tostring (err))
end
