// Placeholder for the player's own script, installed with the simulated Pixrot tools.
// The simulated player does not run it.
