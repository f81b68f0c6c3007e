ardour {
	["type"]    = "dsp",
	name        = "Orlune Test Chord",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "Orlune",
	description = [[Sends the note-ons of a held chord (A minor unless the harness sets another), velocity 100, each time the transport starts rolling; passes incoming MIDI through.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local chord = { 57, 60, 64, 69 }
local was_rolling = false

function dsp_run (_, _, n_samples)
	local n = 1
	for _, ev in ipairs (midiin) do
		midiout[n] = ev
		n = n + 1
	end
	local rolling = Session:transport_rolling ()
	if rolling and not was_rolling then
		for _, note in ipairs (chord) do
			midiout[n] = { time = 1, data = { 0x90, note, 100 } }
			n = n + 1
		end
	end
	was_rolling = rolling
end
