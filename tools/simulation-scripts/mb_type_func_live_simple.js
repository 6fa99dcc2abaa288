// Placeholder for the transcoder's macroblock script, installed with the simulated Pixrot tools.
// The simulated transcoder does not run it.
