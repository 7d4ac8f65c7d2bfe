// Start-up: the program's entry point runs this once, straight through.
#pragma once

void Startup();
