#pragma once
// Gives the DNG library's WarpRectilinear opcode the program's warp filter, so that stage images
// built for previews show the lens correction a reader applies from opcode list 3.

// Installs the filter (idempotent, safe from any thread).
void InstallLensOpcodeWarp();
