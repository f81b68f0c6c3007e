ardour {
	["type"]    = "dsp",
	name        = "Orlune Test Controller",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "Orlune",
	description = [[Once the transport rolls, sends control change 20 on channel 1 at 64 in the first cycle and at 100 ten cycles later, as a hand moving a controller would; passes incoming MIDI through.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local cc = 20
-- Cycles since the transport started rolling, -1 while it stands.
local rolled = -1

function dsp_run (_, _, n_samples)
	local n = 1
	for _, ev in ipairs (midiin) do
		midiout[n] = ev
		n = n + 1
	end
	if not Session:transport_rolling () then
		rolled = -1
		return
	end
	rolled = rolled + 1
	-- One value per cycle: a host hands a plug-in one value of a controller per block.
	if rolled == 0 then
		midiout[n] = { time = 1, data = { 0xB0, cc, 64 } }
	elseif rolled == 10 then
		midiout[n] = { time = 1, data = { 0xB0, cc, 100 } }
	end
end
