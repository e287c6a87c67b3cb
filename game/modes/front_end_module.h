// The game module the main loop runs: the front end registers the screens the engine starts or
// looks for by id (engine/scr.h), then starts the game.
#pragma once

// Registers the boot screen and the online screens under their ids; the module's start does it
// first. Tests that tick the game on a record of their own call it themselves.
void front_end_register_screens();
